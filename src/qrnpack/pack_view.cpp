/*
 * Shows a packing run on stderr, either as lines redrawn in place by a thread of its own or as one
 * printed line per entry. The packer's calls only update counts and names under the mutex, and
 * DrawLoop turns them into a picture. BeginAll starts that thread and End stops it and wipes what
 * it drew. The methods whose names end in Locked expect the caller to hold the mutex.
 */
#include "qrnpack/pack_view.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "app/printable_name.h"
#include "platform/error_console.h"

// The in-place view draws qrndec's lines; Windows shows a line per entry.
#ifndef _WIN32
#include "console/terminal_text.h"
#include "console/view_lines.h"
#endif

ConsolePackView::ConsolePackView(bool quiet) {
  // Quiet leaves `mode` at its initial value. Notes and errors are still printed, since Note does
  // not look at the mode.
  if (quiet) return;
  switch (ErrorConsole::ProgressStyle()) {
    case ErrorConsole::Style::IN_PLACE:
      mode = Mode::IN_PLACE;
      break;
    case ErrorConsole::Style::LINES:
      mode = Mode::LINES;
      break;
    case ErrorConsole::Style::NONE:
      break;
  }
}

ConsolePackView::~ConsolePackView() { End(); }

// Multiplies before dividing, as whole numbers would otherwise give 0: 1500 of 6000 is 25, and 999
// of 1000 is 99. An empty file or run counts as complete.
int ConsolePackView::Percent(int64_t part, int64_t whole) const {
  if (whole <= 0) return 100;
  return static_cast<int>(part * 100 / whole);
}

void ConsolePackView::BeginAll(int64_t totalBytes) {
  std::lock_guard<std::mutex> lock(mutex);
  total = totalBytes;
  done = 0;
  // A second BeginAll resets the counts but starts no second thread.
  if (mode == Mode::IN_PLACE && !running) {
    running = true;
    drawer = std::thread(&ConsolePackView::DrawLoop, this);
  }
}

void ConsolePackView::SetStatusText(const char* entryName) {
  std::lock_guard<std::mutex> lock(mutex);
  // Copied, because the caller's text may be gone right after the call, while the drawing thread
  // reads the name later.
  name = entryName != nullptr ? entryName : "";
}

void ConsolePackView::BeginFile(int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  entryBytes = bytes;
  entryDone = 0;
  if (mode == Mode::LINES) {
    // Counts the bytes done before this entry, so the first line normally shows 0%.
    const int percent = Percent(done, total);
    std::fprintf(stderr, "[%3d%%] %s\n", percent, PrintableName(name).c_str());
    std::fflush(stderr);
  }
  wake.notify_all();
}

void ConsolePackView::Advance(int64_t bytes, bool updateTotal) {
  if (bytes < 0) return;  // a reset request: the packer sends none
  std::lock_guard<std::mutex> lock(mutex);
  entryDone += bytes;
  if (updateTotal) done += bytes;
  wake.notify_all();
}

void ConsolePackView::Note(const char* line) {
  std::lock_guard<std::mutex> lock(mutex);
  // The drawn lines are wiped, the note takes their place and they are drawn again below it. The
  // mutex is held throughout, so the drawing thread cannot write in between.
  ClearLocked();
  std::fprintf(stderr, "qrnpack: %s\n", PrintableName(line != nullptr ? line : "").c_str());
  std::fflush(stderr);
  if (running) DrawLocked();
}

bool ConsolePackView::ReportError(const char* text) {
  // Note takes the mutex itself, so it must not be held here.
  Note(text);
  return true;
}

// May be called repeatedly: End, ClearForExit and the destructor all come here, and later calls
// find `running` false and return.
void ConsolePackView::End() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running) return;
    running = false;
  }
  // The mutex is released by now. The thread needs it to wake and see that `running` is false, so
  // joining with it held would never return.
  wake.notify_all();
  if (drawer.joinable()) drawer.join();
  std::lock_guard<std::mutex> lock(mutex);
  ClearLocked();
}

void ConsolePackView::ClearForExit() { End(); }

// The mutex is held while drawing and released during the wait, which is when the packer's calls
// can get in.
void ConsolePackView::DrawLoop() {
  std::unique_lock<std::mutex> lock(mutex);
  while (running) {
    DrawLocked();
    ++frame;
    // The spinner's pace; the view has nothing to wait for.
    wake.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void ConsolePackView::ClearLocked() {
  if (linesDrawn == 0) return;
  std::string text;
  // With two lines drawn, the cursor is on the third row: it clears that row and moves up, clears
  // the second and moves up, and the line after the loop clears the first.
  for (int i = 0; i < linesDrawn; ++i) text += "\033[2K\033[1A";
  text += "\033[2K\r";
  // The cursor stood on the line below the last one drawn.
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  linesDrawn = 0;
}

void ConsolePackView::DrawLocked() {
#ifndef _WIN32
  if (mode != Mode::IN_PLACE) return;
  ViewState state;
  state.frame = frame;
  state.action = "Packing";
  state.name = PrintableName(name);
  state.fileBar = Percent(entryDone, entryBytes);
  state.totalBar = Percent(done, total);
  const std::vector<std::string> lines = RenderView(state, ErrorConsole::Columns());
  ClearLocked();
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  // Remembered for ClearLocked, which moves up this many rows. Each line must therefore fill just
  // one row, which is why RenderView is given the console's width.
  linesDrawn = static_cast<int>(lines.size());
#endif
}
