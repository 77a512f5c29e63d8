// An entry's output size, known without decoding: held equal to the bytes a
// real decode gives (ReadEntry, and a reader, which streams what it can)
// for every kind of stream the tests can make,
// in every output form, and for streams that hip's buffering treats in its
// own ways (no tag frame, a reservoir reaching back before the stream, bytes
// between frames, tiny frames, free format, a cut last frame); and no
// decoder runs for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"
#include "wav/mp3_entry_source.h"
#include "wav/wave_encoder.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::TempDir;
using qrn_test::ToneSpec;
namespace fs = std::filesystem;

ByteVector Fixture(const std::string& name) {
  auto bytes = audio_fixtures::Mp3(name);
  return ByteVector(bytes.begin(), bytes.end());
}

// An untagged stream from the packer's encoder (CBR or VBR).
ByteVector Encoded(const ToneSpec& spec, const Mp3Settings& settings) {
  const std::vector<int16_t> samples = qrn_test::SynthesiseTone(spec);
  PcmFormat format;
  format.rate = spec.sampleRate;
  format.channels = spec.channels;
  format.bitsPerSample = 16;
  format.dataSize = static_cast<uint32_t>(samples.size() * 2);
  Mp3Encoder encoder;
  std::string why;
  std::vector<unsigned char> stream;
  EXPECT_TRUE(encoder.Begin(format, settings, &why)) << why;
  EXPECT_TRUE(encoder.Put(reinterpret_cast<const unsigned char*>(samples.data()),
                          samples.size() * 2, &stream));
  EXPECT_TRUE(encoder.Finish(&stream));
  return ByteVector(stream.begin(), stream.end());
}

Mp3Settings Vbr(int quality) {
  Mp3Settings settings;
  settings.mode = Mp3Settings::Mode::VBR;
  settings.vbrQuality = quality;
  return settings;
}

Mp3Settings Cbr(int kbps) {
  Mp3Settings settings;
  settings.kbps = kbps;
  return settings;
}

ByteVector Cat(ByteVector a, const ByteVector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ByteVector Slice(const ByteVector& bytes, size_t from, size_t to) {
  return ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

size_t FrameOffset(const ByteVector& mp3, size_t index) {
  const auto frames = audio_fixtures::SplitFrames(audio_fixtures::Bytes(mp3.begin(), mp3.end()));
  EXPECT_GT(frames.size(), index);
  return frames.size() > index ? frames[index].offset : 0;
}

#ifndef _WIN32
// A free-format stream from the lame tool, or empty where it cannot be had.
ByteVector FreeFormat(const fs::path& dir) {
  const std::vector<int16_t> samples = qrn_test::SynthesiseTone(qrn_test::Tone(44100, 2, 0.7));
  const ByteVector wave = Cat(MakeWaveHeader(44100, 2, 16, static_cast<uint32_t>(samples.size() * 2)),
                              ByteVector(reinterpret_cast<const uint8_t*>(samples.data()),
                                         reinterpret_cast<const uint8_t*>(samples.data()) +
                                             samples.size() * 2));
  if (!qrn_test::WriteFileBytes(dir / "free.wav", wave)) return {};
  const std::string command = std::string(QRN_LAME_TOOL) + " --quiet --freeformat -b 200 '" +
                              (dir / "free.wav").string() + "' '" + (dir / "free.mp3").string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  auto bytes = qrn_test::ReadFileBytes(dir / "free.mp3");
  return bytes ? *bytes : ByteVector();
}
#endif

struct Stream {
  std::string name;
  ByteVector mp3;
  uint32_t rate;
  uint16_t channels;
  uint32_t frames;  // the original's sample frames
  // False for a stream damaged so that hip decodes some frame from bytes it
  // does not have: the size then counts that frame whole, and may be more
  // than the decode gives (never less).
  bool exact = true;
};

// Every stream the tests make, as they make them, and streams cut and
// spliced where hip's buffering decides what comes out.
std::vector<Stream> Streams(const fs::path& dir) {
  std::vector<Stream> streams;
  const struct {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    double seconds;
  } fixtures[] = {{"mono_44100", 44100, 1, 1.0},   {"stereo_44100", 44100, 2, 1.0},
                  {"mono_32000", 32000, 1, 1.0},   {"stereo_32000", 32000, 2, 1.0},
                  {"mono_22050", 22050, 1, 1.0},   {"stereo_22050", 22050, 2, 1.0},
                  {"stereo_44100_long", 44100, 2, 6.0}};
  for (const auto& f : fixtures) {
    streams.push_back({f.name, Fixture(f.name), f.rate, f.channels,
                       static_cast<uint32_t>(f.rate * f.seconds)});
  }
  // Tagged CBR tones at every rate, odd lengths, tiny frames (MPEG-2.5 at
  // 8 kbit/s gives frames shorter than one block the restorer feeds).
  const struct {
    int rate, channels;
    double seconds;
    int kbps;
  } tones[] = {{48000, 2, 0.5, 192}, {24000, 1, 0.4337, 32}, {16000, 2, 0.3, 24},
               {12000, 1, 0.29, 16}, {11025, 2, 0.77, 32},   {8000, 1, 0.61, 8},
               {8000, 2, 1.3, 8},    {44100, 2, 0.013, 128}, {22050, 1, 0.05, 8}};
  for (const auto& t : tones) {
    const ToneSpec spec = qrn_test::Tone(t.rate, t.channels, t.seconds, 440.0, t.kbps);
    const auto frames = static_cast<uint32_t>(qrn_test::SynthesiseTone(spec).size() / t.channels);
    streams.push_back({"tone_" + std::to_string(t.rate) + "_" + std::to_string(t.channels) + "_" +
                           std::to_string(t.kbps),
                       qrn_test::EncodeTone(spec), static_cast<uint32_t>(t.rate),
                       static_cast<uint16_t>(t.channels), frames});
  }
  // The packer's untagged streams, CBR and VBR.
  const struct {
    int rate, channels;
    double seconds;
    Mp3Settings settings;
  } packed[] = {{44100, 2, 1.1, Vbr(2)},   {44100, 1, 0.9, Vbr(7)},  {22050, 2, 0.8, Vbr(4)},
                {11025, 1, 0.7, Vbr(0)},   {8000, 2, 0.66, Vbr(9)},  {32000, 2, 0.5, Cbr(320)},
                {12000, 2, 0.45, Cbr(8)},  {16000, 1, 0.2, Cbr(64)}, {48000, 1, 0.31, Vbr(5)}};
  for (const auto& p : packed) {
    const ToneSpec spec = qrn_test::Tone(p.rate, p.channels, p.seconds);
    const auto frames = static_cast<uint32_t>(qrn_test::SynthesiseTone(spec).size() / p.channels);
    streams.push_back({"packed_" + std::to_string(p.rate) + "_" + std::to_string(p.channels) + "_" +
                           (p.settings.mode == Mp3Settings::Mode::VBR ? "vbr" : "cbr"),
                       Encoded(spec, p.settings), static_cast<uint32_t>(p.rate),
                       static_cast<uint16_t>(p.channels), frames});
  }

  for (const Stream& s : streams) EXPECT_FALSE(s.mp3.empty()) << s.name;
  const ByteVector stereo = Fixture("stereo_44100");
  const ByteVector mono = Fixture("mono_22050");
  const ByteVector tiny = streams[12].mp3;  // MPEG-2.5, 8 kbit/s, mono
  const ByteVector vbr = streams[16].mp3;
  auto spliced = [&](const std::string& name, ByteVector mp3, const Stream& like, bool exact = true) {
    streams.push_back({name, std::move(mp3), like.rate, like.channels, like.frames, exact});
  };
  const Stream stereoLike = streams[1];
  const Stream monoLike = streams[4];
  spliced("no_info_frame", Slice(stereo, FrameOffset(stereo, 1), stereo.size()), stereoLike);
  // Frames whose bit reservoir reaches back before the stream decode to
  // nothing until one does not.
  spliced("starts_mid_stream", Slice(stereo, FrameOffset(stereo, 7), stereo.size()), stereoLike,
          false);
  spliced("vbr_mid_stream", Slice(vbr, FrameOffset(vbr, 9), vbr.size()), stereoLike, false);
  spliced("junk_before", Cat(qrn_test::Pattern(37, 5), stereo), stereoLike);
  spliced("aid_block", Cat(Cat(ByteVector{'A', 'i', 'D', 1, 10, 0}, qrn_test::Pattern(10, 2)), mono),
          monoLike);
  spliced("junk_between", Cat(Cat(Slice(stereo, 0, FrameOffset(stereo, 12)), qrn_test::Pattern(53, 9)),
                              Slice(stereo, FrameOffset(stereo, 12), stereo.size())),
          stereoLike, false);
  spliced("cut_last_frame", Slice(stereo, 0, stereo.size() - 150), stereoLike);
  spliced("cut_tiny_frames", Slice(tiny, 0, tiny.size() - 31), streams[12]);
  spliced("trailing_bytes", Cat(mono, qrn_test::Pattern(77, 4)), monoLike);
  for (size_t cut : {size_t{300}, size_t{417 + 180}, size_t{417 + 418 + 3}}) {
    spliced("only_" + std::to_string(cut) + "_bytes", Slice(stereo, 0, cut), stereoLike);
  }
  spliced("mono_then_stereo", Cat(Slice(mono, 0, FrameOffset(mono, 10)),
                                  Slice(stereo, FrameOffset(stereo, 1), FrameOffset(stereo, 20))),
          monoLike, false);
  spliced("no_frame", qrn_test::Pattern(500, 1), monoLike);
#ifndef _WIN32
  const ByteVector free = FreeFormat(dir);
  EXPECT_FALSE(free.empty()) << "the lame tool made no free-format stream";
  if (!free.empty()) {
    streams.push_back({"free_format", free, 44100, 2, static_cast<uint32_t>(44100 * 0.7)});
    spliced("free_format_cut", Slice(free, 0, free.size() - 100), streams.back());
  }
#else
  (void)dir;
#endif
  return streams;
}

// Each stream as one-piece entries of both widths, with the original's
// length, one a little longer (it decodes short) and one shorter; and
// in segments, where each begins where the one before says it ends.
ArchiveBuilder Archive(const std::vector<Stream>& streams) {
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("readme.txt", qrn_test::Text("plain\n"));
  for (const Stream& s : streams) {
    for (uint16_t bits : {uint16_t{16}, uint16_t{8}}) {
      const uint32_t block = s.channels * bits / 8;
      for (int64_t frames : {int64_t{s.frames}, int64_t{s.frames} + 5000, int64_t{s.frames} / 2 + 1}) {
        const auto data = static_cast<uint32_t>(frames * block);
        b.CompressedEntry(s.name + "_" + std::to_string(bits) + "_" + std::to_string(frames) + ".wav",
                          data + 44, MakeWaveHeader(s.rate, s.channels, bits, data), s.mp3);
      }
    }
    const uint32_t data = s.frames * s.channels * 2;
    for (uint32_t claimed : {data + 44, data / 3 + 44, data + 70044}) {
      b.SegmentedEntry(s.name + "_segments_" + std::to_string(claimed), 2 * claimed + 20)
          .Plain(qrn_test::Pattern(10, 3))
          .Compressed(MakeWaveHeader(s.rate, s.channels, 16, data), s.mp3, claimed)
          .Compressed(MakeWaveHeader(s.rate, s.channels, 8, data / 2), s.mp3, claimed)
          .End();
    }
    b.SegmentedEntry(s.name + "_audio_last", data + 54)
        .Plain(qrn_test::Pattern(10, 4))
        .Compressed(MakeWaveHeader(s.rate, s.channels, 16, data), s.mp3, data + 4000)
        .End();
  }
  b.Folders({});
  return b;
}

const qrn::ReadOptions FORMS[] = {{false, false}, {true, false}, {false, true}};
const char* const FORM_NAMES[] = {"default", "exact length", "keep mp3"};

// `inexact`: names of entries whose size may be more than a decode gives.
void ExpectSizesOfEveryEntry(const std::string& path, const std::vector<std::string>& inexact = {}) {
  qrn::Status status;
  auto archive = qrn::Archive::Open(path, &status);
  ASSERT_TRUE(archive) << status.message;
  const size_t count = archive->Entries().size();
  // Every size first: no decoder may start for them.
  std::vector<std::vector<int64_t>> sizes(count, std::vector<int64_t>(3));
  std::vector<std::vector<qrn::Status>> why(count, std::vector<qrn::Status>(3));
  const int64_t decodesBefore = Mp3EntrySource::DecodesStarted();
  for (size_t i = 0; i < count; ++i) {
    for (size_t f = 0; f < 3; ++f) sizes[i][f] = archive->OutputSize(i, FORMS[f], &why[i][f]);
  }
  EXPECT_EQ(Mp3EntrySource::DecodesStarted(), decodesBefore);

  int decoded = 0;
  for (size_t i = 0; i < count; ++i) {
    for (size_t f = 0; f < 3; ++f) {
      std::string bytes;
      const qrn::Status read = archive->ReadEntry(i, FORMS[f], &bytes);
      const std::string what = archive->Entries()[i].name + " (" + FORM_NAMES[f] + ")";
      // A reader gives the same bytes, streaming or not.
      auto reader = archive->OpenEntry(i, FORMS[f], nullptr);
      ASSERT_TRUE(reader) << what;
      std::string streamed;
      std::vector<char> chunk(50000);
      int64_t n = 0;
      while ((n = reader->Read(chunk.data(), chunk.size())) > 0) {
        streamed.append(chunk.data(), static_cast<size_t>(n));
      }
      EXPECT_TRUE(streamed == bytes) << what << ": " << streamed.size() << " vs " << bytes.size();
      EXPECT_EQ(n < 0, !read.ok()) << what << ": " << reader->Error().message;
      const std::string& name = archive->Entries()[i].name;
      const bool exact = std::none_of(inexact.begin(), inexact.end(), [&](const std::string& prefix) {
        return name.compare(0, prefix.size(), prefix) == 0;
      });
      const bool stream = FORMS[f].keepMp3 && archive->Entries()[i].kind == qrn::EntryKind::AUDIO;
      if (read.ok() && (exact || stream)) {
        EXPECT_EQ(sizes[i][f], static_cast<int64_t>(bytes.size())) << what << ": " << why[i][f].message;
        ++decoded;
      } else if (read.ok() || (!exact && sizes[i][f] >= 0)) {
        EXPECT_GE(sizes[i][f], static_cast<int64_t>(bytes.size())) << what;
        ++decoded;
      } else {
        // An entry that cannot be given whole has no size.
        EXPECT_EQ(sizes[i][f], -1) << what << " fails to read: " << read.message << "; read "
                                   << bytes.size();
        if (sizes[i][f] == -1) {
          EXPECT_EQ(why[i][f].code, qrn::Status::Code::DAMAGED) << what;
        }
      }
    }
  }
  EXPECT_GT(decoded, 0);
}

TEST(OutputSize, EqualsWhatADecodeGivesForEveryStreamAndForm) {
  TempDir dir;
  const std::vector<Stream> streams = Streams(dir.Path());
  ASSERT_TRUE(Archive(streams).WriteTo(dir.Path() / "a.qrn"));
  std::vector<std::string> inexact;
  for (const Stream& s : streams) {
    if (!s.exact) inexact.push_back(s.name + "_");
  }
  ExpectSizesOfEveryEntry(dir.FilePath("a.qrn"), inexact);
}

TEST(OutputSize, EqualsWhatADecodeGivesForTheDemoArchive) {
  ExpectSizesOfEveryEntry(QRN_DEMO_ARCHIVE);
}

TEST(OutputSize, TellsAnEntryThatCannotBeGivenWholeAndABadIndex) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("whole.wav", 44 + 88200, MakeWaveHeader(22050, 1, 16, 44100), Fixture("mono_22050"));
  b.CompressedEntry("cut.wav", 44 + 88200, MakeWaveHeader(22050, 1, 16, 44100), Fixture("mono_22050"));
  const size_t cutAt = b.Position() - 1000;
  b.TruncateTo(cutAt);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  ASSERT_TRUE(archive) << status.message;
  ASSERT_EQ(archive->Entries().size(), 2u);
  EXPECT_GT(archive->OutputSize(0, {}, &status), 44);
  EXPECT_TRUE(status.ok());
  for (const qrn::ReadOptions& form : FORMS) {
    EXPECT_EQ(archive->OutputSize(1, form, &status), -1);
    EXPECT_EQ(status.code, qrn::Status::Code::DAMAGED);
    EXPECT_FALSE(status.message.empty());
  }
  EXPECT_EQ(archive->OutputSize(2, {}, &status), -1);
  EXPECT_EQ(status.code, qrn::Status::Code::INVALID_ARGUMENT);
}

#ifndef _WIN32
// The decode trace names each decode's process, and a size asks for none.
TEST(DecodeTrace, ALineForEachDecodeAndNoneForASize) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("a.wav", 44 + 88200, MakeWaveHeader(22050, 1, 16, 44100), Fixture("mono_22050"));
  b.SegmentedEntry("b.bin", 2 * (88200 + 44))
      .Compressed(MakeWaveHeader(22050, 1, 16, 44100), Fixture("mono_22050"), 88244)
      .Compressed(MakeWaveHeader(22050, 1, 16, 44100), Fixture("mono_22050"), 88244)
      .End();
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  const fs::path trace = dir.Path() / "trace.txt";
  ASSERT_EQ(setenv("QRN_DECODE_TRACE", trace.string().c_str(), 1), 0);
  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  ASSERT_TRUE(archive);
  for (size_t i = 0; i < 2; ++i) {
    for (const qrn::ReadOptions& form : FORMS) EXPECT_GT(archive->OutputSize(i, form, &status), 0);
  }
  EXPECT_FALSE(fs::exists(trace));
  std::string bytes;
  ASSERT_TRUE(archive->ReadEntry(0, {}, &bytes).ok());
  ASSERT_TRUE(archive->ReadEntry(1, {}, &bytes).ok());
  unsetenv("QRN_DECODE_TRACE");
  ASSERT_TRUE(archive->ReadEntry(0, {}, &bytes).ok());
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string expected = "decode " + std::to_string(getpid());
  EXPECT_EQ(lines, (std::vector<std::string>{expected, expected, expected}));
}
#endif

}  // namespace
