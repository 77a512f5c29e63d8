/*
 * Runs the list and test modes on small archives built on the fly and compares what they return:
 * the exit code, both texts and the problems reported along the way. Each table row carries a
 * function that builds its archive, the mode to run and the expected results. One parameterized
 * test body does the work for every row in a temporary folder of its own, and at the end checks
 * that the folder still holds nothing but the archive.
 */
#include "app/modes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "app/printable_name.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::TempDir;
using qrn_test::Text;

// `include` has a default so that rows without patterns can leave it out; it must stay last, as
// the rows are filled by position.
struct ModeCase {
  const char* what;
  bool list;  // else test
  std::function<void(ArchiveBuilder&)> build;
  int exitCode;
  std::string out;
  std::string err;
  std::vector<std::string> problems;
  std::vector<std::string> include = {};
};

class ModesTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ModesTest, TextAndExitCode) {
  const ModeCase& c = GetParam();
  TempDir dir;
  ArchiveBuilder b;
  c.build(b);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  const std::string path = dir.FilePath("a.qrn");
  std::vector<std::string> problems;
  qrn::ExtractSettings options;
  options.include = c.include;
  const ModeOutput o = c.list ? RunListMode(path.c_str(), options)
                              : RunTestMode(path.c_str(), options, [&](const std::string& p) {
                                  // Only test mode takes this callback, so `problems` stays empty
                                  // for the list rows.
                                  problems.push_back(p);
                                });
  EXPECT_EQ(o.exitCode, c.exitCode);
  EXPECT_EQ(o.out, c.out);
  // The archive's own path is in some texts: compare what follows it.
  const size_t at = o.err.find("a.qrn'");
  // Only a message that quotes the path is cut, which drops the temporary folder's changing name;
  // others, such as "no entry matches", are compared whole.
  EXPECT_EQ(at == std::string::npos ? o.err : o.err.substr(at), c.err);
  EXPECT_EQ(problems, c.problems);
  // The walk is recursive and counts folders too, so even an empty "sub" made by a mode would fail
  // the comparison.
  std::vector<std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir.Path())) {
    files.push_back(item.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"a.qrn"}) << "these modes write nothing";
}

// Spoils the first byte of the "RIFF" mark, which makes the stored header fail as a WAV header
// while its length stays right.
ByteVector BadHeader() {
  ByteVector header = MakeWaveHeader(8000, 1, 8, 10);
  header[0] = 'X';
  return header;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModesTest,
    testing::Values(
        ModeCase{"list", true,
                 [](ArchiveBuilder& b) {
                   // The stored name holds a backslash and a line break; the listing shows a slash
                   // and a question mark, so one entry cannot spread over two lines.
                   b.Header().PlainEntry("sub\\a\nb.txt", Text("hi")).Folders({"sub"});
                 },
                 EXIT_ALL_DONE, "folder  sub\nplain                   2  " + NameAsShown("sub/a?b.txt") + "\n1 entry, 1 folder, 2 bytes\n", "", {}},
        ModeCase{"list with a pattern", true,
                 [](ArchiveBuilder& b) {
                   // The pattern drops the folder "other" along with its entry, and the totals
                   // count only what is left: 1 entry, 1 folder, 2 bytes.
                   b.Header().PlainEntry("sub\\a.txt", Text("hi")).PlainEntry("other\\b.txt", Text("b"))
                       .Folders({"sub", "other"});
                 },
                 EXIT_ALL_DONE, "folder  sub\nplain                   2  " + NameAsShown("sub/a.txt") + "\n1 entry, 1 folder, 2 bytes\n",
                 "", {}, {"sub\\*"}},
        ModeCase{"list with a pattern that matches nothing", true,
                 [](ArchiveBuilder& b) { b.Header().PlainEntry("a.txt", Text("hi")); },
                 EXIT_INCOMPLETE, "0 entries, 0 folders, 0 bytes\n",
                 "qrndec: no entry matches 'nomatch'\n", {}, {"nomatch"}},
        ModeCase{"test with a pattern that matches nothing", false,
                 [](ArchiveBuilder& b) { b.Header().PlainEntry("a.txt", Text("hi")); },
                 EXIT_INCOMPLETE, "", "qrndec: no entry matches 'nomatch'\n", {}, {"nomatch"}},
        ModeCase{"test takes only what the pattern takes", false,
                 [](ArchiveBuilder& b) {
                   b.Header().PlainEntry("a.txt", Text("a"));
                   // This entry would fail if it were tested, so the clean result shows that the
                   // pattern kept it out.
                   b.CompressedEntry("bad.wav", 100, BadHeader(), Pattern(30));
                 },
                 EXIT_ALL_DONE, "qrndec: every entry tested fine\n", "", {}, {"*.txt"}},
        ModeCase{"list of junk", true, [](ArchiveBuilder& b) { b.Raw(Text("junk")); },
                 EXIT_UNUSABLE, "", "a.qrn': not a QRNXMP3PACK archive\n", {}},
        ModeCase{"test of a sound archive", false,
                 [](ArchiveBuilder& b) {
                   // The two segments of 10 bytes add up to the 20 declared for the entry.
                   b.Header().PlainEntry("a.txt", Text("a")).SegmentedEntry("b.bin", 20)
                       .Plain(Pattern(10)).Plain(Pattern(10)).End();
                 },
                 EXIT_ALL_DONE, "qrndec: every entry tested fine\n", "", {}},
        ModeCase{"test goes on past problems", false,
                 [](ArchiveBuilder& b) {
                   // The first segment is sound and the second has the bad header, so the entry
                   // fails partway. Its escape character must come out as "?" in the summary and
                   // in the reported problem alike.
                   b.Header().SegmentedEntry("s\x1b.bin", 20).Plain(Pattern(10))
                       .Compressed(BadHeader(), Pattern(30), 10).End();
                   // A sound entry between two bad ones: the summary counts 2 failures, and naming
                   // bad.wav proves that the run went on to the end.
                   b.PlainEntry("ok.txt", Text("ok"));
                   b.CompressedEntry("bad.wav", 100, BadHeader(), Pattern(30));
                 },
                 EXIT_INCOMPLETE, "",
                 "qrndec: 2 entries failed the test: s?.bin (its stored header is not a WAV header), "
                 "bad.wav (its stored header is not a WAV header)\n",
                 {"s?.bin: File s?.bin is not extracted causes of error!"}}),
    [](const testing::TestParamInfo<ModeCase>& info) {
      // GoogleTest allows only letters, digits and underscores here and needs unique names, so
      // "list of junk" becomes "list_of_junk", and two rows must not differ in punctuation alone.
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
