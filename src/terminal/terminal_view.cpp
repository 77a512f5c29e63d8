#include "terminal/terminal_view.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "console/terminal_text.h"
#include "console/view_lines.h"

namespace {

constexpr int DEFAULT_COLUMNS = 80;

}  // namespace

TerminalView::TerminalView(int outputFd, bool quiet)
    : outputFd(outputFd), draws(!quiet && isatty(outputFd) == 1) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
}

void TerminalView::Wake() {
  // Without a terminal the drawing thread has nothing to do for the view.
  if (!draws || wakeWrite < 0 || wakePending.exchange(true)) return;
  const char byte = 1;
  const ssize_t n = write(wakeWrite, &byte, 1);
  (void)n;  // a full pipe wakes the drawing thread all the same
}

void TerminalView::DrainWake() {
  wakePending.store(false);
  char buffer[64];
  while (wakeRead >= 0 && read(wakeRead, buffer, sizeof buffer) > 0) {
  }
}

void TerminalView::ShowStatus(const char* text) {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    reported.name = text != nullptr ? text : "";
  }
  Wake();
}

void TerminalView::ShowFileBar(int position) {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    reported.fileBar = position;
  }
  Wake();
}

void TerminalView::ShowTotalBar(int position) {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    reported.totalBar = position;
  }
  Wake();
}

bool TerminalView::AskToGoOn(const char* text) {
  // The message may hold a name from the archive: no line feed of its own.
  const std::string shown = SanitizeForTerminal(text != nullptr ? text : "", false);
  if (answerErrorsOk) {
    Suspend();
    WriteAll(outputFd, "qrndec: " + shown + "\n");
    Resume();
    return true;
  }
  const Box box{ERROR_CAPTION, shown, {"OK", "Cancel"}};
  return Ask(box, BoxInterrupt{});
}

bool TerminalView::ConfirmClose() {
  const Box box{CLOSE_CONFIRMATION_CAPTION, CLOSE_CONFIRMATION, {"Yes", "No"}};
  return Ask(box, closeInterrupt);
}

bool TerminalView::Ask(const Box& box, const BoxInterrupt& interrupt) {
  return AskUser(box, outputFd, interrupt, [this] { Suspend(); }, [this] { Resume(); });
}

void TerminalView::BeginRun(ViewClock::time_point now) {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    running = true;
    runBegan = now;
  }
  // Drawn at once, so that even a run over in an instant was seen.
  Tick(now);
}

void TerminalView::EndRun() {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    running = false;
  }
  if (!draws) return;
  std::lock_guard<std::mutex> lock(outputMutex);
  ClearLocked();
}

int TerminalView::Columns() const {
  winsize size{};
  if (ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return DEFAULT_COLUMNS;
}

// The cursor rests at the start of the line below the view. Clearing goes
// back up to the view's first line and erases to the end of the screen.
void TerminalView::ClearLocked() {
  if (linesDrawn == 0) return;
  WriteAll(outputFd, "\r\x1b[" + std::to_string(linesDrawn) + "A\x1b[J");
  linesDrawn = 0;
  lastLines.clear();
}

void TerminalView::DrawLocked(const std::vector<std::string>& lines) {
  std::string out;
  if (linesDrawn > 0) out += "\r\x1b[" + std::to_string(linesDrawn) + "A";
  for (const std::string& line : lines) out += "\r\x1b[2K" + line + "\n";
  out += "\x1b[J";  // whatever was below (an echoed ^C, a longer old view)
  WriteAll(outputFd, out);
  linesDrawn = static_cast<int>(lines.size());
  lastLines = lines;
}

ViewClock::duration TerminalView::Tick(ViewClock::time_point now) {
  const ViewClock::duration noLimit(-1);
  if (!draws) return noLimit;
  std::lock_guard<std::mutex> lock(outputMutex);
  if (closed || suspended > 0) return noLimit;

  ViewState state;
  ViewClock::time_point began;
  {
    std::lock_guard<std::mutex> stateLock(stateMutex);
    if (!running) return noLimit;
    state = reported;
    began = runBegan;
  }
  const auto sinceBegin = std::max(now - began, ViewClock::duration::zero());
  state.frame = static_cast<int>(sinceBegin / SPINNER_STEP);
  const ViewClock::time_point nextStep = began + (state.frame + 1) * SPINNER_STEP;

  const std::vector<std::string> lines = RenderView(state, Columns());
  if (lines != lastLines) {
    if (linesDrawn > 0 && now - lastDraw < REDRAW_INTERVAL) {
      return std::min(nextStep, lastDraw + REDRAW_INTERVAL) - now;
    }
    DrawLocked(lines);
    lastDraw = now;
  }
  return nextStep - now;
}

void TerminalView::Suspend() {
  std::lock_guard<std::mutex> lock(outputMutex);
  ++suspended;
  if (!closed) ClearLocked();
}

void TerminalView::Resume() {
  {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (suspended > 0) --suspended;
    lastLines.clear();  // drawn again at the next tick
  }
  Wake();
}

void TerminalView::ClearForExit() {
  // Another thread may be drawing; it finishes quickly. Do not wait long on
  // a thread that cannot go on (a terminal that stopped taking output).
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (outputMutex.try_lock()) {
      if (!closed) ClearLocked();
      closed = true;
      outputMutex.unlock();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
