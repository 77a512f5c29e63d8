/*
 * Feeds command lines to the two parsers and checks the options, paths and error text they leave
 * in a ParsedArguments. One table holds whole command lines, another tries single options in each
 * of three modes, and ParseOptionWords is then held to the same checks with its paths given apart.
 * The last tests go the other way, from the option table to the help text and from Options to the
 * library's ExtractSettings. Several tests parse again into the same ParsedArguments, so a parse
 * has to replace what the one before it left there.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/extract_settings.h"

namespace {

// One command line and its outcome. `paths` is compared only when `ok` is true and `errorPart`
// only when it is false, so the other field is just a filler in each row. `what` also becomes the
// name of the test, so two rows must still differ once their spaces and punctuation are turned
// into underscores.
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
  // The error is streamed only after the comparison has failed, so it is the text this call wrote
  // and shows why a good line was refused.
  EXPECT_EQ(ParseArguments(c.args, &parsed), c.ok) << parsed.error;
  if (c.ok) {
    EXPECT_EQ(parsed.paths, c.paths);
    EXPECT_EQ(parsed.error, "");
  } else {
    // A failing row needs a non-empty `errorPart`: an empty string is found at position 0 of any
    // text, and the check would pass whatever the error says.
    EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
  }
}

// Some rows pin down details that are easy to lose. "-qz" is a bundle whose q is accepted, so the
// error names '-z' and not the whole word. "-l --keep-mp3" is refused on its own, as the mode
// table further down shows, yet passes without a path once --help is there. After "--", even
// "--list" is a path. Of three paths the error names the third, 'c'.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgumentsTest,
    testing::Values(
        ArgumentCase{"archive only", {"a.qrn"}, true, {"a.qrn"}, ""},
        ArgumentCase{"archive and destination", {"a.qrn", "out"}, true, {"a.qrn", "out"}, ""},
        ArgumentCase{"options before and after", {"-q", "a.qrn", "--keep-mp3", "out", "-k"}, true,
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
        ArgumentCase{"version needs no path", {"-V"}, true, {}, ""},
        ArgumentCase{"help takes any other option", {"-l", "--keep-mp3", "--help"}, true, {}, ""},
        ArgumentCase{"list and test together", {"-t", "-l", "a"}, false, {},
                     "--test cannot be used with --list"},
        ArgumentCase{"an option of another mode, bundled", {"-lk", "a"}, false, {},
                     "--keep-going cannot be used with --list"},
        ArgumentCase{"a mode still needs its archive", {"-l"}, false, {}, "no archive"},
        ArgumentCase{"here with the archive alone", {"--here", "a.qrn"}, true, {"a.qrn"}, ""},
        ArgumentCase{"a destination word twice", {"--named-folder", "a.qrn", "--named-folder"}, true,
                     {"a.qrn"}, ""},
        ArgumentCase{"here and a destination", {"--here", "a.qrn", "out"}, false, {},
                     "--here chooses the destination itself and takes no DEST"},
        ArgumentCase{"two destination words", {"--here", "--named-folder", "a.qrn"}, false, {},
                     "--named-folder cannot be used with --here"},
        ArgumentCase{"a destination word and stdout", {"--ask", "-p", "a.qrn"}, false, {},
                     "--ask cannot be used with --stdout"},
        ArgumentCase{"a destination word still needs its archive", {"--here"}, false, {},
                     "no archive"}),
    [](const testing::TestParamInfo<ArgumentCase>& info) {
      std::string name = info.param.what;
      // Test names may hold only letters, digits and underscores: "a lone dash is a path" becomes
      // "a_lone_dash_is_a_path".
      for (char& ch : name) {
        // Without the cast a char above 127 could be negative, and isalnum is undefined for that.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The bundle holds seven short options, among them -l and -t, which refuse each other on their
// own; the h in it lifts that check. The patterns come in each accepted form: as the next word,
// attached to the short option, and after an equals sign.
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
  // Repeated options add up in the order given, and the backslash in the last pattern stays as
  // typed.
  EXPECT_EQ(o.include, (std::vector<std::string>{"*.wav", "**/a?", "music\\*"}));
  EXPECT_EQ(o.exclude, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(o.threads, 3);

  // The same struct again: flags and thread count from the long line above must fall back to their
  // defaults.
  ASSERT_TRUE(ParseArguments({"a.qrn"}, &parsed));
  EXPECT_FALSE(parsed.options.list || parsed.options.keepMp3);
  EXPECT_EQ(parsed.options.threads, 0) << "the default: one thread per core";
}

// Which option goes with which mode, as a user meets it: everything goes
// with an extraction; a listing takes the name patterns; a test takes the
// patterns, the thread count and --quiet, but nothing that shapes files.
struct ModeCase {
  // A list of words, because an option may bring its value as a second word.
  std::vector<std::string> option;
  bool extract, list, test;
};

// Builds 33 command lines, 11 options in three modes. The row for "--threads 2", for example,
// passes as "--threads 2 a.qrn" and "-t --threads 2 a.qrn" but is refused as "--list --threads 2
// a.qrn".
TEST(ParseArguments, EachOptionGoesWithItsModes) {
  const ModeCase cases[] = {
      {{"-q"}, true, false, true},
      {{"--keep-going"}, true, false, false},
      {{"-i", "*.wav"}, true, true, true},
      {{"--exclude=x"}, true, true, true},
      {{"-n"}, true, false, false},
      {{"--keep-mp3"}, true, false, false},
      {{"--exact-length"}, true, false, false},
      {{"--threads", "2"}, true, false, true},
      {{"--here"}, true, false, false},
      {{"--named-folder"}, true, false, false},
      {{"--ask"}, true, false, false},
  };
  struct Mode {
    const char* word;  // nullptr: extracting
    const char* name;  // as a refusal names it
    // Picks the column of ModeCase that holds the expected outcome for this mode.
    bool ModeCase::*allowed;
  };
  // The test mode is entered by its short word but expected under its long name: a refusal says
  // --test even when -t was typed.
  const Mode modes[] = {{nullptr, "", &ModeCase::extract},
                        {"--list", "--list", &ModeCase::list},
                        {"-t", "--test", &ModeCase::test}};
  for (const ModeCase& c : cases) {
    for (const Mode& mode : modes) {
      std::vector<std::string> args;
      if (mode.word != nullptr) args.push_back(mode.word);
      args.insert(args.end(), c.option.begin(), c.option.end());
      args.push_back("a.qrn");
      SCOPED_TRACE(testing::PrintToString(args));
      ParsedArguments parsed;
      EXPECT_EQ(ParseArguments(args, &parsed), c.*mode.allowed) << parsed.error;
      // The extract column is true in each row, so the empty name of that mode is never searched
      // for. A row that set it to false would need a real name here.
      if (!(c.*mode.allowed)) {
        EXPECT_NE(parsed.error.find(std::string(" cannot be used with ") + mode.name),
                  std::string::npos)
            << parsed.error;
      }
    }
  }
}

// Goes both ways, from word to enum value and from the value back to the word.
TEST(ParseArguments, EachDestinationWordChoosesItsDestination) {
  const std::pair<const char*, DestinationChoice> cases[] = {
      {"--here", DestinationChoice::HERE},
      {"--named-folder", DestinationChoice::NAMED_FOLDER},
      {"--ask", DestinationChoice::ASK}};
  for (const auto& [word, choice] : cases) {
    ParsedArguments parsed;
    ASSERT_TRUE(ParseArguments({word, "a.qrn"}, &parsed)) << parsed.error;
    EXPECT_EQ(parsed.options.destination, choice) << word;
    EXPECT_EQ(DestinationChoiceOption(choice), word);
  }
  ParsedArguments parsed;
  // A second path and no destination word: the choice is then GIVEN.
  ASSERT_TRUE(ParseArguments({"a.qrn", "out"}, &parsed));
  EXPECT_EQ(parsed.options.destination, DestinationChoice::GIVEN);
}

// On Windows the paths come apart from the option words; other words are
// passed over, and the same checks hold.
TEST(ParseOptionWords, OptionsBesideThePaths) {
  ParsedArguments parsed;
  // "C:\x.qrn" and "junk" are passed over, but "*.wav" is not, since -i takes the word after it.
  // The paths come from the second list alone.
  ASSERT_TRUE(ParseOptionWords({"C:\\x.qrn", "-i", "*.wav", "junk", "--list"}, {"a.qrn", "out"},
                               &parsed))
      << parsed.error;
  EXPECT_TRUE(parsed.options.list);
  EXPECT_EQ(parsed.options.include, std::vector<std::string>{"*.wav"});
  EXPECT_EQ(parsed.paths, (std::vector<std::string>{"a.qrn", "out"}));

  EXPECT_FALSE(ParseOptionWords({"-q"}, {}, &parsed));
  EXPECT_NE(parsed.error.find("no archive"), std::string::npos) << parsed.error;
  EXPECT_FALSE(ParseOptionWords({"--list", "--threads=2"}, {"a.qrn"}, &parsed));
  EXPECT_NE(parsed.error.find("--threads cannot be used with --list"), std::string::npos)
      << parsed.error;
  // The archive in the path list does not count as the value of a trailing -i.
  EXPECT_FALSE(ParseOptionWords({"a.qrn", "-i"}, {"a.qrn"}, &parsed));
  EXPECT_NE(parsed.error.find("needs a value"), std::string::npos) << parsed.error;
  // The verbs of the archive's menu in Explorer: a word and the archive.
  ASSERT_TRUE(ParseOptionWords({"--named-folder"}, {"C:\\x\\a.qrn"}, &parsed)) << parsed.error;
  EXPECT_EQ(parsed.options.destination, DestinationChoice::NAMED_FOLDER);
  EXPECT_FALSE(ParseOptionWords({"--here"}, {"a.qrn", "out"}, &parsed));
  EXPECT_NE(parsed.error.find("takes no DEST"), std::string::npos) << parsed.error;
}

// --help is made from the table: every option with its line, and what a
// listing and a test take.
TEST(UsageText, ShowsEveryOptionAndWhatEachModeTakes) {
  const std::string text = UsageText();
  for (const OptionSpec& o : OptionTable()) {
    SCOPED_TRACE(o.longName);
    const std::string head = OptionHead(o);
    // The space after the head stops it from matching the start of a longer option name.
    const size_t at = text.find(head + " ");
    ASSERT_NE(at, std::string::npos) << text;
    // The help text must stand on the same line as the head. If no newline follows, the length is
    // clamped and the search runs to the end of the text.
    const size_t lineEnd = text.find('\n', at);
    EXPECT_NE(text.substr(at, lineEnd - at).find(o.help), std::string::npos) << text;
  }
  // The newline closes the list, so an extra option at its end would fail too. Both lists mirror
  // the columns in EachOptionGoesWithItsModes and have to change along with them.
  EXPECT_NE(text.find("with --list: -i, -x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("with --test: -q, -i, -x, --threads\n"), std::string::npos) << text;
}

TEST(VersionText, NamesQrndecAndLame) {
  const std::string text = VersionText();
  // Searching backwards from position 0 can only match at the very start.
  EXPECT_EQ(text.rfind("qrndec ", 0), 0u) << text;
  EXPECT_NE(text.find("\nLAME "), std::string::npos) << text;
}

TEST(ExtractSettingsFrom, ThreadsPatternsAndWorkers) {
  for (int threads : {0, 1, 3, MAX_THREADS}) {
    Options options;
    options.threads = threads;
    options.include = {"a*"};
    options.exclude = {"b*"};
    options.skipExisting = true;
    const qrn::ExtractSettings result = ExtractSettingsFrom(options);
    // 0 stays the library's "one per core".
    EXPECT_EQ(result.threads, threads);
    EXPECT_EQ(result.include, options.include);
    EXPECT_EQ(result.exclude, options.exclude);
    EXPECT_TRUE(result.skipExisting);
    // The program is its own worker, on the switches it serves.
    EXPECT_EQ(result.workers.decoderArguments, qrn::Workers::OwnProgram().decoderArguments);
    EXPECT_EQ(result.workers.encoderArguments, qrn::Workers::OwnProgram().encoderArguments);
  }
}

}  // namespace
