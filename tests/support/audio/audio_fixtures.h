// The MP3 fixtures made at build time by make_fixtures.py, and small
// independent readers for MP3 frame headers and WAV files used to check the
// restorer's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audio_fixtures {

using Bytes = std::vector<unsigned char>;

// Path of a fixture file in the build tree, e.g. Path("stereo_44100.mp3").
std::string Path(const std::string& fileName);

// Whole contents of a file; fails the calling test when it cannot be read.
Bytes ReadAll(const std::string& path);

// The MP3 fixture `name` and its reference decode by `lame --decode`.
Bytes Mp3(const std::string& name);

// One MPEG Layer III frame of a stream.
struct Frame {
  size_t offset = 0;
  size_t size = 0;
  int sampleRate = 0;
  int channels = 0;
  int samplesPerFrame = 0;  // 1152 for MPEG-1, 576 for MPEG-2 and 2.5
  int bitrate = 0;          // kbit/s
};

// Splits a stream that starts with a frame header into its frames, up to the
// first byte that does not start one. The first frame of a LAME-tagged file
// is its Info frame, which decodes to no samples.
std::vector<Frame> SplitFrames(const Bytes& mp3);

// The first frame (the Info frame) and then `count` audio frames.
Bytes FirstFrames(const Bytes& mp3, size_t count);
// The audio frames only, without the Info frame.
Bytes WithoutInfoFrame(const Bytes& mp3);

// A parsed canonical PCM WAV file (fields of its 44-byte header).
struct Wave {
  uint32_t riffSize = 0;
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t byteRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint32_t dataSize = 0;
  Bytes data;  // the bytes after the header, whatever dataSize says
};

// Parses a 44-byte canonical header at `offset` ("RIFF", "WAVEfmt ", "data"
// at their fixed places); fails the calling test otherwise.
Wave ParseCanonical(const Bytes& file, size_t offset = 0);

// The data chunk of any PCM WAV file (such as the reference decodes, whose
// header the lame tool writes): the samples as 16-bit values.
std::vector<int16_t> ReferenceSamples(const std::string& name, int* channels = nullptr);

}  // namespace audio_fixtures
