// The terminal view: its rendering, which is a pure function of the
// dialog's state, the cleaning of text for the terminal, and drawing and
// clearing on a pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix_window_internal.h"
#include "platform/win32.h"
#include "res/resource.h"

namespace {

using namespace qrn::platform;

// Both bars run from 0 to 100, so the file and total arguments are percentages as well as
// positions.
ViewState Extracting(bool animating, int frame, const std::string& name, int file, int total) {
  ViewState s;
  s.animating = animating;
  s.frame = frame;
  s.texts = {"Extracting", name};
  s.bars = {{"file", 0, 100, file}, {"total", 0, 100, total}};
  return s;
}

TEST(TerminalView, RendersSpinnerTextsAndBars) {
  struct Case {
    const char* what;
    ViewState state;
    int columns;
    std::vector<std::string> lines;
  };
  // At 40 columns a bar has 24 cells and at 20 it has 4: 9 characters before it and 6 after make
  // lines of 39 and 19. Filled cells are rounded down, so 99% fills 23 of 24 and 1% fills none.
  // The spinner characters agree with a cycle of four frames: 5 leaves 1, 34 leaves 2.
  const Case cases[] = {
      {"halfway", Extracting(true, 5, "a.wav", 50, 100), 40,
       {"/ Extracting a.wav",
        "  file  [############------------]  50%",
        "  total [########################] 100%"}},
      {"not animating", Extracting(false, 5, "a.wav", 0, 0), 40,
       {"  Extracting a.wav",
        "  file  [------------------------]   0%",
        "  total [------------------------]   0%"}},
      {"spinner follows the frame", Extracting(true, 34, "", 1, 99), 40,
       {"- Extracting",
        "  file  [------------------------]   1%",
        "  total [#######################-]  99%"}},
      {"long name cut at the right edge", Extracting(true, 0, "folder\\a rather long name.wav", 25, 75), 20,
       {"| Extracting folder",
        "  file  [#---]  25%",
        "  total [###-]  75%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = RenderView(c.state, c.columns);
    EXPECT_EQ(lines, c.lines);
    // The last column stays free, because a line that fills the full width may wrap and upset the
    // count of lines to move up.
    for (const std::string& line : lines) EXPECT_LT(static_cast<int>(line.size()), c.columns);
  }
}

TEST(TerminalView, BarsHandleOddRanges) {
  struct Case {
    int min, max, pos;
    const char* tail;
  };
  // Positions outside the range are held to its ends. An empty range such as 10 to 10 shows 0% and
  // must not lead to a division by zero; 55 between 50 and 60 is 5 of 10, so 50%.
  const Case cases[] = {
      {0, 100, 150, "] 100%"}, {0, 100, -3, "]   0%"}, {10, 10, 10, "]   0%"},
      {50, 60, 55, "]  50%"},  {0, 0, 0, "]   0%"},
  };
  for (const Case& c : cases) {
    ViewState s;
    s.bars = {{"x", c.min, c.max, c.pos}};
    std::vector<std::string> lines = RenderView(s, 40);
    // The line for spinner and texts is there even without texts, which puts the bar at index 1.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with(c.tail)) << lines[1];
  }
}

TEST(TerminalView, TextIsMadeSafeForTheTerminal) {
  struct Case {
    std::string in;
    bool keepLineFeeds;
    std::string out;
  };
  // A control character becomes one question mark even when UTF-8 takes two bytes for it, while
  // malformed input gives one for each byte. Some literals are split because a hex escape takes in
  // every hex digit that follows: the 2 of "2J" would otherwise join \x9b.
  const Case cases[] = {
      {"plain.wav", false, "plain.wav"},
      {"a\x1b[31mb", false, "a?[31mb"},
      {"bell\x07", false, "bell?"},
      {"del\x7f", false, "del?"},
      {"\xc2\x9b" "2J", false, "?2J"},      // C1 control (CSI) in UTF-8
      {"\x9b" "2J", false, "?2J"},          // a lone 8-bit CSI
      {"caf\xc3\xa9", false, "caf\xc3\xa9"},  // é stays
      {"\xc0\xaf", false, "??"},            // overlong form
      {"\xe2\x82", false, "??"},            // cut sequence
      {"one\ntwo", true, "one\ntwo"},
      {"one\ntwo", false, "one?two"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeForTerminal(c.in, c.keepLineFeeds), c.out) << c.in;
  }
}

TEST(TerminalView, CutsAtCharacterBoundaries) {
  // The é takes two bytes but one column, so two columns keep three bytes. Cutting by bytes would
  // leave half a character.
  EXPECT_EQ(CutToColumns("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(CutToColumns("abc", 5), "abc");
  EXPECT_EQ(CutToColumns("abc", 0), "");
}

}  // namespace

// --- the view on a real terminal ------------------------------------------------

namespace {

using namespace qrn::platform;

// Runs `body` in a child process whose standard error is a 60-column
// pseudo-terminal and returns everything the terminal received.
std::string OnTerminal(void (*body)()) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 60;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "openpty failed";
  pid_t child = fork();
  if (child == 0) {
    close(master);
    dup2(slave, STDERR_FILENO);
    // The body has to end the process itself with status 0. If it returns, status 99 marks the run
    // as failed.
    body();
    _exit(99);
  }
  // The parent has to give up its copy of the slave end. The read loop ends only when no process
  // holds that end any more, which on Linux shows as a read error instead of a count of 0.
  close(slave);
  std::string got;
  char buffer[1024];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  // The child is waited for after the reading, since a child with much output could block on a
  // full terminal buffer and never exit.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += "<child failed>";
  return got;
}

INT_PTR CALLBACK IdleDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

HWND ShownDialog(const char* status, int filePercent) {
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                   IdleDialogProc, 0);
  // Text and position are set before the dialog is shown, so the first drawing already has them.
  SetDlgItemTextA(dialog, IDC_STATUS, status);
  SendMessageA(GetDlgItem(dialog, IDC_FILE_BAR), PBM_SETPOS, static_cast<WPARAM>(filePercent), 0);
  ShowWindow(dialog, SW_SHOW);
  return dialog;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search goes on one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Goes to the start of the line, up three lines, and erases to the end of the screen. Three is the
// height of this dialog's view: one line of text and two bars. It has to change with the number of
// lines drawn.
const std::string kClear = "\r\x1b[3A\x1b[J";

TEST(TerminalViewOnTerminal, DrawsInPlaceAndClearsOnceAtTheEnd) {
  struct Case {
    const char* what;
    void (*body)();
  };
  const Case cases[] = {
      {"ended dialog",
       [] {
         HWND dialog = ShownDialog("a.wav", 50);
         TerminalViewTick(Clock::now());
         EndDialog(dialog, 0);
         std::exit(0);
       }},
      {"process ends while shown",
       [] {
         ShownDialog("a.wav", 50);
         TerminalViewTick(Clock::now());
         // The dialog is not ended here, so the clearing has to happen during exit itself.
         // std::exit runs the exit handlers; _exit would skip them.
         std::exit(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = OnTerminal(c.body);
    EXPECT_NE(got.find("  Extracting a.wav\r\n"), std::string::npos) << got;
    // At 60 columns the bar has 60 - 1 - 15 = 44 cells, and 50% fills 22 of them.
    EXPECT_NE(got.find("  file  [" + std::string(22, '#') + std::string(22, '-') + "]  50%"), std::string::npos)
        << got;
    EXPECT_EQ(Count(got, kClear), 1u) << got;
    EXPECT_TRUE(got.ends_with(kClear)) << got;
  }
}

TEST(TerminalViewOnTerminal, RedrawsAtMostEvery50Milliseconds) {
  std::string got = OnTerminal([] {
    HWND dialog = ShownDialog("a.wav", 0);
    // The times are handed to the tick, so the test moves the clock by 10 and 60 ms without
    // sleeping and does not depend on the machine's speed.
    Clock::time_point start = Clock::now();
    TerminalViewTick(start);
    SetDlgItemTextA(dialog, IDC_STATUS, "b.wav");
    auto wait = TerminalViewTick(start + std::chrono::milliseconds(10));
    // Ten of the 50 ms have passed, so the tick draws nothing and returns the 40 that are left. A
    // mismatch is told by the exit status, because a failed expectation in the child would not
    // reach the parent's results.
    if (wait != std::chrono::milliseconds(40)) std::exit(1);
    // The mark goes straight to the same terminal and splits the output into what came before and
    // after the early tick.
    if (write(STDERR_FILENO, "#MARK#", 6) != 6) std::exit(1);
    TerminalViewTick(start + std::chrono::milliseconds(60));
    EndDialog(dialog, 0);
    std::exit(0);
  });
  std::size_t mark = got.find("#MARK#");
  ASSERT_NE(mark, std::string::npos) << got;
  EXPECT_LT(got.find("a.wav"), mark);
  EXPECT_GT(got.find("b.wav"), mark);
  // The new name is drawn once, by the tick at 60 ms. Ending the dialog clears the view without
  // drawing it again.
  EXPECT_EQ(Count(got, "b.wav"), 1u);
}

}  // namespace
