// The boxes: the keys that answer them, what they show, the terminal's
// settings while they ask, serving the interrupt while they wait, and the
// form used without a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "app/progress_view.h"
#include "terminal/terminal_box.h"
#include "console/terminal_text.h"
#include "terminal/terminal_view.h"

namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  std::string ReadAll() {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(read, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
};

const Box kErrorBox{"Error!", "Copy error!", {"OK", "Cancel"}};
const Box kQuestion{"QRNDec", "Really?", {"Yes", "No"}};

TEST(BoxKeys, AnswerByKey) {
  struct Case {
    const Box* box;
    std::string keys;
    bool first;
  };
  const Case cases[] = {
      {&kErrorBox, "o", true},
      {&kErrorBox, "C", false},
      {&kErrorBox, "", false},          // end of input
      {&kErrorBox, "\x1b", false},      // Escape
      {&kErrorBox, "\x03", false},      // Ctrl-C
      {&kErrorBox, "\x04", false},      // Ctrl-D
      {&kErrorBox, "\r", true},         // Enter: the default button
      {&kErrorBox, "zq7\n", true},      // other keys are ignored
      {&kErrorBox, "\x1b[Bc", false},   // an arrow key is not Escape
      {&kQuestion, "y", true},
      {&kQuestion, "N", false},
      {&kQuestion, "", false},
      {&kQuestion, "\x1b", false},
      {&kQuestion, "\x1b[Ay", true},
      {&kQuestion, "\x1bOPn", false},   // a function key
      {&kQuestion, "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box->caption + ": " + SanitizeForTerminal(c.keys, false));
    Pipe in, out;
    ASSERT_EQ(write(in.write, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
    in.CloseWrite();
    EXPECT_EQ(AskOnTerminal(in.read, out.write, *c.box), c.first);
    out.CloseWrite();
    const std::string shown = out.ReadAll();
    EXPECT_TRUE(shown.ends_with(std::string(c.box->buttons[c.first ? 0 : 1]) + "\n")) << shown;
  }
}

TEST(BoxKeys, ShowsCaptionTextAndButtonsSafely) {
  Pipe in, out;
  in.CloseWrite();
  AskOnTerminal(in.read, out.write, Box{"QRN\x1b" "Dec", "You should not close it\nReally?\x1b]0;t\x07", {"Yes", "No"}});
  out.CloseWrite();
  EXPECT_EQ(out.ReadAll(), "\n== QRN?Dec ==\nYou should not close it\nReally??]0;t?\n[Y]es  [N]o ? No\n");
}

TEST(BoxKeys, ServesTheInterruptWhileItWaits) {
  Pipe in, out, interrupt;
  int served = 0;
  std::thread user([&] {
    ASSERT_EQ(write(interrupt.write, "x", 1), 1);
  });
  const BoxInterrupt hook{interrupt.read, [&] {
                            char c;
                            ASSERT_EQ(read(interrupt.read, &c, 1), 1);
                            ++served;
                            ASSERT_EQ(write(in.write, "y", 1), 1);  // answered once served
                          }};
  EXPECT_TRUE(AskOnTerminal(in.read, out.write, kQuestion, hook));
  user.join();
  EXPECT_EQ(served, 1);
}

// On a terminal the box reads single keys, without echo and with Ctrl-C a
// key rather than a signal, and puts the settings back once answered.
TEST(BoxOnTerminal, ReadsSingleKeysAndRestoresTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  bool answer = true;
  std::thread box([&] { answer = AskOnTerminal(slave, slave, kErrorBox); });
  // The question is there once the terminal reads single keys.
  std::string shown;
  char buffer[256];
  while (shown.find("[O]K  [C]ancel ? ") == std::string::npos) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  termios asking{};
  ASSERT_EQ(tcgetattr(slave, &asking), 0);
  EXPECT_EQ(asking.c_lflag & (ICANON | ECHO | ISIG), 0u);
  ASSERT_EQ(write(master, "\x03", 1), 1);
  box.join();
  EXPECT_FALSE(answer);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(master);
  close(slave);
}

// What the exit of the process does while a box asks.
TEST(BoxOnTerminal, SettingsComeBackAtExitWhileABoxAsks) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  std::thread box([&] { AskOnTerminal(slave, slave, kQuestion); });
  std::string shown;
  char buffer[256];
  while (shown.find("[Y]es  [N]o ? ") == std::string::npos) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  RestoreTerminalAfterBox();
  termios restored{};
  ASSERT_EQ(tcgetattr(slave, &restored), 0);
  EXPECT_EQ(restored.c_lflag, before.c_lflag);
  ASSERT_EQ(write(master, "n\n", 2), 2);  // a whole line: the terminal reads lines again
  box.join();
  close(master);
  close(slave);
}

// In a child without a controlling terminal: the caption and the text go to
// standard error and the answer is the closed box's. An error's text stays
// on one line.
TEST(BoxWithoutTerminal, WritesToStandardErrorAndClosesAtOnce) {
  struct Case {
    const char* what;
    bool question;
    const char* text;
    std::string written;
  };
  const Case cases[] = {
      {"error box", false, "File a.wav is not extracted causes of error!",
       "Error!: File a.wav is not extracted causes of error!\n"},
      {"a name with a line feed", false, "File a\nb is not extracted causes of error!",
       "Error!: File a?b is not extracted causes of error!\n"},
      {"close question", true, nullptr,
       "QRNDec: You should not close it before I finish my work!\nOr do you really have this enough?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe err;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();  // leaves the controlling terminal behind
      TerminalView view(err.write);
      const bool answer = c.question ? view.ConfirmClose() : view.AskToGoOn(c.text);
      _exit(answer ? 1 : 0);
    }
    err.CloseWrite();
    const std::string written = err.ReadAll();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(written, c.written);
  }
}

}  // namespace
