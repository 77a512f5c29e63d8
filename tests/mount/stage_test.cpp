/*
 * Checks the folder that keeps a writing mount's changes beside its archive: a journal of renames
 * and removals, a tree of staged files, a scratch folder and a lock. Many tests work in two steps:
 * an inner block opens a stage, changes it and lets it go, then a second open has to find the same
 * state, as after a mount that ended without writing. Others damage the journal, replace the
 * archive or prepare the folder by hand first. Only one stage can hold an archive at a time, so
 * the first must be destroyed before the next open succeeds.
 */
#include "mount/stage.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "staged_archive_test.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qrnmount::Stage;
using qrnmount::StageChanges;
using qrnmount::StageRecord;
using Kind = StageRecord::Kind;

using qrn_test::ReadText;
using qrn_test::WriteText;

class StageTest : public qrn_test::StagedArchiveTest {
 protected:
  void SetUp() override {
    StagedArchiveTest::SetUp();
    // Plain text will do: a stage tells archives apart as files and does not read the entries in
    // them.
    WriteText(archive, "stands for an archive");
  }

  // The journal's place on disk, for the tests that append to it or read it without going through
  // a Stage.
  std::string Journal() const { return Stage::FolderFor(archive) + "/journal"; }
};

// Compares field by field, so that a failure names the part that differs.
void ExpectChanges(const StageChanges& got, const StageChanges& want) {
  EXPECT_EQ(got.renamed, want.renamed);
  EXPECT_EQ(got.removedEntries, want.removedEntries);
  EXPECT_EQ(got.removedFolders, want.removedFolders);
}

TEST(StageNames, AnyByteOfANameSurvivesTheJournal) {
  // '%41 stays itself' would come back as 'A stays itself' if the percent sign were not escaped
  // too. The length 5 is given because the string is made of raw bytes, some of them not valid as
  // text.
  const std::vector<std::string> names = {
      "plain.wav", "with blank.wav", "per%cent", "%41 stays itself", "line\nfeed", "tab\there",
      "back\\slash", std::string("\x01\x7f\xff\xc3\xa9", 5), "dir/sub/file.txt", "%", "  "};
  for (const std::string& name : names) {
    const std::string text = qrnmount::EscapeName(name);
    // Blanks and line breaks divide the journal into fields and lines, so none may be left in an
    // escaped name.
    EXPECT_EQ(text.find_first_of(" \n\r\t"), std::string::npos) << text;
    std::string back;
    ASSERT_TRUE(qrnmount::UnescapeName(text, &back)) << text;
    EXPECT_EQ(back, name);
  }
  std::string name;
  // An escape cut short, digits that are not hexadecimal, a bare blank and an empty text: each is
  // refused, not read as some other name.
  for (const std::string bad : {"%4", "%G0", "%zz", "a b", "", "%4"}) {
    EXPECT_FALSE(qrnmount::UnescapeName(bad, &name)) << bad;
  }
}

// Records, in order, and what the journal says after them: live and after
// the stage is opened again.
TEST_F(StageTest, RecordsReplayAndTheLastOfEachNameWins) {
  struct Case {
    const char* what;
    std::vector<StageRecord> records;
    StageChanges want;
  };
  const std::string odd = "odd name\n%20 \xff.wav";
  // ENTRY_AT gives the entry's name in the archive first, then its name now. That first name stays
  // the key however often the entry moves, which is why the second record of a.wav replaces the
  // first. It also lets a swap stand as two records: a is now b, and b is now a, with neither
  // undoing the other.
  const std::vector<Case> cases = {
      {"renamed twice: the last name wins",
       {{Kind::ENTRY_AT, "a.wav", "b.wav"}, {Kind::ENTRY_AT, "a.wav", "c/d.wav"}},
       {{{"a.wav", "c/d.wav"}}, {}, {}}},
      {"renamed back to its own name: no change",
       {{Kind::ENTRY_AT, "a.wav", "b.wav"}, {Kind::ENTRY_AT, "a.wav", "a.wav"}},
       {}},
      {"renamed, then removed",
       {{Kind::ENTRY_AT, "a.wav", "b.wav"}, {Kind::ENTRY_REMOVED, "a.wav", ""}},
       {{}, {"a.wav"}, {}}},
      {"two entries swapped",
       {{Kind::ENTRY_AT, "a", "b"}, {Kind::ENTRY_AT, "b", "a"}},
       {{{"a", "b"}, {"b", "a"}}, {}, {}}},
      {"a folder record removed and back, another removed",
       {{Kind::FOLDER_REMOVED, "x", ""}, {Kind::FOLDER_REMOVED, "y/z", ""}, {Kind::FOLDER_BACK, "x", ""}},
       {{}, {}, {"y/z"}}},
      {"odd names", {{Kind::ENTRY_AT, odd, odd + "2"}, {Kind::ENTRY_REMOVED, "\t", ""}},
       {{{odd, odd + "2"}}, {"\t"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The block ends this stage, and with it the lock, before the same archive is opened again
      // below.
      auto stage = Open();
      ASSERT_TRUE(stage);
      std::string why;
      // One record at a time, as the mount answers operations.
      for (const StageRecord& record : c.records) ASSERT_TRUE(stage->Record({record}, &why)) << why;
      ExpectChanges(stage->Changes(), c.want);
    }
    auto again = Open();
    ASSERT_TRUE(again);
    ExpectChanges(again->Changes(), c.want);
    // What counts is what the records come to, not that there are some: a.wav renamed away and
    // back leaves two records in the journal but nothing to take up.
    EXPECT_EQ(again->TookUp(), !c.want.Empty());
    std::string why;
    // The cases share one archive, so the journal has to go before the next case starts.
    ASSERT_TRUE(again->Remove(&why)) << why;
  }
}

TEST_F(StageTest, ASecondWritingMountIsRefusedUntilTheFirstEnds) {
  auto first = Open();
  ASSERT_TRUE(first);
  std::unique_ptr<Stage> second;
  std::string why;
  // Both opens happen in this one process, so the lock must also hold between two stages of the
  // same program. Classic fcntl record locks would not refuse the second.
  EXPECT_EQ(Stage::OpenForWriting(archive, &second, &why), Stage::Opened::LOCKED);
  // The same archive reached by another path is the same archive.
  const std::string link = dir.FilePath("link.qrn");
  // The link has a name of its own, so a stage folder derived from the path as given would be
  // another folder with another lock, and two mounts could write to one archive.
  ASSERT_EQ(::symlink(archive.c_str(), link.c_str()), 0);
  EXPECT_EQ(Stage::OpenForWriting(link, &second, &why), Stage::Opened::LOCKED);
  first.reset();
  EXPECT_EQ(Stage::OpenForWriting(archive, &second, &why), Stage::Opened::OK) << why;
}

TEST_F(StageTest, AStageRemovedByItsHolderIsLockedAfreshByTheNext) {
  auto first = Open();
  ASSERT_TRUE(first);
  // A lock file opened before the holder removes the stage is no lock.
  const std::string oldLock = Stage::FolderFor(archive) + "/lock";
  // Plays a second program that opened the lock file just before its holder removed the stage.
  // Keeping it open also keeps the old inode in use, so the new lock file cannot be given the same
  // number and the comparison below means something.
  const int early = ::open(oldLock.c_str(), O_RDWR);
  ASSERT_GE(early, 0);
  std::string why;
  ASSERT_TRUE(first->Remove(&why)) << why;
  EXPECT_FALSE(fs::exists(Stage::FolderFor(archive)));
  first.reset();

  auto next = Open();
  ASSERT_TRUE(next);
  struct stat held {}, stale {};
  ASSERT_EQ(::stat(oldLock.c_str(), &held), 0);
  ASSERT_EQ(::fstat(early, &stale), 0);
  EXPECT_NE(held.st_ino, stale.st_ino);
  std::unique_ptr<Stage> third;
  // The lock of next is on the file now at that path, so a newcomer who opens it is refused.
  EXPECT_EQ(Stage::OpenForWriting(archive, &third, &why), Stage::Opened::LOCKED);
  ::close(early);
}

TEST_F(StageTest, StagedFilesAndRecordsAreTakenUp) {
  {
    auto stage = Open();
    ASSERT_TRUE(stage);
    EXPECT_FALSE(stage->TookUp());
    EXPECT_TRUE(stage->Unchanged());
    fs::create_directories(stage->TreePath("new/deeper"));
    WriteText(stage->TreePath("new/deeper/a.txt"), "staged");
    WriteText(stage->TreePath("top.wav"), "staged too");
    // Neither a link nor what a cut copy left in scratch/ is a change.
    fs::create_symlink("top.wav", stage->TreePath("link"));
    WriteText(stage->ScratchPath(), "half an entry");
    std::string why;
    // The journal and the tree are taken up separately, so the test stages something in both.
    ASSERT_TRUE(stage->Record({{Kind::ENTRY_REMOVED, "gone.txt", ""}}, &why)) << why;
    EXPECT_FALSE(stage->Unchanged());
  }
  // Asked while no stage is open, from what the folder on disk holds.
  EXPECT_TRUE(Stage::HoldsChanges(archive));
  auto stage = Open();
  ASSERT_TRUE(stage);
  EXPECT_TRUE(stage->TookUp());
  EXPECT_EQ(stage->Changes().removedEntries, std::set<std::string>{"gone.txt"});
  std::vector<std::pair<std::string, bool>> items;
  for (const auto& item : stage->ListTree()) items.emplace_back(item.name, item.folder);
  // The order in which the tree is listed does not matter here, so the items are sorted before
  // they are compared.
  std::sort(items.begin(), items.end());
  const std::vector<std::pair<std::string, bool>> want = {
      {"new", true}, {"new/deeper", true}, {"new/deeper/a.txt", false}, {"top.wav", false}};
  EXPECT_EQ(items, want);
  // Opening the stage cleared away the half entry left there.
  EXPECT_TRUE(fs::is_empty(Stage::FolderFor(archive) + "/scratch"));
}

TEST_F(StageTest, AStageWithNothingInItIsNoChange) {
  {
    auto stage = Open();
    ASSERT_TRUE(stage);
    std::string why;
    // Both records go in with one call, and the second takes back the first.
    ASSERT_TRUE(stage->Record({{Kind::ENTRY_AT, "a", "b"}, {Kind::ENTRY_AT, "a", "a"}}, &why)) << why;
    fs::create_directory(stage->TreePath("made and removed"));
    fs::remove(stage->TreePath("made and removed"));
    EXPECT_TRUE(stage->Unchanged());
  }
  EXPECT_FALSE(Stage::HoldsChanges(archive));
  auto stage = Open();
  ASSERT_TRUE(stage);
  EXPECT_FALSE(stage->TookUp());
}

TEST_F(StageTest, ALineCutShortIsLeftOutAndTheNextStartsALineOfItsOwn) {
  {
    auto stage = Open();
    ASSERT_TRUE(stage);
    std::string why;
    ASSERT_TRUE(stage->Record({{Kind::ENTRY_REMOVED, "kept", ""}}, &why)) << why;
  }
  { std::ofstream(Journal(), std::ios::app) << "D cut-sh"; }
  {
    // The journal now ends in a line without a line break, as a write cut short leaves it. Such a
    // last line is dropped and the stage still opens, with the records before it standing.
    auto stage = Open();
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->Changes().removedEntries, std::set<std::string>{"kept"});
    std::string why;
    // Were this record appended straight after the remains, the two would read as one line and
    // 'next' would be lost. The third open shows that it got a line of its own.
    ASSERT_TRUE(stage->Record({{Kind::ENTRY_REMOVED, "next", ""}}, &why)) << why;
  }
  auto stage = Open();
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->Changes().removedEntries, (std::set<std::string>{"kept", "next"}));
}

TEST_F(StageTest, AStageThatCannotBeReadOrWasMadeForAnotherArchiveIsNotTakenUp) {
  struct Case {
    const char* what;
    std::string journalTail;  // appended to a good journal
    bool replaceArchive;
    const char* because;
  };
  const std::vector<Case> cases = {
      {"a line in the middle that cannot be read", "X what\nD fine\n", false, "line 3 of its journal"},
      {"a bad escape", "D bad%4\n", false, "line 3 of its journal"},
      {"the archive replaced since", "", true, "has changed since"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto stage = Open();
      ASSERT_TRUE(stage);
      std::string why;
      ASSERT_TRUE(stage->Record({{Kind::ENTRY_REMOVED, "a.wav", ""}}, &why)) << why;
    }
    { std::ofstream(Journal(), std::ios::app) << c.journalTail; }
    if (c.replaceArchive) {
      // Another file is moved over the archive, as a program that saves by renaming would do. The
      // staged changes were meant for the old one, so they may not be applied to this one.
      WriteText(archive + ".other", "another archive");
      fs::rename(archive + ".other", archive);
    }
    // Read after the damage, to show that the failed open neither repairs nor empties the journal.
    const std::string before = ReadText(Journal());
    std::unique_ptr<Stage> stage;
    std::string why;
    EXPECT_EQ(Stage::OpenForWriting(archive, &stage, &why), Stage::Opened::FAILED);
    EXPECT_NE(why.find(c.because), std::string::npos) << why;
    // The changes stay where they are.
    EXPECT_EQ(ReadText(Journal()), before);
    fs::remove_all(Stage::FolderFor(archive));
  }
}

TEST_F(StageTest, AStageWrittenIntoTheArchiveIsDoneEvenIfItsRemovalWasCutShort) {
  {
    auto stage = Open();
    ASSERT_TRUE(stage);
    std::string why;
    ASSERT_TRUE(stage->Record({{Kind::ENTRY_AT, "a", "b"}}, &why)) << why;
    WriteText(stage->TreePath("b"), "changed");
    // The rewritten archive is made, marked, and moved over the archive;
    // then the program ends before it removes the stage.
    WriteText(stage->NewArchivePath(), "the rewritten archive");
    // Taken before the rename, which keeps the file's identity: once the new archive is in place,
    // the archive matches the mark.
    qrnmount::FileIdentity written;
    ASSERT_TRUE(qrnmount::IdentityOf(stage->NewArchivePath(), &written));
    // The mark has to come before the rename. If the program ended between a rename and a later
    // mark, the archive would look like one replaced by somebody else, and the stage would be
    // refused.
    ASSERT_TRUE(stage->RecordWritten(written, &why)) << why;
    fs::rename(stage->NewArchivePath(), archive);
  }
  // The rename record and the staged file b are still on disk; the mark matching the archive is
  // what makes them count as done.
  EXPECT_FALSE(Stage::HoldsChanges(archive));
  auto stage = Open();
  ASSERT_TRUE(stage);
  EXPECT_FALSE(stage->TookUp());
  EXPECT_TRUE(stage->Unchanged());
}

TEST_F(StageTest, AMarkOfARewriteThatNeverReplacedTheArchiveLeavesTheChangesStanding) {
  {
    auto stage = Open();
    ASSERT_TRUE(stage);
    std::string why;
    ASSERT_TRUE(stage->Record({{Kind::ENTRY_REMOVED, "a", ""}}, &why)) << why;
    WriteText(stage->NewArchivePath(), "the rewritten archive");
    qrnmount::FileIdentity written;
    ASSERT_TRUE(qrnmount::IdentityOf(stage->NewArchivePath(), &written));
    // Marked as in the test before, but never renamed. The archive is still the old file and does
    // not match the mark, so the removal of a is still to be written.
    ASSERT_TRUE(stage->RecordWritten(written, &why)) << why;
  }
  auto stage = Open();
  ASSERT_TRUE(stage);
  EXPECT_TRUE(stage->TookUp());
  EXPECT_EQ(stage->Changes().removedEntries, std::set<std::string>{"a"});
}

TEST_F(StageTest, AStageFolderOthersMayWriteInOrALinkIsNotTaken) {
  const std::string folder = Stage::FolderFor(archive);
  struct Case {
    const char* what;
    // Prepares the stage folder by hand in the state that the open has to refuse.
    std::function<void()> make;
    const char* because;
  };
  const std::vector<Case> cases = {
      {"others may write in it",
       [&] {
         // The mode given at creation is cut down by the umask, so chmod sets it afterwards to
         // exactly 0777.
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0777);
       },
       "not the user's own"},
      {"a link to a folder",
       [&] {
         fs::create_directory(dir.Path() / "elsewhere");
         fs::create_directory_symlink(dir.Path() / "elsewhere", folder);
       },
       "is not a folder"},
      {"its tree a link",
       [&] {
         // The folder itself is in order here, with mode 0700, so that the open gets as far as
         // looking at tree.
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0700);
         fs::create_directory_symlink(dir.Path(), folder + "/tree");
       },
       "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    std::unique_ptr<Stage> stage;
    std::string why;
    EXPECT_EQ(Stage::OpenForWriting(archive, &stage, &why), Stage::Opened::FAILED);
    EXPECT_NE(why.find(c.because), std::string::npos) << why;
    // remove_all removes a link and does not follow it. So 'elsewhere' needs a call of its own,
    // and the tree link of the last case does not take the whole temporary folder with it.
    fs::remove_all(folder);
    fs::remove_all(dir.Path() / "elsewhere");
  }
}

TEST_F(StageTest, AReadOnlyLookMakesNothing) {
  // Asking whether there are changes must not create the stage folder, since a mount that only
  // reads may ask too.
  EXPECT_FALSE(Stage::HoldsChanges(archive));
  EXPECT_FALSE(fs::exists(Stage::FolderFor(archive)));
}

}  // namespace
