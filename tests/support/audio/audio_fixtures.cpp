/*
 * Loads MP3 and WAV fixtures into memory and takes them apart with its own little-endian and
 * frame-header readers. MP3 data goes from a path through ReadAll into SplitFrames, whose offsets
 * and sizes then decide where a stream is cut. WAV data is read either at fixed header positions
 * or by walking its chunks. Problems are reported through non-fatal test expectations, so a
 * function carries on after one and still has to guard its own reads.
 */
#include "support/audio/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace audio_fixtures {

namespace {

// Little-endian read without a bounds check: the caller must know that at + 4 bytes exist. Each
// byte is widened before its shift, so a top byte of 0x80 or more does not overflow a signed int.
uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The length is tested before the compare, so a tag that would run past the end gives false rather
// than a read outside the buffer.
bool TagAt(const Bytes& b, size_t at, const char* tag) {
  size_t n = std::strlen(tag);
  return b.size() >= at + n && std::memcmp(b.data() + at, tag, n) == 0;
}

// Layer III frame header, or false.
bool ParseLayer3Header(const unsigned char* h, Frame* frame) {
  // Both bitrate tables are indexed by the header's four bits. Entries 0 (free format) and 15
  // (invalid) are placeholders, rejected below before any lookup, as are the zero row and the
  // missing fourth column of kRates.
  static const int kBitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
  static const int kBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  int layer = (h[1] >> 1) & 3;    // 1: Layer III
  int bitrateIndex = h[2] >> 4;
  int rateIndex = (h[2] >> 2) & 3;
  if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  bool mpeg1 = version == 3;
  frame->bitrate = mpeg1 ? kBitratesV1[bitrateIndex] : kBitratesV2[bitrateIndex];
  frame->sampleRate = kRates[version][rateIndex];
  frame->channels = (h[3] >> 6) == 3 ? 1 : 2;
  frame->samplesPerFrame = mpeg1 ? 1152 : 576;
  int padding = (h[2] >> 1) & 1;
  // The division must truncate before the padding byte is added. MPEG-1 at 128 kbit/s and 44100 Hz
  // gives 144 * 128 * 1000 / 44100 = 417, or 418 with padding. The factor is 72 for the other
  // versions because their frames hold half as many samples.
  frame->size = static_cast<size_t>((mpeg1 ? 144 : 72) * frame->bitrate * 1000 / frame->sampleRate + padding);
  return true;
}

}  // namespace

std::string Path(const std::string& fileName) {
  return std::string(QRN_AUDIO_FIXTURE_DIR) + "/" + fileName;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Mp3(const std::string& name) { return ReadAll(Path(name + ".mp3")); }

std::vector<Frame> SplitFrames(const Bytes& mp3) {
  std::vector<Frame> frames;
  size_t at = 0;
  Frame frame;
  // The + 4 keeps the header read inside the buffer. A last frame whose computed size runs past
  // the end is left out, so each returned frame lies wholly within the stream.
  while (at + 4 <= mp3.size() && ParseLayer3Header(mp3.data() + at, &frame)) {
    frame.offset = at;
    if (at + frame.size > mp3.size()) break;
    frames.push_back(frame);
    at += frame.size;
  }
  return frames;
}

Bytes FirstFrames(const Bytes& mp3, size_t count) {
  std::vector<Frame> frames = SplitFrames(mp3);
  EXPECT_GT(frames.size(), count);
  // Index 0 is the Info frame, so index `count` is the last audio frame wanted: count = 2 keeps
  // frames 0, 1 and 2. The expectation above does not return, so with too few frames at() throws.
  const Frame& last = frames.at(count);
  return Bytes(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(last.offset + last.size));
}

Bytes WithoutInfoFrame(const Bytes& mp3) {
  std::vector<Frame> frames = SplitFrames(mp3);
  EXPECT_GT(frames.size(), 1u);
  // Copies to the end of the stream, not of the last parsed frame, so trailing bytes that
  // SplitFrames did not accept are kept.
  return Bytes(mp3.begin() + static_cast<std::ptrdiff_t>(frames.at(1).offset), mp3.end());
}

Wave ParseCanonical(const Bytes& file, size_t offset) {
  Wave wave;
  EXPECT_GE(file.size(), offset + 44);
  // Repeats the expectation's condition because that one does not leave the function; a short file
  // yields a zeroed Wave instead of reads past the end.
  if (file.size() < offset + 44) return wave;
  EXPECT_TRUE(TagAt(file, offset, "RIFF"));
  EXPECT_TRUE(TagAt(file, offset + 8, "WAVEfmt "));
  EXPECT_EQ(Get32(file, offset + 16), 16u);
  EXPECT_TRUE(TagAt(file, offset + 36, "data"));
  wave.riffSize = Get32(file, offset + 4);
  wave.formatTag = Get16(file, offset + 20);
  wave.channels = Get16(file, offset + 22);
  wave.sampleRate = Get32(file, offset + 24);
  wave.byteRate = Get32(file, offset + 28);
  wave.blockAlign = Get16(file, offset + 32);
  wave.bitsPerSample = Get16(file, offset + 34);
  wave.dataSize = Get32(file, offset + 40);
  wave.data.assign(file.begin() + static_cast<std::ptrdiff_t>(offset + 44), file.end());
  return wave;
}

std::vector<int16_t> ReferenceSamples(const std::string& name, int* channels) {
  Bytes file = ReadAll(Path(name + ".decoded.wav"));
  std::vector<int16_t> samples;
  EXPECT_TRUE(TagAt(file, 0, "RIFF") && TagAt(file, 8, "WAVE"));
  // Walk the chunks: the tool may put others before "data".
  size_t at = 12;
  while (at + 8 <= file.size()) {
    uint32_t size = Get32(file, at + 4);
    if (TagAt(file, at, "fmt ")) {
      EXPECT_EQ(Get16(file, at + 8 + 14), 16) << "reference is not 16-bit";
      if (channels != nullptr) *channels = Get16(file, at + 8 + 2);
    } else if (TagAt(file, at, "data")) {
      // A stored size larger than the file is cut to the bytes present, and the loop below drops
      // an odd final byte that cannot form a sample.
      size_t end = std::min(file.size(), at + 8 + size);
      for (size_t i = at + 8; i + 1 < end; i += 2) samples.push_back(static_cast<int16_t>(Get16(file, i)));
      return samples;
    }
    // Chunks are padded to an even length that their size field leaves out: a size of 5 moves on
    // by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in the reference decode of " << name;
  return samples;
}

}  // namespace audio_fixtures
