// How a run ends, as the report tells it: the exit code a caller sees and
// the texts that name what could not be used or was not extracted.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/shown_name.h"
#include "progress/exit_codes.h"
#include "extract/run_outcome.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "progress/progress_sink.h"
#include "support/recording_sink.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/mount.h>
#endif

namespace {

using qrn_test::RecordingSink;

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;
using End = RunReport::End;

// The report is held by value, so it outlives the extractor that RunOn destroys on return.
struct Outcome {
  RunReport report;
  std::vector<std::string> errors;
};

// Runs one extraction from start to end and hands back what the tests judge it by. prepare is
// called after the extractor is built and before Run, the point where a test can set options or
// hook the sink. The result of Run itself is not kept: success is read from the report.
Outcome RunOn(const std::string& archive, const std::string& destination,
              const std::function<void(Extractor&, RecordingSink&)>& prepare = {}) {
  // Declared before the extractor, which is given its address, so it is destroyed after it.
  RecordingSink sink;
  Extractor extractor(&sink);
  if (prepare) prepare(extractor, sink);
  // data() on a const string gives only a const pointer. These copies give writable ones, and they
  // have to live until Run has returned.
  std::string a = archive, d = destination;
  LaunchArgs args;
  args.archivePath = a.data();
  args.destinationFolder = d.data();
  extractor.Run(&args);
  return {extractor.LastReport(), sink.errors};
}

// A header that spoils one entry and leaves the archive readable: the tag reads XIFF, the entry
// fails to restore, and the walk can go on to the next one.
ByteVector InvalidHeader() {
  ByteVector header = MakeWaveHeader(44100, 2, 16, 1000);
  header[0] = 'X';  // not RIFF
  return header;
}

// One row of the table: how to build the archive and what the report must then say. failed is
// compared as a whole list, order included, while text only has to occur somewhere in the joined
// messages.
struct ReportCase {
  // Also becomes the test's name, so two rows must still differ once their punctuation and spaces
  // have turned into underscores.
  const char* what;
  std::function<void(ArchiveBuilder&)> build;  // null: no archive file at all
  End end;
  int exitCode;
  std::vector<std::string> failed;
  const char* text;  // in the problem or the summary
};

class RunReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(RunReportTest, EndExitCodeAndTexts) {
  const ReportCase& c = GetParam();
  TempDir dir;
  // The destination exists beforehand, so a row that ends as unusable does so because of its
  // archive.
  fs::create_directories(dir.Path() / "out");
  // A null build leaves the path without a file. That differs from a build that adds nothing,
  // which still writes a file of zero bytes and expects another message.
  if (c.build) {
    ArchiveBuilder b;
    c.build(b);
    ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  }
  const Outcome o = RunOn(dir.FilePath("a.qrn"), dir.FilePath("out"));
  EXPECT_EQ(static_cast<int>(o.report.end), static_cast<int>(c.end));
  EXPECT_EQ(ExitCodeFor(o.report), c.exitCode);
  EXPECT_EQ(o.report.failedNames, c.failed);
  // Joined so that a row needs one text whichever function produces it; the checks below then tell
  // the two apart.
  const std::string text = UnusableArchiveText(o.report) + NotExtractedSummary(o.report);
  EXPECT_NE(text.find(c.text), std::string::npos) << text;
  // Finding a text does not show that nothing else was said, so a complete run is also held to
  // silence.
  if (c.exitCode == EXIT_ALL_DONE) {
    EXPECT_EQ(text, "");
  }
  // An unusable archive is explained by the problem text alone; a list of entries beside it would
  // suggest that extraction had begun.
  if (c.exitCode == EXIT_UNUSABLE) {
    EXPECT_EQ(NotExtractedSummary(o.report), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunReportTest,
    testing::Values(
        ReportCase{"everything extracted",
                   [](ArchiveBuilder& b) {
                     b.Header().PlainEntry("a.txt", Text("a")).PlainEntry("sub\\b.txt", Text("b"));
                     b.Folders({"sub"});
                   },
                   End::FINISHED, EXIT_ALL_DONE, {}, ""},
        ReportCase{"no archive file", nullptr, End::ARCHIVE_UNUSABLE, EXIT_UNUSABLE, {},
                   "cannot open the archive '"},
        ReportCase{"not this format",
                   [](ArchiveBuilder& b) { b.Raw(Text("PK\x03\x04 certainly not ours")); },
                   End::ARCHIVE_UNUSABLE, EXIT_UNUSABLE, {}, "a.qrn': not a QRNXMP3PACK archive"},
        ReportCase{"empty file", [](ArchiveBuilder&) {}, End::ARCHIVE_UNUSABLE, EXIT_UNUSABLE, {},
                   "not a QRNXMP3PACK archive"},
        ReportCase{"cut inside the header",
                   [](ArchiveBuilder& b) { b.Raw(Text("QRNXMP3PACK")).U8(0).U16(1); },
                   End::ARCHIVE_UNUSABLE, EXIT_UNUSABLE, {}, "header is damaged"},
        ReportCase{"folder list past the end",
                   [](ArchiveBuilder& b) {
                     b.Header().PlainEntry("a.txt", Text("a")).Folders({"sub"});
                     // Patched last, so that this value stands whatever the calls before it wrote.
                     // The cast is needed because shifting a 32-bit int by 40 is undefined; the
                     // result is 1,099,511,627,776.
                     b.PatchI64(14, int64_t{1} << 40);  // folderListPos far beyond the end
                   },
                   End::ARCHIVE_UNUSABLE, EXIT_UNUSABLE, {}, "folder list is damaged"},
        ReportCase{"folders in the wrong order",
                   [](ArchiveBuilder& b) {
                     // Created last record first: the child comes before its parent.
                     b.Header().PlainEntry("a.txt", Text("a")).Folders({"p", "p\\child"});
                   },
                   End::ARCHIVE_UNUSABLE, EXIT_UNUSABLE, {}, "cannot create the folder '"},
        ReportCase{"a plain segment cut short",
                   [](ArchiveBuilder& b) {
                     b.Header().PlainEntry("first.txt", Text("first"));
                     b.SegmentedEntry("cut.bin", 5000).Plain(Pattern(5000)).End();
                     // The 4000 bytes come off the end of the archive, so at least 1000 of the
                     // 5000 data bytes remain and the entry breaks off in the middle of its data.
                     // first.txt lies before the cut and is not among the failed names.
                     b.TruncateTo(b.Position() - 4000);
                   },
                   End::WALK_ENDED, EXIT_INCOMPLETE, {"cut.bin"}, "later entries were not reached"},
        ReportCase{"a one-piece entry that cannot be restored",
                   [](ArchiveBuilder& b) {
                     // Unlike the cut segment above, this failure leaves the next entry reachable:
                     // the run is FINISHED, yet the exit code is still EXIT_INCOMPLETE.
                     b.Header().CompressedEntry("bad.wav", 1000, InvalidHeader(), Pattern(300));
                     b.PlainEntry("after.txt", Text("after"));
                   },
                   End::FINISHED, EXIT_INCOMPLETE, {"bad.wav"}, "1 entry was not extracted: bad.wav"}),
    [](const testing::TestParamInfo<ReportCase>& info) {
      std::string name = info.param.what;
      // GoogleTest accepts only letters, digits and underscores here, so "empty file" becomes
      // "empty_file". The cast matters because isalnum is undefined for negative char values.
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Where the destination itself is in the way, the message says where and why.
TEST(RunReport, TheDestinationInTheWay) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header().PlainEntry("docs\\a.txt", Text("a")).Folders({"docs"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  ArchiveBuilder noFolders;
  noFolders.Header().PlainEntry("a.txt", Text("a"));
  ASSERT_TRUE(noFolders.WriteTo(dir.Path() / "flat.qrn"));
  fs::create_directories(dir.Path() / "out");
  // A regular file stands where the archive needs its folder docs.
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "out" / "docs", Text("a file")));
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "file", Text("a file")));

  // The second row has a regular file as the parent of the destination, the third as the
  // destination itself. The third uses the archive without folders, so no folder of its own can be
  // what fails.
  struct Case {
    const char* archive;
    const char* destination;
    const char* text;
  } cases[] = {
      {"a.qrn", "out", "cannot create the folder 'docs': a file has that name"},
      {"a.qrn", "file/below", "cannot make the destination '"},
      {"flat.qrn", "file", "cannot make the destination '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " into " + c.destination);
    const Outcome o = RunOn(dir.FilePath(c.archive), dir.FilePath(c.destination));
    EXPECT_EQ(ExitCodeFor(o.report), EXIT_UNUSABLE);
    EXPECT_NE(UnusableArchiveText(o.report).find(c.text), std::string::npos)
        << UnusableArchiveText(o.report);
  }
}

// A destination that is not there is made, with the folders on its way, as
// unzip -d makes it.
TEST(RunReport, AMissingDestinationIsMade) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header().PlainEntry("docs\\a.txt", Text("a")).Folders({"docs"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  // Neither new nor deeper exists at this point; no other test step creates them.
  const Outcome o = RunOn(dir.FilePath("a.qrn"), dir.FilePath("new/deeper"));
  EXPECT_EQ(ExitCodeFor(o.report), EXIT_ALL_DONE) << UnusableArchiveText(o.report);
  EXPECT_EQ(qrn_test::ReadFileBytes(dir.Path() / "new" / "deeper" / "docs" / "a.txt"), Text("a"));
}

TEST(RunReport, NamesABoundedNumberOfEntries) {
  RunReport report;
  report.end = End::FINISHED;
  // Fills the report directly with e0 to e12, without an extraction. The count covers all 13, the
  // summary names the first ten, and 13 - 10 = 3 become "and 3 more".
  for (int i = 0; i < 13; ++i) report.AddFailed(std::string(1, 'e').append(std::to_string(i)).c_str());
  EXPECT_EQ(report.failedCount, 13);
  EXPECT_EQ(NotExtractedSummary(report),
            "13 entries were not extracted: e0, e1, e2, e3, e4, e5, e6, e7, e8, e9 and 3 more");
}

TEST(RunReport, ACancelIsAStopWhateverFailedBefore) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  ArchiveBuilder b;
  // Fails before the cancel, so the report already holds a failure that would otherwise make the
  // exit code EXIT_INCOMPLETE. EXIT_QUIT must win over it.
  b.Header().CompressedEntry("bad.wav", 1000, InvalidHeader(), Pattern(300));
  b.SegmentedEntry("big.bin", 1100000).Plain(Pattern(1100000)).End();
  b.PlainEntry("never.txt", Text("never"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  // Cancel is called from inside the progress callback, while Run is still working. Repeated
  // advances only repeat the request.
  const Outcome o = RunOn(dir.FilePath("a.qrn"), dir.FilePath("out"),
                          [](Extractor& e, RecordingSink& s) { s.onAdvance = [&e](size_t) { e.Cancel(); }; });
  EXPECT_EQ(static_cast<int>(o.report.end), static_cast<int>(End::STOPPED));
  EXPECT_EQ(ExitCodeFor(o.report), EXIT_QUIT);
  EXPECT_FALSE(fs::exists(dir.Path() / "out" / "never.txt"));
  // The stop names the file it left incomplete and where its bytes are;
  // nothing incomplete stands under the entry's own name.
  EXPECT_EQ(o.report.stoppedIn, "big.bin");
  EXPECT_NE(ClosingLines(o.report).find("qrndec: stopped; big.bin was not finished, what was "
                                        "written is in big.bin.incomplete\n"),
            std::string::npos)
      << ClosingLines(o.report);
  EXPECT_FALSE(fs::exists(dir.Path() / "out" / "big.bin"));
  EXPECT_TRUE(fs::exists(dir.Path() / "out" / "big.bin.incomplete"));
}


// A test run decodes and copies everything into nothing, and goes on after
// an entry that fails.
TEST(TestRun, WritesNothingAndGoesOnAfterFailures) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("a"));
  b.CompressedEntry("bad.wav", 1000, InvalidHeader(), Pattern(300));
  // The plain half is good and the second segment has the bad header, so the entry fails partway:
  // one bad segment is enough to list all of seg.bin.
  b.SegmentedEntry("seg.bin", 100)
      .Plain(Pattern(50))
      .Compressed(InvalidHeader(), Pattern(30), 50)
      .End();
  // This name leads out of the destination. It is reported as failed even though a test run would
  // write nothing anyway.
  b.PlainEntry("..\\escape.txt", Text("x"));
  b.PlainEntry("sub\\last.txt", Text("last"));
  b.Folders({"sub"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  const Outcome o = RunOn(dir.FilePath("a.qrn"), dir.FilePath("out"), [](Extractor& e, RecordingSink&) {
    ExtractOptions options;
    options.testOnly = true;
    e.SetOptions(options);
  });
  EXPECT_EQ(static_cast<int>(o.report.end), static_cast<int>(End::FINISHED));
  EXPECT_EQ(o.report.failedNames, (std::vector<std::string>{"bad.wav", "seg.bin", ShownName("..\\escape.txt")}));
  // Only the segmented entry raises a message through the sink; the other two failures appear in
  // the report alone.
  EXPECT_EQ(o.errors, std::vector<std::string>{"File seg.bin is not extracted causes of error!"});
  EXPECT_EQ(ExitCodeFor(o.report), EXIT_INCOMPLETE);
  // Not even the folder sub from the folder list may have been made.
  EXPECT_TRUE(fs::is_empty(dir.Path() / "out"));
}

#ifndef _WIN32
// A tmpfs too small for the output: the last bytes of a file stay in the
// stream's buffer until it is closed, and only closing it finds the disk full.
TEST(RunReport, AFullDiskAtCloseIsACopyError) {
  TempDir dir;
  const fs::path small = dir.Path() / "small";
  fs::create_directories(small);
  // Mounting needs privileges, so a refusal skips the test. The 16k limit is 16384 bytes, well
  // below the 40000 of big.bin, and the archive itself lies outside the mount and takes none of
  // that space.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno)
                 << "): the full-disk case needs root or a mount namespace";
  }
  ArchiveBuilder b;
  b.Header().PlainEntry("big.bin", Pattern(40000)).PlainEntry("next.txt", Text("next"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  const Outcome o = RunOn(dir.FilePath("a.qrn"), small.string());
  // Unmounted before the checks and before TempDir goes away, so the mount is not left behind when
  // a check fails. MNT_DETACH detaches it even if something still holds it busy.
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(o.errors, std::vector<std::string>{"Copy error!"});
  EXPECT_EQ(static_cast<int>(o.report.end), static_cast<int>(End::WALK_ENDED));
  // next.txt was not extracted either, but it is not listed: the names are of entries that failed,
  // not of those the walk never reached.
  EXPECT_EQ(o.report.failedNames, std::vector<std::string>{"big.bin"});
  EXPECT_EQ(ExitCodeFor(o.report), EXIT_INCOMPLETE);
}
#endif

}  // namespace
