// The other direction of the restorer, for the packer: which WAV files can go
// into an archive as compressed audio, and their samples turned into one MPEG
// Layer III stream that qrndec restores at the original's length and place.
//
// LAME's encoder keeps its state in its parameter object, but setting up a
// new object rewrites tables that are global to the library: one encoder runs
// in a process at a time, and the packer encodes in processes of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <lame/lame.h>

struct PcmFormat {
  int32_t rate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  uint32_t dataSize = 0;
};

struct Mp3Settings {
  enum class Mode { CBR, VBR };
  Mode mode = Mode::CBR;
  int kbps = 128;      // CBR
  int vbrQuality = 4;  // VBR: 0 (best) .. 9
  bool operator==(const Mp3Settings&) const = default;
};

// Whether a WAV file can go into an archive as audio that qrndec gives back
// whole: its first bytes (`head`, headSize of them, up to 44) checked against
// its size. True, with the format, for a canonical 44-byte header: "RIFF" size
// fileSize-8, "WAVE", a 16-byte "fmt " chunk with format 1 (PCM), 1 or 2
// channels, 8 or 16 bits, consistent block align and byte rate, a rate LAME's
// encoder takes without resampling (8000 11025 12000 16000 22050 24000 32000
// 44100 48000), "data" at 36 with size fileSize-44, a multiple of the block
// align. False otherwise, with `why` in a few words for a note to the user.
// Either out pointer may be null.
bool CheckEncodableWave(const unsigned char* head, size_t headSize, int64_t fileSize, PcmFormat* format,
                        std::string* why);

// The canonical 44-byte header of such a file with its data size.
void CanonicalWaveHeader(const PcmFormat& format, unsigned char out[44]);

// The constant bitrate nearest `kbps` that the MPEG version of `rate` can
// carry (MPEG-1 for 32000 Hz and up, MPEG-2 and 2.5 below; LAME takes the
// MPEG-2.5 rates, under 16000 Hz, up to 64 kbit/s); of two as near, the
// higher.
int NearestCbrBitrate(int32_t rate, int kbps);

// The settings the encoder uses for `format` when asked for `settings`: a
// CBR bitrate brought to the nearest the rate's MPEG version carries.
Mp3Settings UsedSettings(const PcmFormat& format, const Mp3Settings& settings);

class Mp3Encoder {  // one stream; not copyable
 public:
  Mp3Encoder() = default;
  ~Mp3Encoder();
  Mp3Encoder(const Mp3Encoder&) = delete;
  Mp3Encoder& operator=(const Mp3Encoder&) = delete;

  // LAME set up for one stream: output rate = input rate, a mono stream for 1
  // channel, CBR at kbps or VBR (vbr_mtrh) at the quality, LAME's default
  // quality otherwise, no Xing/LAME tag frame, no ID3 tag. A CBR bitrate the
  // rate's MPEG version cannot carry is brought to the nearest it can. False
  // with `why` when the format or the settings are refused.
  bool Begin(const PcmFormat& format, const Mp3Settings& settings, std::string* why);
  // Sample bytes exactly as in the WAV's data chunk (8-bit unsigned, or 16-bit
  // little-endian signed; interleaved), any length, a partial sample frame
  // kept for the next call. Appends the MPEG bytes made.
  // 8-bit samples go in as (u - 128) * 257, so that the restorer's
  // 128 + trunc(s / 257) gives u back.
  bool Put(const unsigned char* samples, size_t size, std::vector<unsigned char>* stream);
  // Flushes and appends the rest: the stream is complete. A partial sample
  // frame left over is dropped (a data chunk of whole frames leaves none).
  // The stream ends in silence that the restorer's exact length drops: at
  // least one MPEG frame of it, more for a short stream.
  bool Finish(std::vector<unsigned char>* stream);

  // The sample frames of silence the encoder puts before the first input
  // frame (LAME's encoder delay), once Begin succeeded; -1 before.
  int EncoderDelay() const;

 private:
  bool Encode(size_t frames, std::vector<unsigned char>* stream);
  void Close();

  lame_global_flags* flags = nullptr;
  int channels = 0;
  int bytesPerSample = 0;
  bool finished = false;
  int64_t inputFrames = 0;   // sample frames encoded so far
  int samplesPerFrame = 0;   // of one MPEG frame at the stream's rate
  size_t smallestFrame = 0;  // bytes of the smallest frame the stream can hold
  // Bytes of a sample frame not yet complete.
  unsigned char partial[4] = {};
  size_t partialSize = 0;
  std::vector<float> left;
  std::vector<float> right;
  std::vector<unsigned char> out;
};

// The settings of an existing stream (the one a changed file replaces), from
// what the stream itself says. Read exactly (*exact true) from LAME's tag
// (an Xing/Info frame with LAME's fields: its method, VBR quality or ABR
// bitrate) or when every frame is at one bitrate above the lowest: CBR at
// it. Otherwise (frames at varying bitrates, or all at the lowest, which
// silence is at any setting) the settings cannot be read from the stream
// alone: *settings are then VBR 0, the best, which is never worse than the
// stream, and SettingsFromAudio can do better. False when it holds no frame
// header.
bool SettingsOfStream(const unsigned char* stream, size_t size, Mp3Settings* settings, bool* exact = nullptr);

// For a stream whose settings SettingsOfStream could not read: with the
// stream's own audio restored (`samples`, `size` bytes in `format`; its
// first MEASURED_SECONDS are used), the settings whose bitrate on that audio
// is at least the stream's own over the same span. A stream all at the
// lowest bitrate is CBR at it when VBR 9 on the audio goes above it (the
// audio is no silence, which VBR would have made so); otherwise the lowest
// VBR quality that reaches the stream's mean bitrate, VBR 0 when none does.
// Encodes with LAME: one call at a time in a process.
Mp3Settings SettingsFromAudio(const unsigned char* stream, size_t streamSize, const PcmFormat& format,
                              const unsigned char* samples, size_t size);
inline constexpr int MEASURED_SECONDS = 10;
