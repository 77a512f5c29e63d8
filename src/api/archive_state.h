// What an open archive shares with its entry readers: the file, opened once
// and kept open while any of them reads it, and the reader that checked its
// header. Each entry reader reads through a ReadAheadFile of its own over it.
#pragma once

#include <mutex>

#include "archive/archive_reader.h"
#include "decoders/decoder_pool.h"
#include "platform/read_ahead_file.h"

namespace qrn_api {

struct ArchiveState {
  ReadAheadFile file;
  ArchiveReader reader;
  // Decoder processes over this archive's file, idle between readers
  // (ended before the file closes).
  DecoderPool decoders;
};

// LAME's decoder keeps its frame buffer in static memory: two decodes at
// once in one process would mix their frames. Every decode the library does
// on a caller's thread (an entry reader's audio, a whole run) holds this.
std::mutex& DecoderMutex();

// What holds the decoder lock while it may wait for something else (a
// streaming reader's producer, waiting for its reader to make room): told
// when another thread comes to wait for the lock, so that it stops waiting
// and lets the lock come free.
class DecoderDemandWatcher {
 public:
  virtual ~DecoderDemandWatcher() = default;
  virtual void DecoderWanted() = 0;
};
void WatchDecoderDemand(DecoderDemandWatcher* watcher);
void UnwatchDecoderDemand(DecoderDemandWatcher* watcher);
// Threads waiting for the decoder lock now.
int DecoderWaiters();
// Takes the decoder lock (`lock` is over DecoderMutex()), telling the
// watchers first.
void LockDecoder(std::unique_lock<std::mutex>* lock);

}  // namespace qrn_api
