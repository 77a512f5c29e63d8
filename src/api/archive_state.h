// What an open archive shares with its entry readers: the file, opened once
// and kept open while any of them reads it, and the reader that checked its
// header. Each entry reader reads through a ReadAheadFile of its own over it.
#pragma once

#include <mutex>

#include "archive/archive_reader.h"
#include "platform/read_ahead_file.h"

namespace qrn_api {

struct ArchiveState {
  ReadAheadFile file;
  ArchiveReader reader;
};

// LAME's decoder keeps its frame buffer in static memory: two decodes at
// once in one process would mix their frames. Every decode the library does
// on a caller's thread (an entry reader's audio, a whole run) holds this.
std::mutex& DecoderMutex();

}  // namespace qrn_api
