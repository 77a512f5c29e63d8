// The library's whole runs: extraction and test reports with the programs'
// exit codes, packing and updating, a stop asked for through the progress
// interface or a stop handle, and runs decoded ahead in qrn-worker processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/gate.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;
using Kind = qrn::EntryOutcome::Kind;

// The iterator pair copies the fixture's bytes into the ByteVector that the archive builder takes.
ByteVector Fixture(const std::string& name) {
  auto bytes = audio_fixtures::Mp3(name);
  return ByteVector(bytes.begin(), bytes.end());
}

// Size in bytes of one second of 16-bit samples, two bytes per channel: 44100 Hz in stereo gives
// 44100 * 2 * 2 = 176400.
uint32_t OneSecond(uint32_t rate, uint16_t channels) { return rate * channels * 2; }

// Adds one second of 16-bit stereo under the given name. The declared size is the samples plus the
// 44-byte wave header, 176400 + 44 = 176444, and the header must be made with the same 176400 or
// the two would disagree. Entries added this way differ in name only.
void AddAudio(ArchiveBuilder& b, const std::string& name) {
  b.CompressedEntry(name, OneSecond(44100, 2) + 44, MakeWaveHeader(44100, 2, 16, OneSecond(44100, 2)),
                    Fixture("stereo_44100"));
}

// Flattens the report into one string, so a single comparison checks names, kinds, order and the
// number of entries. A kind other than WRITTEN or SKIPPED reads as failed, and the text ends in ";
// ", which expected strings must carry too.
std::string Outcomes(const qrn::Report& report) {
  std::string text;
  for (const qrn::EntryOutcome& e : report.entries) {
    text += e.name + (e.kind == Kind::WRITTEN ? " written" : e.kind == Kind::SKIPPED ? " skipped" : " failed");
    text += "; ";
  }
  return text;
}

// Maps relative paths to contents, so two output trees can be compared with ==. Folders are passed
// over, so an empty one makes no difference. A root that does not exist makes the iterator throw.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    auto bytes = qrn_test::ReadFileBytes(item.path());
    // The generic form has forward slashes on all platforms, so the keys match names such as
    // "sub/b.txt". A file that cannot be read is kept as "?" instead of being dropped from the
    // map.
    files[fs::relative(item.path(), root).generic_string()] =
        bytes ? std::string(bytes->begin(), bytes->end()) : "?";
  }
  return files;
}

TEST(Runs, ReportEveryEntryWithTheProgramsExitCodes) {
  struct Case {
    const char* what;
    std::function<ByteVector()> build;
    qrn::ExtractSettings settings;
    bool test;
    int exitCode;
    std::string outcomes;
    const char* closing;  // words of the closing lines ("" for none)
  };
  // The second name is stored with a backslash, while the report is expected to give it as
  // sub/b.txt.
  auto sound = [] {
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("a.txt", Text("a"));
    b.PlainEntry("sub\\b.txt", Text("b"));
    AddAudio(b, "c.wav");
    b.Folders({"sub"});
    return b.Bytes();
  };
  // Dropping the last 100 bytes leaves a.txt whole and cuts into the 50000 bytes of b.bin, so one
  // run has both a good and a failed entry.
  auto cut = [] {
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("a.txt", Text("a"));
    b.PlainEntry("b.bin", Pattern(50000));
    ByteVector bytes = b.Bytes();
    bytes.resize(bytes.size() - 100);
    return bytes;
  };
  // "*.txt" takes a.txt but not sub/b.txt, and "*.none" takes nothing. The unmatched pattern alone
  // raises the exit code to 1, although the entry that was taken is written well.
  qrn::ExtractSettings onlyTxt;
  onlyTxt.include = {"*.txt", "*.none"};
  // Exit code 0 means all went well, 1 that the archive was read but an entry failed or a pattern
  // matched nothing, and 2 that the file is no archive at all. Sound entries count as written in a
  // test run too, though no file is made.
  const std::vector<Case> cases = {
      {"sound", sound, {}, false, 0, "a.txt written; sub/b.txt written; c.wav written; ", ""},
      {"sound, tested", sound, {}, true, 0, "a.txt written; sub/b.txt written; c.wav written; ", ""},
      {"a pattern that takes nothing", sound, onlyTxt, false, 1, "a.txt written; ",
       "no entry matches '*.none'"},
      {"cut", cut, {}, false, 1, "a.txt written; b.bin failed; ",
       "1 entry was not extracted: b.bin (the archive ends at offset"},
      {"cut, tested", cut, {}, true, 1, "a.txt written; b.bin failed; ",
       "1 entry failed the test: b.bin"},
      {"junk", [] { return Text("no archive"); }, {}, false, 2, "", "not a QRNXMP3PACK archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "a.qrn", c.build()));
    const qrn::Report report = c.test ? qrn::Test(dir.FilePath("a.qrn"), c.settings)
                                      : qrn::Extract(dir.FilePath("a.qrn"), dir.FilePath("out"), c.settings);
    EXPECT_EQ(report.exitCode, c.exitCode) << report.closingLines;
    EXPECT_EQ(Outcomes(report), c.outcomes);
    // A clean run must have no closing lines whatever; otherwise the expected words may stand
    // anywhere in them, since the full text holds details such as offsets.
    if (*c.closing == '\0') {
      EXPECT_EQ(report.closingLines, "");
    } else {
      EXPECT_NE(report.closingLines.find(c.closing), std::string::npos) << report.closingLines;
      // rfind with position 0 can match only at the start, so this is a prefix check.
      EXPECT_EQ(report.closingLines.rfind("qrndec: ", 0), 0u) << report.closingLines;
    }
    // A reason is given exactly when the entry failed: a missing reason and a stray one both break
    // this.
    for (const qrn::EntryOutcome& e : report.entries) {
      EXPECT_EQ(e.kind == Kind::FAILED, !e.reason.empty()) << e.name;
    }
    if (c.exitCode == 2) {
      EXPECT_NE(report.problem.find("not a QRNXMP3PACK archive"), std::string::npos);
    }
    if (c.test) {
      EXPECT_FALSE(fs::exists(dir.Path() / "out"));
    }
  }
}

TEST(Runs, SkipExistingNamesTheEntriesLeftAlone) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("new")).PlainEntry("b.txt", Text("b"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  fs::create_directories(dir.Path() / "out");
  // The file on disk differs from the archive's "new", so an overwrite would show in the contents
  // below. A skipped entry still leaves the exit code at 0.
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "out" / "a.txt", Text("old")));
  qrn::ExtractSettings settings;
  settings.skipExisting = true;
  const qrn::Report report = qrn::Extract(dir.FilePath("a.qrn"), dir.FilePath("out"), settings);
  EXPECT_EQ(report.exitCode, 0);
  EXPECT_EQ(Outcomes(report), "a.txt skipped; b.txt written; ");
  // A missing a.txt would come back from the map as an empty string and fail here as well.
  EXPECT_EQ(Files(dir.Path() / "out")["a.txt"], "old");
}

TEST(Runs, EveryFailedEntryIsInTheReportWhileTheClosingLinesNameTen) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  // These names climb out of the target folder, so they fail even in a test run that writes
  // nothing. The sound entry after them shows that the run goes on past failures.
  for (int i = 0; i < 12; ++i) b.PlainEntry("..\\out" + std::to_string(i) + ".txt", Text("x"));
  b.PlainEntry("fine.txt", Text("fine"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  const qrn::Report report = qrn::Test(dir.FilePath("a.qrn"), {});
  EXPECT_EQ(report.exitCode, 1);
  // Has to be fatal, because the checks below index the entries up to 12.
  ASSERT_EQ(report.entries.size(), 13u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(report.entries[i].name, "../out" + std::to_string(i) + ".txt");
    EXPECT_EQ(report.entries[i].kind, Kind::FAILED);
    EXPECT_FALSE(report.entries[i].reason.empty());
  }
  EXPECT_EQ(report.entries[12].kind, Kind::WRITTEN);
  EXPECT_NE(report.closingLines.find("12 entries failed the test"), std::string::npos) << report.closingLines;
  // Ten of the twelve failures are named, which leaves 12 - 10 = 2 for the tail.
  EXPECT_NE(report.closingLines.find(" and 2 more"), std::string::npos) << report.closingLines;
}

// What a run tells its progress, in order.
class RecordingProgress : public qrn::Progress {
 public:
  void Begin(int64_t totalBytes) override { lines.push_back("begin " + std::to_string(totalBytes)); }
  void Entry(const std::string& name, int64_t bytes) override {
    lines.push_back("entry " + name + " " + std::to_string(bytes));
  }
  // Summed apart from the lines, so what the tests expect does not depend on how the work is cut
  // into pieces.
  void Advance(int64_t bytes) override { advanced += bytes; }
  void Note(const std::string& line) override { lines.push_back("note " + line); }
  void End() override { lines.push_back("end"); }
  std::vector<std::string> lines;
  int64_t advanced = 0;
};

TEST(Runs, TellTheirProgressEachEntryAndTheWorkDone) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("a.txt", Text("alpha"));
  b.PlainEntry("sub\\b.bin", Pattern(700000));
  b.Folders({"sub"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  RecordingProgress extracting;
  ASSERT_EQ(qrn::Extract(dir.FilePath("a.qrn"), dir.FilePath("out"), {}, &extracting).exitCode, 0);
  // The total is 5 + 700000 = 700005, and the folder "sub" adds neither a line nor bytes.
  EXPECT_EQ(extracting.lines, (std::vector<std::string>{"begin 700005", "entry a.txt 5",
                                                        "entry sub/b.bin 700000", "end"}));
  EXPECT_EQ(extracting.advanced, 700005);

  RecordingProgress packing;
  const qrn::PackReport packed =
      qrn::Pack(dir.FilePath("out"), dir.FilePath("b.qrn"), {}, &packing);
  ASSERT_EQ(packed.exitCode, 0) << packed.problem;
  // Has to be fatal, since front() and back() on an empty vector are undefined.
  ASSERT_FALSE(packing.lines.empty());
  EXPECT_EQ(packing.lines.front().rfind("begin ", 0), 0u);
  EXPECT_EQ(packing.lines.back(), "end");
  EXPECT_NE(std::find(packing.lines.begin(), packing.lines.end(), "entry sub/b.bin 700000"),
            packing.lines.end());
}

// A progress that asks for a stop once it has seen `after` bytes of work,
// and counts the work it is told of after that.
class StoppingProgress : public qrn::Progress {
 public:
  explicit StoppingProgress(int64_t after) : after(after) {}
  // Work counts as after the stop only once StopRequested has answered true. Reaching the limit
  // here does not set the flag by itself; the run has to ask first.
  void Advance(int64_t bytes) override {
    done += bytes;
    if (asked) afterStop += bytes;
  }
  // Once true, the answer stays true for the rest of the run.
  bool StopRequested() override {
    if (done >= after) asked = true;
    return asked;
  }
  int64_t after;
  int64_t done = 0;
  int64_t afterStop = 0;
  bool asked = false;
};

TEST(Runs, AStopAskedThroughTheProgressEndsTheRunWithinOnePiece) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  const int64_t big = 5 << 20;
  b.PlainEntry("big.bin", Pattern(static_cast<size_t>(big)));
  AddAudio(b, "c.wav");
  b.PlainEntry("last.txt", Text("never"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  const int64_t audio = OneSecond(44100, 2) + 44;
  // The first limit falls in big.bin, the first entry. The second, 5242880 + 1000 = 5243880, lies
  // past all of big.bin and 1000 bytes into the 176444 of c.wav.
  const struct {
    const char* what;
    int64_t after;     // the stop is asked once this much work is done
    int64_t piece;     // the most work the piece it falls in still has
    const char* kept;  // the entry left incomplete
  } cases[] = {
      {"in a plain piece", 1, big, "big.bin.incomplete"},
      {"in an audio piece", big + 1000, audio, "c.wav.incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoppingProgress progress(c.after);
    // A folder of its own for each case keeps the incomplete file of one run out of the checks on
    // the other.
    const fs::path out = dir.Path() / c.what;
    const qrn::Report report = qrn::Extract(dir.FilePath("a.qrn"), out.string(), {}, &progress);
    EXPECT_EQ(report.exitCode, 255);
    EXPECT_TRUE(report.stopped);
    EXPECT_TRUE(progress.asked);
    EXPECT_LE(progress.afterStop, c.piece) << "work went on past the piece the stop came in";
    EXPECT_TRUE(fs::exists(out / c.kept));
    EXPECT_FALSE(fs::exists(out / "last.txt"));
    EXPECT_NE(report.closingLines.find("qrndec: stopped"), std::string::npos) << report.closingLines;
    ASSERT_FALSE(report.entries.empty());
    // The entry the stop cut short is reported as failed and comes last: entries not yet begun are
    // not listed.
    EXPECT_EQ(report.entries.back().kind, Kind::FAILED);
  }
}

TEST(Runs, PackThenOpenGivesThePlainFilesBackAndAnUpdateChangesNothing) {
  TempDir dir;
  const fs::path tree = dir.Path() / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  const std::map<std::string, ByteVector> files = {
      {"a.txt", Text("alpha")},
      {"sub/b.bin", Pattern(300000, 5)},
      {"sub/deeper/c.dat", Pattern(17, 9)},
      {"empty.txt", {}},
  };
  for (const auto& [name, bytes] : files) ASSERT_TRUE(qrn_test::WriteFileBytes(tree / name, bytes));
  const qrn::PackReport packed = qrn::Pack(tree.string(), dir.FilePath("a.qrn"), {});
  ASSERT_EQ(packed.exitCode, 0) << packed.problem;
  // Only the sum is fixed, so the test does not depend on which files the packer chooses to
  // encode.
  EXPECT_EQ(packed.stored + packed.encoded, 4);
  EXPECT_TRUE(packed.leftOut.empty());
  EXPECT_FALSE(packed.summary.empty());

  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  ASSERT_TRUE(archive) << status.message;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const int64_t index = archive->Find(name);
    // Has to be fatal: a negative index would turn into a huge size_t in the cast below.
    ASSERT_GE(index, 0);
    std::string read;
    ASSERT_TRUE(archive->ReadEntry(static_cast<size_t>(index), {}, &read).ok());
    EXPECT_TRUE(read == std::string(bytes.begin(), bytes.end()));
  }
  // Lets go of the opened archive before the update reads the same file.
  archive.reset();

  // The new archive's path comes before the old one's. With an unchanged tree all four files are
  // kept, and the result must equal the old archive byte for byte.
  const qrn::PackReport updated = qrn::Update(tree.string(), dir.FilePath("b.qrn"), dir.FilePath("a.qrn"), {});
  ASSERT_EQ(updated.exitCode, 0) << updated.problem;
  EXPECT_EQ(updated.kept, 4);
  EXPECT_EQ(qrn_test::ReadFileBytes(dir.Path() / "a.qrn"), qrn_test::ReadFileBytes(dir.Path() / "b.qrn"));
}

TEST(Runs, PackSettingsOutOfRangeAreRefused) {
  TempDir dir;
  fs::create_directories(dir.Path() / "tree");
  // A fixed bitrate and a VBR level are refused together, and a bitrate of 4 is refused alone. The
  // tree exists, so a missing folder cannot be what the refusal is about.
  qrn::PackSettings both;
  both.bitrate = 128;
  both.vbr = 2;
  qrn::PackSettings slow;
  slow.bitrate = 4;
  for (const qrn::PackSettings& settings : {both, slow}) {
    const qrn::PackReport report = qrn::Pack(dir.FilePath("tree"), dir.FilePath("a.qrn"), settings);
    EXPECT_EQ(report.exitCode, 255);
    EXPECT_FALSE(report.problem.empty());
    EXPECT_FALSE(fs::exists(dir.Path() / "a.qrn"));
  }
}

TEST(Workers, RunsDecodedAheadInTheWorkerProgramWriteWhatOneThreadWrites) {
  ASSERT_TRUE(qrn::Workers::Available(qrn::Workers{})) << "qrn-worker is built beside this test";
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  // Audio and plain entries alternate, so the decoded runs have to be put back in order among the
  // plain files. Six of each make the 12 files counted below.
  for (int i = 0; i < 6; ++i) {
    AddAudio(b, "tone" + std::to_string(i) + ".wav");
    b.PlainEntry("note" + std::to_string(i) + ".txt", Text(std::to_string(i)));
  }
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  qrn::ExtractSettings one;
  one.threads = 1;
  qrn::ExtractSettings four;
  four.threads = 4;
  const qrn::Report first = qrn::Extract(dir.FilePath("a.qrn"), dir.FilePath("one"), one);
  const qrn::Report second = qrn::Extract(dir.FilePath("a.qrn"), dir.FilePath("four"), four);
  ASSERT_EQ(first.exitCode, 0) << first.closingLines;
  ASSERT_EQ(second.exitCode, 0) << second.closingLines;
  EXPECT_EQ(Files(dir.Path() / "one"), Files(dir.Path() / "four"));
  // Guards against two trees that are equal only because both lack files.
  EXPECT_EQ(Files(dir.Path() / "one").size(), 12u);
  const qrn::Report tested = qrn::Test(dir.FilePath("a.qrn"), four);
  EXPECT_EQ(tested.exitCode, 0) << tested.closingLines;
}

}  // namespace

namespace {

// Holds the run in its first problem until the test's other thread has
// asked for the stop.
class HeldAtProblem : public qrn::Progress, public qrn_test::Gate {
 public:
  // Arrive tells the waiting thread that the problem is reached and holds the run there until
  // Release.
  bool Problem(const std::string&) override {
    Arrive();
    return true;  // OK: only the stop ends the run
  }
};

}  // namespace

TEST(Runs, AStopHandleStopsTheRunFromAnotherThreadOrBeforeItBegins) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  // No MPEG frame: a problem the run waits in.
  b.CompressedEntry("silent.wav", 4000, MakeWaveHeader(22050, 1, 16, 3956), ByteVector(500, 0));
  b.PlainEntry("after.txt", Text("never"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "asked before the run" : "asked while the run waits");
    const fs::path out = dir.Path() / (before ? "before" : "during");
    qrn::StopHandle stop;
    qrn::ExtractSettings settings;
    // The settings hold only a pointer, so the handle has to outlive the run.
    settings.stop = &stop;
    HeldAtProblem progress;
    // The gate is opened beforehand, because in this case the other thread returns at once and
    // nobody would release a run that reached the problem.
    if (before) {
      stop.Stop();
      progress.Release();
    }
    // The order matters: the stop is asked while the run is still held, and only then is the run
    // let go. Released first, it could go on to after.txt before the stop was set.
    std::thread asker([&] {
      if (before) return;
      progress.WaitReached();
      stop.Stop();
      progress.Release();
    });
    const qrn::Report report = qrn::Extract(dir.FilePath("a.qrn"), out.string(), settings, &progress);
    // Joined before the checks and before the handle and the progress, which the thread uses by
    // reference, go out of scope.
    asker.join();
    EXPECT_TRUE(stop.Stopped());
    EXPECT_EQ(report.exitCode, 255);
    EXPECT_TRUE(report.stopped);
    EXPECT_FALSE(fs::exists(out / "after.txt"));
    EXPECT_NE(report.closingLines.find("qrndec: stopped"), std::string::npos) << report.closingLines;
  }
}
