// Parts of the POSIX layer that have no Windows counterpart to compare with:
// the command line put together from argv, and reads from a source that
// delivers its bytes in pieces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_cmdline.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

namespace {

struct ComposeCase {
  const char* what;
  std::vector<const char*> argv;
  bool ok;
  const char* argumentText;
  const char* fullCommandLine;
};

TEST(ComposePosixCommandLineTest, QuotesEveryArgumentAndSeparatesTheProgramsFileNameWithABackslash) {
  const std::vector<ComposeCase> cases = {
      {"program only", {"qrndec"}, true, "", "\"qrndec\""},
      {"path of the program", {"/opt/qrn dec/bin/qrndec", "a.qrn"}, true, "\"a.qrn\"",
       "\"/opt/qrn dec/bin\\qrndec\" \"a.qrn\""},
      {"relative program, two paths", {"./qrndec", "my archive.qrn", "out dir"}, true,
       "\"my archive.qrn\" \"out dir\"", "\".\\qrndec\" \"my archive.qrn\" \"out dir\""},
      {"backslashes and blanks kept", {"q", "C:\\a b\\", " "}, true, "\"C:\\a b\\\" \" \"",
       "\"q\" \"C:\\a b\\\" \" \""},
      {"empty argument", {"q", ""}, true, "\"\"", "\"q\" \"\""},
      {"argument with a double quote", {"q", "a\"b"}, false, "", ""},
      {"program with a double quote", {"q\"x", "a"}, false, "", ""},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    std::string arguments = "untouched";
    std::string full = "untouched";
    EXPECT_EQ(ComposePosixCommandLine(static_cast<int>(argv.size()), argv.data(), &arguments, &full),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(arguments, c.argumentText);
      EXPECT_EQ(full, c.fullCommandLine);
    } else {
      EXPECT_EQ(arguments, "untouched");
      EXPECT_EQ(full, "untouched");
    }
  }
}

TEST(ComposePosixCommandLineTest, ToleratesAMissingProgramName) {
  std::string arguments, full;
  EXPECT_TRUE(ComposePosixCommandLine(0, nullptr, &arguments, &full));
  EXPECT_EQ(arguments, "");
  EXPECT_EQ(full, "\"\"");
}

TEST(CommandLineStoreTest, GetCommandLineReturnsWhatWasSet) {
  SetCommandLineForPosix("\"\\bin\\qrndec\" \"a\"");
  EXPECT_STREQ(GetCommandLineA(), "\"\\bin\\qrndec\" \"a\"");
  SetCommandLineForPosix(nullptr);
  EXPECT_STREQ(GetCommandLineA(), "");
}

}  // namespace
