/*
 * Checks the wildcard matching of entry names and the filter built on it. A table of pattern, name
 * and expected answer drives the matcher alone, one test per row. The filter tests then combine
 * lists of included and excluded patterns and follow which patterns have matched so far, a record
 * that changes with each name asked about.
 */
#include "extract/name_filter.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

class PatternTest : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternTest, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

// The last row has many stars and no final "b" to find: a matcher that tried every way of sharing
// out the letters would take very long to say no.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternTest,
    testing::Values(
        MatchCase{"a.wav", "a.wav", true}, MatchCase{"a.wav", "b.wav", false},
        MatchCase{"A.WAV", "a.wav", true},                 // case is ignored
        MatchCase{"*.wav", "song.wav", true},
        MatchCase{"*.wav", "music\\song.wav", false},      // * stays in one level
        MatchCase{"music/*.wav", "music\\song.wav", true}, // either separator
        MatchCase{"music\\*.wav", "music/song.wav", true},
        MatchCase{"music\\*", "music\\loops\\a.wav", false},
        MatchCase{"**.wav", "music\\loops\\a.wav", true},   // ** crosses levels
        MatchCase{"**\\a.wav", "a.wav", true},              // **\ may be nothing
        MatchCase{"**\\a.wav", "x\\y\\a.wav", true},
        MatchCase{"music\\**", "music\\loops\\a.wav", true},
        MatchCase{"music\\**", "musicbox\\a.wav", false},
        MatchCase{"?.wav", "a.wav", true}, MatchCase{"?.wav", "ab.wav", false},
        MatchCase{"a?b", "a\\b", false},                    // ? is no separator
        MatchCase{"*", "", true}, MatchCase{"", "", true}, MatchCase{"", "a", false},
        MatchCase{"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}));

TEST(NameFilter, ExclusionWinsAndUnusedPatternsAreNamed) {
  NameFilter filter({"*.wav", "docs\\*"}, {"bad*", "never"});
  EXPECT_FALSE(filter.TakesAll());
  EXPECT_TRUE(filter.Takes("a.wav"));
  EXPECT_FALSE(filter.Takes("bad.wav"));        // included, but excluded too
  EXPECT_FALSE(filter.Takes("music\\x.wav"));   // * stays in one level
  // Included patterns are listed before excluded ones. "bad*" counts as used because it turned
  // "bad.wav" away.
  EXPECT_EQ(filter.UnusedPatterns(), (std::vector<std::string>{"docs\\*", "never"}));
  // Matches "docs\*" despite the capitals, which takes that pattern off the unused list.
  EXPECT_TRUE(filter.Takes("DOCS\\readme.txt"));
  EXPECT_EQ(filter.UnusedPatterns(), std::vector<std::string>{"never"});
}

TEST(NameFilter, OnlyExclusionsTakeTheRest) {
  NameFilter filter({}, {"**.txt"});
  EXPECT_TRUE(filter.Takes("a.wav"));
  EXPECT_FALSE(filter.Takes("x\\y.txt"));
  EXPECT_TRUE(NameFilter().TakesAll());
}

}  // namespace
