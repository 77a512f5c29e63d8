// The grammar both programs read their command lines with, over a small
// table: every spelling of an option and a value, the end of the options,
// and each usage error with its words.
#include "cli/option_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Rows are found again by position: a GivenOption carries an index into this table, and Shown
// looks the name up with it. A 0 as the letter leaves the option with its long spelling alone.
const OptionWords OPTIONS[] = {
    {'q', "quiet", false},
    {'k', "keep-going", false},
    {'i', "include", true},
    {0, "threads", true},
    {0, "keep-mp3", false},
};

// What was read, as "q k i=*.wav | a.qrn out", or the error.
std::string Shown(const std::vector<std::string>& words, OtherWords others = OtherWords::PATHS) {
  WordsRead read;
  // An error hides whatever was read before it, so {"a", "-i"} shows the error and not the path a.
  if (!ReadOptionWords(OPTIONS, words, others, &read)) return "error: " + read.error;
  std::string shown;
  for (const GivenOption& g : read.given) {
    // The "=" is added only for options that take a value, which keeps an empty value ("include=")
    // distinct from an option without one ("quiet").
    shown += std::string(OPTIONS[g.index].longName) + (OPTIONS[g.index].takesValue ? "=" + g.value : "") + " ";
  }
  shown += "|";
  for (const std::string& path : read.paths) shown += " " + path;
  return shown;
}

struct Case {
  std::vector<std::string> words;
  std::string expected;
};

TEST(OptionGrammar, Spellings) {
  // Letters in one word are read in turn until one takes a value: in "-qix", q takes none, so i
  // follows and gets the rest, "x"; in "-qi" nothing is left, so the next word is the value. A
  // long option splits at its first "=", so "--include=a=b" gives "a=b".
  const Case cases[] = {
      {{"a.qrn"}, "| a.qrn"},
      {{"-qk", "a.qrn"}, "quiet keep-going | a.qrn"},
      {{"-q", "a.qrn", "--keep-going", "out"}, "quiet keep-going | a.qrn out"},
      {{"-i", "*.wav", "-i*.mp3", "-qi", "x", "-qix"}, "include=*.wav include=*.mp3 quiet include=x quiet include=x |"},
      {{"--include=a=b", "--include", "c", "--threads=3"}, "include=a=b include=c threads=3 |"},
      // A value is the next word, whatever it holds.
      {{"-i", "-q", "--include", "--"}, "include=-q include=-- |"},
      {{"--include=", "a.qrn"}, "include= | a.qrn"},
      {{"--", "-q", "--keep-going", "--"}, "| -q --keep-going --"},
      {{"a", "--", "-b", "---x"}, "| a -b ---x"},
      {{"-i", "---x", "-i-!"}, "include=---x include=-! |"},
      {{"-"}, "| -"},
      {{"--keep-mp3", "-q", "-q"}, "keep-mp3 quiet quiet |"},
      {{}, "|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.words), c.expected) << testing::PrintToString(c.words);
}

TEST(OptionGrammar, UsageErrors) {
  // A bad letter is reported alone ("-qz" names '-z'), a bad long option as the whole word. A
  // missing value is reported under the spelling used, -i or --include. The "-!" after "-i" is no
  // error, because it stands where a value is due.
  const Case cases[] = {
      {{"--frobnicate", "a"}, "error: unknown option '--frobnicate'"},
      {{"--frobnicate=3"}, "error: unknown option '--frobnicate=3'"},
      {{"-z"}, "error: unknown option '-z'"},
      {{"-qz"}, "error: unknown option '-z'"},
      {{"-zq"}, "error: unknown option '-z'"},
      {{"a", "-i"}, "error: option -i needs a value"},
      {{"a", "-qi"}, "error: option -i needs a value"},
      {{"a", "--include"}, "error: option --include needs a value"},
      {{"--quiet=yes"}, "error: option --quiet takes no value"},
      // Words that CLI11 would take for paths are still unknown options.
      {{"---x", "a"}, "error: unknown option '---x'"},
      {{"-!", "a"}, "error: unknown option '-!'"},
      {{"a", "-i", "-!"}, "include=-! | a"},
      {{"a", ""}, "error: an empty argument is not a path"},
      {{"--", ""}, "error: an empty argument is not a path"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.words), c.expected) << testing::PrintToString(c.words);
}

// Windows hands over its unquoted words alone: other words mean nothing.
TEST(OptionGrammar, OtherWordsPassedOver) {
  // The 2 survives because it is the value of --threads, not a word of its own.
  EXPECT_EQ(Shown({"C:\\x.qrn", "-q", "tail", "--threads", "2"}, OtherWords::PASSED_OVER), "quiet threads=2 |");
  // After "--" even "-z" counts as an other word, so it is dropped instead of refused.
  EXPECT_EQ(Shown({"--", "-z"}, OtherWords::PASSED_OVER), "|");
  EXPECT_EQ(Shown({"-z"}, OtherWords::PASSED_OVER), "error: unknown option '-z'");
}

TEST(OptionGrammar, NumberValues) {
  // The number is compared only when ok is true; in the refused rows it is a filler.
  struct NumberCase {
    const char* value;
    bool ok;
    int number;
  };
  // Both bounds are accepted and their outer neighbours, 0 and 65, refused. The last value is too
  // large even for 64 bits, so it must be refused rather than wrap into the range.
  for (const NumberCase& c : {NumberCase{"1", true, 1}, NumberCase{"64", true, 64}, NumberCase{"0", false, 0},
                              NumberCase{"65", false, 0}, NumberCase{"", false, 0}, NumberCase{"2x", false, 0},
                              NumberCase{"-1", false, 0}, NumberCase{"99999999999999999999", false, 0}}) {
    // -7 lies outside 1 to 64, so a success that never stored its number would show.
    int number = -7;
    std::string error;
    EXPECT_EQ(ReadNumberValue(c.value, 1, 64, "a number from 1 to 64", &number, &error), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(number, c.number);
    } else {
      EXPECT_EQ(error, std::string("needs a number from 1 to 64, not '") + c.value + "'");
    }
  }
}

TEST(OptionGrammar, HelpLines) {
  // Text starts at column 20, but this head is itself 20 characters wide, so the gap of 2 pushes
  // "first" to column 22. The second line goes back to column 20.
  EXPECT_EQ(OptionHelpLine('b', "bitrate", "KBPS", "first\nsecond", HelpLayout{20, 2}),
            "  -b, --bitrate KBPS  first\n                    second\n");
  // Six blanks replace "  -b, " so that long names line up; the head ends at 13 and 7 more blanks
  // reach column 20.
  EXPECT_EQ(OptionHelpLine(0, "vbr", "Q", "text", HelpLayout{20, 2}), "      --vbr Q       text\n");
}

// An option with only a short name (qrnmount's -o): its value in every
// short spelling, no long spelling, and its name in messages and help.
TEST(OptionGrammar, OptionsWithOnlyAShortName) {
  const OptionWords options[] = {{'o', nullptr, true}, {'f', "foreground", false}};
  // Shown can't serve here: it is tied to OPTIONS and builds a string from longName, which is null
  // for 'o'. This one prints the letter, always with "=", so f appears as "f=", and then only the
  // number of paths.
  auto shown = [&](const std::vector<std::string>& words) {
    WordsRead read;
    if (!ReadOptionWords(options, words, OtherWords::PATHS, &read)) return "error: " + read.error;
    std::string text;
    for (const GivenOption& g : read.given) text += std::string(1, options[g.index].shortName) + "=" + g.value + " ";
    return text + "|" + std::to_string(read.paths.size());
  };
  EXPECT_EQ(shown({"-o", "allow_other,ro", "-oauto_unmount", "-fo", "x", "a", "b"}),
            "o=allow_other,ro o=auto_unmount f= o=x |2");
  EXPECT_EQ(shown({"--o", "x"}), "error: unknown option '--o'");
  EXPECT_EQ(shown({"--o=x"}), "error: unknown option '--o=x'");
  EXPECT_EQ(shown({"a", "-o"}), "error: option -o needs a value");
  EXPECT_EQ(OptionName('o', nullptr), "-o");
  // With both names present, the long one is used.
  EXPECT_EQ(OptionName('f', "foreground"), "--foreground");
  EXPECT_EQ(OptionHead('o', nullptr, "OPT"), "-o OPT");
  EXPECT_EQ(OptionHelpLine('o', nullptr, "OPT", "text", HelpLayout{20, 2}), "  -o OPT            text\n");
}

}  // namespace
