/*
 * Builds small archives in a temporary folder, lists them with ListArchive and checks the text
 * FormatListing makes, or the listing's fields and the RunReport beside it. The totals test needs
 * no archive: it fills an ArchiveListing by hand and goes straight to the text and to AddSizes.
 * Damage shows at two levels: a cut entry stays listed and is named in the report while
 * ListArchive returns true, whereas a file that is no archive makes it return false.
 */
#include "extract/archive_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::TempDir;
using qrn_test::Text;

TEST(ArchiveListing, FoldersThenEntriesThenTotal) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("docs\\readme.txt", Text("hello"));
  // 176400 bytes a second: 441000 bytes are 2.5 s.
  b.CompressedEntry("music\\song.wav", 441044, MakeWaveHeader(44100, 2, 16, 441000), Pattern(900));
  // 8000 bytes a second here, so the 8000 in the header gives 1.00 s, and 44 header bytes make
  // 8044. The 100 payload bytes play no part in either figure.
  b.CompressedEntry("beep.wav", 8044, MakeWaveHeader(8000, 1, 8, 8000), Pattern(100));
  // The segments add up to the stated size: 10 plain, 10 restored from the compressed one, 10
  // plain, so 30. With the others, 5 + 441044 + 8044 + 30 gives the total of 449123.
  b.SegmentedEntry("pack.bin", 30)
      .Plain(Pattern(10))
      .Compressed(MakeWaveHeader(8000, 1, 8, 10), Pattern(50), 10)
      .Plain(Pattern(10))
      .End();
  b.Folders({"docs", "music"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));

  ArchiveListing listing;
  RunReport report;
  ASSERT_TRUE(ListArchive(dir.FilePath("a.qrn").c_str(), &listing, &report));
  EXPECT_FALSE(report.entryListDamaged);
  EXPECT_EQ(FormatListing(listing),
            "folder  docs\n"
            "folder  music\n"
            "plain                   5  docs\\readme.txt\n"
            "audio              441044  music\\song.wav  (44100 Hz, 2 ch, 16 bit, 2.50 s)\n"
            "audio                8044  beep.wav  (8000 Hz, 1 ch, 8 bit, 1.00 s)\n"
            "3 segments             30  pack.bin\n"
            "4 entries, 2 folders, 449123 bytes\n");
}

// Entry sizes are the archive's to state: a total that would not fit in 64
// bits stays at the largest (or smallest) there is.
TEST(ArchiveListing, TotalsThatDoNotFitStayAtTheLimit) {
  struct Case {
    std::vector<int64_t> sizes;
    std::string total;
  };
  // The limit holds at every addition, not just at the end, so order counts: INT64_MAX + 5 stays
  // at ...807, and -3 then brings it to ...804.
  const Case cases[] = {
      {{INT64_MAX, INT64_MAX}, "9223372036854775807 bytes"},
      {{INT64_MAX, 5, -3}, "9223372036854775804 bytes"},
      {{INT64_MIN, -1}, "-9223372036854775808 bytes"},
  };
  for (const Case& c : cases) {
    ArchiveListing listing;
    for (int64_t size : c.sizes) {
      ListedEntry entry;
      entry.name = "e";
      entry.size = size;
      listing.entries.push_back(entry);
    }
    const std::string text = FormatListing(listing);
    // The search text starts after the entry count, because the cases differ in how many entries
    // they have.
    EXPECT_NE(text.find(" entries, 0 folders, " + c.total + "\n"), std::string::npos) << text;
  }
  EXPECT_EQ(AddSizes(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(AddSizes(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(AddSizes(40, 2), 42);
}

TEST(ArchiveListing, AnEntryCutByTheEndOfTheFileIsListedAndNamed) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("a"));
  b.SegmentedEntry("b.bin", 5000).Plain(Pattern(5000)).End();
  // The second entry's only segment claims more than the file holds.
  b.TruncateTo(b.Layout()[1].segments[0].pos + 3);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  ArchiveListing listing;
  RunReport report;
  ASSERT_TRUE(ListArchive(dir.FilePath("a.qrn").c_str(), &listing, &report));
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].name, "a.txt");
  EXPECT_EQ(listing.entries[1].name, "b.bin");
  EXPECT_EQ(report.failedNames, std::vector<std::string>{"b.bin"});
  ASSERT_EQ(report.failedReasons.size(), 1u);
  EXPECT_NE(report.failedReasons[0].find("the archive ends at offset"), std::string::npos)
      << report.failedReasons[0];
}

TEST(ArchiveListing, AnUnusableArchiveIsReportedWithItsName) {
  TempDir dir;
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "junk.qrn", Text("junk")));
  ArchiveListing listing;
  RunReport report;
  EXPECT_FALSE(ListArchive(dir.FilePath("junk.qrn").c_str(), &listing, &report));
  EXPECT_EQ(report.end, RunReport::End::ARCHIVE_UNUSABLE);
  // Matching from the file name on keeps the temporary folder's path out of the check.
  EXPECT_NE(report.problem.find("junk.qrn': not a QRNXMP3PACK archive"), std::string::npos);
}

}  // namespace
