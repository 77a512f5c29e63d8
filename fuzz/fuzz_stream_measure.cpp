// The measure of a compressed piece (what the restorer's run gives, told
// from frame headers) against the restorer's real run over arbitrary stream
// bytes: never fewer sample frames than the run writes. (Equality, for the
// streams an encoder makes, is held by the library's output-size tests.) The first input byte picks the stored
// header; the rest is the piece, between other bytes of the "archive".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "wav/stream_measure.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace {

struct StoredFormat {
  uint32_t rate;
  uint16_t channels;
  uint16_t width;
};

constexpr StoredFormat FORMATS[] = {
    {44100, 2, 16}, {44100, 1, 16}, {22050, 1, 8}, {8000, 2, 8}, {11025, 1, 16}, {48000, 2, 8},
};

std::vector<uint8_t> WaveHeader(const StoredFormat& format) {
  const uint32_t dataSize = 1000;
  const uint32_t blockAlign = format.channels * (format.width / 8u);
  std::vector<uint8_t> h;
  auto text = [&h](const char* s) { h.insert(h.end(), s, s + 4); };
  auto u16 = [&h](uint32_t v) { h.push_back(v & 0xFF); h.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  text("RIFF"); u32(36 + dataSize); text("WAVE"); text("fmt "); u32(16);
  u16(1); u16(format.channels); u32(format.rate); u32(format.rate * blockAlign);
  u16(blockAlign); u16(format.width); text("data"); u32(dataSize);
  return h;
}

constexpr uint8_t BEFORE[] = {'Q', 'R', 'N', 'X', 0, 0, 0, 0};
constexpr uint8_t AFTER[] = {0xFF, 0xFB, 0x90, 0x64, 0x41, 0x69, 0x44, 0x01,
                             0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00, 0x00, 0x00};
// The restorer's skip: the decode-only object's encoder delay and its own.
constexpr int64_t SKIP = 576 + WaveRestorer::FIXED_SKIP;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static qrn_fuzz::InputFile input;
  static qrn_fuzz::AcceptingSink sink;
  static WaveRestorer restorer(&sink);

  const StoredFormat& format = FORMATS[data[0] % (sizeof(FORMATS) / sizeof(FORMATS[0]))];
  const size_t pieceSize = size - 1;
  std::vector<uint8_t> file(BEFORE, BEFORE + sizeof(BEFORE));
  file.insert(file.end(), data + 1, data + size);
  file.insert(file.end(), AFTER, AFTER + sizeof(AFTER));
  input.Set(file.data(), file.size());

  WaveHeaderTemplate stored;
  const std::vector<uint8_t> header = WaveHeader(format);
  stored.Load(header.data(), static_cast<uint32_t>(header.size()));

  ReadAheadFile archive;
  if (!archive.Open(input.Path().c_str())) qrn_fuzz::Fail("cannot open the input");
  const StreamMeasure measure =
      MeasureStream(&archive, sizeof(BEFORE), static_cast<int32_t>(pieceSize));
  if (measure.outcome == StreamMeasure::Outcome::READ_FAILED) qrn_fuzz::Fail("the measure could not read");

  if (Seek64(&archive, sizeof(BEFORE), SeekFrom::BEGIN) != static_cast<int64_t>(sizeof(BEFORE)))
    qrn_fuzz::Fail("cannot seek to the piece");
  FILE* output = std::tmpfile();
  if (output == nullptr) qrn_fuzz::Fail("tmpfile failed");
  const bool prepared = restorer.Prepare(&archive, static_cast<int32_t>(pieceSize), output, &stored);
  const bool ran = prepared && restorer.Run();
  const int64_t decoded = prepared ? restorer.FramesWritten() : 0;
  std::fclose(output);

  if (measure.outcome == StreamMeasure::Outcome::NO_AUDIO) {
    if (ran) qrn_fuzz::Fail("the restorer wrote audio the measure found none in");
    return 0;
  }
  const int64_t measured = measure.samples - SKIP > 0 ? measure.samples - SKIP : 0;
  // Never fewer than the restorer writes; more only where the decode drops
  // frames the headers announce (Huffman data that overruns its frame,
  // which only a decode finds).
  if (ran && measured <= 0) qrn_fuzz::Fail("the restorer wrote audio the measure gives no frames for");
  if (measured < decoded) {
    qrn_fuzz::Fail("the measure gives " + std::to_string(measured) + " sample frames, the restorer wrote " +
                   std::to_string(decoded));
  }
  return 0;
}
