#include "wav/wave_header_template.h"

#include <cstring>

#include "platform/little_endian.h"

namespace {

// Compares count bytes, treating the ASCII letters A-Z and a-z as equal and
// nothing else: the stored header's bytes are not text in any code page.
bool EqualIgnoringAsciiCase(const unsigned char* bytes, const char* tag, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned char a = bytes[i];
    unsigned char b = static_cast<unsigned char>(tag[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

void WaveHeaderTemplate::Load(const unsigned char* bytes, uint32_t length) {
  if (bytes == nullptr) return;
  // The buffer holds one header; anything past it is not ours to keep.
  uint32_t count = length < static_cast<uint32_t>(SIZE) ? length : static_cast<uint32_t>(SIZE);
  std::memcpy(header, bytes, count);
}

bool WaveHeaderTemplate::IsValid() const {
  if (!EqualIgnoringAsciiCase(header, "RIFF", 4)) return false;
  // "WAVE" and "fmt" only: the space that ends "fmt " is not looked at.
  if (!EqualIgnoringAsciiCase(header + 8, "WAVEfmt", 7)) return false;
  return FileSize() > 0;
}

const char* WaveHeaderTemplate::Problem() const {
  if (EqualIgnoringAsciiCase(header, "RIFX", 4)) {
    return "its stored WAV header is big-endian (RIFX), which cannot be restored";
  }
  if (!EqualIgnoringAsciiCase(header, "RIFF", 4)) return "its stored header is not a WAV header";
  if (!EqualIgnoringAsciiCase(header + 8, "WAVEfmt", 7)) {
    return "its stored header is not a WAV header with a format chunk";
  }
  if (FileSize() <= 0) return "its stored WAV header gives no file size";
  return "";
}

int32_t WaveHeaderTemplate::FormatCode() const { return GetLe16(header + 20); }

int32_t WaveHeaderTemplate::SampleRate() const {
  return static_cast<int32_t>(GetLe32(header + 24));
}

int32_t WaveHeaderTemplate::BitsPerSample() const { return GetLe16(header + 34); }

int32_t WaveHeaderTemplate::FileSize() const {
  // The RIFF chunk size plus the 8 bytes of its own tag and size, wrapping in
  // 32 bits.
  return static_cast<int32_t>(GetLe32(header + 4) + 8u);
}

int64_t WaveHeaderTemplate::OriginalFrames() const {
  const uint32_t blockAlign = GetLe16(header + 32);
  const uint32_t dataSize = GetLe32(header + 40);
  if (blockAlign == 0 || dataSize == 0) return -1;
  return dataSize / blockAlign;
}
