// The destinations of --here and --named-folder: the folder and the name
// taken from the archive's path in each platform's style, and the folder
// made and checked before the run.
#include "app/chosen_destination.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The table's Windows rows split at both slashes and join with a backslash, while its Linux rows
// use the forward slash alone.
constexpr PathStyle kLinux{"/", '/', false};
constexpr PathStyle kWindows{"\\/", '\\', true};
// The style of the paths this build's programs are given.
#ifdef _WIN32
constexpr PathStyle kNative = kWindows;
#else
// The fixture below works on real folders, so its paths have to be read in the style of the
// platform it runs on.
constexpr PathStyle kNative = kLinux;
#endif

// The style is an argument of the functions under test, so rows of both styles run on every
// platform, and `windows` picks the one for the row.
struct PathCase {
  const char* archive;
  bool windows;
  const char* folder;
  const char* stem;
};

// The last separator parts folder from name, and the last dot ends the stem: "/x//y/game.v2.qrn"
// gives "/x//y" and "game.v2", with the doubled slash kept. A name that only starts with a dot
// stays whole. A bare name gives ".", and a root keeps its separator, since "C:" without it means
// the drive's current folder, as "C:." does.
TEST(FolderAndStemOfArchive, EachPathStyle) {
  const PathCase cases[] = {
      {"music/a.qrn", false, "music", "a"},
      {"a.qrn", false, ".", "a"},
      {"/a.qrn", false, "/", "a"},
      {"/x//y/game.v2.qrn", false, "/x//y", "game.v2"},
      {"x/.qrn", false, "x", ".qrn"},
      {"x/noext", false, "x", "noext"},
      // A backslash is part of a name on Linux.
      {"x\\y.qrn", false, ".", "x\\y"},
      {"C:\\games\\a.qrn", true, "C:\\games", "a"},
      {"C:\\a.qrn", true, "C:\\", "a"},
      {"C:a.qrn", true, "C:.", "a"},
      {"C:/games/a.b.qrn", true, "C:/games", "a.b"},
      {"\\\\server\\share\\a.qrn", true, "\\\\server\\share", "a"},
      {"a.qrn", true, ".", "a"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.archive);
    const PathStyle& style = c.windows ? kWindows : kLinux;
    EXPECT_EQ(FolderOfArchive(c.archive, style), c.folder);
    EXPECT_EQ(StemOfArchive(c.archive, style), c.stem);
  }
  // A folder that already ends in a separator gets no second one.
  EXPECT_EQ(JoinPath("C:\\", "a", kWindows), "C:\\a");
  EXPECT_EQ(JoinPath("C:\\games", "a", kWindows), "C:\\games\\a");
  EXPECT_EQ(JoinPath("/", "a", kLinux), "/a");
  EXPECT_EQ(JoinPath("x", "a", kLinux), "x/a");
}

class PrepareChosenDestinationTest : public ::testing::Test {
 protected:
  // The bytes are no real archive; preparing succeeds with them all the same, so it depends on the
  // path and not on the content.
  void WriteArchive(const std::string& name) {
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir_.Path() / name, qrn_test::Text("archive")));
  }
  bool Prepare(DestinationChoice choice, const std::string& name) {
    return PrepareChosenDestination(choice, dir_.FilePath(name), kNative, &destination_, &problem_);
  }
  // Counts direct children only, folders included, so a probe file or a new folder would show up
  // in the number.
  size_t ItemsInFolder() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir_.Path())) ++n;
    return n;
  }

  qrn_test::TempDir dir_;
  std::string destination_, problem_;
};

TEST_F(PrepareChosenDestinationTest, HereIsTheArchivesFolderAndLeavesNothingBehind) {
  WriteArchive("game.qrn");
  ASSERT_TRUE(Prepare(DestinationChoice::HERE, "game.qrn")) << problem_;
  EXPECT_EQ(fs::path(destination_), dir_.Path());
  // The check's own file is gone again.
  EXPECT_EQ(ItemsInFolder(), 1u);
}

TEST_F(PrepareChosenDestinationTest, NamedFolderIsMadeWhenMissingAndTakenWhenThere) {
  WriteArchive("game.v2.qrn");
  // The first round makes the folder and the second finds it; it must be empty after both, so the
  // check leaves no file inside either.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "missing" : "there already");
    ASSERT_TRUE(Prepare(DestinationChoice::NAMED_FOLDER, "game.v2.qrn")) << problem_;
    EXPECT_EQ(fs::path(destination_), dir_.Path() / "game.v2");
    EXPECT_TRUE(fs::is_directory(dir_.Path() / "game.v2"));
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "game.v2"));
  }
}

TEST_F(PrepareChosenDestinationTest, AFileWhereTheNamedFolderGoesEndsTheRunWithTheReason) {
  WriteArchive("game.qrn");
  // A plain file takes the very name the folder needs, the stem of game.qrn.
  WriteArchive("game");
  EXPECT_FALSE(Prepare(DestinationChoice::NAMED_FOLDER, "game.qrn"));
  EXPECT_NE(problem_.find("the folder game cannot be made in " + dir_.FilePath()), std::string::npos)
      << problem_;
}

// Preparing still succeeds and names the destination, but the folder stays unmade, so a mistyped
// archive path leaves no empty folder behind.
TEST_F(PrepareChosenDestinationTest, AMissingArchiveIsTheRunsToReportAndNothingIsMade) {
  ASSERT_TRUE(Prepare(DestinationChoice::NAMED_FOLDER, "missing.qrn")) << problem_;
  EXPECT_EQ(fs::path(destination_), dir_.Path() / "missing");
  EXPECT_EQ(ItemsInFolder(), 0u);
}

TEST(FolderTakesFiles, AMissingFolderTakesNone) {
  qrn_test::TempDir dir;
  std::string why;
  EXPECT_FALSE(FolderTakesFiles(dir.FilePath("missing"), &why));
  EXPECT_FALSE(why.empty());
}

}  // namespace
