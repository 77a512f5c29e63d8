#include "wav/wave_restorer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "wav/wave_header_template.h"
#include "wav/wav_test_support.h"

// Runs the decode loop with a chosen encoder delay, so that the edge of the
// leading skip can be put anywhere in a stream.
class WaveRestorerTestPeer {
 public:
  static bool DecodeAndWrite(WaveRestorer& restorer, int encoderDelay) {
    bool result = restorer.DecodeAndWrite(restorer.output, encoderDelay);
    lame_close(restorer.flags);
    restorer.flags = nullptr;
    return result;
  }
};

namespace {

using audio_fixtures::Bytes;
using audio_fixtures::Wave;
using wav_test::ArchiveFile;
using wav_test::Filler;
using wav_test::OutputFile;
using wav_test::RecordingSink;

constexpr int kSkip = 1105;
const char kNoSamples[] = "WAVE file contains 0 PCM samples!";

WaveHeaderTemplate StoredHeader(uint32_t rate, uint16_t width = 16, uint16_t channels = 2) {
  unsigned char h[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16};
  h[20] = 1;
  h[22] = static_cast<unsigned char>(channels);
  for (int i = 0; i < 4; ++i) h[24 + i] = static_cast<unsigned char>(rate >> (8 * i));
  h[34] = static_cast<unsigned char>(width);
  h[35] = static_cast<unsigned char>(width >> 8);
  std::memcpy(h + 36, "data", 4);
  WaveHeaderTemplate t;
  t.Load(h, 44);
  return t;
}

struct Restored {
  bool prepared = false;
  bool ran = false;
  Bytes output;                // the whole output file
  int64_t positionAfter = -1;  // output stream position after Run
  int64_t archiveOffset = -1;  // archive file pointer after Run, from the piece's start
};

// Restores `piece` (placed in an archive file between other bytes; the same
// stream follows it, so reading past the piece would show) into an output
// that already holds `outputBefore`.
Restored Restore(const Bytes& piece, const WaveHeaderTemplate& stored, RecordingSink& sink,
                 const Bytes& outputBefore = {}, int encoderDelay = -1, int64_t frameLimit = -1) {
  Restored r;
  ArchiveFile archive(Filler(11, 0x00), piece, piece);
  OutputFile output;
  if (!outputBefore.empty()) std::fwrite(outputBefore.data(), 1, outputBefore.size(), output.stream());
  WaveHeaderTemplate header = stored;
  WaveRestorer restorer(&sink);
  r.prepared = restorer.Prepare(archive.handle(), archive.pieceLength(), output.stream(), &header);
  if (!r.prepared) return r;
  restorer.LimitFrames(frameLimit);
  r.ran = encoderDelay < 0 ? restorer.Run() : WaveRestorerTestPeer::DecodeAndWrite(restorer, encoderDelay);
  r.positionAfter = StreamTell(output.stream());
  r.archiveOffset = archive.OffsetInPiece();
  r.output = output.Contents();
  return r;
}

void ExpectHeader(const Wave& w, int channels, uint32_t rate, int width, uint32_t dataSize) {
  const uint32_t bytes = (static_cast<uint32_t>(width) + 7) / 8;
  EXPECT_EQ(w.riffSize, dataSize + 36);
  EXPECT_EQ(w.formatTag, 1);
  EXPECT_EQ(w.channels, channels);
  EXPECT_EQ(w.sampleRate, rate);
  EXPECT_EQ(w.byteRate, bytes * rate * static_cast<uint32_t>(channels));
  EXPECT_EQ(w.blockAlign, bytes * static_cast<uint32_t>(channels));
  EXPECT_EQ(w.bitsPerSample, width);
  EXPECT_EQ(w.dataSize, dataSize);
}

std::vector<int16_t> Samples16(const Bytes& data) {
  std::vector<int16_t> s;
  for (size_t i = 0; i + 1 < data.size(); i += 2) s.push_back(static_cast<int16_t>(data[i] | data[i + 1] << 8));
  return s;
}

// The reference decode is a prefix of our output: ours also keeps the
// encoder's padding at the end of the stream.
void ExpectReferencePrefix(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
  ASSERT_FALSE(reference.empty());
  ASSERT_GE(ours.size(), reference.size());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), ours.begin()));
}

// Sample frames the decoder gives for a LAME-tagged stream: every frame but
// the Info frame.
size_t DecodedFrames(const Bytes& mp3) {
  std::vector<audio_fixtures::Frame> frames = audio_fixtures::SplitFrames(mp3);
  return (frames.size() - 1) * static_cast<size_t>(frames[1].samplesPerFrame);
}

// ---------------------------------------------------------------------------

struct FixtureCase {
  const char* name;
  int channels;
  uint32_t rate;
  int samplesPerFrame;
};

class WaveRestorerFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(WaveRestorerFixtures, SixteenBitOutputIsTheReferenceDecode) {
  const FixtureCase& c = GetParam();
  Bytes mp3 = audio_fixtures::Mp3(c.name);
  RecordingSink sink;
  Restored r = Restore(mp3, StoredHeader(c.rate, 16, 2), sink);
  ASSERT_TRUE(r.prepared);
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(sink.errors.empty());

  const size_t frames = DecodedFrames(mp3);
  const uint32_t dataSize = static_cast<uint32_t>((frames - kSkip) * 2 * static_cast<size_t>(c.channels));
  Wave w = audio_fixtures::ParseCanonical(r.output);
  ExpectHeader(w, c.channels, c.rate, 16, dataSize);
  EXPECT_EQ(w.data.size(), dataSize);
  EXPECT_EQ(r.positionAfter, static_cast<int64_t>(r.output.size())) << "left at the end of the data";
  EXPECT_EQ(r.archiveOffset, static_cast<int64_t>(mp3.size())) << "read the whole piece and nothing more";
  ExpectReferencePrefix(Samples16(w.data), audio_fixtures::ReferenceSamples(c.name));

  // One Advance per decoded block at the stored width, then the final 0.
  ASSERT_EQ(sink.advances.size(), frames / static_cast<size_t>(c.samplesPerFrame) + 1);
  for (size_t i = 0; i + 1 < sink.advances.size(); ++i)
    EXPECT_EQ(sink.advances[i], c.samplesPerFrame * 2 * c.channels);
  EXPECT_EQ(sink.advances.back(), 0);
  EXPECT_TRUE(sink.allUpdateTotal);
}

TEST_P(WaveRestorerFixtures, EightBitOutputKeepsThePolarity) {
  const FixtureCase& c = GetParam();
  Bytes mp3 = audio_fixtures::Mp3(c.name);
  RecordingSink sink;
  Restored r = Restore(mp3, StoredHeader(c.rate, 8, 2), sink);
  ASSERT_TRUE(r.ran);
  const size_t frames = DecodedFrames(mp3);
  const uint32_t dataSize = static_cast<uint32_t>((frames - kSkip) * static_cast<size_t>(c.channels));
  Wave w = audio_fixtures::ParseCanonical(r.output);
  ExpectHeader(w, c.channels, c.rate, 8, dataSize);
  ASSERT_EQ(w.data.size(), dataSize);

  std::vector<int16_t> reference = audio_fixtures::ReferenceSamples(c.name);
  ASSERT_LE(reference.size(), w.data.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < reference.size(); ++i)
    mismatches += w.data[i] != static_cast<unsigned char>(128 + reference[i] / 257);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(sink.AdvancedBytes(), static_cast<int64_t>(frames) * c.channels);
}

// With a frame limit from the stored header, the encoder's padding is left
// out: for these LAME-made one-second tones the result is the original's
// length exactly, the samples are those of the plain restore, and they equal
// what `lame --decode` gives (it trims with the LAME tag).
TEST_P(WaveRestorerFixtures, FrameLimitGivesTheOriginalLength) {
  const FixtureCase& c = GetParam();
  Bytes mp3 = audio_fixtures::Mp3(c.name);
  const uint32_t originalFrames = c.rate;  // one second
  const uint16_t blockAlign = static_cast<uint16_t>(2 * c.channels);
  unsigned char h[44];
  // A stored header as the original file had it: block align and data size set.
  Bytes stored(44, 0);
  std::memcpy(stored.data(), "RIFF", 4);
  std::memcpy(stored.data() + 8, "WAVEfmt ", 8);
  stored[16] = 16;
  stored[20] = 1;
  stored[22] = static_cast<unsigned char>(c.channels);
  for (int i = 0; i < 4; ++i) stored[24 + i] = static_cast<unsigned char>(c.rate >> (8 * i));
  stored[32] = static_cast<unsigned char>(blockAlign);
  stored[34] = 16;
  std::memcpy(stored.data() + 36, "data", 4);
  const uint32_t dataSize = originalFrames * blockAlign;
  for (int i = 0; i < 4; ++i) stored[40 + i] = static_cast<unsigned char>(dataSize >> (8 * i));
  std::memcpy(h, stored.data(), 44);
  WaveHeaderTemplate header;
  header.Load(h, 44);
  ASSERT_EQ(header.OriginalFrames(), originalFrames);

  RecordingSink plainSink, exactSink;
  Restored plain = Restore(mp3, header, plainSink);
  Restored exact = Restore(mp3, header, exactSink, {}, -1, originalFrames);
  ASSERT_TRUE(exact.ran);
  Wave w = audio_fixtures::ParseCanonical(exact.output);
  ExpectHeader(w, c.channels, c.rate, 16, dataSize);
  EXPECT_EQ(w.data.size(), dataSize);
  const Wave p = audio_fixtures::ParseCanonical(plain.output);
  ASSERT_GT(p.data.size(), w.data.size()) << "the plain restore keeps the padding";
  EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), p.data.begin()));
  EXPECT_EQ(Samples16(w.data), audio_fixtures::ReferenceSamples(c.name));
}

TEST(WaveRestorerFrameLimit, AShorterStreamIsNotPadded) {
  Bytes mp3 = audio_fixtures::Mp3("mono_22050");
  RecordingSink sink;
  Restored exact = Restore(mp3, StoredHeader(22050, 16, 1), sink, {}, -1, 10 * 22050);
  ASSERT_TRUE(exact.ran);
  Restored plain = Restore(mp3, StoredHeader(22050, 16, 1), sink);
  EXPECT_EQ(exact.output, plain.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveRestorerFixtures,
                         testing::Values(FixtureCase{"mono_44100", 1, 44100, 1152},
                                         FixtureCase{"stereo_44100", 2, 44100, 1152},
                                         FixtureCase{"mono_32000", 1, 32000, 1152},
                                         FixtureCase{"stereo_32000", 2, 32000, 1152},
                                         FixtureCase{"mono_22050", 1, 22050, 576},
                                         FixtureCase{"stereo_22050", 2, 22050, 576}),
                         [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

TEST(WaveRestorerConvert, EightBitSamplesAreCentredOn128) {
  const struct {
    short sample;
    unsigned char byte;
  } cases[] = {{0, 128},      {1000, 131},  {-1000, 125}, {32767, 255}, {-32768, 1},
               {256, 128},    {-256, 128},  {257, 129},   {-257, 127},  {514, 130}};
  for (const auto& c : cases) EXPECT_EQ(WaveRestorer::ConvertTo8Bit(c.sample), c.byte) << c.sample;
}

// ---------------------------------------------------------------------------

struct WidthCase {
  uint16_t stored;
  bool ran;
  int written;  // width of the output samples
};

class WaveRestorerStoredWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(WaveRestorerStoredWidth, WidthsWithoutAnOutputFormat) {
  const WidthCase& c = GetParam();
  Bytes mp3 = audio_fixtures::Mp3("stereo_32000");
  RecordingSink sink;
  Restored r = Restore(mp3, StoredHeader(32000, c.stored, 2), sink);
  ASSERT_TRUE(r.prepared);
  EXPECT_EQ(r.ran, c.ran);
  EXPECT_TRUE(sink.errors.empty()) << "a width with no format fails without a message";
  Wave w = audio_fixtures::ParseCanonical(r.output);
  // Progress counts at the stored width, whatever is written.
  ASSERT_FALSE(sink.advances.empty());
  EXPECT_EQ(sink.advances[0], 1152 * c.stored * 2 / 8);
  if (c.ran) {
    ExpectHeader(w, 2, 32000, c.written, static_cast<uint32_t>(w.data.size()));
    ExpectReferencePrefix(Samples16(w.data), audio_fixtures::ReferenceSamples("stereo_32000"));
  } else {
    // Only the provisional header: the first block with frames to write fails.
    ExpectHeader(w, 2, 32000, c.stored, 0x7FFFFFFF);
    EXPECT_EQ(w.riffSize, 0x80000023u);
    EXPECT_TRUE(w.data.empty());
    EXPECT_EQ(sink.advances.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveRestorerStoredWidth,
                         testing::Values(WidthCase{0, true, 16}, WidthCase{7, true, 16}, WidthCase{17, true, 16},
                                         WidthCase{24, true, 16}, WidthCase{32, true, 16}, WidthCase{9, false, 0},
                                         WidthCase{12, false, 0}, WidthCase{15, false, 0}),
                         [](const testing::TestParamInfo<WidthCase>& info) {
                           return "width_" + std::to_string(info.param.stored);
                         });

TEST(WaveRestorer, RateComesFromTheStoredHeaderAndChannelsFromTheStream) {
  // The stored header says mono at 8000 Hz; the stream is stereo at 44.1 kHz.
  Bytes mp3 = audio_fixtures::Mp3("stereo_44100");
  RecordingSink sink;
  Restored r = Restore(mp3, StoredHeader(8000, 16, 1), sink);
  ASSERT_TRUE(r.ran);
  Wave w = audio_fixtures::ParseCanonical(r.output);
  ExpectHeader(w, 2, 8000, 16, static_cast<uint32_t>(w.data.size()));
  // Not resampled.
  ExpectReferencePrefix(Samples16(w.data), audio_fixtures::ReferenceSamples("stereo_44100"));
}

TEST(WaveRestorer, ImplausibleStoredRatesDoNotStopTheRestore) {
  // LAME takes no rate below 1 and keeps its default of 44100 Hz; any other
  // rate is written as stored, the byte rate wrapping in 32 bits.
  const struct {
    uint32_t stored;
    uint32_t written;
  } cases[] = {{0, 44100}, {0xFFFFFFFFu, 44100}, {0x80000000u, 44100}, {1, 1}, {0x7FFFFFFF, 0x7FFFFFFF}};
  Bytes mp3 = audio_fixtures::FirstFrames(audio_fixtures::Mp3("mono_44100"), 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    RecordingSink sink;
    Restored r = Restore(mp3, StoredHeader(c.stored, 16, 1), sink);
    ASSERT_TRUE(r.ran);
    Wave w = audio_fixtures::ParseCanonical(r.output);
    ExpectHeader(w, 1, c.written, 16, (3 * 1152 - kSkip) * 2);
  }
}

// ---------------------------------------------------------------------------
// The leading skip of 1105 frames.

TEST(WaveRestorerSkip, SpansTwoMpeg2Blocks) {
  // Two blocks of 576: all of the first is dropped, 529 of the second; 47
  // frames remain, the first 47 of the reference decode.
  Bytes mp3 = audio_fixtures::FirstFrames(audio_fixtures::Mp3("stereo_22050"), 2);
  RecordingSink sink;
  Restored r = Restore(mp3, StoredHeader(22050), sink);
  ASSERT_TRUE(r.ran);
  Wave w = audio_fixtures::ParseCanonical(r.output);
  ExpectHeader(w, 2, 22050, 16, 47 * 4);
  std::vector<int16_t> reference = audio_fixtures::ReferenceSamples("stereo_22050");
  reference.resize(47 * 2);
  EXPECT_EQ(Samples16(w.data), reference);
  EXPECT_EQ(sink.advances, (std::vector<int64_t>{576 * 4, 576 * 4, 0}));
}

struct NoSamplesCase {
  const char* what;
  size_t audioFrames;
};

class WaveRestorerNoSamples : public testing::TestWithParam<NoSamplesCase> {};

TEST_P(WaveRestorerNoSamples, ReportsAndLeavesTheProvisionalHeader) {
  Bytes mp3 = audio_fixtures::FirstFrames(audio_fixtures::Mp3("stereo_22050"), GetParam().audioFrames);
  RecordingSink sink;
  Restored r = Restore(mp3, StoredHeader(22050), sink);
  ASSERT_TRUE(r.prepared);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(sink.errors, std::vector<std::string>{kNoSamples});
  ASSERT_EQ(r.output.size(), 44u);
  ExpectHeader(audio_fixtures::ParseCanonical(r.output), 2, 22050, 16, 0x7FFFFFFF);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveRestorerNoSamples,
                         testing::Values(NoSamplesCase{"info_frame_only", 0}, NoSamplesCase{"one_block", 1}),
                         [](const testing::TestParamInfo<NoSamplesCase>& info) {
                           return std::string(info.param.what);
                         });

TEST(WaveRestorerSkip, EdgeOfTheSkip) {
  // Two MPEG-2 blocks decode to 1152 frames. With the skip at 1152 nothing is
  // left; at 1151 the last frame is written.
  Bytes mp3 = audio_fixtures::FirstFrames(audio_fixtures::Mp3("mono_22050"), 2);
  std::vector<int16_t> reference = audio_fixtures::ReferenceSamples("mono_22050");
  {
    RecordingSink sink;
    Restored r = Restore(mp3, StoredHeader(22050), sink, {}, 1152 - WaveRestorer::FIXED_SKIP);
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(sink.errors, std::vector<std::string>{kNoSamples});
    EXPECT_EQ(r.output.size(), 44u);
  }
  {
    RecordingSink sink;
    Restored r = Restore(mp3, StoredHeader(22050), sink, {}, 1151 - WaveRestorer::FIXED_SKIP);
    EXPECT_TRUE(r.ran);
    EXPECT_TRUE(sink.errors.empty());
    Wave w = audio_fixtures::ParseCanonical(r.output);
    ExpectHeader(w, 1, 22050, 16, 2);
    // Decoded frame 1151 is frame 1151 - 1105 of the reference.
    EXPECT_EQ(Samples16(w.data), std::vector<int16_t>{reference.at(1151 - kSkip)});
  }
}

// ---------------------------------------------------------------------------

TEST(WaveRestorer, StreamWithoutFramesIsWrittenAsStereoAndReported) {
  RecordingSink sink;
  Restored r = Restore(Filler(500, 0x00), StoredHeader(44100, 16, 1), sink);
  ASSERT_TRUE(r.prepared);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(sink.errors, std::vector<std::string>{kNoSamples});
  ASSERT_EQ(r.output.size(), 44u);
  ExpectHeader(audio_fixtures::ParseCanonical(r.output), 2, 44100, 16, 0x7FFFFFFF);
  EXPECT_LE(r.archiveOffset, 500);
}

TEST(WaveRestorer, PrepareRefusesMissingPartsAndLeavesTheOutputAlone) {
  ArchiveFile archive(audio_fixtures::Mp3("mono_44100"));
  OutputFile output;
  WaveHeaderTemplate header = StoredHeader(44100);
  RecordingSink sink;
  WaveRestorer restorer(&sink);
  EXPECT_FALSE(restorer.Prepare(nullptr, archive.pieceLength(), output.stream(), &header));
  EXPECT_FALSE(restorer.Prepare(nullptr, archive.pieceLength(), output.stream(), &header));
  EXPECT_FALSE(restorer.Prepare(archive.handle(), archive.pieceLength(), nullptr, &header));
  EXPECT_FALSE(restorer.Prepare(archive.handle(), archive.pieceLength(), output.stream(), nullptr));
  EXPECT_FALSE(restorer.Prepare(archive.handle(), 9, output.stream(), &header));
  EXPECT_FALSE(restorer.Prepare(archive.handle(), -5, output.stream(), &header));
  EXPECT_FALSE(restorer.Run()) << "nothing prepared";
  EXPECT_TRUE(output.Contents().empty());
  EXPECT_TRUE(sink.advances.empty());
  EXPECT_TRUE(sink.errors.empty());
}

TEST(WaveRestorer, PiecesFollowEachOtherInOneOutput) {
  // Compressed segments of one entry: each piece's file starts where the
  // stream stands, after what was written before.
  const Bytes before = {'p', 'l', 'a', 'i', 'n'};
  Bytes first = audio_fixtures::FirstFrames(audio_fixtures::Mp3("mono_32000"), 4);
  Bytes second = audio_fixtures::Mp3("stereo_22050");
  ArchiveFile archive(Filler(3, 0x00), wav_test::Concat({first, second}), Filler(3, 0x00));
  OutputFile output;
  std::fwrite(before.data(), 1, before.size(), output.stream());
  RecordingSink sink;
  WaveRestorer restorer(&sink);
  WaveHeaderTemplate header = StoredHeader(32000);
  ASSERT_TRUE(restorer.Prepare(archive.handle(), static_cast<int32_t>(first.size()), output.stream(), &header));
  ASSERT_TRUE(restorer.Run());
  EXPECT_EQ(archive.OffsetInPiece(), static_cast<int64_t>(first.size()));
  header = StoredHeader(22050);
  ASSERT_TRUE(restorer.Prepare(archive.handle(), static_cast<int32_t>(second.size()), output.stream(), &header));
  ASSERT_TRUE(restorer.Run());
  EXPECT_TRUE(sink.errors.empty());

  Bytes all = output.Contents();
  ASSERT_GT(all.size(), before.size() + 44);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), all.begin()));
  const uint32_t firstData = (4 * 1152 - kSkip) * 2;
  Wave w1 = audio_fixtures::ParseCanonical(all, before.size());
  ExpectHeader(w1, 1, 32000, 16, firstData);
  w1.data.resize(firstData);
  std::vector<int16_t> ref1 = audio_fixtures::ReferenceSamples("mono_32000");
  ref1.resize(firstData / 2);
  EXPECT_EQ(Samples16(w1.data), ref1);

  Wave w2 = audio_fixtures::ParseCanonical(all, before.size() + 44 + firstData);
  ExpectHeader(w2, 2, 22050, 16, static_cast<uint32_t>(w2.data.size()));
  ExpectReferencePrefix(Samples16(w2.data), audio_fixtures::ReferenceSamples("stereo_22050"));
  EXPECT_EQ(StreamTell(output.stream()), static_cast<int64_t>(all.size()));
}

// ---------------------------------------------------------------------------
// Stopping.

TEST(WaveRestorerStop, RequestWithoutARunChangesNothing) {
  RecordingSink sink;
  WaveRestorer restorer(&sink);
  EXPECT_FALSE(restorer.IsRunning());
  EXPECT_FALSE(restorer.RequestStop());

  // A request made before the run does not stop it.
  Bytes mp3 = audio_fixtures::Mp3("mono_44100");
  ArchiveFile archive(mp3);
  OutputFile output;
  WaveHeaderTemplate header = StoredHeader(44100);
  ASSERT_TRUE(restorer.Prepare(archive.handle(), archive.pieceLength(), output.stream(), &header));
  EXPECT_FALSE(restorer.RequestStop());
  ASSERT_TRUE(restorer.Run());
  EXPECT_FALSE(restorer.IsRunning());
  Wave w = audio_fixtures::ParseCanonical(output.Contents());
  EXPECT_EQ(w.dataSize, (DecodedFrames(mp3) - kSkip) * 2);
}

TEST(WaveRestorerStop, StopFromAnotherThreadLeavesAValidShorterFile) {
  // The other thread asks while the tenth block is being reported; the run
  // ends after writing that block: 10 x 1152 - 1105 = 10415 frames.
  Bytes mp3 = audio_fixtures::Mp3("stereo_44100_long");
  ArchiveFile archive(mp3);
  OutputFile output;
  WaveHeaderTemplate header = StoredHeader(44100);
  RecordingSink sink;
  WaveRestorer restorer(&sink);
  bool seenRunning = false;
  bool accepted = false;
  sink.onAdvance = [&](size_t calls) {
    if (calls != 10) return;
    std::thread ui([&] {
      seenRunning = restorer.IsRunning();
      accepted = restorer.RequestStop();
    });
    ui.join();
  };
  ASSERT_TRUE(restorer.Prepare(archive.handle(), archive.pieceLength(), output.stream(), &header));
  EXPECT_TRUE(restorer.Run());
  EXPECT_TRUE(seenRunning);
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(restorer.IsRunning());
  EXPECT_EQ(sink.advances.size(), 10u);

  Bytes all = output.Contents();
  EXPECT_EQ(all.size(), 44u + 41660u);
  Wave w = audio_fixtures::ParseCanonical(all);
  ExpectHeader(w, 2, 44100, 16, 41660);
  std::vector<int16_t> reference = audio_fixtures::ReferenceSamples("stereo_44100_long");
  reference.resize(41660 / 2);
  EXPECT_EQ(Samples16(w.data), reference);
  EXPECT_EQ(StreamTell(output.stream()), static_cast<int64_t>(all.size()));
}

#ifndef _WIN32
// A read of the piece that comes short because the archive got shorter, and
// a write that fails: the restore fails, never taken as the end of the
// stream, and names its reason.
struct FaultCase {
  const char* what;
  bool fullOutput;  // the output is a device that is always full
  double cutAt;     // the archive is cut at this fraction of the piece after Prepare (0: not)
  std::string problem;
  bool readFailed;
};

class WaveRestorerFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(WaveRestorerFaults, FailWithTheirReason) {
  const FaultCase& c = GetParam();
  // Some 200 KB of audio: more than the reader's block of 64 KiB, so that
  // the later part of the piece is read after the cut.
  const Bytes one = audio_fixtures::Mp3("stereo_44100");
  Bytes piece;
  while (piece.size() < 3 * 65536) piece.insert(piece.end(), one.begin(), one.end());
  ArchiveFile archive(Filler(11, 0x00), piece, Filler(7, 0x00));
  const int64_t fileSize = archive.pieceStart() + archive.pieceLength() + 7;
  FILE* full = c.fullOutput ? std::fopen("/dev/full", "wb") : nullptr;
  if (c.fullOutput) {
    ASSERT_NE(full, nullptr);
  }
  OutputFile output;
  WaveHeaderTemplate header = StoredHeader(44100);
  RecordingSink sink;
  WaveRestorer restorer(&sink);
  ASSERT_TRUE(restorer.Prepare(archive.handle(), archive.pieceLength(),
                               full != nullptr ? full : output.stream(), &header));
  int64_t cut = 0;
  if (c.cutAt > 0) {
    cut = archive.pieceStart() + static_cast<int64_t>(c.cutAt * archive.pieceLength());
    std::filesystem::resize_file(archive.path(), static_cast<uintmax_t>(cut));
  }
  EXPECT_FALSE(restorer.Run());
  std::string expected = c.problem;
  if (c.cutAt > 0) {
    expected += std::to_string(cut) + " while it is read (it was " + std::to_string(fileSize) +
                " bytes long)";
  }
  EXPECT_EQ(restorer.Problem(), expected);
  EXPECT_EQ(restorer.ReadFailed(), c.readFailed);
  if (full != nullptr) std::fclose(full);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveRestorerFaults,
    testing::Values(
        FaultCase{"the archive got shorter", false, 0.5,
                  "reading the archive failed: the archive ends at offset ", true},
        FaultCase{"a full disk", true, 0, "writing it failed: No space left on device", false}),
    [](const testing::TestParamInfo<FaultCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });
#endif

}  // namespace
