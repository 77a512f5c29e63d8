// The terminal view's rendering, which is a pure function of the dialog's
// state, and the cleaning of text for the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix_window_internal.h"

namespace {

using namespace qrn::platform;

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
    for (const std::string& line : lines) EXPECT_LT(static_cast<int>(line.size()), c.columns);
  }
}

TEST(TerminalView, BarsHandleOddRanges) {
  struct Case {
    int min, max, pos;
    const char* tail;
  };
  const Case cases[] = {
      {0, 100, 150, "] 100%"}, {0, 100, -3, "]   0%"}, {10, 10, 10, "]   0%"},
      {50, 60, 55, "]  50%"},  {0, 0, 0, "]   0%"},
  };
  for (const Case& c : cases) {
    ViewState s;
    s.bars = {{"x", c.min, c.max, c.pos}};
    std::vector<std::string> lines = RenderView(s, 40);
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
  EXPECT_EQ(CutToColumns("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(CutToColumns("abc", 5), "abc");
  EXPECT_EQ(CutToColumns("abc", 0), "");
}

}  // namespace
