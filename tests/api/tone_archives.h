// Archives of tone entries, and the bytes a reader gives, for the tests of
// readers that stream and readers that decode on worker processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/tone_encoder.h"

namespace qrn_test {

// The form of one tone entry: its length, channels, sample bits and pitch.
struct ToneForm {
  double seconds;
  uint16_t channels;
  uint16_t bits;
  double frequency;
};

// One-piece audio entries <prefix>0.wav ... <prefix><count-1>.wav at
// 22050 Hz and 64 kbit/s, entry i in the form `formOf(i)`.
template <typename FormOf>
void AddToneEntries(ArchiveBuilder& b, int count, const std::string& prefix, FormOf formOf) {
  for (int i = 0; i < count; ++i) {
    const ToneForm form = formOf(i);
    const auto frames = static_cast<uint32_t>(form.seconds * 22050);
    const ByteVector mp3 =
        EncodeTone(Tone(22050, form.channels, form.seconds, form.frequency, 64));
    const uint32_t data = frames * form.channels * form.bits / 8;
    const std::string name = std::string(prefix).append(std::to_string(i)).append(".wav");
    b.CompressedEntry(name, data + 44, MakeWaveHeader(22050, form.channels, form.bits, data), mp3);
  }
}

// "mixed.bin": an entry in two audio segments of one second of mono each.
inline void AddSegmentedToneEntry(ArchiveBuilder& b) {
  const ByteVector mono = EncodeTone(Tone(22050, 1, 1.0));
  b.SegmentedEntry("mixed.bin", 2 * 44144)
      .Compressed(MakeWaveHeader(22050, 1, 16, 44100), mono, 44144)
      .Compressed(MakeWaveHeader(22050, 1, 16, 44100), mono, 44144)
      .End();
}

// "long.wav": `seconds` of a stereo 16-bit tone at 44100 Hz and 96 kbit/s,
// long enough for a reader to be left in its middle. Gives the entry's size.
inline uint32_t AddLongToneEntry(ArchiveBuilder& b, int seconds) {
  const auto data = static_cast<uint32_t>(seconds * 44100) * 4;
  b.CompressedEntry("long.wav", data + 44, MakeWaveHeader(44100, 2, 16, data),
                    EncodeTone(Tone(44100, 2, seconds, 330.0, 96)));
  return data + 44;
}

// Everything a reader gives, read in chunks of `chunk`; a failure ends the
// bytes with its message, so a comparison with the whole entry shows it.
inline std::string ReadAll(qrn::EntryReader* reader, size_t chunk) {
  std::string bytes;
  std::vector<char> buffer(chunk);
  for (;;) {
    const int64_t n = reader->Read(buffer.data(), buffer.size());
    if (n < 0) return bytes.append("<failed: ").append(reader->Error().message).append(">");
    if (n == 0) return bytes;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
}

// The archive at `path`, open; an empty pointer, and a failure of the test
// with the reason, when it does not open.
inline std::unique_ptr<qrn::Archive> OpenArchive(const std::string& path) {
  qrn::Status status;
  auto archive = qrn::Archive::Open(path, &status);
  EXPECT_TRUE(archive) << status.message;
  return archive;
}

// qrn-worker, which the library finds beside the test as it finds it
// beside the shared library.
inline qrn::Workers Worker() {
  EXPECT_TRUE(qrn::Workers::Available(qrn::Workers{})) << "qrn-worker is built beside this test";
  return qrn::Workers{};
}

}  // namespace qrn_test
