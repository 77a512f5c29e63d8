// Reads of the archive that fail or come short, archives whose header points
// into their entries, and audio that cannot be restored, run as a user runs
// them: every mode gives the exit code and names the reason. The archive's
// reads are broken by the test library (gate_shim.c): an I/O error at one
// byte, or the file cut while it is read, at a chosen offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/linux/program_driver.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

using namespace qrn_e2e;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;

constexpr Duration kLong{120000};
constexpr size_t kFolderListPosField = 14;  // in the archive's header

// 10 s of stereo at 44.1 kHz and 128 kbit/s: some 160 KB of MPEG audio,
// more than the reader's first 64 KiB block.
const ByteVector& LongTone() {
  static const ByteVector tone = qrn_test::EncodeTone(qrn_test::Tone(44100, 2, 10.0, 440.0, 128));
  return tone;
}
const ByteVector& ShortTone() {
  static const ByteVector tone = qrn_test::EncodeTone(qrn_test::Tone(8000, 1, 0.5, 440.0, 16));
  return tone;
}
constexpr uint32_t kLongDataSize = 441000 * 4;  // 10 s of 16-bit stereo
constexpr uint32_t kShortDataSize = 8000;       // 0.5 s of 16-bit mono at 8 kHz

// Two long audio entries and a plain one; the bytes and where the first
// entry's audio begins.
ByteVector TwoSongs(size_t* firstAudio, size_t* secondAudio = nullptr) {
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("b.wav", kLongDataSize + 44, MakeWaveHeader(44100, 2, 16, kLongDataSize), LongTone());
  b.CompressedEntry("c.wav", kLongDataSize + 44, MakeWaveHeader(44100, 2, 16, kLongDataSize), LongTone());
  b.PlainEntry("d.txt", Text("last"));
  *firstAudio = b.Layout()[0].dataPos;
  if (secondAudio != nullptr) *secondAudio = b.Layout()[1].dataPos;
  return b.Bytes();
}

// A mode that does not take the case's options.
constexpr int kNotRun = -100;

// What one mode must give: its exit code and pieces of standard error.
struct Expected {
  int exitCode;
  std::vector<std::string> err;
};

struct FaultCase {
  const char* what;
  // Builds the archive and sets the fault ("" for none).
  std::function<ByteVector(std::string* fault)> build;
  Expected extract, test, list;
  std::vector<std::string> extraArgs = {};  // for every mode
};

std::vector<FaultCase> Cases() {
  // An extraction adds where the bytes it wrote were kept.
  const std::string ioError = "(reading the archive failed: Input/output error";
  return {
      {"an I/O error inside an MPEG stream",
       [](std::string* fault) {
         size_t audio = 0;
         ByteVector bytes = TwoSongs(&audio);
         *fault = "eio:" + std::to_string(audio + 100000);
         return bytes;
       },
       {1, {"1 entry was not extracted: b.wav " + ioError, "; what was written is in b.wav.incomplete)"}},
       {1, {"1 entry failed the test: b.wav " + ioError}},
       {0, {}}},
      {"an I/O error inside the second stream, decoded ahead",
       [](std::string* fault) {
         size_t first = 0, second = 0;
         ByteVector bytes = TwoSongs(&first, &second);
         *fault = "eio:" + std::to_string(second + 100000);
         return bytes;
       },
       {1, {"1 entry was not extracted: c.wav " + ioError, "; what was written is in c.wav.incomplete)"}},
       {1, {"1 entry failed the test: c.wav " + ioError}},
       {0, {}},
       {"--threads", "3"}},
      {"an I/O error inside a compressed segment",
       [](std::string* fault) {
         ArchiveBuilder b;
         b.Header().PlainEntry("a.txt", Text("first"));
         b.SegmentedEntry("s.wav", kLongDataSize + 44)
             .Compressed(MakeWaveHeader(44100, 2, 16, kLongDataSize), LongTone(), kLongDataSize + 44)
             .End();
         *fault = "eio:" + std::to_string(b.Layout()[1].segments[0].dataPos + 100000);
         return b.Bytes();
       },
       {1, {"1 entry was not extracted: s.wav " + ioError, "; what was written is in s.wav.incomplete)"}},
       {1, {"1 entry failed the test: s.wav " + ioError}},
       {0, {}}},
      {"the archive cut while its first stream is read",
       [](std::string* fault) {
         size_t audio = 0;
         ByteVector bytes = TwoSongs(&audio);
         *fault = "shrink:" + std::to_string(audio + 100000);
         return bytes;
       },
       {1, {"b.wav (", "the archive ends at offset", "while it is read (it was "}},
       {1, {"b.wav (", "the archive ends at offset", "while it is read (it was "}},
       // The listing meets the cut at the next entry's header.
       {1, {"after entry b.wav: the archive ends at offset", "while it is read (it was "}}},
      {"the archive cut before its plain data is copied",
       [](std::string* fault) {
         ArchiveBuilder b;
         b.Header().PlainEntry("a.txt", Text("first")).PlainEntry("b.bin", qrn_test::Pattern(50000));
         *fault = "shrink:20000";
         return b.Bytes();
       },
       {1, {"b.bin (the archive ends at offset 20000 while it is read (it was "}},
       {1, {"b.bin (the archive ends at offset 20000 while it is read (it was "}},
       {1, {"b.bin (the archive ends at offset 20000 while it is read (it was "}}},
      {"an I/O error in the archive's header",
       [](std::string* fault) {
         size_t audio = 0;
         ByteVector bytes = TwoSongs(&audio);
         *fault = "eio:20";
         return bytes;
       },
       {2, {"cannot read the archive", "Input/output error"}},
       {2, {"cannot read the archive", "Input/output error"}},
       {2, {"cannot read the archive", "Input/output error"}}},
      {"a folder list position at the second entry",
       [](std::string*) {
         ArchiveBuilder b;
         // Read as a folder list, the second entry holds one record.
         b.Header().PlainEntry("a.txt", Text("first")).PlainEntry("b.txt", qrn_test::Pattern(1000));
         b.PlainEntry("c.txt", Text("third"));
         b.PatchI64(kFolderListPosField, static_cast<int64_t>(b.Layout()[1].pos));
         return b.Bytes();
       },
       {1, {"an entry stands where the folder list begins"}},
       {1, {"an entry stands where the folder list begins"}},
       {1, {"an entry stands where the folder list begins"}}},
      {"a folder list position inside an entry",
       [](std::string*) {
         ArchiveBuilder b;
         // A folder record inside the second entry's data: the walk passes
         // the folder list's position.
         ByteVector data = {4, 0, 'd', 'i', 'r', 0, 1};
         b.Header().PlainEntry("a.txt", Text("first")).PlainEntry("b.txt", data);
         b.PlainEntry("c.txt", Text("third"));
         b.PatchI64(kFolderListPosField, static_cast<int64_t>(b.Layout()[1].dataPos + 6));
         return b.Bytes();
       },
       {1, {"inside entry b.txt, where the folder list begins"}},
       {1, {"inside entry b.txt, where the folder list begins"}},
       {1, {"inside entry b.txt, where the folder list begins"}}},
      {"audio that cannot be restored, each for its own reason",
       [](std::string*) {
         ArchiveBuilder b;
         ByteVector rifx = MakeWaveHeader(8000, 1, 16, kShortDataSize);
         rifx[3] = 'X';
         b.Header();
         b.CompressedEntry("rifx.wav", kShortDataSize + 44, rifx, ShortTone());
         b.CompressedEntry("tiny.wav", kShortDataSize + 44, MakeWaveHeader(8000, 1, 16, kShortDataSize),
                           ByteVector(ShortTone().begin(), ShortTone().begin() + 9));
         b.CompressedEntry("twelve.wav", kShortDataSize + 44, MakeWaveHeader(8000, 1, 12, kShortDataSize),
                           ShortTone());
         return b.Bytes();
       },
       {1, {"rifx.wav (its stored WAV header is big-endian (RIFX), which cannot be restored; what "
            "was written is in rifx.wav.incomplete)",
            "tiny.wav (its MPEG stream is 9 bytes long, too short for a frame; what was written is in "
            "tiny.wav.incomplete)",
            "twelve.wav (its stored WAV header gives 12-bit samples; only 8-bit and 16-bit audio can be "
            "restored; what was written is in twelve.wav.incomplete)"}},
       {1, {"rifx.wav (its stored WAV header is big-endian (RIFX)",
            "tiny.wav (its MPEG stream is 9 bytes long",
            "twelve.wav (its stored WAV header gives 12-bit samples"}},
       {0, {}}},
      {"exact length: a stream that decodes to less than its header gives",
       [](std::string*) {
         ArchiveBuilder b;
         b.Header();
         b.CompressedEntry("long.wav", 4 * kShortDataSize + 44,
                           MakeWaveHeader(8000, 1, 16, 4 * kShortDataSize), ShortTone());
         return b.Bytes();
       },
       {1, {"long.wav (its audio decoded to ",
            " fewer than its stored header gives; what was written is in long.wav.incomplete)"}},
       {kNotRun, {}},
       {kNotRun, {}},
       {"--exact-length"}},
      {"a stream that decodes to less than its header gives, told",
       [](std::string*) {
         ArchiveBuilder b;
         b.Header();
         b.CompressedEntry("long.wav", 4 * kShortDataSize + 44,
                           MakeWaveHeader(8000, 1, 16, 4 * kShortDataSize), ShortTone());
         return b.Bytes();
       },
       {0, {"qrndec: long.wav: its audio decoded to ", " fewer than its stored header gives"}},
       {0, {"qrndec: long.wav: its audio decoded to ", " fewer than its stored header gives"}},
       {0, {}}},
      {"entry sizes whose sum does not fit",
       [](std::string*) {
         ArchiveBuilder b;
         qrn_test::HeaderFields header;
         header.totalSize = 0;
         b.Header(header).PlainEntry("a.txt", Text("first")).PlainEntry("b.txt", Text("second"));
         b.PatchI64(b.Layout()[0].pos + 4 + 6, INT64_MAX);
         b.PatchI64(b.Layout()[1].pos + 4 + 6, INT64_MAX);
         return b.Bytes();
       },
       {0, {}},
       {0, {}},
       {0, {}}},
  };
}

TEST(ReadFaults, EveryModeFailsTheEntryWithItsReason) {
  for (const FaultCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string fault;
    const ByteVector bytes = c.build(&fault);
    const fs::path archive = dir.Path() / "faulty.qrn";

    struct Mode {
      const char* name;
      std::vector<std::string> args;
      const Expected& expected;
    };
    const std::string out = (dir.Path() / "out").string();
    const Mode modes[] = {
        {"extract", {"-q", "-k", archive.string(), out}, c.extract},
        {"test", {"-t", archive.string()}, c.test},
        {"stdout", {"-k", "-p", archive.string()}, c.extract},
        {"list", {"-l", archive.string()}, c.list},
    };
    for (const Mode& mode : modes) {
      if (mode.expected.exitCode == kNotRun) continue;
      SCOPED_TRACE(mode.name);
      // Each mode reads the archive as it was built: a cut one is whole again.
      ASSERT_TRUE(qrn_test::WriteFileBytes(archive, bytes));
      fs::remove_all(out);
      fs::create_directory(out);
      // A listing takes none of the other modes' options.
      std::vector<std::string> args =
          std::string(mode.name) == "list" ? std::vector<std::string>{} : c.extraArgs;
      args.insert(args.end(), mode.args.begin(), mode.args.end());
      Launch launch(args);
      Gates(dir.Path()).Arm(&launch);
      if (!fault.empty()) launch.environment.push_back("QRN_READ_FAULT=" + fault);
      const DetachedResult r = RunDetached(launch, kLong);
      EXPECT_TRUE(r.status.Is(mode.expected.exitCode)) << r.status.Describe() << "\n" << r.err;
      for (std::string piece : mode.expected.err) {
        // To standard output no file is written, and none is kept as
        // incomplete: the reason stands alone.
        const size_t kept = piece.find("; what was written is in ");
        if (std::string(mode.name) == "stdout" && kept != std::string::npos) {
          piece.erase(kept, piece.find(".incomplete", kept) + 11 - kept);
          if (piece.empty()) continue;
        }
        EXPECT_NE(r.err.find(piece), std::string::npos) << piece << "\nin:\n" << r.err;
      }
      if (mode.expected.err.empty()) {
        EXPECT_EQ(r.err, "");
      }
      if (std::string(mode.name) == "list" && std::string(c.what) == "entry sizes whose sum does not fit") {
        EXPECT_NE(r.out.find("9223372036854775807 bytes"), std::string::npos) << r.out;
      }
    }
  }
}

// Where the header's folder list position points at an entry, no folder is
// made of that entry's bytes.
TEST(ReadFaults, NoFolderIsMadeOfEntryBytes) {
  TempDir dir;
  ArchiveBuilder b;
  // Read as a folder list, the second entry holds one record (its tag the
  // length, 804 bytes with a NUL among them, then a list-end byte set).
  b.Header().PlainEntry("a.txt", Text("first")).PlainEntry("b.txt", qrn_test::Pattern(1000, 1));
  b.PatchI64(kFolderListPosField, static_cast<int64_t>(b.Layout()[1].pos));
  const fs::path archive = dir.Path() / "a.qrn";
  ASSERT_TRUE(qrn_test::WriteFileBytes(archive, b.Bytes()));
  const fs::path out = dir.Path() / "out";
  fs::create_directory(out);
  const DetachedResult r = RunDetached(Launch({"-q", "-k", archive.string(), out.string()}), kLong);
  EXPECT_TRUE(r.status.Is(1)) << r.status.Describe() << "\n" << r.err;
  std::vector<std::string> made;
  for (const auto& item : fs::directory_iterator(out)) made.push_back(item.path().filename().string());
  EXPECT_EQ(made, std::vector<std::string>{"a.txt"});
}

}  // namespace
