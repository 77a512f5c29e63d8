#include "wav/wave_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

}  // namespace
