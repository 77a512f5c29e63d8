// The MP3 source and the restorer over arbitrary stream bytes behind a valid
// stored header. The first input byte picks the stored header (rate, channels,
// width); the rest is the piece. The piece sits between other bytes of the
// "archive", as it does in a real one, and nothing beyond it may be read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "archive/archive_reader.h"
#include "fuzz_common.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace {

struct StoredFormat {
  uint32_t rate;
  uint16_t channels;
  uint16_t width;
};

// Widths other than 8 and 16 are in the list on purpose: the restorer has
// its own rules for them.
constexpr StoredFormat FORMATS[] = {
    {44100, 2, 16}, {44100, 1, 16}, {22050, 1, 8}, {8000, 2, 8},  {48000, 2, 24},
    {32000, 1, 12}, {11025, 2, 0},  {16000, 1, 32}, {96000, 2, 16}, {1, 1, 16},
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

// Bytes before and after the piece: frame headers and "AiD" after it would
// be taken up by a source that reads too far.
constexpr uint8_t BEFORE[] = {'Q', 'R', 'N', 'X', 0, 0, 0, 0};
constexpr uint8_t AFTER[] = {0xFF, 0xFB, 0x90, 0x64, 0x41, 0x69, 0x44, 0x01,
                             0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00, 0x00, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static qrn_fuzz::InputFile input;
  static qrn_fuzz::AcceptingSink sink;
  static WaveRestorer restorer(&sink);

  const StoredFormat& format = FORMATS[data[0] % (sizeof(FORMATS) / sizeof(FORMATS[0]))];
  const uint8_t* piece = data + 1;
  const size_t pieceSize = size - 1;

  std::vector<uint8_t> file(BEFORE, BEFORE + sizeof(BEFORE));
  file.insert(file.end(), piece, piece + pieceSize);
  file.insert(file.end(), AFTER, AFTER + sizeof(AFTER));
  input.Set(file.data(), file.size());

  WaveHeaderTemplate stored;
  const std::vector<uint8_t> header = WaveHeader(format);
  stored.Load(header.data(), static_cast<uint32_t>(header.size()));
  if (!stored.IsValid()) qrn_fuzz::Fail("the stored header should be valid");

  ReadAheadFile archiveFile;
  ReadAheadFile* archive = &archiveFile;
  if (!archive->Open(input.Path().c_str())) qrn_fuzz::Fail("cannot open the input");
  if (Seek64(archive, sizeof(BEFORE), SeekFrom::BEGIN) != static_cast<int64_t>(sizeof(BEFORE)))
    qrn_fuzz::Fail("cannot seek to the piece");

  FILE* output = std::tmpfile();
  if (output == nullptr) qrn_fuzz::Fail("tmpfile failed");
  if (restorer.Prepare(archive, static_cast<int32_t>(pieceSize), output, &stored)) {
    restorer.Run();
    const int64_t position = Seek64(archive, 0, SeekFrom::CURRENT);
    if (position > static_cast<int64_t>(sizeof(BEFORE) + pieceSize))
      qrn_fuzz::Fail("read beyond the piece");
  }
  std::fclose(output);
  return 0;
}
