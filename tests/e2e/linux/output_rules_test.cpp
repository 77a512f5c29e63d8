// What qrndec writes, and where: a run never writes over an output of its
// own, -n keeps only a regular file, an output left incomplete never stands
// under the entry's name, -t and -l refuse what an extraction refuses, a
// missing destination is made, and a stop is seen while folders are made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "program_driver.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

namespace fs = std::filesystem;
using qrn_e2e::DetachedResult;
using qrn_e2e::DetachedRun;
using qrn_e2e::Duration;
using qrn_e2e::Gates;
using qrn_e2e::Launch;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::ReadFileBytes;
using qrn_test::TempDir;
using qrn_test::Text;

constexpr Duration kLong{600000};

DetachedResult RunQrndec(std::vector<std::string> args) {
  DetachedRun run(Launch(std::move(args)));
  return run.Wait(kLong);
}

// A plain entry cut short by the end of the archive: 3000 of its 5000
// bytes are there.
void CutEntry(ArchiveBuilder& b) {
  b.PlainEntry("whole.txt", Text("whole"));
  b.PlainEntry("cut.bin", Text(std::string(5000, 'c')));
  b.TruncateTo(b.Layout().back().segments[0].dataPos + 3000);
}

struct Case {
  const char* what;
  std::function<void(ArchiveBuilder&)> entries;  // after the header
  std::vector<std::string> options;
  // What lies in the folder before the run (the archive is a.qrn in it);
  // false when this system cannot make it.
  std::function<bool(const fs::path& dir)> prepare;
  int exitCode;
  // What -t gives (and says, as with exitCode); -1: -t has nothing to say
  // about the case (it is about what lies at the names).
  int testExitCode;
  std::string err;     // a part of standard error
  std::string notErr;  // never part of standard error ("" for none)
  // Regular files in the destination afterwards, and names at which
  // nothing is.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> absent;
  const char* destination = "out";
};

bool Nothing(const fs::path&) { return true; }

std::vector<Case> Cases() {
  const ByteVector mp3 = qrn_test::EncodeTone(qrn_test::Tone(22050, 1, 0.2));
  const ByteVector wav = qrn_test::ToneWaveFile(qrn_test::Tone(22050, 1, 0.2), 16);
  const ByteVector head(wav.begin(), wav.begin() + 44);
  const std::string cutBytes(3000, 'c');
  return {
      // --- a run never writes over an output of its own ---
      {"two entries of one name",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("first")).PlainEntry("a.txt", Text("second")); },
       {}, Nothing, 1, 1, "a.txt (it has the same name as an entry written before it)", "",
       {{"a.txt", "first"}}, {}},
      {"two spellings of one name",
       [](ArchiveBuilder& b) {
         b.PlainEntry("sub\\a.txt", Text("first")).PlainEntry("sub/./a.txt", Text("second"));
         b.Folders({"sub"});
       },
       {}, Nothing, 1, 1, "has the same name as an entry written before it", "",
       {{"sub/a.txt", "first"}}, {}},
      {"--keep-mp3 onto a plain entry of that name",
       [mp3, wav, head](ArchiveBuilder& b) {
         b.PlainEntry("song.mp3", Text("plain"));
         b.CompressedEntry("song.wav", static_cast<int64_t>(wav.size()), head, mp3);
       },
       {"--keep-mp3"}, Nothing, 1, -1,
       "song.wav (its output song.mp3 has the same name as an entry written before it)", "",
       {{"song.mp3", "plain"}}, {"song.wav"}},
      {"-n does not take an output of this run for one that was there",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("first")).PlainEntry("a.txt", Text("second")); },
       {"-n"}, Nothing, 1, -1, "a.txt (it has the same name as an entry written before it)", "left alone",
       {{"a.txt", "first"}}, {}},

      // --- -n keeps a regular file, and only that ---
      {"-n keeps a regular file",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("theirs")); }, {"-n"},
       [](const fs::path& d) { return qrn_test::WriteFileBytes(d / "out" / "a.txt", Text("mine")); },
       0, -1, "1 entry was left alone", "", {{"a.txt", "mine"}}, {}},
      {"-n with a folder at the name fails the entry",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("theirs")); }, {"-n"},
       [](const fs::path& d) { return fs::create_directories(d / "out" / "a.txt"); }, 1, -1,
       "a.txt (a folder has that name)", "left alone", {}, {}},
      {"-n with a dangling link at the name replaces the link",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("theirs")); }, {"-n"},
       [](const fs::path& d) {
         std::error_code error;
         fs::create_symlink("../nowhere.txt", d / "out" / "a.txt", error);
         return !error;
       },
       0, -1, "", "left alone", {{"a.txt", "theirs"}}, {"nowhere.txt"}},
      {"-n with a FIFO at the name replaces it",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("theirs")); }, {"-n"},
       [](const fs::path& d) { return mkfifo((d / "out" / "a.txt").c_str(), 0600) == 0; }, 0, -1,
       "", "left alone", {{"a.txt", "theirs"}}, {}},

      // --- an incomplete output never stands under the entry's name ---
      // (-k answers the copy error with OK: the run goes on, as a run on a
      // terminal whose user answers so.)
      {"an entry cut short is kept as incomplete", CutEntry, {"-k"}, Nothing, 1, -1,
       "cut.bin (the archive ends at offset", "", {{"whole.txt", "whole"}, {"cut.bin.incomplete", cutBytes}},
       {"cut.bin"}},
      {"an entry cut short leaves the file at its name as it was", CutEntry, {"-k"},
       [](const fs::path& d) { return qrn_test::WriteFileBytes(d / "out" / "cut.bin", Text("old")); },
       1, -1, "what was written is in cut.bin.incomplete", "",
       {{"cut.bin", "old"}, {"cut.bin.incomplete", cutBytes}}, {}},
      {"-n after a run cut short does not keep its output", CutEntry, {"-k", "-n"},
       [](const fs::path& d) {
         return RunQrndec({"-k", (d / "a.qrn").string(), (d / "out").string()}).status.Is(1);
       },
       1, -1, "cut.bin (the archive ends at offset", "2 entries were left alone",
       {{"cut.bin.incomplete", cutBytes}},
       {"cut.bin"}},

      // --- -t refuses what an extraction refuses ---
      {"a folder record that leaves the destination",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("a")).Folders({"..\\up"}); }, {}, Nothing, 2,
       2, "cannot create the folder", "", {}, {"a.txt"}},
      {"an absolute folder record",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("a")).Folders({"/abs"}); }, {}, Nothing, 2, 2,
       "cannot create the folder", "", {}, {"a.txt"}},
      {"a parent stored before its child",
       [](ArchiveBuilder& b) {
         b.PlainEntry("p\\c\\a.txt", Text("a")).Folders({"p", "p\\c"});
       },
       {}, Nothing, 2, 2, "cannot create the folder", "", {}, {"p"}},
      {"an entry whose folder has no record",
       [](ArchiveBuilder& b) { b.PlainEntry("nofolder\\a.txt", Text("a")); }, {}, Nothing, 1, 1,
       "nofolder/a.txt (its folder is missing", "", {}, {"nofolder"}},
      {"a name that ends in a separator",
       [](ArchiveBuilder& b) { b.PlainEntry("sub\\", Text("a")).Folders({"sub"}); }, {}, Nothing, 1, 1,
       "(the name is not allowed)", "", {}, {}},
      {"the name \".\"", [](ArchiveBuilder& b) { b.PlainEntry(".", Text("a")); }, {}, Nothing, 1, 1,
       "(the name is not allowed)", "", {}, {}},
      {"folders in their order and entries in them pass",
       [](ArchiveBuilder& b) {
         b.PlainEntry("p\\c\\a.txt", Text("a")).PlainEntry("p\\b.txt", Text("b"));
         b.Folders({"p\\c", "p"});
       },
       {}, Nothing, 0, 0, "", "", {{"p/c/a.txt", "a"}, {"p/b.txt", "b"}}, {}},

      // --- the user's destination ---
      {"a missing destination is made with its parents",
       [](ArchiveBuilder& b) { b.PlainEntry("sub\\a.txt", Text("a")).Folders({"sub"}); }, {}, Nothing,
       0, -1, "", "", {{"sub/a.txt", "a"}}, {}, "new/deeper"},
      {"a destination below a file cannot be made",
       [](ArchiveBuilder& b) { b.PlainEntry("a.txt", Text("a")); }, {},
       [](const fs::path& d) { return qrn_test::WriteFileBytes(d / "afile", Text("f")); }, 2, -1,
       "cannot make the destination", "", {}, {}, "afile/below"},
  };
}

TEST(QrndecOutputs, WhatARunWritesAndWhere) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ArchiveBuilder b;
    b.Header();
    c.entries(b);
    ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
    fs::create_directories(dir.Path() / "out");
    if (!c.prepare(dir.Path())) {
      std::printf("  skipped here: %s\n", c.what);
      continue;
    }
    const fs::path out = dir.Path() / c.destination;
    std::vector<std::string> args = c.options;
    args.push_back((dir.Path() / "a.qrn").string());
    args.push_back(out.string());
    const DetachedResult r = RunQrndec(args);
    EXPECT_TRUE(r.status.Is(c.exitCode)) << r.status.Describe() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (!c.notErr.empty()) {
      EXPECT_EQ(r.err.find(c.notErr), std::string::npos) << r.err;
    }
    for (const auto& [name, content] : c.files) {
      const fs::path path = out / name;
      const bool regular = fs::is_regular_file(fs::symlink_status(path));
      EXPECT_TRUE(regular) << name;
      if (!regular) continue;  // a FIFO would not read back
      EXPECT_EQ(ReadFileBytes(path), Text(content)) << name;
    }
    for (const std::string& name : c.absent) {
      std::error_code error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(out / name, error))) << name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / name, error))) << name;
    }
    // A test, and a listing, tell what the extraction told, with its exit
    // code.
    for (const char* mode : {"-t", "-l"}) {
      if (c.testExitCode < 0) break;
      std::vector<std::string> testArgs = c.options;
      testArgs.insert(testArgs.begin(), mode);
      testArgs.push_back((dir.Path() / "a.qrn").string());
      const DetachedResult t = RunQrndec(testArgs);
      EXPECT_TRUE(t.status.Is(c.testExitCode)) << mode << ": " << t.status.Describe() << "\n" << t.err;
      EXPECT_NE(t.err.find(c.err), std::string::npos) << mode << ": " << t.err;
    }
  }
}

// A stop is seen between two folders: those after the one being made when
// it came are never made.
TEST(QrndecOutputs, AStopIsSeenWhileFoldersAreMade) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("a"));
  // Made last record first: "after" follows the held "gate".
  b.Folders({"after", "gate", "before"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  fs::create_directories(dir.Path() / "out");
  const Gates gates(dir.Path());
  Launch launch({(dir.Path() / "a.qrn").string(), (dir.Path() / "out").string()});
  gates.Arm(&launch);
  DetachedRun run(launch);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(gates.WaitArrival("gate", kLong));
  long sleeps = 0;
  ASSERT_TRUE(run.WaitMainThreadAsleep(-1, kLong, &sleeps));
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.WaitMainThreadAsleep(sleeps, kLong));
  gates.Open("gate");
  const DetachedResult r = run.Wait(kLong);
  EXPECT_TRUE(r.status.Is(255)) << r.status.Describe() << "\n" << r.err;
  EXPECT_TRUE(fs::is_directory(dir.Path() / "out" / "before"));
  EXPECT_FALSE(fs::exists(dir.Path() / "out" / "after"));
  EXPECT_FALSE(fs::exists(dir.Path() / "out" / "a.txt"));
}

}  // namespace
