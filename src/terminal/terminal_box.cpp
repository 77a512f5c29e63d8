#include "terminal/terminal_box.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "console/terminal_text.h"

namespace {

constexpr unsigned char ESCAPE = 0x1B;
constexpr unsigned char CTRL_C = 0x03;
constexpr unsigned char CTRL_D = 0x04;
// How long the rest of a key sequence (an arrow, a function key) may take to
// follow its Escape.
constexpr int SEQUENCE_WAIT_MS = 30;

enum class Read { KEY, END, TIMED_OUT };

// Reads one byte, serving the interrupt while none is there.
Read ReadKey(int fd, unsigned char* key, int timeoutMs, const BoxInterrupt& interrupt) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {interrupt.fd, POLLIN, 0}};
    const int n = poll(fds, interrupt.fd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::END;
    if (n == 0) return Read::TIMED_OUT;
    if (interrupt.fd >= 0 && (fds[1].revents & POLLIN) != 0 && interrupt.serve) interrupt.serve();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t r = read(fd, key, 1);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return r == 1 ? Read::KEY : Read::END;
    }
  }
}

// Settings of the terminal an open box has changed, for the exit handler.
struct SavedSettings {
  std::atomic<int> fd{-1};
  termios settings{};
};

SavedSettings& Saved() {
  static SavedSettings* saved = new SavedSettings;  // never freed: used at exit
  return *saved;
}

// One box asks at a time. The box giving up its turn also writes to a pipe,
// so that a box waiting for its turn can serve its interrupt meanwhile.
class BoxTurn {
 public:
  BoxTurn() {
    if (pipe2(freed, O_CLOEXEC | O_NONBLOCK) != 0) freed[0] = freed[1] = -1;
  }

  void Take(const BoxInterrupt& interrupt) {
    if (interrupt.fd < 0 || freed[0] < 0) {
      mutex.lock();
      return;
    }
    for (;;) {
      char buffer[64];
      while (read(freed[0], buffer, sizeof buffer) > 0) {
      }
      if (mutex.try_lock()) return;
      pollfd fds[2] = {{freed[0], POLLIN, 0}, {interrupt.fd, POLLIN, 0}};
      if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) != 0 && interrupt.serve) {
        interrupt.serve();
      }
    }
  }

  void Give() {
    mutex.unlock();
    if (freed[1] >= 0) {
      const char byte = 1;
      const ssize_t n = write(freed[1], &byte, 1);
      (void)n;  // a full pipe already says the same
    }
  }

 private:
  std::mutex mutex;
  int freed[2];
};

BoxTurn& Turn() {
  static BoxTurn* turn = new BoxTurn;
  return *turn;
}

}  // namespace

bool AskOnTerminal(int inFd, int outFd, const Box& box, const BoxInterrupt& interrupt) {
  std::string prompt = "\n== " + SanitizeForTerminal(box.caption, false) + " ==\n" +
                       SanitizeForTerminal(box.text, true) + "\n";
  for (int i = 0; i < 2; ++i) {
    const char* label = box.buttons[i];
    prompt += (i ? "  [" : "[") + std::string(1, label[0]) + "]" + (label + 1);
  }
  prompt += " ? ";

  termios saved{};
  const bool terminal = isatty(inFd) == 1 && tcgetattr(inFd, &saved) == 0;
  if (terminal) {
    Saved().settings = saved;
    Saved().fd.store(inFd);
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

  int answer = -1;
  while (answer < 0) {
    unsigned char key = 0;
    if (ReadKey(inFd, &key, -1, interrupt) != Read::KEY) {
      answer = 1;
    } else if (key == ESCAPE) {
      // Escape alone closes the box; Escape followed at once by more bytes
      // is a key sequence (an arrow, a function key, Alt+key) and is ignored.
      unsigned char next = 0;
      if (ReadKey(inFd, &next, SEQUENCE_WAIT_MS, interrupt) != Read::KEY) {
        answer = 1;
      } else if (next == '[' || next == 'O') {
        while (ReadKey(inFd, &next, SEQUENCE_WAIT_MS, interrupt) == Read::KEY &&
               !(next >= 0x40 && next <= 0x7E)) {
        }
      }
    } else if (key == CTRL_C || key == CTRL_D) {
      answer = 1;
    } else if (key == '\r' || key == '\n') {
      answer = 0;
    } else {
      for (int i = 0; i < 2; ++i) {
        if (std::tolower(key) == std::tolower(static_cast<unsigned char>(box.buttons[i][0]))) {
          answer = i;
        }
      }
    }
  }

  if (terminal) {
    tcsetattr(inFd, TCSAFLUSH, &saved);
    Saved().fd.store(-1);
  }
  WriteAll(outFd, std::string(box.buttons[answer]) + "\n");
  return answer == 0;
}

void TellWithoutTerminal(int fd, const Box& box) {
  WriteAll(fd, SanitizeForTerminal(box.caption, false) + ": " + SanitizeForTerminal(box.text, true) +
                   "\n");
}

bool AskUser(const Box& box, int errFd, const BoxInterrupt& interrupt,
             const std::function<void()>& stepAside, const std::function<void()>& comeBack) {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    TellWithoutTerminal(errFd, box);
    return false;
  }
  BoxTurn& turn = Turn();
  turn.Take(interrupt);
  if (stepAside) stepAside();
  const bool answer = AskOnTerminal(tty, tty, box, interrupt);
  if (comeBack) comeBack();
  turn.Give();
  close(tty);
  return answer;
}

void RestoreTerminalAfterBox() {
  SavedSettings& saved = Saved();
  const int fd = saved.fd.exchange(-1);
  if (fd < 0) return;
  tcsetattr(fd, TCSANOW, &saved.settings);
  WriteAll(fd, "\n");
}
