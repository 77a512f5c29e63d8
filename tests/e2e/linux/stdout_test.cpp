// --stdout: the chosen entries' bytes on standard output, one after another,
// exactly as an extraction writes them to disk, and nothing on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
using qrn_e2e::Launch;
using qrn_e2e::TerminalRun;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::TempDir;

// The limit handed to each wait for the program in these tests.
constexpr Duration kLong{600000};

std::string AsText(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An unreadable file becomes a marker text instead of an empty string, so a file that extraction
// failed to write cannot pass for an entry of zero bytes: the marker ends up in the expected bytes
// and the comparison fails.
std::string FileText(const fs::path& path) {
  auto bytes = qrn_test::ReadFileBytes(path);
  return bytes ? AsText(*bytes) : std::string("<missing>");
}

// Plain, one-piece audio (stereo 16-bit and mono 8-bit) and a chain of a
// plain and a compressed segment, in folders.
struct MixedArchive {
  fs::path path;
  explicit MixedArchive(const fs::path& folder) : path(folder / "mixed.qrn") {
    const auto tone = qrn_test::Tone(22050, 2, 0.5);
    const auto beep = qrn_test::Tone(11025, 1, 0.3, 880.0, 32);
    const ByteVector toneWav = qrn_test::ToneWaveFile(tone, 16);
    const ByteVector beepWav = qrn_test::ToneWaveFile(beep, 8);
    const ByteVector toneMp3 = qrn_test::EncodeTone(tone);
    const ByteVector beepMp3 = qrn_test::EncodeTone(beep);
    // 44 bytes is the canonical WAV header: 12 for RIFF and WAVE, 24 for the fmt chunk, 8 for the
    // data chunk's head. The archive stores it as it is, and the samples after it as MPEG audio.
    const ByteVector head(toneWav.begin(), toneWav.begin() + 44);
    const ByteVector beepHead(beepWav.begin(), beepWav.begin() + 44);
    const ByteVector text = qrn_test::Pattern(600000, 5);
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("docs\\text.bin", text);
    b.CompressedEntry("music\\tone.wav", static_cast<int64_t>(toneWav.size()), head, toneMp3);
    // The second segment's WAV header follows four plain bytes, so it does not start the output
    // file.
    b.SegmentedEntry("music\\mixed.bin", 0)
        .Plain(qrn_test::Text("head"))
        .Compressed(beepHead, beepMp3, static_cast<uint32_t>(beepWav.size()))
        .End();
    b.CompressedEntry("beep.wav", static_cast<int64_t>(beepWav.size()), beepHead, beepMp3);
    b.Folders({"docs", "music"});
    // EXPECT, because an ASSERT returns from its function and cannot be used in a constructor.
    EXPECT_TRUE(b.WriteTo(path));
  }
};

DetachedResult RunQrndec(const std::vector<std::string>& args, const fs::path& cwd) {
  Launch launch(args);
  launch.workingDirectory = cwd;
  DetachedRun run(launch);
  return run.Wait(kLong);
}

TEST(QrndecToStandardOutput, EntriesComeOutAsTheyWouldBeWrittenToDisk) {
  TempDir dir;
  const MixedArchive archive(dir.Path());
  // Working directory of both runs: a file written to a relative path by mistake would turn up
  // here.
  const fs::path empty = dir.Path() / "empty";
  fs::create_directories(empty);
  // Archive order, not sorted order: beep.wav was added last and must come out last.
  const std::vector<std::string> order = {"docs/text.bin", "music/tone.wav", "music/mixed.bin", "beep.wav"};
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> expected;  // the files of a normal run, in this order
  };
  // "**.bin" reaches into folders and drops both .bin entries, while "*.wav" stays at the top
  // level and leaves only beep.wav, whose kept stream is named beep.mp3.
  const Case cases[] = {
      {{}, order},
      {{"--exact-length"}, order},
      {{"-i", "music/*"}, {"music/tone.wav", "music/mixed.bin"}},
      {{"-x", "**.bin"}, {"music/tone.wav", "beep.wav"}},
      {{"--keep-mp3", "-i", "*.wav"}, {"beep.mp3"}},
      {{"--threads", "1"}, order},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    // What an extraction with the same options writes.
    const fs::path out = dir.Path() / "out";
    // The cases share file names, so a file left by the case before could stand in for one this
    // run failed to write.
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = c.options;
    // Put in front so that an option and its value, such as -i and its pattern, stay together and
    // the paths stay last.
    args.insert(args.begin(), "-q");
    args.push_back(archive.path.string());
    args.push_back(out.string());
    DetachedResult disk = RunQrndec(args, empty);
    ASSERT_TRUE(disk.status.Is(0)) << disk.status.Describe() << disk.err;
    std::string expected;
    // Only listed files are joined: an entry the options should have left out makes the piped
    // output longer than this.
    for (const std::string& name : c.expected) expected += FileText(out / name);

    args = c.options;
    args.insert(args.begin(), "-p");
    args.push_back(archive.path.string());
    DetachedResult piped = RunQrndec(args, empty);
    ASSERT_TRUE(piped.status.Is(0)) << piped.status.Describe() << piped.err;
    // Compared inside EXPECT_TRUE so that a failure prints two sizes, not the binary contents.
    EXPECT_TRUE(piped.out == expected) << piped.out.size() << " bytes, not " << expected.size();
    EXPECT_TRUE(fs::is_empty(empty));
  }
}

TEST(QrndecToStandardOutput, RefusesATerminalAndADestination) {
  TempDir dir;
  const MixedArchive archive(dir.Path());
  TerminalRun onTerminal(Launch({"-p", archive.path.string()}));
  ASSERT_TRUE(onTerminal.Started());
  auto status = onTerminal.WaitExit(kLong);
  // An exit status keeps the low eight bits, so exit(-1) is seen as 255.
  EXPECT_TRUE(status.Is(255)) << status.Describe();
  EXPECT_NE(onTerminal.Text().find("standard output is a terminal"), std::string::npos) << onTerminal.Transcript();

  // Standard output is collected here, not a terminal, which leaves the destination as the reason
  // to refuse.
  DetachedResult r = RunQrndec({"-p", archive.path.string(), (dir.Path() / "out").string()}, dir.Path());
  EXPECT_TRUE(r.status.Is(255)) << r.status.Describe();
  EXPECT_NE(r.err.find("takes no destination"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
