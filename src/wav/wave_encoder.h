// WAV files into MP3 streams for qrnpack: which files can go into an archive
// as audio, and LAME's encoder set up for one stream.
//
// A stand-in on this branch until the wav layer's own encoder lands: the
// interface is that encoder's; only Mp3Encoder is defined here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// whole; `why` in a few words when not.
bool CheckEncodableWave(const unsigned char* head, size_t headSize, int64_t fileSize,
                        PcmFormat* format, std::string* why);
// The canonical 44-byte header of such a file with its data size.
void CanonicalWaveHeader(const PcmFormat& format, unsigned char out[44]);

// LAME's encoder set up for one stream.
class Mp3Encoder {
 public:
  Mp3Encoder() = default;
  ~Mp3Encoder();
  Mp3Encoder(const Mp3Encoder&) = delete;
  Mp3Encoder& operator=(const Mp3Encoder&) = delete;

  // False with `why` when LAME refuses.
  bool Begin(const PcmFormat& format, const Mp3Settings& settings, std::string* why);
  // Sample bytes exactly as in the WAV's data chunk, any length; appends the
  // MPEG bytes made.
  bool Put(const unsigned char* samples, size_t size, std::vector<unsigned char>* stream);
  // Flushes and appends the rest: the stream is complete.
  bool Finish(std::vector<unsigned char>* stream);

 private:
  void* flags = nullptr;  // lame_global_flags
  PcmFormat format;
  std::vector<unsigned char> partial;  // a sample frame not yet whole
};

// The settings of an existing stream, from its frame headers.
bool SettingsOfStream(const unsigned char* stream, size_t size, Mp3Settings* settings);
