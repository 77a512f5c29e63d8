#include "wav/mp3_entry_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "wav/wave_header_template.h"
#include "wav/wav_test_support.h"

namespace {

using audio_fixtures::Bytes;
using wav_test::ArchiveFile;
using wav_test::Concat;
using wav_test::Filler;

constexpr int kDelayFrames = 1105;  // encoder delay plus decoder delay

WaveHeaderTemplate StoredHeader(uint32_t rate) {
  unsigned char h[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16};
  h[20] = 1;
  h[22] = 2;
  for (int i = 0; i < 4; ++i) h[24 + i] = static_cast<unsigned char>(rate >> (8 * i));
  h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  WaveHeaderTemplate t;
  t.Load(h, 44);
  return t;
}

// Owns the parameter object that Open hands out.
struct OpenedSource {
  Mp3EntrySource source;
  lame_global_flags* flags = nullptr;
  ~OpenedSource() {
    if (flags != nullptr) lame_close(flags);
  }
  bool Open(const ArchiveFile& archive, uint32_t storedRate = 44100) {
    WaveHeaderTemplate t = StoredHeader(storedRate);
    flags = source.Open(archive.handle(), archive.pieceLength(), &t);
    return flags != nullptr;
  }
};

// Decodes to the end and returns the interleaved samples without the leading
// delay frames, the way the reference decode lays them out.
std::vector<int16_t> DecodeRest(Mp3EntrySource& source, int channels, size_t* blocks = nullptr) {
  std::vector<short> buffer(2 * 1152);
  std::vector<int16_t> out;
  int64_t frame = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    int32_t count = source.ReadFrame(buffer.data());
    if (count <= 0) break;
    EXPECT_LE(count, 1152);
    if (blocks != nullptr) ++*blocks;
    for (int32_t i = 0; i < count; ++i, ++frame) {
      if (frame < kDelayFrames) continue;
      out.push_back(buffer[i]);
      if (channels == 2) out.push_back(buffer[1152 + i]);
    }
  }
  return out;
}

// The reference decode is a prefix of ours: ours also keeps the encoder's
// padding at the end.
void ExpectMatchesReference(const std::vector<int16_t>& ours, const std::string& name) {
  std::vector<int16_t> reference = audio_fixtures::ReferenceSamples(name);
  ASSERT_GE(ours.size(), reference.size());
  ASSERT_FALSE(reference.empty());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), ours.begin()));
}

// ---------------------------------------------------------------------------

struct HeaderCase {
  unsigned char bytes[4];
  bool accepted;
};

class FrameHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeaderTest, AcceptsOnlyPlausibleHeaders) {
  const HeaderCase& c = GetParam();
  EXPECT_EQ(Mp3EntrySource::IsFrameHeader(c.bytes), c.accepted)
      << std::hex << int(c.bytes[0]) << ' ' << int(c.bytes[1]) << ' ' << int(c.bytes[2]) << ' '
      << int(c.bytes[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameHeaderTest,
    testing::Values(
        // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo, and its faults.
        HeaderCase{{0xFF, 0xFB, 0x90, 0x64}, true},
        HeaderCase{{0xFF, 0xFB, 0xF0, 0x64}, false},  // bitrate index 15
        HeaderCase{{0xFF, 0xFB, 0x9C, 0x64}, false},  // sampling-frequency index 3
        HeaderCase{{0xFF, 0xEB, 0x90, 0x64}, false},  // reserved version
        HeaderCase{{0xFF, 0xF9, 0x90, 0x64}, false},  // reserved layer
        HeaderCase{{0xFE, 0xFB, 0x90, 0x64}, false},  // sync: first byte
        HeaderCase{{0xFF, 0xDB, 0x90, 0x64}, false},  // sync: last sync bit
        HeaderCase{{0xFF, 0xE3, 0x90, 0x64}, true},   // MPEG-2.5
        HeaderCase{{0xFF, 0xF3, 0x00, 0xC0}, true},   // MPEG-2, free format
        // Layer II: bitrates 1, 2, 3, 5 only with one channel; 11 to 15 only with two.
        HeaderCase{{0xFF, 0xFD, 0x10, 0x00}, false},
        HeaderCase{{0xFF, 0xFD, 0x10, 0xC0}, true},
        HeaderCase{{0xFF, 0xFD, 0x50, 0x40}, false},  // index 5, joint stereo
        HeaderCase{{0xFF, 0xFD, 0x50, 0x80}, false},  // index 5, dual channel
        HeaderCase{{0xFF, 0xFD, 0x40, 0x00}, true},   // index 4, any mode
        HeaderCase{{0xFF, 0xFD, 0xB0, 0xC0}, false},
        HeaderCase{{0xFF, 0xFD, 0xB0, 0x00}, true},
        HeaderCase{{0xFF, 0xFD, 0xE0, 0x80}, true},   // index 14, dual channel
        // The table is applied to every Layer II header, whatever the version.
        HeaderCase{{0xFF, 0xF5, 0x10, 0x00}, false},
        HeaderCase{{0xFF, 0xF5, 0x10, 0xC0}, true},
        // It is for Layer II only.
        HeaderCase{{0xFF, 0xFB, 0x10, 0x00}, true},
        HeaderCase{{0xFF, 0xFF, 0x10, 0x00}, true},   // Layer I
        HeaderCase{{0xFF, 0xFB, 0xB0, 0xC0}, true}));

// ---------------------------------------------------------------------------

TEST(Mp3EntrySourceOpen, RefusesMissingHandleAndShortPieces) {
  ArchiveFile archive(audio_fixtures::Mp3("mono_44100"));
  WaveHeaderTemplate t = StoredHeader(44100);
  Mp3EntrySource source;
  EXPECT_EQ(source.Open(nullptr, 1000, &t), nullptr);
  EXPECT_EQ(source.Open(nullptr, 1000, &t), nullptr);
  EXPECT_EQ(source.Open(archive.handle(), 1000, nullptr), nullptr);
  for (int32_t length : {9, 1, 0, -1, -100000, INT32_MIN}) {
    EXPECT_EQ(source.Open(archive.handle(), length, &t), nullptr) << length;
    EXPECT_EQ(archive.OffsetInPiece(), 0) << "nothing is read for a refused piece";
  }
  lame_global_flags* flags = source.Open(archive.handle(), 10, &t);
  ASSERT_NE(flags, nullptr) << "10 bytes are enough to try";
  lame_close(flags);
}

struct LeadInCase {
  const char* what;
  Bytes leadIn;
};

class Mp3EntrySourceLeadIn : public testing::TestWithParam<LeadInCase> {};

// Whatever precedes the first frame, decoding starts exactly at it: the
// decoded samples are those of the reference decode.
TEST_P(Mp3EntrySourceLeadIn, DecodingStartsAtTheFirstFrame) {
  Bytes piece = Concat({GetParam().leadIn, audio_fixtures::Mp3("stereo_44100")});
  ArchiveFile archive(piece);
  OpenedSource opened;
  ASSERT_TRUE(opened.Open(archive));
  const mp3data_struct& header = opened.source.StreamHeaderForTest();
  EXPECT_EQ(header.header_parsed, 1);
  EXPECT_EQ(header.stereo, 2);
  EXPECT_EQ(header.bitrate, 128);
  EXPECT_EQ(archive.OffsetInPiece(), opened.source.ConsumedForTest());
  ExpectMatchesReference(DecodeRest(opened.source, 2), "stereo_44100");
}

Bytes AidBlock(uint16_t length, size_t filler) {
  return Concat({{'A', 'i', 'D', 0x01, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)},
                 Filler(filler, 0x00)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp3EntrySourceLeadIn,
    testing::Values(
        LeadInCase{"none", {}},
        LeadInCase{"junk", Concat({Filler(37, 0x00), {0xFF, 0xFB, 0xF0, 0x64, 0xFF, 0xEB, 0x90}, Filler(5, 0x11)})},
        // L = 100: the frame search starts at offset 102.
        LeadInCase{"aid_block", AidBlock(100, 96)},
        // Junk between the block's end and the stream.
        LeadInCase{"aid_block_then_junk", Concat({AidBlock(100, 96), Filler(9, 0x22)})},
        // L = 2: the search goes back to offset 4, the block's length bytes.
        LeadInCase{"aid_block_going_back", AidBlock(2, 0)},
        // Case matters: "aid" is junk, stepped over byte by byte.
        LeadInCase{"lower_case_aid_is_junk", {'a', 'i', 'd', 0x01, 0x00, 0x00}}),
    [](const testing::TestParamInfo<LeadInCase>& info) { return std::string(info.param.what); });

struct StreamCase {
  const char* name;
  int channels;
  int bitrate;
};

class Mp3EntrySourceStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(Mp3EntrySourceStreams, ProbesAndDecodesLikeTheReference) {
  const StreamCase& c = GetParam();
  Bytes mp3 = audio_fixtures::Mp3(c.name);
  ArchiveFile archive(mp3);
  OpenedSource opened;
  ASSERT_TRUE(opened.Open(archive, 8000));
  const mp3data_struct& header = opened.source.StreamHeaderForTest();
  EXPECT_EQ(header.stereo, c.channels);
  EXPECT_EQ(header.bitrate, c.bitrate);
  EXPECT_EQ(header.samplerate, 8000) << "the stored rate replaces the stream's";
  EXPECT_EQ(lame_get_in_samplerate(opened.flags), 8000);
  EXPECT_EQ(lame_get_num_channels(opened.flags), c.channels);
  EXPECT_EQ(lame_get_encoder_delay(opened.flags), 576);

  // The Info frame gives the frame count, so the sample count is known.
  std::vector<audio_fixtures::Frame> frames = audio_fixtures::SplitFrames(mp3);
  size_t audioFrames = frames.size() - 1;
  EXPECT_EQ(header.totalframes, static_cast<int>(audioFrames));
  EXPECT_EQ(header.nsamp, audioFrames * frames[1].samplesPerFrame);

  size_t blocks = 0;
  ExpectMatchesReference(DecodeRest(opened.source, c.channels, &blocks), c.name);
  EXPECT_EQ(blocks, audioFrames) << "one frame per ReadFrame";
  EXPECT_EQ(archive.OffsetInPiece(), archive.pieceLength());
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp3EntrySourceStreams,
                         testing::Values(StreamCase{"mono_44100", 1, 64}, StreamCase{"stereo_44100", 2, 128},
                                         StreamCase{"mono_32000", 1, 48}, StreamCase{"stereo_32000", 2, 96},
                                         StreamCase{"mono_22050", 1, 64}, StreamCase{"stereo_22050", 2, 64}),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(Mp3EntrySourceOpen, EstimatesTheSampleCountWithoutAFrameCount) {
  // 128 kbit/s without an Info frame, in a piece of 400000 bytes: 25 seconds
  // at the stored 44100 Hz.
  Bytes piece = audio_fixtures::WithoutInfoFrame(audio_fixtures::Mp3("stereo_44100_long"));
  piece.resize(400000, 0x00);
  ArchiveFile archive(piece);
  OpenedSource opened;
  ASSERT_TRUE(opened.Open(archive, 44100));
  EXPECT_EQ(opened.source.StreamHeaderForTest().totalframes, 0);
  EXPECT_EQ(opened.source.StreamHeaderForTest().nsamp, 1102500u);
  EXPECT_EQ(lame_get_num_samples(opened.flags), 1102500u);
}

TEST(Mp3EntrySourceOpen, EachOpenStartsOver) {
  // The first piece ends in the middle of a frame and is left undrained; none
  // of it may reach the second piece's samples.
  Bytes first = audio_fixtures::Mp3("stereo_44100");
  first.resize(3000);
  ArchiveFile archiveA(first);
  ArchiveFile archiveB(audio_fixtures::Mp3("mono_32000"));
  OpenedSource opened;
  ASSERT_TRUE(opened.Open(archiveA));
  std::vector<short> buffer(2 * 1152);
  EXPECT_GT(opened.source.ReadFrame(buffer.data()), 0);
  lame_close(opened.flags);
  ASSERT_TRUE(opened.Open(archiveB, 32000));
  EXPECT_EQ(opened.source.StreamHeaderForTest().stereo, 1);
  ExpectMatchesReference(DecodeRest(opened.source, 1), "mono_32000");
}

// ---------------------------------------------------------------------------
// The piece's bounds. The file after each piece holds the same stream again,
// so any byte read beyond the piece would show as extra samples.

TEST(Mp3EntrySourceBounds, ReadFrameStopsAtTheEndOfThePiece) {
  Bytes mp3 = audio_fixtures::Mp3("stereo_44100");
  std::vector<audio_fixtures::Frame> frames = audio_fixtures::SplitFrames(mp3);
  for (size_t cut : {mp3.size(), size_t{5000}, frames[7].offset, frames[7].offset + 1, frames[7].offset + 146}) {
    SCOPED_TRACE(cut);
    Bytes piece(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(cut));
    ArchiveFile archive(Filler(7, 0x00), piece, mp3);
    OpenedSource opened;
    ASSERT_TRUE(opened.Open(archive));
    std::vector<short> buffer(2 * 1152);
    size_t complete = 0;  // audio frames whole within the piece
    for (size_t i = 1; i < frames.size(); ++i) complete += frames[i].offset + frames[i].size <= cut;
    size_t samples = 0;
    int32_t count = 0;
    while ((count = opened.source.ReadFrame(buffer.data())) > 0) {
      samples += static_cast<size_t>(count);
      ASSERT_EQ(archive.OffsetInPiece(), opened.source.ConsumedForTest());
      ASSERT_LE(archive.OffsetInPiece(), archive.pieceLength());
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(archive.OffsetInPiece(), archive.pieceLength());
    // The decoder may also give the frame the piece ends in; nothing more.
    EXPECT_GE(samples, complete * 1152);
    EXPECT_LE(samples, (complete + 1) * 1152);
    if (cut == mp3.size()) {
      EXPECT_EQ(samples, complete * 1152);
    }
    // After the end every call passes nothing new.
    EXPECT_EQ(opened.source.ReadFrame(buffer.data()), 0);
    EXPECT_EQ(opened.source.ReadFrame(buffer.data()), 0);
    EXPECT_EQ(archive.OffsetInPiece(), archive.pieceLength());
  }
}

struct ShortPieceCase {
  const char* what;
  Bytes piece;
};

class Mp3EntrySourceShortPiece : public testing::TestWithParam<ShortPieceCase> {};

// A piece that ends before its first frame header has been parsed: the probe
// fails inside the piece instead of going on into the bytes that follow it.
TEST_P(Mp3EntrySourceShortPiece, ProbeStaysWithinThePiece) {
  Bytes mp3 = audio_fixtures::Mp3("stereo_44100");
  ArchiveFile archive(Filler(3, 0x00), GetParam().piece, mp3);
  OpenedSource opened;
  ASSERT_TRUE(opened.Open(archive)) << "a failed probe still gives a parameter object";
  EXPECT_EQ(opened.source.StreamHeaderForTest().header_parsed, 0);
  EXPECT_EQ(lame_get_num_channels(opened.flags), 2) << "the default when the probe failed";
  EXPECT_LE(archive.OffsetInPiece(), archive.pieceLength());
  std::vector<short> buffer(2 * 1152);
  EXPECT_LE(opened.source.ReadFrame(buffer.data()), 0);
  EXPECT_LE(archive.OffsetInPiece(), archive.pieceLength());
}

Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp3EntrySourceShortPiece,
    testing::Values(ShortPieceCase{"junk_only", Filler(50, 0x00)},
                    ShortPieceCase{"stream_cut_before_parse", Head(audio_fixtures::Mp3("stereo_44100"), 300)},
                    ShortPieceCase{"aid_block_past_the_end", AidBlock(1000, 20)},
                    ShortPieceCase{"aid_block_cut", {'A', 'i', 'D', 0x01, 0x10, 0x00, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<ShortPieceCase>& info) { return std::string(info.param.what); });

// Damaged streams: whatever the decoder makes of them, no read leaves the
// piece and no call yields more than one frame.
TEST(Mp3EntrySourceBounds, DamagedStreamsStayWithinThePiece) {
  Bytes mp3 = audio_fixtures::Mp3("stereo_22050");
  std::mt19937 random(20261216);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Bytes piece(mp3.begin(), mp3.begin() + 2000 + static_cast<std::ptrdiff_t>(random() % 2000));
    for (int i = 0; i < 20; ++i) piece[4 + random() % (piece.size() - 4)] = static_cast<unsigned char>(random());
    ArchiveFile archive(Filler(5, 0x00), piece, mp3);
    OpenedSource opened;
    ASSERT_TRUE(opened.Open(archive, 22050));
    std::vector<short> buffer(2 * 1152);
    for (int calls = 0; calls < 200; ++calls) {
      int32_t count = opened.source.ReadFrame(buffer.data());
      ASSERT_LE(count, 1152);
      ASSERT_LE(archive.OffsetInPiece(), archive.pieceLength());
      if (count <= 0) break;
    }
  }
}

}  // namespace
