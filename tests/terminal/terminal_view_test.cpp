// The terminal view: its lines (a pure function of what the run reported),
// the cleaning of text for the terminal, and drawing, rate limit and
// clearing on a pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "console/terminal_text.h"
#include "terminal/terminal_view.h"

namespace {

using std::chrono::milliseconds;

ViewState State(int frame, const std::string& name, int file, int total) {
  ViewState s;
  s.frame = frame;
  s.name = name;
  s.fileBar = file;
  s.totalBar = total;
  return s;
}

TEST(TerminalViewLines, SpinnerNameAndBars) {
  struct Case {
    const char* what;
    ViewState state;
    int columns;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"halfway", State(5, "a.wav", 50, 100), 40,
       {"/ Extracting a.wav",
        "  file  [############------------]  50%",
        "  total [########################] 100%"}},
      {"no name yet", State(0, "", 0, 0), 40,
       {"| Extracting",
        "  file  [------------------------]   0%",
        "  total [------------------------]   0%"}},
      {"spinner follows the frame", State(34, "", 1, 99), 40,
       {"- Extracting",
        "  file  [------------------------]   1%",
        "  total [#######################-]  99%"}},
      {"long name cut at the right edge", State(0, "folder\\a rather long name.wav", 25, 75), 20,
       {"| Extracting folder",
        "  file  [#---]  25%",
        "  total [###-]  75%"}},
      {"a name cannot move the cursor or add lines", State(3, "a\nb\x1b[2J", 0, 0), 40,
       {"\\ Extracting a?b?[2J",
        "  file  [------------------------]   0%",
        "  total [------------------------]   0%"}},
      {"positions outside 0 to 100", State(0, "x", 150, -3), 40,
       {"| Extracting x",
        "  file  [########################] 100%",
        "  total [------------------------]   0%"}},
      {"wide terminal: at most 50 cells", State(0, "x", 50, 0), 200,
       {"| Extracting x",
        "  file  [" + std::string(25, '#') + std::string(25, '-') + "]  50%",
        "  total [" + std::string(50, '-') + "]   0%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> lines = RenderView(c.state, c.columns);
    EXPECT_EQ(lines, c.lines);
    for (const std::string& line : lines) EXPECT_LT(static_cast<int>(line.size()), c.columns);
  }
}

TEST(TerminalText, IsMadeSafeForTheTerminal) {
  struct Case {
    std::string in;
    bool keepLineFeeds;
    std::string out;
  };
  const Case cases[] = {
      {"plain.wav", false, "plain.wav"},
      {"a\x1b[31mb", false, "a?[31mb"},
      {"bell\x07", false, "bell?"},
      {"del\x7f", false, "del?"},
      {"\xc2\x9b" "2J", false, "?2J"},        // C1 control (CSI) in UTF-8
      {"\x9b" "2J", false, "?2J"},            // a lone 8-bit CSI
      {"caf\xc3\xa9", false, "caf\xc3\xa9"},  // é stays
      {"\xc0\xaf", false, "??"},              // overlong form
      {"\xe2\x82", false, "??"},              // cut sequence
      {"one\ntwo", true, "one\ntwo"},
      {"one\ntwo", false, "one?two"},
      {"cr\rlf", true, "cr?lf"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeForTerminal(c.in, c.keepLineFeeds), c.out) << c.in;
}

TEST(TerminalText, CutsAtCharacterBoundaries) {
  EXPECT_EQ(CutToColumns("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(CutToColumns("abc", 5), "abc");
  EXPECT_EQ(CutToColumns("abc", 0), "");
}

// --- on a pseudo-terminal ------------------------------------------------------------

// A 60-column pseudo-terminal; the view draws on its far end. What arrives
// is read up to a marker written after it, so nothing still on its way is
// missed and nothing later is read.
class Terminal {
 public:
  Terminal() {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 60;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) master = slave = -1;
  }
  ~Terminal() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Everything the view wrote since the last call.
  std::string Take() {
    const std::string marker = "#MARK#";
    WriteAll(slave, marker);
    std::string got;
    char buffer[1024];
    while (got.size() < marker.size() || got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.size() - std::min(got.size(), marker.size()));
  }
  int master = -1;
  int slave = -1;
};

const std::string kClear = "\r\x1b[3A\x1b[J";

TEST(TerminalViewOnTerminal, DrawsAtOnceWhenTheRunBeginsAndClearsWhenItEnds) {
  Terminal t;
  ASSERT_GE(t.slave, 0);
  TerminalView view(t.slave);
  ASSERT_TRUE(view.Draws());
  const auto start = ViewClock::now();
  view.BeginRun(start);
  const std::string first = t.Take();
  EXPECT_NE(first.find("| Extracting\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("  file  [" + std::string(44, '-') + "]   0%"), std::string::npos) << first;

  // The worker's reports only change what the next tick draws.
  view.ShowStatus("a.wav");
  view.ShowFileBar(50);
  EXPECT_EQ(t.Take(), "");
  view.Tick(start + milliseconds(60));
  const std::string second = t.Take();
  EXPECT_TRUE(second.starts_with("\r\x1b[3A")) << second;  // in place, over the first
  EXPECT_NE(second.find("Extracting a.wav\r\n"), std::string::npos) << second;
  EXPECT_NE(second.find("  file  [" + std::string(22, '#') + std::string(22, '-') + "]  50%"), std::string::npos)
      << second;

  view.EndRun();
  EXPECT_EQ(t.Take(), kClear);
  view.Tick(start + milliseconds(500));
  view.ClearForExit();
  EXPECT_EQ(t.Take(), "");
}

TEST(TerminalViewOnTerminal, RedrawsAtMostEvery50Milliseconds) {
  Terminal t;
  TerminalView view(t.slave);
  const auto start = ViewClock::now();
  view.BeginRun(start);
  t.Take();
  view.ShowStatus("b.wav");
  // Held back: the wait it asks for ends when the interval is over.
  EXPECT_EQ(view.Tick(start + milliseconds(10)), milliseconds(40));
  EXPECT_EQ(t.Take(), "");
  view.Tick(start + milliseconds(50));
  EXPECT_NE(t.Take().find("b.wav"), std::string::npos);
  // Nothing new: nothing drawn, and the wait runs to the spinner's next step.
  EXPECT_EQ(view.Tick(start + milliseconds(70)), milliseconds(30));
  EXPECT_EQ(t.Take(), "");
  view.Tick(start + milliseconds(100));
  EXPECT_NE(t.Take().find("/ Extracting b.wav"), std::string::npos);
}

TEST(TerminalViewOnTerminal, StepsAsideForABoxAndComesBack) {
  Terminal t;
  TerminalView view(t.slave);
  const auto start = ViewClock::now();
  view.BeginRun(start);
  t.Take();
  view.Suspend();
  EXPECT_EQ(t.Take(), kClear);
  view.ShowStatus("c.wav");
  EXPECT_LT(view.Tick(start + milliseconds(200)), ViewClock::duration::zero());
  EXPECT_EQ(t.Take(), "");
  view.Resume();
  // Drawn again at once, the rate limit notwithstanding.
  view.Tick(start + milliseconds(201));
  EXPECT_NE(t.Take().find("Extracting c.wav"), std::string::npos);
}

TEST(TerminalViewOnTerminal, ClearedOnceWhenTheProcessEndsDuringARun) {
  Terminal t;
  TerminalView view(t.slave);
  const auto start = ViewClock::now();
  view.BeginRun(start);
  t.Take();
  view.ClearForExit();
  view.ClearForExit();
  EXPECT_EQ(t.Take(), kClear);
  view.ShowStatus("late.wav");
  view.Tick(start + milliseconds(500));
  view.EndRun();
  EXPECT_EQ(t.Take(), "");
}

TEST(TerminalViewWithoutTerminal, DrawsNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TerminalView view(fds[1]);
    EXPECT_FALSE(view.Draws());
    const auto start = ViewClock::now();
    view.BeginRun(start);
    view.ShowStatus("a.wav");
    view.ShowFileBar(10);
    EXPECT_LT(view.Tick(start + milliseconds(100)), ViewClock::duration::zero());
    view.EndRun();
    view.ClearForExit();
  }
  close(fds[1]);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
}

// The worker reports while the drawing thread draws: each frame is drawn
// whole, names are never torn, and the last frame shows the last report
// (run under ThreadSanitizer too).
TEST(TerminalViewOnTerminal, WorkerReportsWhileTheViewDraws) {
  Terminal t;
  TerminalView view(t.slave);
  const auto start = ViewClock::now();
  view.BeginRun(start);
  std::string drawn;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(t.master, buffer, sizeof buffer)) > 0) drawn.append(buffer, static_cast<size_t>(n));
  });
  std::thread worker([&] {
    for (int i = 0; i <= 100; ++i) {
      view.ShowStatus(("entry" + std::to_string(i)).c_str());
      view.ShowFileBar(i);
      view.ShowTotalBar(i);
    }
  });
  for (int tick = 0; tick < 200; ++tick) {
    view.Tick(start + milliseconds(50 * tick));
    view.DrainWake();
  }
  worker.join();
  view.Tick(start + milliseconds(50 * 201));
  view.EndRun();
  close(t.slave);
  t.slave = -1;
  reader.join();

  // Every frame, from its move up to the clearing or the next frame: three
  // whole lines, the name one the worker reported.
  std::vector<std::string> frames;
  for (size_t at = drawn.find("Extracting"); at != std::string::npos;) {
    const size_t next = drawn.find("Extracting", at + 1);
    frames.push_back(drawn.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_GE(frames.size(), 2u) << drawn;
  for (const std::string& frame : frames) {
    const size_t end = frame.find("\r\n");
    ASSERT_NE(end, std::string::npos) << frame;
    const std::string name = frame.substr(0, end);
    const bool known = name == "Extracting" || (name.rfind("Extracting entry", 0) == 0 && name.size() > 16 &&
                                                std::stoi(name.substr(16)) <= 100);
    EXPECT_TRUE(known) << name;
    EXPECT_NE(frame.find("  file  ["), std::string::npos) << frame;
    EXPECT_NE(frame.find("  total ["), std::string::npos) << frame;
  }
  const std::string& last = frames.back();
  EXPECT_TRUE(last.starts_with("Extracting entry100\r\n")) << last;
  EXPECT_NE(last.find("  file  [" + std::string(44, '#') + "] 100%"), std::string::npos) << last;
  EXPECT_NE(last.find("  total [" + std::string(44, '#') + "] 100%"), std::string::npos) << last;
  // Cleared at the end of the run.
  EXPECT_TRUE(drawn.ends_with(kClear)) << drawn.substr(drawn.size() - std::min<size_t>(drawn.size(), 200));
}

}  // namespace
