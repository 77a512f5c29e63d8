#include "app/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/extract_settings.h"

namespace {

struct ArgumentCase {
  const char* what;
  std::vector<std::string> args;
  bool ok;
  std::vector<std::string> paths;
  const char* errorPart;  // a piece of the error text when !ok
};

class ParseArgumentsTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ParseArgumentsTest, PathsAndUsageErrors) {
  const ArgumentCase& c = GetParam();
  ParsedArguments parsed;
  EXPECT_EQ(ParseArguments(c.args, &parsed), c.ok) << parsed.error;
  if (c.ok) {
    EXPECT_EQ(parsed.paths, c.paths);
    EXPECT_EQ(parsed.error, "");
  } else {
    EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgumentsTest,
    testing::Values(
        ArgumentCase{"archive only", {"a.qrn"}, true, {"a.qrn"}, ""},
        ArgumentCase{"archive and destination", {"a.qrn", "out"}, true, {"a.qrn", "out"}, ""},
        ArgumentCase{"options before and after", {"-q", "a.qrn", "--list", "out", "-k"}, true,
                     {"a.qrn", "out"}, ""},
        ArgumentCase{"double dash ends options", {"--", "-a.qrn", "--list"}, true,
                     {"-a.qrn", "--list"}, ""},
        ArgumentCase{"a lone dash is a path", {"-"}, true, {"-"}, ""},
        ArgumentCase{"nothing", {}, false, {}, "no archive"},
        ArgumentCase{"only options", {"-q"}, false, {}, "no archive"},
        ArgumentCase{"empty argument", {"a.qrn", ""}, false, {}, "empty argument"},
        ArgumentCase{"third path", {"a", "b", "c"}, false, {}, "too many paths: 'c'"},
        ArgumentCase{"unknown long option", {"--frobnicate", "a"}, false, {}, "'--frobnicate'"},
        ArgumentCase{"unknown short option", {"-qz", "a"}, false, {}, "'-z'"},
        ArgumentCase{"value missing at the end", {"a", "--include"}, false, {}, "needs a value"},
        ArgumentCase{"flag with a value", {"a", "--list=yes"}, false, {}, "takes no value"},
        ArgumentCase{"threads not a number", {"a", "--threads", "two"}, false, {}, "'two'"},
        ArgumentCase{"threads zero", {"a", "--threads=0"}, false, {}, "from 1 to"},
        ArgumentCase{"threads too many", {"a", "--threads", "100000"}, false, {}, "from 1 to"},
        ArgumentCase{"empty pattern", {"a", "-i", ""}, false, {}, "non-empty pattern"},
        ArgumentCase{"help needs no path", {"--help"}, true, {}, ""},
        ArgumentCase{"version needs no path", {"-V"}, true, {}, ""}),
    [](const testing::TestParamInfo<ArgumentCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ParseArguments, EveryOptionAndItsSpellings) {
  ParsedArguments parsed;
  ASSERT_TRUE(ParseArguments({"-hVltqkn", "--keep-mp3", "--exact-length", "-i", "*.wav", "-i**/a?",
                              "--include=music\\*", "-x", "x", "--exclude", "y", "--threads", "3",
                              "a.qrn"},
                             &parsed))
      << parsed.error;
  const Options& o = parsed.options;
  EXPECT_TRUE(o.help && o.version && o.list && o.test && o.quiet && o.keepGoing &&
              o.skipExisting && o.keepMp3 && o.exactLength);
  EXPECT_EQ(o.include, (std::vector<std::string>{"*.wav", "**/a?", "music\\*"}));
  EXPECT_EQ(o.exclude, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(o.threads, 3);

  ASSERT_TRUE(ParseArguments({"a.qrn"}, &parsed));
  EXPECT_FALSE(parsed.options.list || parsed.options.keepMp3);
  EXPECT_EQ(parsed.options.threads, 0) << "the default: one thread per core";
}

struct WordsCase {
  const char* what;
  const char* text;
  bool ok;
  bool list;
  std::vector<std::string> include;
};

class ParseOptionWordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(ParseOptionWordsTest, UnquotedWordsAreOptions) {
  const WordsCase& c = GetParam();
  Options options;
  std::string error;
  EXPECT_EQ(ParseOptionWords(c.text, &options, &error), c.ok) << error;
  if (c.ok) {
    EXPECT_EQ(options.list, c.list);
    EXPECT_EQ(options.include, c.include);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionWordsTest,
    testing::Values(
        WordsCase{"paths only", "\"a.qrn\" \"out\"", true, false, {}},
        WordsCase{"option before the paths", "--list \"a.qrn\"", true, true, {}},
        WordsCase{"option between and after", "\"a -l.qrn\" -i *.wav \"out\" --list", true, true,
                  {"*.wav"}},
        WordsCase{"dashes inside quotes are a path", "\"--list\"", true, false, {}},
        WordsCase{"other unquoted text is passed over", "junk \"a.qrn\"", true, false, {}},
        WordsCase{"an unclosed quote hides the rest", "\"a.qrn\" \"out --list", true, false, {}},
        WordsCase{"unknown option", "--nope \"a.qrn\"", false, false, {}},
        WordsCase{"value missing", "\"a.qrn\" -i", false, false, {}}),
    [](const testing::TestParamInfo<WordsCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(VersionText, NamesQrndecAndLame) {
  const std::string text = VersionText();
  EXPECT_EQ(text.rfind("qrndec ", 0), 0u) << text;
  EXPECT_NE(text.find("\nLAME "), std::string::npos) << text;
}

TEST(ExtractOptionsFrom, ThreadsAndTestMode) {
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  struct Case {
    int threads;
    bool test;
    int expectedThreads;
  };
  for (const Case& c : {Case{0, false, cores}, Case{1, false, 1}, Case{3, true, 3},
                        Case{MAX_THREADS, false, MAX_THREADS}}) {
    Options options;
    options.threads = c.threads;
    options.test = c.test;
    const ExtractOptions result = ExtractOptionsFrom(options);
    EXPECT_EQ(result.threads, c.expectedThreads) << c.threads;
    EXPECT_EQ(result.testOnly, c.test) << c.threads;
  }
}

}  // namespace
