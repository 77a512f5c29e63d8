// The two paths of a run from the argument text, and the default destination
// found from the program's own name.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include "platform/posix_cmdline.h"
#endif

namespace {

using qrn_test::TempDir;

// One argument text with the result expected of it. The optionals tell a pointer that must stay
// null from a path that must be equal.
struct ParseCase {
  const char* what;
  std::string text;
  bool ok;
  std::optional<std::string> archive;      // nullopt: stays null
  std::optional<std::string> destination;  // nullopt: stays null
};

// The refused texts expect both pointers to stay null, even when the first string alone would have
// been a good archive path, as in "too long destination".
std::vector<ParseCase> ParseCases() {
  // These two lengths sit on either side of the limit: a path of 999 characters is taken, one of
  // 1000 is refused. The limit counts only for a closed string that would become one of the two
  // paths, so the same 1000 characters do no harm as a third string.
  const std::string longest(999, 'p');
  const std::string tooLong(1000, 'p');
  return {
      {"two paths", "\"a.qrn\" \"out\"", true, "a.qrn", "out"},
      {"one path", "\"a.qrn\"", true, "a.qrn", std::nullopt},
      {"third string not read", "\"a\" \"b\" \"c\"", true, "a", "b"},
      {"empty pairs skipped", "\"\" \"a\" \"\" \"b\" \"\"", true, "a", "b"},
      {"text outside quotes ignored", "C:\\x.qrn \"a\" tail", true, "a", std::nullopt},
      {"adjacent strings", "\"a\"\"b\"", true, "a", "b"},
      {"blanks and tabs belong to the path", "\"  my\tarchive.qrn  \" \"d e\"", true,
       "  my\tarchive.qrn  ", "d e"},
      {"backslash does not escape", "\"C:\\dir\\\" \"x\"", true, "C:\\dir\\", "x"},
      {"unclosed second string dropped", "\"a\" \"unclosed", true, "a", std::nullopt},
      {"longest path", "\"" + longest + "\" \"" + longest + "\"", true, longest, longest},
      {"too long third string is not read", "\"a\" \"b\" \"" + tooLong + "\"", true, "a", "b"},
      {"too long unclosed string is dropped", "\"a\" \"" + std::string(5000, 'u'), true, "a",
       std::nullopt},
      {"no quoted string", "a.qrn out", false, std::nullopt, std::nullopt},
      {"empty text", "", false, std::nullopt, std::nullopt},
      {"only empty pairs", "\"\" \"\"", false, std::nullopt, std::nullopt},
      {"only an unclosed string", "\"a.qrn", false, std::nullopt, std::nullopt},
      {"too long archive path", "\"" + tooLong + "\" \"out\"", false, std::nullopt, std::nullopt},
      {"too long destination", "\"a\" \"" + tooLong + "\"", false, std::nullopt, std::nullopt},
  };
}

// Each case starts with a fresh LaunchArgs, whose pointers are null until the parser sets them, so
// a leftover from the case before cannot pass for a result.
TEST(ParseCommandLineTest, TakesTheFirstTwoClosedNonEmptyQuotedStrings) {
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.what);
    LaunchArgs args;
    EXPECT_EQ(ParseCommandLine(c.text.c_str(), &args), c.ok);
    if (!c.archive) {
      EXPECT_EQ(args.archivePath, nullptr);
    } else {
      // This has to stop the test, since building a std::string from a null pointer in the next
      // check is undefined.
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
    // Deleting a null pointer does nothing, so cases that leave a path unset need no branch here.
    delete[] args.destinationFolder;
  }
}

TEST(ParseCommandLineTest, RejectsMissingArguments) {
  LaunchArgs args;
  EXPECT_FALSE(ParseCommandLine(nullptr, &args));
  EXPECT_FALSE(ParseCommandLine("\"a\"", nullptr));
}

#ifndef _WIN32
// Composes the argument text and parses it again, so that the two sides must agree on the quoting.
// The blanks inside both paths and the backslash just before the closing quote are the parts a
// different quoting rule would break.
TEST(ParseCommandLineTest, GetsBackTheArgumentsOfThePosixCommandLine) {
  const char* argv[] = {"/usr/bin/qrndec", "/music/my archive.qrn", "C:\\out dir\\"};
  std::string arguments, full;
  ASSERT_TRUE(ComposePosixCommandLine(3, const_cast<char**>(argv), &arguments, &full));
  LaunchArgs args;
  ASSERT_TRUE(ParseCommandLine(arguments.c_str(), &args));
  // The first string parsed is argv[1], so the argument text must not begin with the program's
  // name.
  EXPECT_STREQ(args.archivePath, argv[1]);
  EXPECT_STREQ(args.destinationFolder, argv[2]);
  delete[] args.archivePath;
  delete[] args.destinationFolder;
}
#endif

// --- Default destination ---

struct DestinationResult {
  // Stays false when the child reports nothing, so the callers' check of ok fails instead of
  // comparing an empty folder.
  bool ok = false;
  std::string folder;
};

#ifdef _WIN32
// FindDefaultDestination reads the process's own command line, which only
// the parent sets: run this test program again with the command line under
// test, and let the child report what it found.
constexpr const char* REPORT_VARIABLE = "QRNDEC_DEFAULT_DESTINATION_REPORT";

// The child's half of the exchange with DefaultDestinationFor. In an ordinary run the variable is
// not set and the test skips itself.
TEST(DefaultDestinationChild, Report) {
  const char* report = std::getenv(REPORT_VARIABLE);
  if (report == nullptr) GTEST_SKIP() << "only run as a child of the destination tests";
  char buffer[1000];
  const bool ok = FindDefaultDestination(buffer, sizeof buffer);
  FILE* out = std::fopen(report, "wb");
  ASSERT_NE(out, nullptr);
  // The report is one digit, a colon and the folder: "1:C:\plain" for a folder found, "0:" for
  // none. The buffer is printed only on success.
  std::fprintf(out, "%d:%s", ok ? 1 : 0, ok ? buffer : "");
  std::fclose(out);
}

// Starts this same executable with the given command line and reads back what the child found
// there. The current directory matters because it is the fall-back result, and it is set for the
// child alone.
DestinationResult DefaultDestinationFor(const std::string& commandLine,
                                        const std::filesystem::path& currentDirectory) {
  TempDir reportDir;
  const std::string report = reportDir.WinPath("report.txt");
  char self[MAX_PATH];
  const DWORD selfLength = GetModuleFileNameA(nullptr, self, MAX_PATH);
  EXPECT_GT(selfLength, 0u);
  // The added flags make the child run only the reporting test; without the filter it would start
  // the whole suite again.
  std::string line = commandLine + " --gtest_filter=DefaultDestinationChild.Report --gtest_brief=1";
  // The child inherits this process's environment, because CreateProcessA gets no block of its
  // own. The variable therefore has to be set before the start, and it is cleared straight after
  // so that it does not stay set in the parent.
  SetEnvironmentVariableA(REPORT_VARIABLE, report.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const std::string cwd = qrn_test::ToWinPath(currentDirectory);
  // The executable comes from the first argument, so the command line may name a program that is
  // missing or is another file, and the child still starts.
  const BOOL started = CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      cwd.c_str(), &startup, &process);
  SetEnvironmentVariableA(REPORT_VARIABLE, nullptr);
  EXPECT_TRUE(started);
  DestinationResult result;
  if (!started) return result;
  // The report is complete only once the child has ended.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const auto bytes = qrn_test::ReadFileBytes(reportDir.Path() / "report.txt");
  EXPECT_TRUE(bytes.has_value() && bytes->size() >= 2) << "the child reported nothing";
  if (!bytes || bytes->size() < 2) return result;
  result.ok = (*bytes)[0] == '1';
  // Skips the digit and the colon; the size check above makes sure both are there.
  result.folder.assign(bytes->begin() + 2, bytes->end());
  return result;
}
#else
// Here the command line can be replaced within the process, so no child is needed. The command
// line and the current directory belong to the whole process, and both are set back before
// returning, the command line to an empty text.
DestinationResult DefaultDestinationFor(const std::string& commandLine,
                                        const std::filesystem::path& currentDirectory,
                                        size_t capacity = 1000) {
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(currentDirectory);
  SetCommandLineForPosix(commandLine.c_str());
  // Filled with 'x' so that the buffer holds no zero of its own: the folder read back ends only
  // where the function under test ended it.
  std::vector<char> buffer(capacity, 'x');
  DestinationResult result;
  result.ok = FindDefaultDestination(buffer.data(), buffer.size());
  if (result.ok) result.folder = buffer.data();
  SetCommandLineForPosix("");
  std::filesystem::current_path(saved);
  return result;
}
#endif

// Asks the file system whether both paths lead to the same folder, so a different spelling, such
// as one through a symbolic link, still counts as equal. With the error code passed in, a path
// that does not exist gives false instead of an exception.
bool SameFolder(const std::string& reported, const std::filesystem::path& expected) {
  std::string native = reported;
#ifndef _WIN32
  // A backslash is an ordinary character in a POSIX file name, so the reported path needs slashes
  // before it can be looked up.
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
#endif
  std::error_code error;
  return std::filesystem::equivalent(native, expected, error);
}

class DefaultDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The folder "app" and the file "early" are bait: each is what remains of "app dir" or "early
    // dir" when an unquoted command line is cut at its first blank. One is a folder and the other
    // a file, which is the difference the scan has to notice.
    for (const char* folder : {"app dir", "app", "plain", "early dir", "cwd", "cwd/d"}) {
      fs::create_directories(root_.Path() / folder);
    }
    // "cwd/d/prog.exe" makes the relative name d\prog.exe open from the current directory. That
    // case then tests the position of the backslash and not a missing file.
    for (const char* file : {"app dir/prog.exe", "plain/prog.exe", "early", "early dir/prog.exe",
                             "cwd/d/prog.exe"}) {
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
  // In the last case the backslash of d\prog.exe is at index 1, too early to mark a folder, so the
  // current directory is expected although the file opens.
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
    if (c.expected.empty()) {
      // The fall-back is compared as a folder, since its spelling may differ from Cwd(); a folder
      // cut from the command line must match character by character.
      EXPECT_TRUE(SameFolder(result.folder, Cwd())) << result.folder;
    } else {
      EXPECT_EQ(result.folder, c.expected);
    }
  }
}

#ifdef _WIN32
// The backslash of "C:\name.exe" is at index 2, the earliest place that counts, and the result is
// cut before it: "C:", not "C:\".
TEST_F(DefaultDestinationTest, ProgramInTheRootOfADriveGivesTheDriveAlone) {
  // Needs a file in the root of a drive; Wine's drive C: allows one, a
  // Windows account may not.
  const std::string drive = Win("").substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  // The tick count makes it unlikely that the probe overwrites a file already there.
  const std::string probe = drive + "\\qrndec-root-probe-" + std::to_string(GetTickCount()) + ".exe";
  if (!qrn_test::WriteFileBytes(probe, qrn_test::Text("MZ"))) {
    GTEST_SKIP() << "cannot write a file in the root of " << drive;
  }
  const DestinationResult result = DefaultDestinationFor("\"" + probe + "\" \"a.qrn\"", Cwd());
  std::error_code error;
  // Removed before the checks, because a failed ASSERT_TRUE would leave the test and the file
  // behind.
  std::filesystem::remove(probe, error);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.folder, drive);
}
#else
TEST_F(DefaultDestinationTest, EmptyCommandLineGivesTheCurrentDirectory) {
  const DestinationResult result = DefaultDestinationFor("", Cwd());
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(SameFolder(result.folder, Cwd())) << result.folder;
}

// Tries the sizes at which the result, or the scan for the program's name, just fits and just does
// not.
TEST_F(DefaultDestinationTest, NeverWritesMoreThanTheCapacity) {
  // The current directory as the fall-back, with buffers around its length.
  const std::string cwd = std::filesystem::canonical(Cwd()).string();
  const std::string commandLine = "\"" + Win("missing\\prog.exe") + "\"";
  // The terminating zero needs a place too: a folder of 10 characters fails with a capacity of 10
  // and succeeds with 11.
  for (size_t capacity : {cwd.size(), cwd.size() + 1}) {
    SCOPED_TRACE(capacity);
    const DestinationResult result = DefaultDestinationFor(commandLine, Cwd(), capacity);
    EXPECT_EQ(result.ok, capacity > cwd.size());
    if (result.ok) {
      EXPECT_EQ(result.folder, cwd);
    }
  }
  // The program's folder, when the scan for its name ends at the capacity.
  const std::string program = "\"" + Win("plain\\prog.exe") + "\"";
  // Counted from behind the opening quote, a name of n characters fills 0 to n - 1 and its closing
  // quote is at n. A capacity of n stops the scan just short of that quote, and n + 1 reaches it.
  const size_t nameEnd = Win("plain\\prog.exe").size();  // the closing quote in the name
  // The current directory and its terminating zero must fit the smaller capacity, or the next call
  // would fail for lack of room instead of falling back.
  ASSERT_LT(cwd.size(), nameEnd);
  const DestinationResult cut = DefaultDestinationFor(program, Cwd(), nameEnd);
  // A name cut off by the capacity is not a failure: the current directory is given, as when no
  // program is found.
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(cut.folder, cwd);
  const DestinationResult fits = DefaultDestinationFor(program, Cwd(), nameEnd + 1);
  ASSERT_TRUE(fits.ok);
  EXPECT_EQ(fits.folder, Win("plain"));
}
#endif

}  // namespace
