// The archive reader over arbitrary bytes: Open, then a full walk of every
// entry and every segment with GetEntryInfo at each step, as the extraction
// drives it (without reading the data).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/archive_reader.h"
#include "fuzz_common.h"

namespace {

// The walk must end on its own: every step moves forward through a finite
// file, so it cannot take more steps than there are bytes.
void Walk(ArchiveReader& reader, size_t size) {
  char name[archive_format::NAME_BUFFER_SIZE];
  unsigned char header[archive_format::WAVE_HEADER_SIZE];
  EntryInfo info;
  info.name = name;
  info.waveHeader = header;

  size_t steps = 0;
  const size_t limit = size + 2;
  for (FolderNode* node = reader.FolderList(); node != nullptr; node = node->prev) {
    if (++steps > limit) qrn_fuzz::Fail("folder list does not end");
    if (node->name.size() >= archive_format::NAME_BUFFER_SIZE) qrn_fuzz::Fail("folder name too long");
  }
  (void)reader.TotalSize();

  steps = 0;
  for (int64_t entry = reader.SeekEntry(FIRST); entry != FAILURE_POSITION;
       entry = reader.SeekEntry(NEXT)) {
    if (++steps > limit) qrn_fuzz::Fail("entry walk does not end");
    std::memset(name, 0x5A, sizeof(name));
    if (!reader.GetEntryInfo(&info)) break;
    if (std::memchr(name, 0, sizeof(name)) == nullptr) qrn_fuzz::Fail("entry name without NUL");
    if (info.entryCompressed) continue;
    for (int64_t segment = reader.SeekSegment(FIRST); segment != FAILURE_POSITION;
         segment = reader.SeekSegment(NEXT)) {
      if (++steps > limit) qrn_fuzz::Fail("segment walk does not end");
      if (!reader.GetEntryInfo(&info) || info.lastSegment) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qrn_fuzz::InputFile input;
  input.Set(data, size);

  ReadAheadFile file;
  if (!file.Open(input.Path().c_str())) qrn_fuzz::Fail("cannot open the input");
  {
    ArchiveReader reader;
    if (reader.Open(&file)) Walk(reader, size);
  }
  return 0;
}
