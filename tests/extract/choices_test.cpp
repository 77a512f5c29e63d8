// The user's choices of what to extract and how: name patterns, the kept
// MPEG stream, the exact length, and existing files left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "progress/exit_codes.h"
#include "extract/run_outcome.h"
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
using qrn_test::ReadFileBytes;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;

// Copied by iterators, so the fixture's own container type need not be a ByteVector.
ByteVector Fixture(const std::string& name) {
  auto bytes = audio_fixtures::Mp3(name);
  return ByteVector(bytes.begin(), bytes.end());
}

// Lists what lies under root in a form that can be compared: relative paths with forward slashes
// on any platform, folders marked by a trailing slash, as in "music/" and "music/b.wav". An empty
// root gives an empty list.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(item.path(), root).generic_string() +
                    (item.is_directory() ? "/" : ""));
  }
  // A directory iterator promises no order, so the expected trees are written sorted and this
  // sorts to match them.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// What one run leaves behind. The extractor reports into the sink while it runs, so an Outcome has
// to outlive the Extract call that fills it.
struct Outcome {
  RunReport report;
  RecordingSink sink;
};

// Writes the archive as a.qrn, extracts it into "out" and hands the results back through `run`,
// since ASSERT_TRUE can only stand in a function that returns void. It may be called again on the
// same folder: the archive is written anew and the files in "out" stay as the last run left them.
void Extract(TempDir& dir, const ArchiveBuilder& b, const ExtractOptions& options, Outcome* run) {
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  // No error when the folder exists, which SkipExisting relies on: it puts a file there first.
  fs::create_directories(dir.Path() / "out");
  Extractor extractor(&run->sink);
  extractor.SetOptions(options);
  // Named variables rather than temporaries, because LaunchArgs takes pointers into them and they
  // must stay valid until Run returns.
  std::string archive = dir.FilePath("a.qrn"), out = dir.FilePath("out");
  LaunchArgs args;
  args.archivePath = archive.data();
  args.destinationFolder = out.data();
  extractor.Run(&args);
  run->report = extractor.LastReport();
}

// --- name patterns ------------------------------------------------------------

struct PatternCase {
  const char* what;
  // Empty means that everything is taken, less what `exclude` names.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  // Written as Tree returns it: sorted, with folders ending in a slash.
  std::vector<std::string> tree;
  int exitCode;
  const char* unused;  // UnusedPatternsText, "" for none
};

class PatternChoice : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternChoice, TakesTheMatchingEntriesAndTheirFolders) {
  const PatternCase& c = GetParam();
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("readme.txt", Text("r"));
  b.PlainEntry("docs\\guide.TXT", Text("g"));
  b.PlainEntry("music\\loops\\a.wav", Text("a"));
  b.PlainEntry("music\\b.wav", Text("b"));
  // "empty" holds no entry and is in no expected tree, not even with only exclusions: a folder is
  // made just for the entries taken from it.
  b.Folders({"music\\loops", "music", "docs", "empty"});  // made last first
  Outcome run;
  ExtractOptions options;
  options.include = c.include;
  options.exclude = c.exclude;
  Extract(dir, b, options, &run);
  EXPECT_EQ(Tree(dir.Path() / "out"), c.tree);
  // A pattern that matches nothing makes the run incomplete even when other patterns had their
  // entries extracted.
  EXPECT_EQ(ExitCodeFor(run.report), c.exitCode);
  EXPECT_EQ(UnusedPatternsText(run.report), c.unused);
  EXPECT_EQ(run.report.skippedCount, 0) << "left out by choice, not skipped";
  EXPECT_EQ(NotExtractedSummary(run.report), "");
  // The total bar counts what is taken, and reaches its end.
  EXPECT_EQ(run.sink.AdvancedBytes(), run.sink.total);
}

// "*.txt" takes readme.txt but not docs\guide.TXT, as one star does not cross a folder; "**.txt"
// takes both, whatever the case. Patterns may use either slash. Excluding "**\loops\*" also keeps
// music/loops/ from being made, since its only entry is gone. An exclusion that matches nothing is
// reported like an inclusion.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternChoice,
    testing::Values(
        PatternCase{"star stays in one level", {"*.txt"}, {}, {"readme.txt"}, EXIT_ALL_DONE, ""},
        PatternCase{"double star and case", {"**.txt"}, {}, {"docs/", "docs/guide.TXT", "readme.txt"},
                    EXIT_ALL_DONE, ""},
        PatternCase{"a folder's entries, nested folders made",
                    {"music/**"},
                    {},
                    {"music/", "music/b.wav", "music/loops/", "music/loops/a.wav"},
                    EXIT_ALL_DONE,
                    ""},
        PatternCase{"exclusion wins",
                    {"music\\**"},
                    {"**\\loops\\*"},
                    {"music/", "music/b.wav"},
                    EXIT_ALL_DONE,
                    ""},
        PatternCase{"only exclusions",
                    {},
                    {"*.txt", "docs\\*"},
                    {"music/", "music/b.wav", "music/loops/", "music/loops/a.wav"},
                    EXIT_ALL_DONE,
                    ""},
        PatternCase{"a pattern that matches nothing",
                    {"*.txt", "*.flac"},
                    {"nothing*"},
                    {"readme.txt"},
                    EXIT_INCOMPLETE,
                    "no entry matches '*.flac', 'nothing*'"},
        PatternCase{"nothing chosen at all", {"*.flac"}, {}, {}, EXIT_INCOMPLETE,
                    "no entry matches '*.flac'"}),
    [](const testing::TestParamInfo<PatternCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names and wants them
      // unique, so two descriptions must still differ once their other characters have become
      // underscores.
      std::string name = info.param.what;
      for (char& ch : name) {
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// --- the kept MPEG stream -----------------------------------------------------

TEST(KeepMp3, NamesForTheKeptStream) {
  // A final ".wav" in any case is replaced; any other name gets ".mp3" added. "wav" has no dot and
  // ".wav.bak" is not the end looked for, so both are added to, while ".wav" alone becomes ".mp3".
  const std::pair<const char*, const char*> cases[] = {
      {"a.wav", "a.mp3"},           {"music\\B.WAV", "music\\B.mp3"}, {"c.Wav", "c.mp3"},
      {"d.ogg", "d.ogg.mp3"},       {"wav", "wav.mp3"},               {".wav", ".mp3"},
      {"e.wav.bak", "e.wav.bak.mp3"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(Mp3NameFor(name), expected) << name;
}

// An AiD block and junk come before the first frame: the kept file is the
// stream from that frame on, byte for byte, so any decoder (`lame --decode`
// too) gives back the audio it was made from.
TEST(KeepMp3, WritesTheStreamFromItsFirstFrame) {
  const ByteVector mp3 = Fixture("stereo_44100");
  // An AiD block of 12 bytes: its tag, its length, and the rest of it.
  ByteVector piece(12, 0x55);
  const unsigned char aid[] = {'A', 'i', 'D', 0x01, 10, 0};
  // Overwrites the first 6 of the 12 bytes. With the 7 junk bytes, 19 bytes come before the
  // stream, and none is 0xFF, the byte an MPEG frame starts with.
  std::copy(std::begin(aid), std::end(aid), piece.begin());
  for (int i = 0; i < 7; ++i) piece.push_back('j');  // junk before the frame
  piece.insert(piece.end(), mp3.begin(), mp3.end());

  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  // One second of 16-bit stereo: 176400 bytes and a 44-byte header. The upper-case ending checks
  // that the kept file is still named song.mp3.
  b.CompressedEntry("music\\song.WAV", 176444, MakeWaveHeader(44100, 2, 16, 176400), piece);
  b.SegmentedEntry("seg.bin", 10 + 100)
      .Plain(Pattern(10))
      .Compressed(MakeWaveHeader(44100, 2, 16, 100), mp3, 100)
      .End();
  b.Folders({"music"});
  Outcome run;
  ExtractOptions options;
  options.keepMp3 = true;
  Extract(dir, b, options, &run);
  EXPECT_EQ(ExitCodeFor(run.report), EXIT_ALL_DONE);
  // The kept stream replaces the WAV rather than lying beside it, and seg.bin keeps its name.
  EXPECT_EQ(Tree(dir.Path() / "out"), (std::vector<std::string>{"music/", "music/song.mp3", "seg.bin"}));
  EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "music" / "song.mp3"), mp3);
  // A compressed segment is part of a larger file: still decoded.
  const auto seg = ReadFileBytes(dir.Path() / "out" / "seg.bin");
  ASSERT_TRUE(seg.has_value());
  // The 10 plain bytes come first, so the restored segment's WAV header has to begin at offset 10.
  EXPECT_EQ(std::string(seg->begin() + 10, seg->begin() + 14), "RIFF");
}

TEST(KeepMp3, AStreamWithoutAFrameIsNotExtracted) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  // 300 times 'x' holds no frame start, so there is no stream to keep. The entry fails alone: the
  // one after it is still extracted, and the exit code tells of the loss.
  b.CompressedEntry("noise.wav", 1000, MakeWaveHeader(44100, 2, 16, 956), ByteVector(300, 'x'));
  b.PlainEntry("after.txt", Text("after"));
  Outcome run;
  ExtractOptions options;
  options.keepMp3 = true;
  Extract(dir, b, options, &run);
  EXPECT_EQ(run.report.failedNames, std::vector<std::string>{"noise.wav"});
  EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "after.txt"), Text("after"));
  EXPECT_EQ(ExitCodeFor(run.report), EXIT_INCOMPLETE);
}

// --- exact length -------------------------------------------------------------

TEST(ExactLength, AOnePieceEntryKeepsTheOriginalsLength) {
  const ByteVector mp3 = Fixture("mono_22050");
  // 44100 bytes, so the exact file has 44144 with its header. MPEG audio decodes in whole frames,
  // 576 samples each at this rate, and 22050 is no multiple of that: 39 frames already give 22464
  // samples.
  const uint32_t originalData = 22050 * 2;  // one second, 16-bit mono
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("tone.wav", originalData + 44, MakeWaveHeader(22050, 1, 16, originalData), mp3);
  // Both runs write the same tone.wav. The exact one comes second, over the longer file, so its
  // size check also shows that no old tail is left.
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact" : "plain");
    Outcome run;
    ExtractOptions options;
    options.exactLength = exact;
    Extract(dir, b, options, &run);
    const auto wav = ReadFileBytes(dir.Path() / "out" / "tone.wav");
    ASSERT_TRUE(wav.has_value());
    if (exact) {
      EXPECT_EQ(wav->size(), originalData + 44u);
    } else {
      EXPECT_GT(wav->size(), originalData + 44u) << "the plain restore keeps the padding";
    }
  }
}

// --- existing files -----------------------------------------------------------

TEST(SkipExisting, AnExistingFileIsKeptAndNamed) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "out" / "a.txt", Text("mine")));
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("theirs")).PlainEntry("c.txt", Text("c"));
  // Skipping has to come first: the default run replaces "mine", and nothing would be left to show
  // that the file was kept.
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skip" : "default");
    Outcome run;
    ExtractOptions options;
    options.skipExisting = skip;
    Extract(dir, b, options, &run);
    if (skip) {
      EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "a.txt"), Text("mine"));
      EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "c.txt"), Text("c"));
      // An entry left alone on request does not make the run incomplete.
      EXPECT_EQ(ExitCodeFor(run.report), EXIT_ALL_DONE);
      // Only a.txt is named, since c.txt was not there before this run.
      EXPECT_EQ(SkippedSummary(run.report),
                "1 entry was left alone, their files were there already: a.txt");
    } else {
      // The default overwrites a file.
      EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "a.txt"), Text("theirs"));
      EXPECT_EQ(ExitCodeFor(run.report), EXIT_ALL_DONE);
    }
  }
}

}  // namespace
