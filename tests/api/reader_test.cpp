// The library's archive and entry readers: the facts of each entry, and
// readers that give exactly the bytes an extraction writes, in every output
// form, whole or in chunks; and what Open and a reader say of archives that
// cannot be used or read whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "progress/progress_sink.h"
#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;

ByteVector Fixture(const std::string& name) {
  auto bytes = audio_fixtures::Mp3(name);
  return ByteVector(bytes.begin(), bytes.end());
}

// The size in bytes of one second of samples without the 44-byte wave header: 22050 Hz mono at 16
// bits gives 22050 * 1 * 16 / 8 = 44100, and 44100 Hz stereo at 16 bits gives 176400. The division
// comes last, so no fraction is lost before it.
uint32_t OneSecond(uint32_t rate, uint16_t channels, uint16_t bits) {
  return rate * channels * bits / 8;
}

// Every kind of entry the format has: plain data (in one segment and in
// several), one-piece audio of both widths and channel counts, and segments
// with compressed pieces between plain ones.
ArchiveBuilder EveryKind() {
  // The tests below address these entries by position, counted from 0 in the order they are added
  // here: 3 is mono16.wav, 4 is stereo16.wav, 7 is mixed.bin. An entry added or moved anywhere but
  // at the end shifts those numbers.
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("readme.txt", Text("plain text\n"));
  b.PlainEntry("data\\big.bin", Pattern(700000, 3));
  // The declared 5000 is the sum of the two pieces, 3000 + 2000.
  b.SegmentedEntry("data\\two.bin", 5000).Plain(Pattern(3000, 1)).Plain(Pattern(2000, 2)).End();
  const ByteVector mono = Fixture("mono_22050");
  const ByteVector stereo = Fixture("stereo_44100");
  b.CompressedEntry("audio\\mono16.wav", OneSecond(22050, 1, 16) + 44,
                    MakeWaveHeader(22050, 1, 16, OneSecond(22050, 1, 16)), mono);
  b.CompressedEntry("audio\\stereo16.wav", OneSecond(44100, 2, 16) + 44,
                    MakeWaveHeader(44100, 2, 16, OneSecond(44100, 2, 16)), stereo);
  b.CompressedEntry("audio\\mono8.wav", OneSecond(22050, 1, 8) + 44,
                    MakeWaveHeader(22050, 1, 8, OneSecond(22050, 1, 8)), mono);
  b.CompressedEntry("audio\\stereo8.wav", OneSecond(44100, 2, 8) + 44,
                    MakeWaveHeader(44100, 2, 8, OneSecond(44100, 2, 8)), stereo);
  // Both compressed pieces claim this many bytes, 44100 + 44 = 44144. With the three plain pieces
  // of 100 the entry declares 2 * 44144 + 300 = 88588.
  const uint32_t piece = OneSecond(22050, 1, 16) + 44;
  b.SegmentedEntry("mixed.bin", 2 * piece + 300)
      .Plain(Pattern(100, 7))
      .Compressed(MakeWaveHeader(22050, 1, 16, OneSecond(22050, 1, 16)), mono, piece)
      .Plain(Pattern(100, 8))
      .Compressed(MakeWaveHeader(22050, 1, 8, OneSecond(22050, 1, 8)), mono, piece)
      .Plain(Pattern(100, 9))
      .End();
  b.Folders({"data", "audio"});
  return b;
}

// What an extraction writes into `out` with these output forms.
void ExtractWith(const std::string& archive, const fs::path& out, const qrn::ReadOptions& form) {
  fs::create_directories(out);
  AcceptingSink sink;
  Extractor extractor(&sink);
  ExtractOptions options;
  options.keepMp3 = form.keepMp3;
  options.exactLength = form.exactLength;
  extractor.SetOptions(options);
  // The launch arguments are given these strings' own buffers, so both strings must outlive the
  // call to Run.
  std::string archivePath = archive, outPath = out.string();
  LaunchArgs args;
  args.archivePath = archivePath.data();
  args.destinationFolder = outPath.data();
  // A failed ASSERT returns from this helper only. The calling test goes on, and then fails where
  // it looks for the files.
  ASSERT_TRUE(extractor.Run(&args));
}

// ASSERT cannot be used in a function that returns a value, so a missing file is recorded by
// EXPECT and read as an empty string.
std::string FileText(const fs::path& path) {
  auto bytes = qrn_test::ReadFileBytes(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Reads a reader to its end in chunks of the sizes given, in turn.
std::string ReadInChunks(qrn::EntryReader* reader, const std::vector<size_t>& sizes,
                         int64_t* last) {
  std::string bytes;
  // Must hold the largest size a caller passes; the largest in use is 65537.
  std::vector<char> buffer(70000);
  // The sizes are taken round and round, so the list must not be empty: with five sizes, the sixth
  // read asks for the first size again.
  for (size_t i = 0;; ++i) {
    const size_t size = sizes[i % sizes.size()];
    *last = reader->Read(buffer.data(), size);
    // Stops both at the end (0) and at a failure (negative), with the bytes read so far. The
    // caller has to look at *last to tell the two apart.
    if (*last <= 0) return bytes;
    EXPECT_LE(static_cast<size_t>(*last), size);
    bytes.append(buffer.data(), static_cast<size_t>(*last));
  }
}

TEST(ArchiveFacts, EveryEntryInArchiveOrderWithItsKindAndFormat) {
  TempDir dir;
  ASSERT_TRUE(EveryKind().WriteTo(dir.Path() / "a.qrn"));
  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  ASSERT_TRUE(archive) << status.message;
  EXPECT_EQ(archive->Folders(), (std::vector<std::string>{"data", "audio"}));
  EXPECT_EQ(archive->Damage(), "");
  const auto& entries = archive->Entries();
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].kind, qrn::EntryKind::PLAIN);
  // The name has forward slashes, whatever the archive holds; storedName keeps the backslashes as
  // they were written.
  EXPECT_EQ(entries[1].name, "data/big.bin");
  EXPECT_EQ(entries[1].storedName, "data\\big.bin");
  EXPECT_EQ(entries[1].size, 700000);
  EXPECT_EQ(entries[2].kind, qrn::EntryKind::SEGMENTS);
  EXPECT_EQ(entries[2].segments, 2);
  ASSERT_EQ(entries[4].kind, qrn::EntryKind::AUDIO);
  ASSERT_TRUE(entries[4].audio);
  EXPECT_EQ(entries[4].audio->rate, 44100u);
  EXPECT_EQ(entries[4].audio->channels, 2);
  EXPECT_EQ(entries[4].audio->bits, 16);
  // A frame is one sample of each channel, here 2 * 16 / 8 = 4 bytes, so 176400 bytes of data are
  // 44100 frames, one second at this rate.
  EXPECT_EQ(entries[4].audio->frames, 44100);
  EXPECT_DOUBLE_EQ(entries[4].audio->Duration(), 1.0);
  EXPECT_EQ(entries[5].audio->bits, 8);
  EXPECT_EQ(entries[7].kind, qrn::EntryKind::SEGMENTS);
  // An entry in segments has no audio facts of its own, even when some of its pieces are
  // compressed audio.
  EXPECT_FALSE(entries[7].audio);

  EXPECT_EQ(archive->Find("audio/mono8.wav"), 5);
  EXPECT_EQ(archive->Find("audio\\mono8.wav"), 5);
  EXPECT_EQ(archive->Find("audio/none.wav"), -1);
  // The second flag is keepMp3. It changes the extension of an audio entry only: mixed.bin also
  // holds MP3 pieces, but keeps its name below.
  EXPECT_EQ(archive->OutputName(3, qrn::ReadOptions{false, true}), "audio/mono16.mp3");
  EXPECT_EQ(archive->OutputName(3, qrn::ReadOptions{}), "audio/mono16.wav");
  EXPECT_EQ(archive->OutputName(7, qrn::ReadOptions{false, true}), "mixed.bin");
}

TEST(EntryReader, GivesTheBytesExtractionWritesInEveryOutputForm) {
  TempDir dir;
  ASSERT_TRUE(EveryKind().WriteTo(dir.Path() / "a.qrn"));
  const std::string path = dir.FilePath("a.qrn");
  qrn::Status status;
  auto archive = qrn::Archive::Open(path, &status);
  ASSERT_TRUE(archive) << status.message;
  const struct {
    const char* what;
    qrn::ReadOptions form;
  } forms[] = {{"restored", {}}, {"exact length", {true, false}}, {"kept stream", {false, true}}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    // Each form is extracted to a folder of its own, so a file left by one form can never be
    // compared with the bytes of another.
    const fs::path out = dir.Path() / f.what;
    ExtractWith(path, out, f.form);
    for (size_t i = 0; i < archive->Entries().size(); ++i) {
      // The name depends on the form: with the stream kept, the extracted file to compare with
      // ends in .mp3.
      const std::string name = archive->OutputName(i, f.form);
      SCOPED_TRACE(name);
      const std::string expected = FileText(out / name);
      std::string whole;
      const qrn::Status read = archive->ReadEntry(i, f.form, &whole);
      ASSERT_TRUE(read.ok()) << read.message;
      EXPECT_TRUE(whole == expected) << whole.size() << " bytes, the file has " << expected.size();

      // Chunks of odd sizes, some smaller than a frame, one larger than a
      // read-ahead block, give the same bytes.
      auto reader = archive->OpenEntry(i, f.form, &status);
      ASSERT_TRUE(reader) << status.message;
      int64_t last = 0;
      const std::string chunked = ReadInChunks(reader.get(), {1, 7, 4099, 65537, 333}, &last);
      // ReadInChunks also stops at a failure, so the zero here is what shows that the reader came
      // to a proper end.
      EXPECT_EQ(last, 0) << reader->Error().message;
      EXPECT_TRUE(chunked == expected) << chunked.size() << " bytes in chunks";
    }
  }
}

TEST(EntryReader, ReadersOfOneArchiveReadAtOnce) {
  TempDir dir;
  ASSERT_TRUE(EveryKind().WriteTo(dir.Path() / "a.qrn"));
  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  ASSERT_TRUE(archive);
  // Interleaved reads of two entries: neither moves the other.
  auto big = archive->OpenEntry(1, {}, &status);
  auto two = archive->OpenEntry(2, {}, &status);
  auto audio = archive->OpenEntry(4, {}, &status);
  ASSERT_TRUE(big && two && audio);
  std::string a, b, c;
  // All three readers share this buffer, so each result has to be appended before the next Read
  // overwrites it.
  char buffer[1000];
  // The readers end at different times, and one that has ended is still asked again: at 333 bytes
  // a read, the 5000 bytes of the second entry take 16 full rounds, the 700000 of the first take
  // 700. Read must keep returning 0 after the end.
  for (;;) {
    const int64_t x = big->Read(buffer, sizeof buffer);
    if (x > 0) a.append(buffer, static_cast<size_t>(x));
    const int64_t y = two->Read(buffer, 333);
    if (y > 0) b.append(buffer, static_cast<size_t>(y));
    const int64_t z = audio->Read(buffer, 777);
    if (z > 0) c.append(buffer, static_cast<size_t>(z));
    // These stop the test on a failure. A reader that kept returning a negative number would never
    // meet the condition below, and the loop would not end.
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    ASSERT_GE(z, 0);
    if (x == 0 && y == 0 && z == 0) break;
  }
  std::string whole;
  ASSERT_TRUE(archive->ReadEntry(1, {}, &whole).ok());
  EXPECT_TRUE(a == whole);
  ASSERT_TRUE(archive->ReadEntry(2, {}, &whole).ok());
  EXPECT_TRUE(b == whole);
  ASSERT_TRUE(archive->ReadEntry(4, {}, &whole).ok());
  EXPECT_TRUE(c == whole);
}

TEST(EntryReader, ReadersOnSeveralThreadsGiveWhatOneGives) {
  TempDir dir;
  ASSERT_TRUE(EveryKind().WriteTo(dir.Path() / "a.qrn"));
  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  ASSERT_TRUE(archive);
  const size_t count = archive->Entries().size();
  std::vector<std::string> alone(count);
  // Read on one thread first, as the measure for what the threads get.
  for (size_t i = 0; i < count; ++i) ASSERT_TRUE(archive->ReadEntry(i, {}, &alone[i]).ok());
  // Each thread reads every entry, starting at a different one; audio waits
  // its turn for the decoder, plain data does not.
  std::vector<std::vector<std::string>> seen(4, std::vector<std::string>(count));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    // t is captured by value because the loop changes it while the thread runs. The rest is
    // captured by reference and lives until the joins below. Each thread writes only to its own
    // seen[t], so the results need no lock.
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < count; ++k) {
        // With 8 entries the four threads start at 0, 2, 4 and 6 and wrap round; the last reads 6,
        // 7, 0, 1 and so on.
        const size_t i = (k + 2 * t) % count;
        // A failure is left as a text that matches no entry, so the comparison after the joins
        // reports it with its thread and entry.
        if (!archive->ReadEntry(i, {}, &seen[t][i]).ok()) seen[t][i] = "failed";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < seen.size(); ++t) {
    for (size_t i = 0; i < count; ++i) EXPECT_TRUE(seen[t][i] == alone[i]) << t << " " << i;
  }
}

// An archive cut inside an entry: the entry gives what it holds, then fails
// as damaged; the archive tells of it.
TEST(EntryReader, ACutEntryGivesWhatItHoldsThenFailsAsDamaged) {
  struct Case {
    const char* what;
    bool audio;
  };
  for (const Case& c : {Case{"plain", false}, Case{"audio", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("first.txt", Text("whole"));
    if (c.audio) {
      b.CompressedEntry("cut.wav", OneSecond(44100, 2, 16) + 44,
                        MakeWaveHeader(44100, 2, 16, OneSecond(44100, 2, 16)),
                        Fixture("stereo_44100"));
    } else {
      b.PlainEntry("cut.bin", Pattern(100000));
    }
    // No folder list is written after the entries, so the 4000 bytes cut off below all come from
    // the second entry.
    ByteVector bytes = b.Bytes();
    bytes.resize(bytes.size() - 4000);
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "a.qrn", bytes));
    qrn::Status status;
    auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
    // A cut archive still opens; the cut is told by Damage() and by reading the entry it falls in.
    ASSERT_TRUE(archive) << status.message;
    EXPECT_NE(archive->Damage().find("the archive ends at offset"), std::string::npos)
        << archive->Damage();
    std::string whole;
    // An entry that lies wholly before the cut is not affected by it.
    EXPECT_TRUE(archive->ReadEntry(0, {}, &whole).ok());
    EXPECT_EQ(whole, "whole");
    const qrn::Status read = archive->ReadEntry(1, {}, &whole);
    EXPECT_EQ(read.code, qrn::Status::Code::DAMAGED);
    EXPECT_NE(read.message.find("the archive ends at offset"), std::string::npos) << read.message;
    // Only plain data has a length that follows from the cut, 100000 - 4000 = 96000. What a cut
    // stream decodes to is not a matter of subtraction, so for audio only the failure is checked.
    if (!c.audio) {
      EXPECT_EQ(whole.size(), 100000u - 4000u) << "the bytes the archive holds come first";
    }
  }
}

TEST(ArchiveOpen, TellsWhatCannotBeUsed) {
  TempDir dir;
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "junk.qrn", Text("this is no archive at all, "
                                                                     "just some text")));
  fs::create_directory(dir.Path() / "folder.qrn");
  struct Case {
    const char* what;
    std::string path;
    qrn::Status::Code code;
    // The system's error number goes with the SYSTEM code, as ENOENT does for the missing file;
    // the other cases expect 0.
    int systemError;
    const char* words;
  };
  // A vector, so that the FIFO case can be added on systems that have mkfifo.
  std::vector<Case> cases = {
      {"junk", dir.FilePath("junk.qrn"), qrn::Status::Code::NOT_AN_ARCHIVE, 0,
       "not a QRNXMP3PACK archive"},
      {"missing", dir.FilePath("missing.qrn"), qrn::Status::Code::SYSTEM, ENOENT,
       "cannot open the archive"},
      {"folder", dir.FilePath("folder.qrn"), qrn::Status::Code::NOT_AN_ARCHIVE, 0, ""},
  };
#ifndef _WIN32
  // A FIFO cannot be read at any offset; opening one never waits for a writer.
  ASSERT_EQ(mkfifo((dir.Path() / "fifo.qrn").c_str(), 0600), 0);
  cases.push_back({"fifo", dir.FilePath("fifo.qrn"), qrn::Status::Code::NOT_AN_ARCHIVE, 0,
                   "it is not a regular file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qrn::Status status;
    EXPECT_FALSE(qrn::Archive::Open(c.path, &status));
    EXPECT_EQ(status.code, c.code) << status.message;
    EXPECT_EQ(status.systemError, c.systemError);
    EXPECT_NE(status.message.find(c.words), std::string::npos) << status.message;
  }
}

// Checks only that there is some text, so a new version of either needs no change here.
TEST(Versions, NameTheLibraryAndLame) {
  EXPECT_FALSE(qrn::Version().empty());
  EXPECT_FALSE(qrn::LameVersion().empty());
}

}  // namespace
