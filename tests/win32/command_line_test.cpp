// The Windows command line: the argument text cut into option words and
// quoted paths, the options and paths read from it, and the default
// destination found from the program's own name.
#include "win32/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::TempDir;

// --- Cutting the argument text ---

struct SplitCase {
  // Names the row in the failure trace, since the checks themselves show only the two lists.
  const char* what;
  std::string text;
  std::vector<std::string> words;
  std::vector<std::string> quoted;
};

// The two lists each keep the order of the text, but not how words and quoted strings stood among
// each other. In -q "a -l.qrn" -i *.wav "out" --list the -l belongs to the path, so four words and
// two strings come out.
TEST(SplitCommandLineTest, CutsWordsAndQuotedStrings) {
  // 999 characters is the longest quoted string accepted; the refusal test below starts at 1000.
  const std::string longest(999, 'p');
  const SplitCase cases[] = {
      {"two paths", "\"a.qrn\" \"out\"", {}, {"a.qrn", "out"}},
      {"options around the paths", "-q \"a -l.qrn\" -i *.wav \"out\" --list",
       {"-q", "-i", "*.wav", "--list"}, {"a -l.qrn", "out"}},
      {"adjacent strings", "\"a\"\"b\"", {}, {"a", "b"}},
      {"a quote ends a word", "x\"a\"y", {"x", "y"}, {"a"}},
      {"tabs and line ends separate words", "-q\t-k\r\n--list", {"-q", "-k", "--list"}, {}},
      {"blanks and tabs belong to the path", "\"  my\tarchive.qrn  \" \"d e\"", {},
       {"  my\tarchive.qrn  ", "d e"}},
      {"backslash does not escape", "\"C:\\dir\\\" \"x\"", {}, {"C:\\dir\\", "x"}},
      {"every quoted string is kept", "\"a\" \"b\" \"c\"", {}, {"a", "b", "c"}},
      {"longest path", "\"" + longest + "\"", {}, {longest}},
      {"empty text", "", {}, {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, so that no row sees the words or the error of the one before it.
    CommandLineWords split;
    std::string error;
    // ASSERT leaves the whole test at the first refused row, because the lists of a failed split
    // say nothing worth comparing.
    ASSERT_TRUE(SplitCommandLine(c.text.c_str(), &split, &error)) << error;
    EXPECT_EQ(split.words, c.words);
    EXPECT_EQ(split.quoted, c.quoted);
  }
}

struct BadSplitCase {
  const char* what;
  std::string text;
  // Only a piece of the message, so the wording around it may change without breaking the row.
  const char* errorPart;
};

// Each of these once ran with other paths than the ones meant: an unclosed
// destination or an empty one sent the files into the program's folder, an
// empty archive moved the destination into its place.
TEST(SplitCommandLineTest, RefusesWhatWouldTakeAnotherPath) {
  // One character over the limit. The same string is tried as first, second and third, because the
  // limit holds even for a string that is not read as a path later.
  const std::string tooLong(1000, 'p');
  // An open string runs to the end of the text, so a --list behind it is swallowed and not read as
  // an option. The 5000 character row sets the order of the checks: it is over the length limit as
  // well, yet the missing quote is what must be reported.
  const BadSplitCase cases[] = {
      {"unclosed destination", "\"a.qrn\" \"C:\\out", "no closing quote: \"C:\\out"},
      {"unclosed archive", "\"a.qrn", "no closing quote"},
      {"unclosed, options after it", "\"a.qrn\" \"out --list", "no closing quote"},
      {"a long unclosed string", "\"a\" \"" + std::string(5000, 'u'), "no closing quote"},
      {"empty destination", "\"a.qrn\" \"\"", "empty pair of quotes"},
      {"empty archive", "\"\" \"C:\\out\"", "empty pair of quotes"},
      {"empty after the paths", "\"a\" \"b\" \"\"", "empty pair of quotes"},
      {"too long archive path", "\"" + tooLong + "\" \"out\"", "longer than 999"},
      {"too long destination", "\"a\" \"" + tooLong + "\"", "longer than 999"},
      {"too long third string", "\"a\" \"b\" \"" + tooLong + "\"", "longer than 999"},
  };
  for (const BadSplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    CommandLineWords split;
    std::string error;
    EXPECT_FALSE(SplitCommandLine(c.text.c_str(), &split, &error));
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

// --- The whole command line ---

struct ParseCase {
  const char* what;
  std::string text;
  bool ok;
  std::optional<std::string> archive;      // nullopt: stays null
  std::optional<std::string> destination;  // nullopt: stays null
  const char* errorPart;                   // a piece of the error when !ok
};

// The first quoted string becomes the archive and the second the destination; a third is accepted
// and dropped. Words outside quotes are refused only when they are bad options: C:\x.qrn "a" tail
// still gives the archive a.
TEST(ParseCommandLineTest, OptionsAndTheTwoPaths) {
  const ParseCase cases[] = {
      {"two paths", "\"a.qrn\" \"out\"", true, "a.qrn", "out", ""},
      {"one path", "\"a.qrn\"", true, "a.qrn", std::nullopt, ""},
      {"third string not read", "\"a\" \"b\" \"c\"", true, "a", "b", ""},
      {"text outside quotes passed over", "C:\\x.qrn \"a\" tail", true, "a", std::nullopt, ""},
      {"options beside the paths", "-q \"a\" --keep-mp3 \"out\"", true, "a", "out", ""},
      {"help needs no path", "--help", true, std::nullopt, std::nullopt, ""},
      {"no quoted string", "a.qrn out", false, std::nullopt, std::nullopt, "no archive given"},
      {"empty text", "", false, std::nullopt, std::nullopt, "no archive given"},
      {"unclosed destination", "\"a.qrn\" \"C:\\out", false, std::nullopt, std::nullopt,
       "no closing quote"},
      {"empty archive", "\"\" \"a.qrn\" \"out\"", false, std::nullopt, std::nullopt,
       "empty pair of quotes"},
      {"unknown option", "--nope \"a.qrn\"", false, std::nullopt, std::nullopt,
       "unknown option '--nope'"},
      {"option of another mode", "\"a.qrn\" --list --keep-mp3", false, std::nullopt,
       std::nullopt, "--keep-mp3 cannot be used with --list"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchArgs args;
    Options options;
    std::string error;
    EXPECT_EQ(ParseCommandLine(c.text.c_str(), &args, &options, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
    if (!c.archive) {
      // Also holds for the refused rows: with "a.qrn" "C:\out the first path is sound, but neither
      // pointer may be set once the line as a whole fails.
      EXPECT_EQ(args.archivePath, nullptr);
    } else {
      // Stops here on null, because building a std::string from a null pointer is undefined.
      ASSERT_NE(args.archivePath, nullptr);
      EXPECT_EQ(std::string(args.archivePath), *c.archive);
    }
    if (!c.destination) {
      EXPECT_EQ(args.destinationFolder, nullptr);
    } else {
      ASSERT_NE(args.destinationFolder, nullptr);
      EXPECT_EQ(std::string(args.destinationFolder), *c.destination);
    }
    // The program keeps these strings until it ends; a test gives them back.
    delete[] args.archivePath;
    // The parser hands out new[] arrays that the caller owns. Rows that left a pointer null need
    // no test for it, as delete[] does nothing on null.
    delete[] args.destinationFolder;
  }
}

// Options stand before, between and after the paths here, and all must arrive. -i and --threads
// each take the word behind them as their value, so *.wav and 2 are not left over as loose words.
TEST(ParseCommandLineTest, TheOptionsReachTheRun) {
  LaunchArgs args;
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine("-q \"a.qrn\" -i *.wav --threads 2 \"out\" -k", &args, &options,
                               &error))
      << error;
  EXPECT_TRUE(options.quiet && options.keepGoing);
  EXPECT_EQ(options.include, std::vector<std::string>{"*.wav"});
  EXPECT_EQ(options.threads, 2);
  delete[] args.archivePath;
  delete[] args.destinationFolder;
}

// A null text or output pointer gives false instead of a crash. The last two calls pass a text
// that would otherwise parse, so the null pointer alone is the reason for the refusal.
TEST(ParseCommandLineTest, RejectsMissingArguments) {
  LaunchArgs args;
  Options options;
  std::string error;
  EXPECT_FALSE(ParseCommandLine(nullptr, &args, &options, &error));
  EXPECT_EQ(args.archivePath, nullptr);
  EXPECT_FALSE(ParseCommandLine("\"a\"", nullptr, &options, &error));
  EXPECT_FALSE(ParseCommandLine("\"a\"", &args, nullptr, &error));
}

// --- Default destination ---

struct DestinationResult {
  // Stays false when the child did not start or left no report.
  bool ok = false;
  std::string folder;
};

// FindDefaultDestination reads the process's own command line, which only
// the parent sets: run this test program again with the command line under
// test, and let the child report what it found.
constexpr const char* REPORT_VARIABLE = "QRNDEC_DEFAULT_DESTINATION_REPORT";
constexpr const char* CAPACITY_VARIABLE = "QRNDEC_DEFAULT_DESTINATION_CAPACITY";

// The child's half of DefaultDestinationFor. In an ordinary run the two variables are unset and it
// skips itself. As a child it writes one flag, a colon and the folder, such as 1:C:\app, or 0:
// alone on failure.
TEST(DefaultDestinationChild, Report) {
  const char* report = std::getenv(REPORT_VARIABLE);
  const char* capacity = std::getenv(CAPACITY_VARIABLE);
  if (report == nullptr || capacity == nullptr) {
    GTEST_SKIP() << "only run as a child of the destination tests";
  }
  // Filled, so that a folder written without its NUL would show.
  std::vector<char> buffer(std::strtoul(capacity, nullptr, 10), 'x');
  const bool ok = FindDefaultDestination(buffer.data(), buffer.size());
  FILE* out = std::fopen(report, "wb");
  ASSERT_NE(out, nullptr);
  // The buffer is printed only on success. After a failure it may still be all 'x' with no NUL,
  // and %s would read past its end.
  std::fprintf(out, "%d:%s", ok ? 1 : 0, ok ? buffer.data() : "");
  std::fclose(out);
}

// Runs this test program again under the given command line and directory, then reads the child's
// report. The capacity is the size of the buffer the child hands to FindDefaultDestination.
DestinationResult DefaultDestinationFor(const std::string& commandLine,
                                        const std::filesystem::path& currentDirectory,
                                        size_t capacity = 1000) {
  TempDir reportDir;
  const std::string report = reportDir.WinPath("report.txt");
  char self[MAX_PATH];
  // The real path of this program goes to CreateProcessA as a separate argument. The command line
  // is then free to name another program, or one that does not exist.
  const DWORD selfLength = GetModuleFileNameA(nullptr, self, MAX_PATH);
  EXPECT_GT(selfLength, 0u);
  // The filter goes behind the text under test, so the program's name stays in front, and keeps
  // the child to the one reporting test; without it the child would run the whole suite and start
  // children itself.
  std::string line = commandLine + " --gtest_filter=DefaultDestinationChild.Report --gtest_brief=1";
  // Set before the start: the child gets a copy of this environment, as CreateProcessA is passed
  // none of its own.
  SetEnvironmentVariableA(REPORT_VARIABLE, report.c_str());
  SetEnvironmentVariableA(CAPACITY_VARIABLE, std::to_string(capacity).c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const std::string cwd = qrn_test::ToWinPath(currentDirectory);
  const BOOL started = CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      cwd.c_str(), &startup, &process);
  // The child has its copy by now. Left set, they would make the reporting test run in this
  // process too instead of skipping.
  SetEnvironmentVariableA(REPORT_VARIABLE, nullptr);
  SetEnvironmentVariableA(CAPACITY_VARIABLE, nullptr);
  EXPECT_TRUE(started);
  DestinationResult result;
  if (!started) return result;
  // The report is complete only once the child has ended, so the wait must come before the read.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const auto bytes = qrn_test::ReadFileBytes(reportDir.Path() / "report.txt");
  EXPECT_TRUE(bytes.has_value() && bytes->size() >= 2) << "the child reported nothing";
  // Flag and colon are the least a report can hold; the two lines below rely on both being there.
  if (!bytes || bytes->size() < 2) return result;
  result.ok = (*bytes)[0] == '1';
  result.folder.assign(bytes->begin() + 2, bytes->end());
  return result;
}

// Compares the folders themselves, as one folder can be spelled in several ways. A path that does
// not exist gives false through the error code and throws nothing.
bool SameFolder(const std::string& reported, const std::filesystem::path& expected) {
  std::error_code error;
  return std::filesystem::equivalent(reported, expected, error);
}

// Lays out look-alike names for the scan: "app" is a folder beside "app dir", while "early" is a
// file beside "early dir". The folders are made first because the files go into them.
class DefaultDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* folder : {"app dir", "app", "plain", "early dir", "cwd", "cwd/d"}) {
      fs::create_directories(root_.Path() / folder);
    }
    for (const char* file : {"app dir/prog.exe", "plain/prog.exe", "early", "early dir/prog.exe",
                             "cwd/d/prog.exe"}) {
      // These files only have to exist and open; none is ever started, since the child is always
      // this test program.
      ASSERT_TRUE(qrn_test::WriteFileBytes(root_.Path() / file, qrn_test::Text("MZ")));
    }
  }
  std::string Win(const std::string& relative) const { return root_.WinPath(relative); }
  std::filesystem::path Cwd() const { return root_.Path() / "cwd"; }

  TempDir root_;
};

TEST_F(DefaultDestinationTest, FindsTheFolderOfTheProgram) {
  struct Case {
    const char* what;
    std::string commandLine;
    std::string expected;  // empty: the current directory
  };
  // The last row names a file that does exist below the current directory. Its only backslash is
  // at index 1 of d\prog.exe, too early to count, so the result is still the current directory.
  const std::vector<Case> cases = {
      {"unquoted, no blanks", Win("plain\\prog.exe") + " \"a.qrn\"", Win("plain")},
      {"quoted, with blanks", "\"" + Win("app dir\\prog.exe") + "\" \"a.qrn\"", Win("app dir")},
      {"quoted, nothing behind", "\"" + Win("plain\\prog.exe") + "\"", Win("plain")},
      // "...\app" is a folder, not a file: the scan goes on to the next blank.
      {"unquoted, with blanks", Win("app dir\\prog.exe") + " \"a.qrn\"", Win("app dir")},
      // "...\early" is a file: the first prefix that opens is taken.
      {"unquoted, an earlier prefix opens", Win("early dir\\prog.exe") + " \"a\"", Win("")},
      {"no prefix opens", Win("missing\\prog.exe") + " \"a.qrn\"", ""},
      {"quoted, missing", "\"" + Win("missing dir\\prog.exe") + "\"", ""},
      {"backslash only before position 2", "\"d\\prog.exe\" \"a\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.commandLine);
    const DestinationResult result = DefaultDestinationFor(c.commandLine, Cwd());
    ASSERT_TRUE(result.ok);
    // The fall-back is compared as a folder, since its spelling comes from the system; a folder
    // cut from the command line must match to the letter.
    if (c.expected.empty()) {
      EXPECT_TRUE(SameFolder(result.folder, Cwd())) << result.folder;
    } else {
      EXPECT_EQ(result.folder, c.expected);
    }
  }
}

TEST_F(DefaultDestinationTest, ProgramInTheRootOfADriveGivesTheDriveAlone) {
  // Needs a file in the root of a drive; Wine's drive C: allows one, a
  // Windows account may not.
  const std::string drive = Win("").substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  // The tick count keeps the name from meeting a file that is already there.
  const std::string probe = drive + "\\qrndec-root-probe-" + std::to_string(GetTickCount()) + ".exe";
  if (!qrn_test::WriteFileBytes(probe, qrn_test::Text("MZ"))) {
    GTEST_SKIP() << "cannot write a file in the root of " << drive;
  }
  const DestinationResult result = DefaultDestinationFor("\"" + probe + "\" \"a.qrn\"", Cwd());
  std::error_code error;
  // Removed before the checks, so that a failing one leaves no file in the root of the drive.
  std::filesystem::remove(probe, error);
  ASSERT_TRUE(result.ok);
  // In C:\name.exe the last backslash is at index 2, the first place that counts, and only C:
  // remains before it.
  EXPECT_EQ(result.folder, drive);
}

TEST_F(DefaultDestinationTest, NeverWritesMoreThanTheCapacity) {
  // The current directory as the fall-back, with buffers around its length.
  const std::string missing = "\"" + Win("missing\\prog.exe") + "\"";
  const DestinationResult full = DefaultDestinationFor(missing, Cwd());
  ASSERT_TRUE(full.ok);
  ASSERT_TRUE(SameFolder(full.folder, Cwd())) << full.folder;
  // The child's own spelling of the folder, because the capacities below must fit its exact
  // length.
  const std::string cwd = full.folder;
  // The NUL needs a place too: a folder of 20 characters is refused at capacity 20 and fits at 21.
  for (size_t capacity : {cwd.size(), cwd.size() + 1}) {
    SCOPED_TRACE(capacity);
    const DestinationResult result = DefaultDestinationFor(missing, Cwd(), capacity);
    EXPECT_EQ(result.ok, capacity > cwd.size());
    if (result.ok) {
      EXPECT_EQ(result.folder, cwd);
    }
  }
  // The program's folder, when the scan for its name ends at the capacity.
  const std::string program = "\"" + Win("plain\\prog.exe") + "\"";
  // Counted behind the opening quote: a path of 17 characters fills 0 to 16 and its closing quote
  // is at 17. Capacity 17 ends the scan before the quote, 18 just reaches it.
  const size_t nameEnd = Win("plain\\prog.exe").size();  // the closing quote in the name
  // Makes sure the fall-back fits at the smaller capacity; otherwise the call would fail instead
  // of giving the current directory.
  ASSERT_LT(cwd.size(), nameEnd);
  const DestinationResult cut = DefaultDestinationFor(program, Cwd(), nameEnd);
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(cut.folder, cwd);
  const DestinationResult fits = DefaultDestinationFor(program, Cwd(), nameEnd + 1);
  ASSERT_TRUE(fits.ok);
  EXPECT_EQ(fits.folder, Win("plain"));
}

}  // namespace
