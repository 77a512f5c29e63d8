// The terminal view of the POSIX build: while the program's dialog is
// visible and standard error is a terminal, the dialog is drawn in place on
// standard error. Three lines: a spinner that turns with the animation's
// frames, the dialog's texts ("Extracting" and the file name), and one line
// per progress bar with its percentage.
//
// The thread that owns the dialog draws from its message wait (GetMessageA
// calls TerminalViewTick before it sleeps, and sleeps no longer than the tick
// asks), only when the dialog has changed or the animation has moved on, and
// at most every 50 ms. Hiding or
// ending the dialog, a message box and the exit of the process clear it.
// One mutex covers the view's state and its output; whoever holds it may take
// the window table's lock, never the other way round.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_window_internal.h"

namespace qrn::platform {
namespace {

constexpr auto kMinimumRedrawInterval = std::chrono::milliseconds(50);

struct View {
  std::mutex mutex;
  int linesDrawn = 0;
  bool closed = false;  // the process is ending: draw nothing more
  int suspended = 0;
  std::vector<std::string> lastLines;
  Clock::time_point lastDraw{};
  // Set when the dialog changes; otherwise the view looks again only at
  // `deadline` (the animation's next frame, or a redraw held back by the
  // rate limit).
  std::atomic<bool> dirty{true};
  Clock::time_point deadline = Clock::time_point::max();
  // Terminal settings a message box has changed, restored at exit.
  std::atomic<int> settingsFd{-1};
  termios settings{};
};

View& TheView() {
  static View* view = new View;  // never freed: used by the exit handler
  return *view;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The cursor rests at the start of the line below the view. Clearing goes
// back up to the view's first line and erases to the end of the screen.
void ClearLocked(View& v) {
  if (v.linesDrawn == 0) return;
  WriteAll(STDERR_FILENO, "\r\x1b[" + std::to_string(v.linesDrawn) + "A\x1b[J");
  v.linesDrawn = 0;
  v.lastLines.clear();
}

void DrawLocked(View& v, const std::vector<std::string>& lines) {
  std::string out;
  if (v.linesDrawn > 0) out += "\r\x1b[" + std::to_string(v.linesDrawn) + "A";
  for (const std::string& line : lines) out += "\r\x1b[2K" + line + "\n";
  out += "\x1b[J";  // whatever was below (an echoed ^C, a longer old view)
  WriteAll(STDERR_FILENO, out);
  v.linesDrawn = static_cast<int>(lines.size());
  v.lastLines = lines;
}

void ExitHandler() {
  View& v = TheView();
  int fd = v.settingsFd.exchange(-1);
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &v.settings);
    WriteAll(fd, "\n");
  }
  // Another thread may be drawing; it finishes quickly. Do not wait long on
  // a thread that cannot go on (about half a second at most).
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (v.mutex.try_lock()) {
      if (!v.closed) ClearLocked(v);
      v.closed = true;
      v.mutex.unlock();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes there are not a valid, shortest-form sequence.
std::size_t Utf8Length(std::string_view text, std::size_t i, std::uint32_t* codePoint) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  std::size_t length;
  std::uint32_t c;
  if (b < 0x80) {
    *codePoint = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  *codePoint = c;
  return length;
}

}  // namespace

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string SanitizeForTerminal(std::string_view text, bool keepLineFeeds) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    std::size_t length = Utf8Length(text, i, &c);
    if (length == 0) {
      out.push_back('?');
      ++i;
      continue;
    }
    bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    if (control && !(keepLineFeeds && c == '\n')) {
      out.push_back('?');
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string CutToColumns(std::string_view text, int columns) {
  std::size_t i = 0;
  int used = 0;
  while (i < text.size() && used < columns) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++used;
  }
  return std::string(text.substr(0, i));
}

std::vector<std::string> RenderView(const ViewState& state, int columns) {
  static const char kSpinner[] = {'|', '/', '-', '\\'};
  const int width = std::max(columns - 1, 1);
  std::vector<std::string> lines;

  std::string head(1, state.animating ? kSpinner[state.frame % 4] : ' ');
  for (const std::string& text : state.texts) {
    if (text.empty()) continue;
    head += ' ';
    head += SanitizeForTerminal(text, false);
  }
  lines.push_back(CutToColumns(head, width));

  for (const ViewBar& bar : state.bars) {
    long long span = static_cast<long long>(bar.max) - bar.min;
    long long done = std::clamp(static_cast<long long>(bar.pos) - bar.min, 0LL, std::max(span, 0LL));
    int percent = span > 0 ? static_cast<int>(done * 100 / span) : 0;
    std::string label = CutToColumns(SanitizeForTerminal(bar.label, false), 5);
    label.resize(5, ' ');
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    // "  label [####----] 100%": 2 + 5 + 2 + bar + 2 + 4 characters.
    int cells = std::clamp(width - 15, 0, 50);
    int filled = span > 0 ? static_cast<int>(done * cells / span) : 0;
    std::string line = "  " + label + " [" + std::string(filled, '#') +
                       std::string(cells - filled, '-') + "] " + number;
    lines.push_back(CutToColumns(line, width));
  }
  return lines;
}

bool TerminalViewMarkDirty() { return !TheView().dirty.exchange(true); }

Clock::duration TerminalViewTick(Clock::time_point now) {
  const Clock::duration noLimit = Clock::duration(-1);
  if (!StderrIsTerminal()) return noLimit;
  View& v = TheView();
  std::lock_guard<std::mutex> lock(v.mutex);
  if (v.closed || v.suspended > 0) return noLimit;
  if (!v.dirty.load() && now < v.deadline) {
    return v.deadline == Clock::time_point::max() ? noLimit : v.deadline - now;
  }
  // Nothing can be drawn until the redraw interval is over, so the dialog is
  // not looked at before then either: a busy run changes it far more often
  // than the view may show it. What changed is looked at once the time comes.
  if (v.linesDrawn > 0 && now - v.lastDraw < kMinimumRedrawInterval) {
    v.deadline = v.lastDraw + kMinimumRedrawInterval;
    return v.deadline - now;
  }
  v.dirty.store(false);
  v.deadline = Clock::time_point::max();
  ViewState state;
  Clock::duration untilFrame{};
  if (!SnapshotOwnDialog(&state, now, &untilFrame)) {
    if (v.linesDrawn > 0 && !AnyDialogVisible()) ClearLocked(v);
    return noLimit;
  }
  Clock::duration wait = state.animating ? untilFrame : noLimit;
  std::vector<std::string> lines = RenderView(state, TerminalColumns());
  if (lines != v.lastLines) {
    Clock::duration since = now - v.lastDraw;
    if (v.linesDrawn == 0 || since >= kMinimumRedrawInterval) {
      TerminalEnsureExitHandler();
      DrawLocked(v, lines);
      v.lastDraw = now;
    } else {
      Clock::duration remaining = kMinimumRedrawInterval - since;
      wait = wait < Clock::duration::zero() ? remaining : std::min(wait, remaining);
    }
  }
  if (wait >= Clock::duration::zero()) v.deadline = now + wait;
  return wait;
}

void TerminalViewClearIfGone() {
  if (!StderrIsTerminal()) return;
  View& v = TheView();
  std::lock_guard<std::mutex> lock(v.mutex);
  if (!v.closed && v.linesDrawn > 0 && !AnyDialogVisible()) ClearLocked(v);
}

void TerminalViewSuspend() {
  View& v = TheView();
  std::lock_guard<std::mutex> lock(v.mutex);
  ++v.suspended;
  if (!v.closed) ClearLocked(v);
}

void TerminalViewResume() {
  {
    View& v = TheView();
    std::lock_guard<std::mutex> lock(v.mutex);
    if (v.suspended > 0) --v.suspended;
    v.lastLines.clear();  // draw again at the next tick
    v.dirty.store(true);
  }
  WakeDialogOwners();
}

void TerminalRememberSettings(int fd, const void* termiosSettings) {
  View& v = TheView();
  v.settings = *static_cast<const termios*>(termiosSettings);
  v.settingsFd.store(fd);
  TerminalEnsureExitHandler();
}

void TerminalForgetSettings() { TheView().settingsFd.store(-1); }

void TerminalEnsureExitHandler() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(ExitHandler); });
}

}  // namespace qrn::platform
