// Message boxes of the POSIX build. A box asks on the controlling terminal
// (/dev/tty): it shows the caption, the text and the buttons its type names,
// and reads one key in raw mode. The first letter of a button chooses it,
// Enter chooses the default button, and Escape, Ctrl-C, Ctrl-D or the end of
// input close the box, which gives the answer Windows gives for its close
// button (Cancel, or No for a Yes/No box). Without a terminal the caption
// and the text go to standard error and the box closes at once.
//
// While it waits, the box runs the messages other threads send to its
// thread, as a modal loop does, so a worker that updates the dialog is never
// blocked by a question on the interface thread. Posted messages stay in the
// queue for the message loop. The terminal view steps aside while a box asks,
// and one box asks at a time.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix_window_internal.h"
#include "platform/win32.h"

namespace qrn::platform {
namespace {

struct Button {
  const char* label;
  int id;
};

struct BoxKind {
  std::vector<Button> buttons;
  int closeAnswer;
};

BoxKind KindOf(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL:
      return {{{"OK", IDOK}, {"Cancel", IDCANCEL}}, IDCANCEL};
    case 0x02:  // abort, retry, ignore
      return {{{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}}, IDABORT};
    case MB_YESNOCANCEL:
      return {{{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}}, IDCANCEL};
    case MB_YESNO:
      return {{{"Yes", IDYES}, {"No", IDNO}}, IDNO};
    case 0x05:  // retry, cancel
      return {{{"Retry", IDRETRY}, {"Cancel", IDCANCEL}}, IDCANCEL};
    default:
      return {{{"OK", IDOK}}, IDOK};
  }
}

const char* LabelOf(const BoxKind& kind, int id) {
  for (const Button& b : kind.buttons) {
    if (b.id == id) return b.label;
  }
  return "";
}

// Reads one byte, serving sent messages while none is there. Returns 1 with
// a byte, 0 at the end of input, -1 on error.
int ReadKey(int fd, unsigned char* key, int timeoutMs) {
  int wake = CurrentThreadWakeFd();
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return -2;  // timed out
    if (fds[1].revents & POLLIN) ServeSentMessages();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = read(fd, key, 1);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return r == 1 ? 1 : (r == 0 ? 0 : -1);
    }
  }
}

std::mutex& BoxTurn() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

int MessageBoxCloseAnswer(UINT type) { return KindOf(type).closeAnswer; }

int AskOnTerminal(int inFd, int outFd, const char* text, const char* caption, UINT type) {
  const BoxKind kind = KindOf(type);
  std::size_t defaultIndex = (type >> 8) & 0x0F;
  if (defaultIndex >= kind.buttons.size()) defaultIndex = 0;

  std::string prompt = "\n== " + SanitizeForTerminal(caption ? caption : "", false) + " ==\n" +
                       SanitizeForTerminal(text ? text : "", true) + "\n";
  for (std::size_t i = 0; i < kind.buttons.size(); ++i) {
    const char* label = kind.buttons[i].label;
    prompt += (i ? "  [" : "[") + std::string(1, label[0]) + "]" + (label + 1);
  }
  prompt += " ? ";

  termios saved{};
  const bool terminal = isatty(inFd) == 1 && tcgetattr(inFd, &saved) == 0;
  if (terminal) {
    TerminalRememberSettings(inFd, &saved);
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Keys typed before the question was shown do not answer it. The
    // terminal is set up before the question appears, so that a key pressed
    // as soon as it is seen is not thrown away with them.
    tcsetattr(inFd, TCSAFLUSH, &raw);
  }
  WriteAll(outFd, prompt);

  int answer = 0;
  while (answer == 0) {
    unsigned char key = 0;
    int got = ReadKey(inFd, &key, -1);
    if (got <= 0) {
      answer = kind.closeAnswer;
    } else if (key == 0x1B) {
      // Escape alone closes the box; Escape followed at once by more bytes
      // is a key sequence (an arrow, a function key, Alt+key) and is ignored.
      unsigned char next = 0;
      int more = ReadKey(inFd, &next, 30);
      if (more == -2) {
        answer = kind.closeAnswer;
      } else if (more <= 0) {
        answer = kind.closeAnswer;
      } else if (next == '[' || next == 'O') {
        while (ReadKey(inFd, &next, 30) == 1 && !(next >= 0x40 && next <= 0x7E)) {
        }
      }
    } else if (key == 0x03 || key == 0x04) {
      answer = kind.closeAnswer;
    } else if (key == '\r' || key == '\n') {
      answer = kind.buttons[defaultIndex].id;
    } else {
      for (const Button& b : kind.buttons) {
        if (std::tolower(key) == std::tolower(static_cast<unsigned char>(b.label[0]))) answer = b.id;
      }
    }
  }

  if (terminal) {
    tcsetattr(inFd, TCSAFLUSH, &saved);
    TerminalForgetSettings();
  }
  WriteAll(outFd, std::string(LabelOf(kind, answer)) + "\n");
  return answer;
}

}  // namespace qrn::platform

using namespace qrn::platform;

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  if (!caption) caption = "Error";
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    std::string line = SanitizeForTerminal(caption, false) + ": " +
                       SanitizeForTerminal(text ? text : "", true) + "\n";
    WriteAll(STDERR_FILENO, line);
    return MessageBoxCloseAnswer(type);
  }
  // One box asks at a time; a box waiting for its turn still serves the
  // messages sent to its thread.
  std::mutex& turn = BoxTurn();
  while (!turn.try_lock()) {
    pollfd p{CurrentThreadWakeFd(), POLLIN, 0};
    poll(&p, 1, 20);
    ServeSentMessages();
  }
  TerminalViewSuspend();
  int answer = AskOnTerminal(tty, tty, text, caption, type);
  TerminalViewResume();
  turn.unlock();
  close(tty);
  return answer;
}
