// Runs with compressed pieces decoded ahead on worker threads against runs on
// the walk's own thread: the same files with the same bytes, the same sink
// calls in the same order, the same report, also when the run is cancelled
// at any block, when the memory held ahead is tiny and when a decoder
// breaks. This program is its own decoder: started with the switch (and,
// for a decoder that breaks on purpose, how), its main serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "archive/archive_reader.h"
#include "extract/decode_ahead.h"
#include "decoders/decoder_pool.h"
#include "decoders/decoder_process.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "progress/progress_sink.h"
#include "support/recording_sink.h"
#include "support/archive_builder.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::RecordingSink;

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::Text;
namespace fs = std::filesystem;

constexpr char SERVE_SWITCH[] = "--decoder-process";

// How a test's decoder misbehaves: at block `block` of the piece whose
// audio begins at `position`, after leaving a mark (a file) in `folder` for
// the test to wait on. Decoders given other pieces serve them well.
enum class Fault { NONE, EXIT, GARBLE, SHORT_BLOCK, HANG };

struct FaultPlan {
  Fault fault = Fault::NONE;
  int64_t position = -1;
  int block = 0;
  std::string folder;  // empty: every decoder serves well and leaves no mark
};

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::NONE:
      return "none";
    case Fault::EXIT:
      return "exit";
    case Fault::GARBLE:
      return "garble";
    case Fault::SHORT_BLOCK:
      return "short";
    case Fault::HANG:
      return "hang";
  }
  return "none";
}

DecoderLauncher LauncherFor(const FaultPlan& plan) {
  DecoderLauncher launcher;
  launcher.arguments = {SERVE_SWITCH};
  if (!plan.folder.empty()) {
    launcher.arguments.insert(launcher.arguments.end(),
                              {FaultName(plan.fault), std::to_string(plan.position),
                               std::to_string(plan.block), plan.folder});
  }
  return launcher;
}

fs::path MarkOf(const FaultPlan& plan) { return fs::path(plan.folder) / "mark"; }

// Waits until the decoder of the planned piece has reached its fault. The
// time limit is a safety net only: the wait is for the file.
bool WaitForMark(const FaultPlan& plan) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(MarkOf(plan))) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Everything a run leaves behind that a user or a caller can see.
struct Outcome {
  bool result = false;
  RunReport::End end = RunReport::End::NOT_RUN;
  int64_t failedCount = 0;
  std::vector<std::string> failedNames;
  bool entryListDamaged = false;
  std::vector<std::string> calls;
  std::map<std::string, ByteVector> tree;  // relative path -> bytes ("<dir>" for a folder)
  int advances = 0;
};

struct RunSettings {
  int threads = 1;
  bool testOnly = false;
  int cancelAtAdvance = 0;  // 0: never
  size_t memoryCap = ExtractOptions().aheadMemoryCap;
  // With a folder: the walk begins only once the planned decoder has
  // reached its fault.
  FaultPlan faults;
  // Another thread cancels once the sink has seen this many advances (the
  // walk may be waiting for a decoder then); 0: never.
  int cancelFromOutsideAt = 0;
  // Done once the run has opened the archive, before the walk begins.
  std::function<void()> atBegin;
};

ByteVector Mp3(const std::string& name) {
  auto bytes = audio_fixtures::Mp3(name);
  return ByteVector(bytes.begin(), bytes.end());
}

struct Fixture {
  const char* name;
  uint32_t rate;
  uint16_t channels;
};
const Fixture FIXTURES[] = {{"mono_44100", 44100, 1},   {"stereo_44100", 44100, 2},
                            {"mono_32000", 32000, 1},   {"stereo_32000", 32000, 2},
                            {"mono_22050", 22050, 1},   {"stereo_22050", 22050, 2}};

// One-piece audio entries of every fixture at both widths, with plain
// entries between them.
void AddManyEntries(ArchiveBuilder& b, int count) {
  for (int i = 0; i < count; ++i) {
    const Fixture& f = FIXTURES[i % 6];
    const uint16_t width = (i / 6) % 2 == 0 ? 16 : 8;
    b.CompressedEntry("tone" + std::to_string(i) + ".wav", 1000 + i,
                      MakeWaveHeader(f.rate, f.channels, width, 0), Mp3(f.name));
    if (i % 3 == 1) b.PlainEntry("note" + std::to_string(i) + ".txt", Pattern(100 + i, 3));
  }
}

struct ArchiveCase {
  const char* name;
  std::function<void(ArchiveBuilder&)> build;
};

const std::vector<ArchiveCase>& Archives() {
  static const std::vector<ArchiveCase> cases = {
      {"ManyEntries",
       [](ArchiveBuilder& b) {
         b.Header();
         AddManyEntries(b, 14);
         b.Folders({"sub"});
       }},
      {"MixedSegments",
       [](ArchiveBuilder& b) {
         b.Header();
         b.CompressedEntry("first.wav", 10, MakeWaveHeader(44100, 2, 16, 0), Mp3("stereo_44100"));
         b.SegmentedEntry("mixed.bin", 500)
             .Plain(Pattern(1000, 1))
             .Compressed(MakeWaveHeader(32000, 1, 16, 0), Mp3("mono_32000"), 70000)
             .Plain(Pattern(2 * 512000 + 77, 2))
             .Compressed(MakeWaveHeader(22050, 2, 8, 0), Mp3("stereo_22050"), 1000)
             .Plain(Text("tail"))
             .End();
         b.SegmentedEntry("audio_only.bin", 20)
             .Compressed(MakeWaveHeader(44100, 1, 16, 0), Mp3("mono_44100"), 90000)
             .Compressed(MakeWaveHeader(44100, 1, 16, 0), Mp3("mono_44100"), 90000)
             .End();
         AddManyEntries(b, 4);
       }},
      {"EntryWithoutFramesInTheMiddle",
       [](ArchiveBuilder& b) {
         b.Header();
         AddManyEntries(b, 3);
         b.CompressedEntry("silent.wav", 5, MakeWaveHeader(44100, 2, 16, 0),
                           Text("no audio in here, only text that holds no frame header"));
         b.CompressedEntry("tiny.wav", 5, MakeWaveHeader(44100, 2, 16, 0), Text("short"));
         b.CompressedEntry("badheader.wav", 5, Text("not a wave header"), Mp3("mono_44100"));
         AddManyEntries(b, 4);
       }},
      {"FailingCompressedSegment",
       [](ArchiveBuilder& b) {
         b.Header();
         AddManyEntries(b, 3);
         b.SegmentedEntry("broken.bin", 50)
             .Plain(Pattern(600, 4))
             .Compressed(MakeWaveHeader(44100, 2, 16, 0), Pattern(5000, 9), 100)
             .Plain(Text("never"))
             .End();
         AddManyEntries(b, 4);
       }},
      {"CutPlainSegment",
       [](ArchiveBuilder& b) {
         b.Header();
         AddManyEntries(b, 4);
         b.PlainEntry("cut.bin", Pattern(3 * 512000, 6));
         b.TruncateTo(b.Position() - 600000);
       }},
  };
  return cases;
}

class ParallelExtractTest : public ::testing::Test {
 protected:
  void Write(const ArchiveBuilder& b) { ASSERT_TRUE(b.WriteTo(dir.Path() / "test.qrn")); }

  Outcome Run(const RunSettings& settings) {
    const std::string outName = "out" + std::to_string(++runs);
    fs::create_directories(dir.Path() / outName);
    RecordingSink sink;
    Extractor extractor(&sink);
    ExtractOptions options;
    options.threads = settings.threads;
    options.testOnly = settings.testOnly;
    options.aheadMemoryCap = settings.memoryCap;
    options.decoders = LauncherFor(settings.faults);
    extractor.SetOptions(options);
    std::mutex mutex;
    std::condition_variable advanced;
    int advancesSeen = 0;
    bool runEnded = false;
    sink.onAdvance = [&](size_t count) {
      const int n = static_cast<int>(count);
      if (n == settings.cancelAtAdvance) extractor.Cancel();
      std::lock_guard<std::mutex> lock(mutex);
      advancesSeen = n;
      advanced.notify_all();
    };
    std::thread canceller;
    if (settings.cancelFromOutsideAt > 0) {
      canceller = std::thread([&] {
        std::unique_lock<std::mutex> lock(mutex);
        advanced.wait(lock, [&] { return runEnded || advancesSeen >= settings.cancelFromOutsideAt; });
        lock.unlock();
        extractor.Cancel();
      });
    }
    bool marked = true;
    sink.onBegin = [&] {
      if (settings.atBegin) settings.atBegin();
      if (!settings.faults.folder.empty()) marked = WaitForMark(settings.faults);
    };
    std::string archive = dir.FilePath("test.qrn");
    std::string destination = dir.FilePath(outName);
    LaunchArgs args;
    args.archivePath = archive.data();
    args.destinationFolder = destination.data();

    Outcome outcome;
    outcome.result = extractor.Run(&args);
    {
      std::lock_guard<std::mutex> lock(mutex);
      runEnded = true;
      advanced.notify_all();
    }
    if (canceller.joinable()) canceller.join();
    EXPECT_TRUE(marked) << "the planned decoder never reached its fault";
    const RunReport& report = extractor.LastReport();
    outcome.end = report.end;
    outcome.failedCount = report.failedCount;
    outcome.failedNames = report.failedNames;
    outcome.entryListDamaged = report.entryListDamaged;
    outcome.calls = sink.calls;
    outcome.advances = static_cast<int>(sink.advances.size());
    for (const auto& item : fs::recursive_directory_iterator(dir.Path() / outName)) {
      const std::string relative = fs::relative(item.path(), dir.Path() / outName).generic_string();
      outcome.tree[relative] = item.is_directory()
                                   ? Text("<dir>")
                                   : qrn_test::ReadFileBytes(item.path()).value_or(ByteVector{});
    }
    return outcome;
  }

  // Field by field, so that a difference names itself.
  static void ExpectSame(const Outcome& one, const Outcome& many, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(one.result, many.result);
    EXPECT_EQ(one.end, many.end);
    EXPECT_EQ(one.failedCount, many.failedCount);
    EXPECT_EQ(one.failedNames, many.failedNames);
    EXPECT_EQ(one.entryListDamaged, many.entryListDamaged);
    EXPECT_EQ(one.calls, many.calls);
    ASSERT_EQ(one.tree.size(), many.tree.size());
    for (const auto& [path, bytes] : one.tree) {
      auto other = many.tree.find(path);
      ASSERT_NE(other, many.tree.end()) << path;
      if (bytes != other->second) {
        size_t at = 0;
        while (at < bytes.size() && at < other->second.size() && bytes[at] == other->second[at])
          ++at;
        ADD_FAILURE() << path << " differs from byte " << at << " of " << bytes.size() << " / "
                      << other->second.size();
      }
    }
  }

  qrn_test::TempDir dir;
  int runs = 0;
};

TEST_F(ParallelExtractTest, EveryArchiveComesOutTheSameOnFourThreads) {
  for (const ArchiveCase& c : Archives()) {
    ArchiveBuilder b;
    c.build(b);
    Write(b);
    const Outcome one = Run({});
    ASSERT_GT(one.calls.size(), 3u) << c.name;
    for (bool testOnly : {false, true}) {
      RunSettings settings;
      settings.testOnly = testOnly;
      const Outcome reference = testOnly ? Run(settings) : one;
      settings.threads = 4;
      ExpectSame(reference, Run(settings),
                 std::string(c.name) + (testOnly ? " (test only)" : ""));
      // Almost nothing may be held ahead: pieces wait or are decoded in turn.
      settings.memoryCap = 16 * 1024;
      ExpectSame(reference, Run(settings), std::string(c.name) + " with a tiny cap");
    }
  }
}

TEST_F(ParallelExtractTest, ErrorsShowInTheirTurn) {
  // The messages themselves, so that the comparisons above compare something.
  ArchiveBuilder b;
  Archives()[2].build(b);
  Write(b);
  RunSettings settings;
  settings.threads = 4;
  const Outcome outcome = Run(settings);
  auto at = [&](const std::string& call) {
    return std::find(outcome.calls.begin(), outcome.calls.end(), call) - outcome.calls.begin();
  };
  EXPECT_LT(at("status silent.wav"), at("error WAVE file contains 0 PCM samples!"));
  EXPECT_LT(at("error WAVE file contains 0 PCM samples!"), at("status tiny.wav"));
  EXPECT_EQ(outcome.failedCount, 3);
  EXPECT_EQ(outcome.end, RunReport::End::FINISHED);
}

TEST_F(ParallelExtractTest, ArchivesCutAnywhereComeOutTheSame) {
  ArchiveBuilder whole;
  Archives()[1].build(whole);
  const size_t size = whole.Bytes().size();
  for (size_t cut : {size / 9, size / 5, size / 3, size / 2, size * 2 / 3, size - 700, size - 1}) {
    ArchiveBuilder b;
    Archives()[1].build(b);
    b.TruncateTo(cut);
    Write(b);
    RunSettings settings;
    const Outcome one = Run(settings);
    settings.threads = 3;
    ExpectSame(one, Run(settings), "cut at " + std::to_string(cut));
  }
}

TEST_F(ParallelExtractTest, CancelAtAnyBlockLeavesWhatOneThreadLeaves) {
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("long.wav", 0, MakeWaveHeader(44100, 2, 16, 0), Mp3("stereo_44100_long"));
  AddManyEntries(b, 4);
  b.SegmentedEntry("mixed.bin", 500)
      .Plain(Pattern(2 * 512000 + 5, 1))
      .Compressed(MakeWaveHeader(32000, 1, 16, 0), Mp3("mono_32000"), 70000)
      .Plain(Text("tail"))
      .End();
  b.CompressedEntry("long2.wav", 0, MakeWaveHeader(44100, 2, 16, 0), Mp3("stereo_44100_long"));
  Write(b);

  const int total = Run({}).advances;
  ASSERT_GT(total, 100);
  for (int n : {1, 2, 3, 50, total / 4, total / 3, total / 2, total * 2 / 3, total - 40,
                total - 1, total}) {
    RunSettings settings;
    settings.cancelAtAdvance = n;
    const Outcome one = Run(settings);
    EXPECT_EQ(one.end, RunReport::End::STOPPED) << n;
    settings.threads = 4;
    ExpectSame(one, Run(settings), "cancel at advance " + std::to_string(n));
  }
}

// The workers' blocks stay within the cap, apart from the piece being
// written, and a piece taken ahead gives its blocks to the end.
TEST_F(ParallelExtractTest, DecodeAheadHoldsNoMoreThanItsCap) {
  ArchiveBuilder b;
  b.Header();
  AddManyEntries(b, 12);
  Write(b);

  struct Piece {
    int64_t position;
    uint32_t packedLength;
    unsigned char header[44];
  };
  std::vector<Piece> pieces;
  {
    auto file = qrn_test::OpenForReading(dir.FilePath("test.qrn"));
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(file.Get()));
    for (int64_t at = reader.SeekEntry(FIRST); at != FAILURE_POSITION;
         at = reader.SeekEntry(NEXT)) {
      Piece piece;
      EntryInfo info;
      info.waveHeader = piece.header;
      ASSERT_TRUE(reader.GetEntryInfo(&info));
      if (!info.entryCompressed) continue;
      piece.position = at;
      piece.packedLength = info.packedLength;
      pieces.push_back(piece);
    }
  }
  ASSERT_EQ(pieces.size(), 12u);

  constexpr size_t CAP = 200 * 1024;
  auto archive = qrn_test::OpenForReading(dir.FilePath("test.qrn"));
  DecodeAhead ahead(&archive.Get()->File(), LauncherFor({}), 3, CAP);
  // Once a block is held, some piece has been taken by a worker and opened;
  // the walk gets it when its turn comes.
  while (ahead.PeakHeld() == 0) std::this_thread::yield();
  int fed = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto feed = ahead.Take(pieces[i].position, pieces[i].packedLength, pieces[i].header);
    // Not taken yet, or its worker still starting a decoder: the walk would
    // decode it.
    if (!feed) continue;
    ++fed;
    short buffer[2 * 1152];
    int blocks = 0;
    int32_t count;
    while ((count = feed->ReadFrame(buffer)) > 0) ++blocks;
    EXPECT_EQ(count, 0);
    EXPECT_GT(blocks, 10);
  }
  EXPECT_GT(fed, 0);
  // The cap, the slack of the piece being written and a block per worker.
  EXPECT_LE(ahead.PeakHeld(), CAP + (1u << 20) + 3 * 8192);
}

// Long pieces first: the walk waits for the decoder of the first one to
// break well inside it, and more pieces follow for the decoders left.
ArchiveBuilder LongPieces() {
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("long0.wav", 0, MakeWaveHeader(44100, 2, 16, 0), Mp3("stereo_44100_long"));
  b.CompressedEntry("long1.wav", 0, MakeWaveHeader(44100, 2, 8, 0), Mp3("stereo_44100_long"));
  b.SegmentedEntry("mixed.bin", 500)
      .Plain(Pattern(1000, 1))
      .Compressed(MakeWaveHeader(32000, 1, 16, 0), Mp3("mono_32000"), 70000)
      .Plain(Text("tail"))
      .End();
  AddManyEntries(b, 8);
  return b;
}

// A decoder that ends in the middle of a piece, or sends a block that does
// not add up, is never taken for the end of the stream: the walk decodes
// the piece again itself, and the run is the run of one thread, bars and
// all. The other decoders go on.
TEST_F(ParallelExtractTest, ABrokenDecoderLeavesWhatOneThreadLeaves) {
  const ArchiveBuilder b = LongPieces();
  Write(b);
  const Outcome one = Run({});
  ASSERT_EQ(one.end, RunReport::End::FINISHED);
  for (Fault fault : {Fault::EXIT, Fault::GARBLE, Fault::SHORT_BLOCK}) {
    for (int block : {0, 1, 57}) {
      const std::string what = std::string(FaultName(fault)) + " at block " + std::to_string(block);
      const fs::path folder = dir.Path() / (std::string(FaultName(fault)) + std::to_string(block));
      fs::create_directories(folder);
      RunSettings settings;
      settings.threads = 3;
      settings.faults = {fault, static_cast<int64_t>(b.Layout()[0].dataPos), block,
                         folder.string()};
      ExpectSame(one, Run(settings), what);
    }
  }
}

// A decoder that stops answering holds nothing up: a stop asked for while
// the walk waits for it ends the run there, as if it had come after the
// last block written, and the run ends its decoders.
TEST_F(ParallelExtractTest, AStopEndsARunWaitingForADecoderThatHangs) {
  const ArchiveBuilder b = LongPieces();
  Write(b);
  for (int block : {1, 40}) {
    SCOPED_TRACE(block);
    RunSettings settings;
    settings.cancelAtAdvance = block;
    const Outcome one = Run(settings);
    ASSERT_EQ(one.end, RunReport::End::STOPPED);

    const fs::path folder = dir.Path() / ("hang" + std::to_string(block));
    fs::create_directories(folder);
    settings = RunSettings();
    settings.threads = 3;
    settings.faults = {Fault::HANG, static_cast<int64_t>(b.Layout()[0].dataPos), block,
                       folder.string()};
    settings.cancelFromOutsideAt = block;
    ExpectSame(one, Run(settings), "hang at block " + std::to_string(block));
  }
}

// The decoders read the archive the run opened, never its path: with the
// file renamed once the run has it open, the run is the run of one thread.
TEST_F(ParallelExtractTest, DecodersReadTheOpenArchiveNotItsPath) {
  const ArchiveBuilder b = LongPieces();
  Write(b);
  const Outcome one = Run({});
  const fs::path folder = dir.Path() / "marks";
  fs::create_directories(folder);
  RunSettings settings;
  settings.threads = 3;
  // Every piece's decoder marks; the first one's is waited for.
  settings.faults = {Fault::NONE, static_cast<int64_t>(b.Layout()[0].dataPos), 3,
                     folder.string()};
  settings.atBegin = [&] {
    std::error_code error;
    fs::rename(dir.Path() / "test.qrn", dir.Path() / "moved.qrn", error);
#ifndef _WIN32
    // Windows keeps an open file where it is.
    EXPECT_FALSE(error) << error.message();
#endif
  };
  ExpectSame(one, Run(settings), "renamed");
}

// A decoder holds nothing of the run's but its two pipes and the archive: a
// file the run had open when the decoder started (through the C runtime,
// whose files Windows children would inherit) can be deleted once the run
// has closed it, while the decoder still runs.
TEST_F(ParallelExtractTest, ADecoderInheritsNoOtherFile) {
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("t.wav", 0, MakeWaveHeader(44100, 1, 16, 0), Mp3("mono_44100"));
  Write(b);
  const fs::path scratch = dir.Path() / "scratch.bin";
  FILE* file = std::fopen(scratch.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  auto archive = qrn_test::OpenForReading(dir.FilePath("test.qrn"));
  DecoderProcess decoder(LauncherFor({}), &archive.Get()->File());
  // Greeted: it runs, with whatever it inherited.
  ASSERT_TRUE(decoder.Start());
  std::fclose(file);
  std::error_code error;
  EXPECT_TRUE(fs::remove(scratch, error)) << error.message();
  decoder.Stop();
}

// The pool keeps at most its bound of idle decoders, hands out only one
// started by the same program and arguments over the same archive, keeps
// none that is not running, and starts them so that they outlive the
// thread that asked (a reader's thread ends with its entry).
TEST_F(ParallelExtractTest, APoolKeepsItsBoundAndHandsOutOnlyMatchingDecoders) {
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("t.wav", 0, MakeWaveHeader(44100, 1, 16, 0), Mp3("mono_44100"));
  Write(b);
  auto archive = qrn_test::OpenForReading(dir.FilePath("test.qrn"));
  auto other = qrn_test::OpenForReading(dir.FilePath("test.qrn"));
  const InFile* file = &archive.Get()->File();
  const DecoderLauncher launcher = LauncherFor({});
  DecoderPool pool(2);
  EXPECT_EQ(pool.Take(launcher, file), nullptr);
  for (int i = 0; i < 3; ++i) {
    auto decoder = std::make_unique<DecoderProcess>(launcher, file);
    bool started = false;
    std::thread asker([&] { started = pool.Start(decoder.get()); });
    asker.join();
    ASSERT_TRUE(started);
    pool.Give(std::move(decoder));
  }
  pool.Give(std::make_unique<DecoderProcess>(launcher, file));  // never started
  EXPECT_EQ(pool.Idle(), 2u);
  DecoderLauncher otherArguments = launcher;
  otherArguments.arguments.push_back("more");
  EXPECT_EQ(pool.Take(otherArguments, file), nullptr);
  EXPECT_EQ(pool.Take(launcher, &other.Get()->File()), nullptr);
  auto taken = pool.Take(launcher, file);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(pool.Idle(), 1u);
  // It still serves, though the thread that asked for it has ended: a
  // piece that is no audio gets its set-up record.
  PieceInfo piece;
  piece.position = 0;
  piece.packedLength = 16;
  decoder_wire::OpenRecord record;
  ASSERT_TRUE(taken->Ask(piece));
  EXPECT_TRUE(taken->Results()->GetOpen(&record));
}

// One compressed piece is decoded as fast by the walk: no decoder starts.
TEST_F(ParallelExtractTest, NoDecoderStartsForASinglePiece) {
  struct Case {
    const char* what;
    int pieces;
    int workers;
  };
  const Case cases[] = {{"no piece", 0, 0}, {"one piece", 1, 0}, {"two pieces", 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("a.txt", Text("plain"));
    for (const char* name : {"t0.wav", "t1.wav"}) {
      if (name[1] - '0' >= c.pieces) break;
      b.CompressedEntry(name, 0, MakeWaveHeader(44100, 1, 16, 0), Mp3("mono_44100"));
    }
    Write(b);
    auto archive = qrn_test::OpenForReading(dir.FilePath("test.qrn"));
    DecodeAhead ahead(&archive.Get()->File(), LauncherFor({}), 3);
    EXPECT_EQ(ahead.Workers(), c.workers);
  }
}

}  // namespace

namespace {

// A decoder that misbehaves on purpose (FaultPlan), at its first piece.
class FaultTap : public decoder_wire::DecoderTap {
 public:
  FaultTap(Fault fault, int64_t position, int block, std::string folder)
      : fault(fault), position(position), block(block), folder(std::move(folder)) {}

  void BeforeBlock(const PieceInfo& piece, int index, decoder_wire::RecordWriter* out) override {
    if (piece.position != position || index != block) return;
    std::ofstream(fs::path(folder) / "mark").put('x');
    switch (fault) {
      case Fault::NONE:
        return;
      case Fault::EXIT:
        out->Flush();
        std::_Exit(0);
      case Fault::GARBLE: {
        const unsigned char noise[12] = {0x5A, 0x5A, 0x5A, 0x5A, 1, 2, 3, 4, 5, 6, 7, 8};
        out->PutRaw(noise, sizeof noise);
        return;
      }
      case Fault::SHORT_BLOCK: {
        // A block that says more samples than it brings; the stream goes on.
        decoder_wire::BlockRecord record;
        record.tag = decoder_wire::BLOCK_TAG;
        record.count = decoder_wire::MAX_SAMPLES;
        const short some[100] = {};
        out->PutRaw(&record, sizeof record);
        out->PutRaw(some, sizeof some);
        return;
      }
      case Fault::HANG:
        out->Flush();
#ifdef _WIN32
        for (;;) Sleep(INFINITE);
#else
        raise(SIGSTOP);
        for (;;) pause();
#endif
    }
  }

 private:
  const Fault fault;
  const int64_t position;
  const int block;
  const std::string folder;
};

int ServeAsTestDecoder(int argc, char** argv) {
  if (argc == 2) return ServeAsDecoder();
  Fault fault = Fault::NONE;
  for (Fault f : {Fault::NONE, Fault::EXIT, Fault::GARBLE, Fault::SHORT_BLOCK, Fault::HANG}) {
    if (std::strcmp(argv[2], FaultName(f)) == 0) fault = f;
  }
  FaultTap tap(fault, std::atoll(argv[3]), std::atoi(argv[4]), argv[5]);
  return ServeAsDecoder(&tap);
}

}  // namespace

int main(int argc, char** argv) {
  // Started by a run of these tests as a decoder.
  if ((argc == 2 || argc == 6) && std::strcmp(argv[1], SERVE_SWITCH) == 0) {
    return ServeAsTestDecoder(argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
