/*
 * Checks how WriteStage carries staged changes into the archive on disk, and what it leaves
 * behind. A test opens a stage on a small real archive, may put files into the stage's tree, calls
 * WriteStage, then looks at the outcome, the archive and the stage folder. Success ends with the
 * stage folder gone, whether or not there was anything to write. Failure has to leave the
 * archive's bytes and the staged files as they were, so that no change is lost.
 */
#include "mount/rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mount/stage.h"
#include "qrn/qrn.hpp"
#include "staged_archive_test.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qrn_test::ByteVector;
using qrn_test::Pattern;
using qrnmount::Stage;

using qrn_test::ReadText;
using qrn_test::WriteText;

// Starts each test with an archive of two files, one to stay and one to be replaced. Its mode is
// set to 0640 so that a test can see whether a rewrite keeps it.
class RewriteTest : public qrn_test::StagedArchiveTest {
 protected:
  void SetUp() override {
    StagedArchiveTest::SetUp();
    qrn_test::ArchiveBuilder builder;
    builder.Header()
        .PlainEntry("kept.bin", Pattern(5000, 1))
        .PlainEntry("sub\\changed.txt", qrn_test::Text("old text"))
        .Folders({"sub"});
    ASSERT_TRUE(builder.WriteTo(archive));
    ::chmod(archive.c_str(), 0640);
    original = ReadText(archive);
  }

  // Opens the archive afresh, so it reads what is on disk now. A name not found gives "(none)",
  // which differs from the "" of an empty entry; a failed open gives "" too, but has already
  // failed the test.
  std::string Entry(const std::string& name) {
    qrn::Status status;
    auto opened = qrn::Archive::Open(archive, &status);
    EXPECT_TRUE(opened) << status.message;
    if (!opened) return "";
    const int64_t index = opened->Find(name);
    if (index < 0) return "(none)";
    std::string bytes;
    EXPECT_TRUE(opened->ReadEntry(static_cast<size_t>(index), {}, &bytes).ok());
    return bytes;
  }

  std::string original;
};

TEST_F(RewriteTest, NothingChangedWritesNothing) {
  auto stage = Open();
  ASSERT_TRUE(stage);
  struct stat before {};
  ASSERT_EQ(::stat(archive.c_str(), &before), 0);
  const qrnmount::RewriteOutcome outcome = qrnmount::WriteStage(stage.get(), {});
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_FALSE(outcome.wrote);
  struct stat after {};
  ASSERT_EQ(::stat(archive.c_str(), &after), 0);
  // A new file moved over the archive would have another inode even with the same bytes, so this
  // shows more than comparing the contents does.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadText(archive), original);
  EXPECT_FALSE(fs::exists(Stage::FolderFor(archive)));
}

TEST_F(RewriteTest, StagedFilesGoIntoTheArchiveAndTheStageGoes) {
  auto stage = Open();
  ASSERT_TRUE(stage);
  fs::create_directories(stage->TreePath("sub"));
  fs::create_directories(stage->TreePath("new/deeper"));
  // The builder's sub\changed.txt and the tree's sub/changed.txt are one name, so this replaces
  // the entry and does not add a second.
  WriteText(stage->TreePath("sub/changed.txt"), "new text");
  WriteText(stage->TreePath("new/deeper/added.txt"), "added");
  const qrnmount::RewriteOutcome outcome = qrnmount::WriteStage(stage.get(), {});
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_TRUE(outcome.wrote);
  EXPECT_EQ(Entry("kept.bin"), std::string(reinterpret_cast<const char*>(Pattern(5000, 1).data()), 5000));
  EXPECT_EQ(Entry("sub/changed.txt"), "new text");
  EXPECT_EQ(Entry("new/deeper/added.txt"), "added");
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(Stage::FolderFor(archive)));
}

TEST_F(RewriteTest, AFailedRewriteKeepsTheArchiveAndTheStage) {
  struct Case {
    const char* what;
    const char* file;        // staged in the tree
    bool changeArchive;      // the archive replaced on disk while mounted
    const char* because;
  };
  const std::vector<Case> cases = {
      {"a name the archive cannot hold", "bad:name.txt", false, "bad:name.txt"},
      {"the archive changed under the mount", "fine.txt", true, "changed on disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stage = Open();
    ASSERT_TRUE(stage);
    WriteText(stage->TreePath(c.file), "staged");
    if (c.changeArchive) {
      // The same bytes in another file: the refusal cannot rest on the contents, only on what
      // tells one file from another.
      WriteText(archive + ".x", original);
      fs::rename(archive + ".x", archive);
    }
    // Read after the replacement, since the archive now at that path is the one that must survive.
    const std::string before = ReadText(archive);
    const qrnmount::RewriteOutcome outcome = qrnmount::WriteStage(stage.get(), {});
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.message.find(c.because), std::string::npos) << outcome.message;
    EXPECT_EQ(ReadText(archive), before);
    EXPECT_EQ(ReadText(stage->TreePath(c.file)), "staged");
    EXPECT_FALSE(fs::exists(stage->NewArchivePath()));
    // Ends the stage before its folder is removed, so that the next case opens a new one and does
    // not take up what this one staged.
    stage.reset();
    fs::remove_all(Stage::FolderFor(archive));
  }
}

}  // namespace
