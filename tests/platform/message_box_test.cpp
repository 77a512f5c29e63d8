// Message boxes: the keys that answer them, the close answer, the form used
// without a terminal, and serving sent messages while a box waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/posix_window_internal.h"
#include "platform/win32.h"

namespace {

using namespace qrn::platform;

// Owns both ends of a pipe. An end that has been closed is set to -1, so a test may close it early
// and the destructor will not close the same number twice.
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
  // Reads until the end of input, which comes only when every copy of the write end is closed.
  // Call CloseWrite first, or this blocks for ever.
  std::string ReadAll() {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(read, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
};

constexpr UINT kDefaultSecond = 0x100;  // MB_DEFBUTTON2

TEST(MessageBoxKeys, AnswerByTypeAndKey) {
  struct Case {
    UINT type;
    std::string keys;
    int answer;
  };
  // Enter takes the default button, while end of input takes the button that refuses: cancel or
  // no. MB_OK has a single button, so there it is OK.
  const Case cases[] = {
      {MB_OKCANCEL, "o", IDOK},
      {MB_OKCANCEL, "C", IDCANCEL},
      {MB_OKCANCEL, "", IDCANCEL},         // end of input
      {MB_OKCANCEL, "\x1b", IDCANCEL},     // Escape
      {MB_OKCANCEL, "\x03", IDCANCEL},     // Ctrl-C
      {MB_OKCANCEL, "\r", IDOK},           // Enter: the default button
      {MB_OKCANCEL, "zq7\n", IDOK},        // other keys are ignored
      {MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, "y", IDYES},
      {MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, "N", IDNO},
      {MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, "", IDNO},
      {MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, "\x1b", IDNO},
      {MB_YESNO, "\x1b[Ay", IDYES},        // an arrow key is not Escape
      {MB_YESNO, "\n", IDYES},
      {MB_YESNO | kDefaultSecond, "\n", IDNO},
      {MB_OK, "", IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Pipe in, out;
    ASSERT_EQ(write(in.write, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
    // Closing the write end puts the end of input right behind the keys. Without it the case with
    // no keys would wait for ever.
    in.CloseWrite();
    EXPECT_EQ(AskOnTerminal(in.read, out.write, "Question?", "QRNDec", c.type), c.answer);
  }
}

TEST(MessageBoxKeys, ShowsCaptionTextAndButtonsSafely) {
  Pipe in, out;
  in.CloseWrite();
  AskOnTerminal(in.read, out.write, "You should not close it\nReally?\x1b]0;t\x07", "QRNDec", MB_YESNO);
  out.CloseWrite();
  std::string shown = out.ReadAll();
  EXPECT_NE(shown.find("QRNDec"), std::string::npos);
  EXPECT_NE(shown.find("You should not close it\nReally?"), std::string::npos);
  EXPECT_NE(shown.find("[Y]es  [N]o"), std::string::npos);
  // The text came with an escape sequence and a bell. Neither may reach the terminal as a control,
  // while the line feed in the text is kept.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.find('\x07'), std::string::npos);
}

// Runs MessageBoxA in a child without a controlling terminal.
TEST(MessageBoxWithoutTerminal, WritesToStandardErrorAndClosesAtOnce) {
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {{MB_OKCANCEL, IDCANCEL}, {MB_YESNO | MB_ICONQUESTION, IDNO}};
  for (const Case& c : cases) {
    Pipe err;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();  // leaves the controlling terminal behind
      dup2(err.write, STDERR_FILENO);
      int answer = MessageBoxA(nullptr, "File a.wav is not extracted causes of error!", "Error!", c.type);
      // The answer travels back as the exit status, which keeps only 8 bits; IDCANCEL (2) and IDNO
      // (7) fit. Unlike exit, _exit does not run the exit handlers or flush the buffers copied
      // from the parent.
      _exit(answer);
    }
    // The parent holds a write end of its own after the fork. ReadAll would never see the end of
    // the text while it stays open.
    err.CloseWrite();
    std::string written = err.ReadAll();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.answer);
    EXPECT_EQ(written, "Error!: File a.wav is not extracted causes of error!\n");
  }
}

LRESULT CALLBACK DoublingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(MessageBoxWait, ServesMessagesSentByAnotherThread) {
  WNDCLASSEXA c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = DoublingProc;
  c.lpszClassName = "QrnDoubling";
  RegisterClassExA(&c);
  // A window belongs to the thread that created it, and its procedure runs on that thread. The
  // worker's message can therefore be answered only while this thread, waiting in the box, serves
  // it.
  HWND window = CreateWindowExA(0, "QrnDoubling", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  Pipe in, out;
  LRESULT result = 0;
  // The key is written only after SendMessageA has returned. If the box did not serve messages,
  // both threads would wait for each other and the test would hang.
  std::thread worker([&] {
    result = SendMessageA(window, WM_USER, 21, 0);  // answered by the waiting box
    ASSERT_EQ(write(in.write, "y", 1), 1);
  });
  EXPECT_EQ(AskOnTerminal(in.read, out.write, "Go on?", "QRNDec", MB_YESNO), IDYES);
  worker.join();
  // The join comes first, so the worker's write to the result is finished: 21 * 2 = 42.
  EXPECT_EQ(result, 42);
  DestroyWindow(window);
}

}  // namespace
