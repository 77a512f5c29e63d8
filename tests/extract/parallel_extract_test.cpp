// Runs with compressed pieces decoded ahead on worker threads against runs on
// the walk's own thread: the same files with the same bytes, the same sink
// calls in the same order, the same report, also when the run is cancelled
// at any block and when the memory held ahead is tiny.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/decode_ahead.h"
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
    extractor.SetOptions(options);
    if (settings.cancelAtAdvance > 0) {
      sink.onAdvance = [&](size_t n) {
        if (n == settings.cancelAtAdvance) extractor.Cancel();
      };
    }
    std::string archive = dir.FilePath("test.qrn");
    std::string destination = dir.FilePath(outName);
    LaunchArgs args;
    args.archivePath = archive.data();
    args.destinationFolder = destination.data();

    Outcome outcome;
    outcome.result = extractor.Run(&args);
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
  if (!DecodeAhead::Available()) GTEST_SKIP() << "nothing is decoded ahead on this platform";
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
  DecodeAhead ahead(dir.FilePath("test.qrn").c_str(), 3, CAP);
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
    ASSERT_TRUE(feed->Opened());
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

}  // namespace

int main(int argc, char** argv) {
  // On Windows the decoders ahead are this program started again.
  ServeDecodingWhenAsked(argc == 2 ? argv[1] : "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
