#include "wav/wave_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/tone_encoder.h"
#include "wav/wav_test_support.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace {

using audio_fixtures::Bytes;
using audio_fixtures::Wave;
using Mode = Mp3Settings::Mode;
using wav_test::ArchiveFile;
using wav_test::OutputFile;
using wav_test::RecordingSink;

// The sample frames the restorer drops at the start of every one-piece
// stream, whatever the stream: the encoder's delay and the decoder's.
constexpr int kRestorerSkip = 1105;

Mp3Settings Cbr(int kbps) { return Mp3Settings{Mode::CBR, kbps, 4}; }
Mp3Settings Vbr(int quality) { return Mp3Settings{Mode::VBR, 128, quality}; }

std::string Describe(const PcmFormat& f, const Mp3Settings& s) {
  return std::to_string(f.rate) + "Hz_" + std::to_string(f.channels) + "ch_" + std::to_string(f.bitsPerSample) +
         "bit_" + (s.mode == Mode::CBR ? "cbr" + std::to_string(s.kbps) : "vbr" + std::to_string(s.vbrQuality));
}

// Interleaved 16-bit samples laid out as a WAV data chunk of the given width;
// 8-bit samples as the restorer makes them from 16-bit ones.
Bytes DataChunk(const std::vector<int16_t>& samples, int bits) {
  Bytes data;
  for (int16_t s : samples) {
    if (bits == 8) {
      data.push_back(static_cast<unsigned char>(128 + s / 257));
    } else {
      data.push_back(static_cast<unsigned char>(s & 0xFF));
      data.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
    }
  }
  return data;
}

// White noise from a fixed generator, a different sequence in each channel:
// its autocorrelation has one peak, so an offset of any size shows.
std::vector<int16_t> Noise(size_t frames, int channels, double amplitude) {
  std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
  uint32_t state = 12345;
  for (int16_t& s : samples) {
    state = state * 1664525u + 1013904223u;
    const double unit = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    s = static_cast<int16_t>(std::lround(unit * amplitude * 32767.0));
  }
  return samples;
}

PcmFormat FormatOf(int32_t rate, int channels, int bits, const Bytes& data) {
  return PcmFormat{rate, channels, bits, static_cast<uint32_t>(data.size())};
}

// The whole data chunk encoded, handed to Put in pieces of the given sizes
// (taken in turn); all at once without any.
Bytes Encode(const PcmFormat& format, const Mp3Settings& settings, const Bytes& data,
             const std::vector<size_t>& pieces = {}) {
  Mp3Encoder encoder;
  std::string why;
  EXPECT_TRUE(encoder.Begin(format, settings, &why)) << why;
  Bytes stream;
  if (pieces.empty()) {
    EXPECT_TRUE(encoder.Put(data.data(), data.size(), &stream));
  } else {
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
      const size_t size = std::min(pieces[i % pieces.size()], data.size() - at);
      EXPECT_TRUE(encoder.Put(data.data() + at, size, &stream));
      at += size;
    }
  }
  EXPECT_TRUE(encoder.Finish(&stream));
  return stream;
}

// What qrndec --exact-length makes of the stream, stored with the original's
// header: the whole output file.
Bytes Restore(const Bytes& stream, const PcmFormat& format) {
  unsigned char header[44];
  CanonicalWaveHeader(format, header);
  WaveHeaderTemplate stored;
  stored.Load(header, 44);
  ArchiveFile archive(stream);
  OutputFile output;
  RecordingSink sink;
  WaveRestorer restorer(&sink);
  EXPECT_TRUE(restorer.Prepare(archive.handle(), archive.pieceLength(), output.stream(), &stored));
  restorer.LimitFrames(stored.OriginalFrames());
  EXPECT_TRUE(restorer.Run());
  EXPECT_TRUE(sink.errors.empty());
  return output.Contents();
}

// The samples of one channel as signed values: 16-bit as they are, 8-bit
// around 128.
std::vector<double> Channel(const Bytes& data, int channels, int bits, int channel) {
  std::vector<double> out;
  const size_t width = static_cast<size_t>(bits / 8);
  const size_t block = width * static_cast<size_t>(channels);
  for (size_t at = static_cast<size_t>(channel) * width; at + width <= data.size(); at += block) {
    out.push_back(bits == 8 ? data[at] - 128.0 : static_cast<int16_t>(data[at] | data[at + 1] << 8));
  }
  return out;
}

// The lag in [-maxLag, maxLag] at which `restored` matches `original` best,
// over a window in the middle of the signal.
int CorrelationPeak(const std::vector<double>& original, const std::vector<double>& restored, int maxLag) {
  const size_t begin = static_cast<size_t>(maxLag);
  const size_t end = original.size() - static_cast<size_t>(maxLag);
  int best = 0;
  double bestSum = -1e300;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += original[i] * restored[static_cast<size_t>(static_cast<long>(i) + lag)];
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

// Signal to noise ratio of the restored samples against the original, in dB.
double Snr(const std::vector<double>& original, const std::vector<double>& restored) {
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < original.size() && i < restored.size(); ++i) {
    signal += original[i] * original[i];
    noise += (original[i] - restored[i]) * (original[i] - restored[i]);
  }
  return 10.0 * std::log10(signal / noise);
}

struct StreamCase {
  int32_t rate;
  int channels;
  int bits;
  Mp3Settings settings;
};

std::string CaseName(const testing::TestParamInfo<StreamCase>& info) {
  const StreamCase& c = info.param;
  return Describe(PcmFormat{c.rate, c.channels, c.bits, 0}, c.settings);
}

// Both modes, both channel counts and widths, and each MPEG version: 32000
// and up are MPEG-1, 16000-24000 MPEG-2, 8000-12000 MPEG-2.5.
const StreamCase kStreamCases[] = {
    {44100, 2, 16, Cbr(128)}, {48000, 1, 16, Cbr(64)}, {32000, 2, 8, Cbr(96)},
    {22050, 2, 16, Cbr(64)},  {16000, 1, 8, Cbr(32)},  {11025, 1, 16, Cbr(24)},
    {8000, 2, 8, Cbr(16)},    {44100, 2, 16, Vbr(2)},  {48000, 1, 8, Vbr(5)},
    {24000, 2, 16, Vbr(4)},   {12000, 1, 16, Vbr(7)},  {8000, 2, 8, Vbr(0)},
};

// ---------------------------------------------------------------------------
// The delay: qrndec drops a fixed 1105 sample frames at the start of a stream.
// They must be exactly what our encoder put before the first sample plus what
// LAME's decoder adds, or every restored file is shifted.

class EncoderDelay : public testing::TestWithParam<StreamCase> {};

TEST_P(EncoderDelay, AddsUpToTheRestorersSkip) {
  const StreamCase& c = GetParam();
  Mp3Encoder encoder;
  EXPECT_EQ(encoder.EncoderDelay(), -1) << "no delay before Begin";
  std::string why;
  ASSERT_TRUE(encoder.Begin(PcmFormat{c.rate, c.channels, c.bits, 0}, c.settings, &why)) << why;
  EXPECT_EQ(encoder.EncoderDelay(), 576);
  EXPECT_EQ(encoder.EncoderDelay() + WaveRestorer::FIXED_SKIP, kRestorerSkip);
}

INSTANTIATE_TEST_SUITE_P(Streams, EncoderDelay, testing::ValuesIn(kStreamCases), CaseName);

// And on real signals: noise through the encoder and the restorer comes back
// with the original's header and length, and lined up with it.
class RestoredStream : public testing::TestWithParam<StreamCase> {};

TEST_P(RestoredStream, HasTheOriginalsHeaderLengthAndTiming) {
  const StreamCase& c = GetParam();
  // Half a second and a few frames: no multiple of any MPEG frame length.
  const size_t frames = static_cast<size_t>(c.rate / 2 + 7);
  const Bytes data = DataChunk(Noise(frames, c.channels, 0.3), c.bits);
  const PcmFormat format = FormatOf(c.rate, c.channels, c.bits, data);
  const Bytes stream = Encode(format, c.settings, data);
  ASSERT_FALSE(stream.empty());

  const Bytes restored = Restore(stream, format);
  unsigned char header[44];
  CanonicalWaveHeader(format, header);
  ASSERT_EQ(restored.size(), 44 + data.size());
  EXPECT_TRUE(std::equal(header, header + 44, restored.begin())) << "the original's header";

  const Bytes samples(restored.begin() + 44, restored.end());
  for (int channel = 0; channel < c.channels; ++channel) {
    const std::vector<double> original = Channel(data, c.channels, c.bits, channel);
    const std::vector<double> back = Channel(samples, c.channels, c.bits, channel);
    // Wider than any of the delays that could be missed or counted twice
    // (529, 576, 1105, a frame of 1152).
    EXPECT_EQ(CorrelationPeak(original, back, 1200), 0) << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, RestoredStream, testing::ValuesIn(kStreamCases), CaseName);

// The restorer stops at a last short piece of the stream that completes no
// frame, while LAME's decoder may still hold the frames of the last hundred
// bytes or so, and it cannot probe a stream of fewer than about 200 bytes.
// Short files and lengths around frame edges, at the smallest frames each MPEG
// version has, still come back whole.
struct LengthCase {
  int32_t rate;
  Mp3Settings settings;
};

class RestoredLength : public testing::TestWithParam<LengthCase> {};

TEST_P(RestoredLength, IsTheOriginalsForShortAndOddLengths) {
  const LengthCase& c = GetParam();
  for (size_t frames : {size_t{1}, size_t{2}, size_t{575}, size_t{577}, size_t{1153}, size_t{3001}, size_t{9999}}) {
    const Bytes data = DataChunk(Noise(frames, 2, 0.3), 16);
    const PcmFormat format = FormatOf(c.rate, 2, 16, data);
    const Bytes restored = Restore(Encode(format, c.settings, data), format);
    EXPECT_EQ(restored.size(), 44 + data.size()) << frames << " frames";
  }
}

INSTANTIATE_TEST_SUITE_P(Smallest, RestoredLength,
                         testing::Values(LengthCase{48000, Cbr(32)}, LengthCase{24000, Cbr(8)},
                                         LengthCase{8000, Cbr(8)}, LengthCase{16000, Vbr(9)},
                                         LengthCase{12000, Vbr(9)}, LengthCase{44100, Vbr(9)},
                                         LengthCase{22050, Cbr(160)}),
                         [](const testing::TestParamInfo<LengthCase>& info) {
                           return Describe(PcmFormat{info.param.rate, 2, 16, 0}, info.param.settings);
                         });

// ---------------------------------------------------------------------------
// Fidelity: the signal to noise ratio of a restored two-second tone (440 Hz,
// and 660 Hz on the right; half of full scale, with short fades) against the
// original, sample by sample with no further alignment, over the whole file
// at its exact length. 8-bit files are compared as 8-bit values. What LAME
// 3.100 gives here, in dB (left / right):
//   CBR 128 stereo 26.0 / 26.0, CBR 320 stereo 80.1 / 79.6, CBR 64 mono 26.0,
//   CBR 128 8-bit 23.7 / 24.1, 22050 Hz CBR 64 26.0 / 26.0, 8000 Hz CBR 16
//   mono 26.0, VBR 0 76.0 / 75.3, VBR 4 47.2 / 45.3, VBR 9 23.7 / 27.1,
//   22050 Hz VBR 4 8-bit mono 35.8, 11025 Hz VBR 4 41.9 / 36.7.
// (At CBR the encoder keeps the noise of a lone tone just under its masking
// threshold, whatever the bitrate, until the bitrate leaves room for all.)
// Each threshold sits about 3 dB under its figure: a sample out of place, a
// swapped channel or a wrong 8-bit mapping costs far more.
struct FidelityCase {
  int32_t rate;
  int channels;
  int bits;
  Mp3Settings settings;
  double minimumDb;
};

class Fidelity : public testing::TestWithParam<FidelityCase> {};

TEST_P(Fidelity, ToneComesBackAboveTheThreshold) {
  const FidelityCase& c = GetParam();
  const Bytes data = DataChunk(qrn_test::SynthesiseTone(qrn_test::Tone(c.rate, c.channels, 2.0)), c.bits);
  const PcmFormat format = FormatOf(c.rate, c.channels, c.bits, data);
  const Bytes restored = Restore(Encode(format, c.settings, data), format);
  ASSERT_EQ(restored.size(), 44 + data.size());
  const Bytes samples(restored.begin() + 44, restored.end());
  for (int channel = 0; channel < c.channels; ++channel) {
    const double snr = Snr(Channel(data, c.channels, c.bits, channel), Channel(samples, c.channels, c.bits, channel));
    RecordProperty("snr_db_" + std::to_string(channel), std::to_string(snr));
    EXPECT_GE(snr, c.minimumDb) << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, Fidelity,
                         testing::Values(FidelityCase{44100, 2, 16, Cbr(128), 23},
                                         FidelityCase{44100, 2, 16, Cbr(320), 76},
                                         FidelityCase{44100, 1, 16, Cbr(64), 23},
                                         FidelityCase{44100, 2, 8, Cbr(128), 21},
                                         FidelityCase{22050, 2, 16, Cbr(64), 23},
                                         FidelityCase{8000, 1, 16, Cbr(16), 23},
                                         FidelityCase{44100, 2, 16, Vbr(0), 72},
                                         FidelityCase{44100, 2, 16, Vbr(4), 42},
                                         FidelityCase{44100, 2, 16, Vbr(9), 20},
                                         FidelityCase{22050, 1, 8, Vbr(4), 32},
                                         FidelityCase{11025, 2, 16, Vbr(4), 33}),
                         [](const testing::TestParamInfo<FidelityCase>& info) {
                           const FidelityCase& c = info.param;
                           return Describe(PcmFormat{c.rate, c.channels, c.bits, 0}, c.settings);
                         });

// ---------------------------------------------------------------------------
// The same samples make the same stream, however they are handed over.

class Determinism : public testing::TestWithParam<StreamCase> {};

TEST_P(Determinism, SameBytesTwiceAndInAnyPieces) {
  const StreamCase& c = GetParam();
  const Bytes data = DataChunk(Noise(static_cast<size_t>(c.rate / 3 + 11), c.channels, 0.3), c.bits);
  const PcmFormat format = FormatOf(c.rate, c.channels, c.bits, data);
  const Bytes whole = Encode(format, c.settings, data);
  EXPECT_EQ(Encode(format, c.settings, data), whole);
  // Pieces that split sample frames and cross the encoder's own chunks.
  EXPECT_EQ(Encode(format, c.settings, data, {1, 3, 7, 1001, 16385, 2}), whole);
}

INSTANTIATE_TEST_SUITE_P(Streams, Determinism,
                         testing::Values(StreamCase{44100, 2, 16, Cbr(128)}, StreamCase{22050, 1, 16, Vbr(3)},
                                         StreamCase{8000, 2, 8, Cbr(24)}, StreamCase{48000, 1, 8, Vbr(6)}),
                         CaseName);

TEST(Mp3EncoderUse, RefusesWhatItCannotEncode) {
  struct Case {
    PcmFormat format;
    Mp3Settings settings;
    const char* why;
  } cases[] = {
      {PcmFormat{44100, 3, 16, 0}, Cbr(128), "3 channels"},
      {PcmFormat{44100, 2, 24, 0}, Cbr(128), "24-bit samples"},
      {PcmFormat{96000, 2, 16, 0}, Cbr(128), "a sample rate of 96000 Hz"},
      {PcmFormat{44100, 2, 16, 0}, Vbr(10), "a VBR quality of 10"},
      {PcmFormat{44100, 2, 16, 0}, Vbr(-1), "a VBR quality of -1"},
  };
  for (const Case& c : cases) {
    Mp3Encoder encoder;
    std::string why;
    EXPECT_FALSE(encoder.Begin(c.format, c.settings, &why)) << c.why;
    EXPECT_EQ(why, c.why);
    Bytes stream;
    const unsigned char sample[4] = {};
    EXPECT_FALSE(encoder.Put(sample, sizeof sample, &stream)) << "no Put without a stream begun";
    EXPECT_FALSE(encoder.Finish(&stream));
  }
}

TEST(Mp3EncoderUse, NothingAfterFinish) {
  Mp3Encoder encoder;
  std::string why;
  ASSERT_TRUE(encoder.Begin(PcmFormat{44100, 2, 16, 0}, Cbr(128), &why)) << why;
  Bytes stream;
  ASSERT_TRUE(encoder.Finish(&stream));
  const unsigned char sample[4] = {};
  EXPECT_FALSE(encoder.Put(sample, sizeof sample, &stream));
  EXPECT_FALSE(encoder.Finish(&stream));
}

// The stream is bare MPEG frames: no ID3 tag before or after, no Xing/Info
// frame (whose samples the restorer would count as the original's).
TEST(Mp3EncoderUse, StreamIsAudioFramesOnly) {
  for (const Mp3Settings& settings : {Cbr(128), Vbr(2)}) {
    const Bytes data = DataChunk(Noise(20000, 2, 0.3), 16);
    const Bytes stream = Encode(FormatOf(44100, 2, 16, data), settings, data);
    const std::vector<audio_fixtures::Frame> frames = audio_fixtures::SplitFrames(stream);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().offset + frames.back().size, stream.size()) << "frames to the last byte";
    for (const char* tag : {"Xing", "Info", "LAME"}) {
      EXPECT_EQ(std::search(stream.begin(), stream.begin() + static_cast<long>(frames[0].size), tag, tag + 4),
                stream.begin() + static_cast<long>(frames[0].size))
          << tag << " in the first frame";
    }
  }
}

// ---------------------------------------------------------------------------
// Which WAV files go in as audio.

Bytes Header(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t dataSize) {
  unsigned char h[44];
  CanonicalWaveHeader(PcmFormat{static_cast<int32_t>(rate), channels, bits, dataSize}, h);
  return Bytes(h, h + 44);
}

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

struct CheckCase {
  const char* name;
  Bytes head;
  int64_t fileSize;
  const char* why;  // empty when the file is accepted
};

Bytes Changed(Bytes b, const std::function<void(Bytes&)>& change) {
  change(b);
  return b;
}

std::vector<CheckCase> CheckCases() {
  const Bytes stereo = Header(44100, 2, 16, 4000);
  return {
      {"stereo16", stereo, 4044, ""},
      {"mono8", Header(8000, 1, 8, 1), 45, ""},
      {"every_rate", Header(11025, 2, 8, 10), 54, ""},
      {"riff_tag", Changed(stereo, [](Bytes& b) { b[0] = 'r'; }), 4044, "not a RIFF WAVE file"},
      {"wave_tag", Changed(stereo, [](Bytes& b) { b[8] = 'A'; }), 4044, "not a RIFF WAVE file"},
      {"few_bytes", Bytes(stereo.begin(), stereo.begin() + 30), 30, "a broken header"},
      {"head_cut", Bytes(stereo.begin(), stereo.begin() + 40), 4044, "a broken header"},
      {"chunk_first", Changed(stereo, [](Bytes& b) { std::memcpy(&b[12], "LIST", 4); }), 4044,
       "more than the 44-byte header before its samples"},
      {"long_fmt", Changed(stereo, [](Bytes& b) { Put32(b, 16, 18); }), 4044,
       "more than the 44-byte header before its samples"},
      {"chunk_before_data", Changed(stereo, [](Bytes& b) { std::memcpy(&b[36], "fact", 4); }), 4044,
       "more than the 44-byte header before its samples"},
      {"data_tag_case", Changed(stereo, [](Bytes& b) { std::memcpy(&b[36], "DATA", 4); }), 4044,
       "its \"data\" chunk tagged \"DATA\""},
      {"data_tag_garbled", Changed(stereo, [](Bytes& b) { std::memcpy(&b[36], "\0\0\0\0", 4); }), 4044,
       "a broken header"},
      {"extensible", Changed(stereo, [](Bytes& b) { Put16(b, 20, 0xFFFE); Put32(b, 16, 40); }), 4044,
       "more than the 44-byte header before its samples"},
      {"float", Changed(stereo, [](Bytes& b) { Put16(b, 20, 3); Put16(b, 34, 32); }), 4044, "float samples"},
      {"adpcm", Changed(stereo, [](Bytes& b) { Put16(b, 20, 2); }), 4044, "compressed samples (format 0x0002)"},
      {"three_channels", Header(44100, 3, 16, 6000), 6044, "3 channels"},
      {"24_bit", Header(44100, 2, 24, 6000), 6044, "24-bit samples"},
      {"extensible_24_bit", Changed(Header(48000, 2, 24, 6000), [](Bytes& b) { Put16(b, 20, 0xFFFE); }), 6044,
       "24-bit samples"},
      {"rate_96000", Header(96000, 2, 16, 4000), 4044, "a sample rate of 96000 Hz"},
      {"rate_44000", Header(44000, 2, 16, 4000), 4044, "a sample rate of 44000 Hz"},
      {"block_align", Changed(stereo, [](Bytes& b) { Put16(b, 32, 2); }), 4044, "a broken header"},
      {"byte_rate", Changed(stereo, [](Bytes& b) { Put32(b, 28, 44100); }), 4044, "a broken header"},
      {"data_beyond_file", stereo, 4040, "fewer sample bytes than its header says"},
      {"bytes_after_data", Changed(stereo, [](Bytes& b) { Put32(b, 4, 4044); }), 4052, "more bytes after its samples"},
      {"riff_size", Changed(stereo, [](Bytes& b) { Put32(b, 4, 4000); }), 4044,
       "a RIFF size that does not match the file"},
      {"no_samples", Header(44100, 2, 16, 0), 44, "no samples"},
      {"partial_frame", Header(44100, 2, 16, 4002), 4046, "a partial sample frame at its end"},
      {"too_large", Header(8000, 1, 8, 0xFFFFFF00u), 0xFFFFFF00ll + 44, "too many samples for one WAV file"},
  };
}

TEST(CheckEncodableWave, AcceptsCanonicalFilesAndNamesWhatElseStopsIt) {
  for (const CheckCase& c : CheckCases()) {
    PcmFormat format;
    std::string why;
    const bool ok = CheckEncodableWave(c.head.data(), c.head.size(), c.fileSize, &format, &why);
    if (std::string(c.why).empty()) {
      EXPECT_TRUE(ok) << c.name << ": " << why;
      EXPECT_EQ(format.dataSize, static_cast<uint32_t>(c.fileSize - 44)) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(why, c.why) << c.name;
    }
  }
}

TEST(CheckEncodableWave, GivesTheFormatThatMakesTheSameHeader) {
  const Bytes head = Header(22050, 1, 8, 12345);
  PcmFormat format;
  ASSERT_TRUE(CheckEncodableWave(head.data(), head.size(), 44 + 12345, &format, nullptr));
  EXPECT_EQ(format.rate, 22050);
  EXPECT_EQ(format.channels, 1);
  EXPECT_EQ(format.bitsPerSample, 8);
  EXPECT_EQ(format.dataSize, 12345u);
  unsigned char again[44];
  CanonicalWaveHeader(format, again);
  EXPECT_TRUE(std::equal(again, again + 44, head.begin()));
}

// The header CanonicalWaveHeader writes is the one the restorer writes for
// the same file.
TEST(CanonicalWaveHeader, IsTheRestorersHeader) {
  for (const PcmFormat& format : {PcmFormat{44100, 2, 16, 4000}, PcmFormat{8000, 1, 8, 77}}) {
    OutputFile output;
    WaveRestorer::WriteWaveHeader(output.stream(), format.dataSize, format.rate, format.channels,
                                  format.bitsPerSample);
    unsigned char ours[44];
    CanonicalWaveHeader(format, ours);
    EXPECT_EQ(output.Contents(), Bytes(ours, ours + 44));
  }
}

// ---------------------------------------------------------------------------
// The settings of an existing stream.

TEST(SettingsOfStream, ConstantBitrateStreamsAreCbrAtTheirRate) {
  struct Case {
    int32_t rate;
    int channels;
    int kbps;
  } cases[] = {{44100, 2, 128}, {44100, 2, 320}, {48000, 1, 40}, {22050, 2, 64}, {16000, 1, 16}, {24000, 2, 160}, {8000, 2, 64}};
  for (const Case& c : cases) {
    const Bytes data = DataChunk(Noise(static_cast<size_t>(c.rate / 2), c.channels, 0.3), 16);
    const Bytes stream = Encode(FormatOf(c.rate, c.channels, 16, data), Cbr(c.kbps), data);
    Mp3Settings found = Vbr(1);
    bool exact = false;
    ASSERT_TRUE(SettingsOfStream(stream.data(), stream.size(), &found, &exact)) << c.kbps;
    EXPECT_TRUE(exact);
    EXPECT_EQ(found.mode, Mode::CBR) << c.rate << " Hz at " << c.kbps;
    EXPECT_EQ(found.kbps, c.kbps) << c.rate << " Hz";
  }
}

TEST(SettingsOfStream, CbrBitrateIsBroughtToOneTheRateCarries) {
  struct Case {
    int32_t rate;
    int asked;
    int made;
  } cases[] = {{22050, 192, 160}, {44100, 8, 32}, {44100, 100, 96}, {44100, 1000, 320}, {16000, 136, 144},
               {12000, 136, 64},  {8000, 80, 64}};
  for (const Case& c : cases) {
    EXPECT_EQ(NearestCbrBitrate(c.rate, c.asked), c.made);
    const PcmFormat format{c.rate, 1, 16, 8000};
    EXPECT_EQ(UsedSettings(format, Cbr(c.asked)), Cbr(c.made)) << c.rate << " Hz, " << c.asked << " asked";
    EXPECT_EQ(UsedSettings(format, Vbr(3)), Vbr(3));
    const Bytes data = DataChunk(Noise(4000, 1, 0.3), 16);
    const Bytes stream = Encode(FormatOf(c.rate, 1, 16, data), Cbr(c.asked), data);
    Mp3Settings found;
    ASSERT_TRUE(SettingsOfStream(stream.data(), stream.size(), &found));
    // The lowest bitrate of all is read only with the audio (below).
    if (c.made != 32) {
      EXPECT_EQ(found, Cbr(c.made)) << c.rate << " Hz, " << c.asked << " asked";
    }
  }
}

// A stream whose settings its frames do not tell: VBR (varying bitrates), or
// every frame at the lowest bitrate, which silence is at any setting. The
// stream alone gives the best VBR quality; its own audio gives the settings
// whose bitrate on it reaches the stream's, never a lower quality.
TEST(SettingsOfStream, UnreadSettingsAreNeverWorseAndTheAudioFindsThem) {
  struct Case {
    const char* what;
    int32_t rate;
    int channels;
    std::vector<int16_t> samples;
    Mp3Settings made;
    Mp3Settings fromAudio;  // at most this quality number (VBR) or exactly this (CBR)
  };
  const auto tone = [](int32_t rate, int channels, double frequency) {
    return qrn_test::SynthesiseTone(qrn_test::Tone(rate, channels, 3.0, frequency));
  };
  const std::vector<Case> cases = {
      {"tone V2", 44100, 2, tone(44100, 2, 440.0), Vbr(2), Vbr(2)},
      {"tone V4", 44100, 2, tone(44100, 2, 440.0), Vbr(4), Vbr(4)},
      {"noise V4", 44100, 2, Noise(44100 * 3, 2, 0.3), Vbr(4), Vbr(4)},
      {"noise V0", 44100, 2, Noise(44100 * 3, 2, 0.3), Vbr(0), Vbr(0)},
      {"noise V7 mono 22050", 22050, 1, Noise(22050 * 3, 1, 0.3), Vbr(7), Vbr(7)},
      {"noise V9", 48000, 2, Noise(48000 * 3, 2, 0.3), Vbr(9), Vbr(9)},
      // Silence is at the lowest bitrate at any quality: the best is taken.
      {"silence V0", 44100, 2, std::vector<int16_t>(44100 * 2 * 2, 0), Vbr(0), Vbr(0)},
      {"silence CBR 32", 44100, 2, std::vector<int16_t>(44100 * 2 * 2, 0), Cbr(32), Vbr(0)},
      // Noise at the lowest bitrate is CBR: VBR would have gone above it.
      {"noise CBR 32", 44100, 1, Noise(44100 * 2, 1, 0.3), Cbr(32), Cbr(32)},
      {"noise CBR 8", 16000, 1, Noise(16000 * 2, 1, 0.3), Cbr(8), Cbr(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = DataChunk(c.samples, 16);
    const PcmFormat format = FormatOf(c.rate, c.channels, 16, data);
    const Bytes stream = Encode(format, c.made, data);
    Mp3Settings found = Cbr(128);
    bool exact = true;
    ASSERT_TRUE(SettingsOfStream(stream.data(), stream.size(), &found, &exact));
    EXPECT_FALSE(exact);
    EXPECT_EQ(found, Vbr(0));
    const Mp3Settings measured = SettingsFromAudio(stream.data(), stream.size(), format, data.data(), data.size());
    if (c.fromAudio.mode == Mode::CBR) {
      EXPECT_EQ(measured.mode, Mode::CBR);
      EXPECT_EQ(measured.kbps, c.fromAudio.kbps);
    } else {
      ASSERT_EQ(measured.mode, Mode::VBR);
      EXPECT_LE(measured.vbrQuality, c.fromAudio.vbrQuality);
      // Not needlessly better either: within one step.
      EXPECT_GE(measured.vbrQuality, c.fromAudio.vbrQuality - 1);
    }
  }
}

// A stream made by LAME with its tag in the first frame (as the lame tool
// writes it): the method and quality come from the tag.
Bytes TaggedStream(const std::vector<int16_t>& samples, int32_t rate, int channels, const Mp3Settings& settings) {
  lame_global_flags* flags = lame_init();
  lame_set_in_samplerate(flags, rate);
  lame_set_out_samplerate(flags, rate);
  lame_set_num_channels(flags, channels);
  if (channels == 1) lame_set_mode(flags, MONO);
  lame_set_bWriteVbrTag(flags, 1);
  if (settings.mode == Mode::CBR) {
    lame_set_VBR(flags, vbr_off);
    lame_set_brate(flags, settings.kbps);
  } else {
    lame_set_VBR(flags, vbr_mtrh);
    lame_set_VBR_q(flags, settings.vbrQuality);
  }
  EXPECT_GE(lame_init_params(flags), 0);
  const int frames = static_cast<int>(samples.size()) / channels;
  Bytes stream(static_cast<size_t>(frames) + frames / 4 + 7200 + 16384);
  std::vector<int16_t> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    left[static_cast<size_t>(i)] = samples[static_cast<size_t>(i * channels)];
    right[static_cast<size_t>(i)] = samples[static_cast<size_t>(i * channels + channels - 1)];
  }
  int made = lame_encode_buffer(flags, left.data(), right.data(), frames, stream.data(), static_cast<int>(stream.size()));
  EXPECT_GE(made, 0);
  const int flushed = lame_encode_flush(flags, stream.data() + made, static_cast<int>(stream.size()) - made);
  stream.resize(static_cast<size_t>(made + flushed));
  unsigned char tag[2880];
  const size_t tagSize = lame_get_lametag_frame(flags, tag, sizeof tag);
  EXPECT_GT(tagSize, 0u);
  std::memcpy(stream.data(), tag, tagSize);
  lame_close(flags);
  return stream;
}

TEST(SettingsOfStream, LamesTagGivesTheSettingsExactly) {
  struct Case {
    int32_t rate;
    int channels;
    Mp3Settings made;
  } cases[] = {{44100, 2, Vbr(2)}, {44100, 2, Vbr(4)}, {48000, 1, Vbr(9)}, {22050, 2, Vbr(0)},
               {44100, 2, Cbr(64)}, {44100, 2, Cbr(192)}, {16000, 1, Cbr(64)}};
  for (const Case& c : cases) {
    const std::vector<int16_t> samples(static_cast<size_t>(c.rate * c.channels), 0);  // silence tells nothing else
    const Bytes stream = TaggedStream(samples, c.rate, c.channels, c.made);
    Mp3Settings found = Cbr(128);
    bool exact = false;
    ASSERT_TRUE(SettingsOfStream(stream.data(), stream.size(), &found, &exact));
    EXPECT_TRUE(exact);
    EXPECT_EQ(found.mode, c.made.mode);
    EXPECT_EQ(c.made.mode == Mode::CBR ? found.kbps : found.vbrQuality,
              c.made.mode == Mode::CBR ? c.made.kbps : c.made.vbrQuality);
  }
}

TEST(SettingsOfStream, VaryingBitratesAreVbr) {
  // Silence, then noise: the frames' sizes differ.
  std::vector<int16_t> samples(44100, 0);
  const std::vector<int16_t> noise = Noise(44100, 2, 0.3);
  samples.insert(samples.end(), noise.begin(), noise.end());
  const Bytes data = DataChunk(samples, 16);
  const Bytes stream = Encode(FormatOf(44100, 2, 16, data), Vbr(2), data);
  Mp3Settings found = Cbr(128);
  ASSERT_TRUE(SettingsOfStream(stream.data(), stream.size(), &found));
  EXPECT_EQ(found.mode, Mode::VBR);
  EXPECT_GE(found.vbrQuality, 0);
  EXPECT_LE(found.vbrQuality, 9);
}

// Frame headers of a chosen bitrate, followed by zeros up to the frame's size:
// MPEG-1 Layer III at 44100 Hz, joint stereo.
Bytes Frames(std::initializer_list<int> bitrateIndexes) {
  Bytes stream;
  for (int index : bitrateIndexes) {
    static constexpr int kKbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    Bytes frame(static_cast<size_t>(144000 * kKbps[index] / 44100), 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = static_cast<unsigned char>(index << 4);
    frame[3] = 0x40;
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

TEST(SettingsOfStream, SkipsAnInfoFrameAndWhatComesBeforeTheFirstFrame) {
  // An Info frame at 128 before frames all at 64: a CBR stream at 64.
  Bytes info = Frames({9});
  std::memcpy(&info[4 + 32], "Info", 4);
  const Bytes rest = Frames({5, 5, 5});
  Bytes stream = Bytes{'A', 'i', 'D', 0x01, 0x00, 0x00, 0x12, 0xFF};  // junk before the first frame
  stream.insert(stream.end(), info.begin(), info.end());
  stream.insert(stream.end(), rest.begin(), rest.end());
  Mp3Settings found;
  ASSERT_TRUE(SettingsOfStream(stream.data(), stream.size(), &found));
  EXPECT_EQ(found, Cbr(64));
}

TEST(SettingsOfStream, FalseWithoutAFrameHeader) {
  const Bytes none(500, 0x55);
  Mp3Settings found;
  EXPECT_FALSE(SettingsOfStream(none.data(), none.size(), &found));
  EXPECT_FALSE(SettingsOfStream(none.data(), 0, &found));
  const Bytes layer2 = Changed(Frames({9, 9}), [](Bytes& b) { b[1] = b[417 + 1] = 0xFD; });
  EXPECT_FALSE(SettingsOfStream(layer2.data(), layer2.size(), &found));
}

}  // namespace
