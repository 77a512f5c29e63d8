// The bytes of an entry that decodes, made by extraction's own writer of the
// entry (EntryWriter) for the library's readers: into a stream of the
// caller's, on the caller's thread or on a producer thread, with its audio
// decoded in this process (under the decoder lock) or on a worker process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "api/archive_state.h"
#include "decoders/decoder_launcher.h"
#include "platform/streams.h"
#include "qrn/qrn.hpp"

class WaveRestorer;

namespace qrn_api {

class WorkerFeeds;

// One run of the entry's writer. Run once; Stop from any thread.
class EntryProduction {
 public:
  // `decoders`: the audio is decoded on a worker process started so (one
  // for this production); without it, in this process under the decoder
  // lock. `decodes`: some piece of the entry is decoded (otherwise no lock
  // is taken and no worker started).
  EntryProduction(std::shared_ptr<ArchiveState> state, int64_t position, const qrn::ReadOptions& options,
                  qrn::Progress* progress, std::optional<DecoderLauncher> decoders, bool decodes);
  ~EntryProduction();
  EntryProduction(const EntryProduction&) = delete;
  EntryProduction& operator=(const EntryProduction&) = delete;

  // Called (on the producing thread) when the decoding falls back to this
  // process and takes the decoder lock.
  void OnLocalDecoding(std::function<void()> told) { onLocal = std::move(told); }

  // Writes the entry into `output`. OK when the writer ran to its end (what
  // ended the bytes early is then in Failure()); STOPPED after a stop; the
  // reason when the entry could not be started.
  qrn::Status Run(FILE* output);
  const qrn::Status& Failure() const { return failure; }

  // From any thread: ends the run at its next check, and its worker.
  void Stop();

 private:
  std::shared_ptr<ArchiveState> state;
  int64_t position;
  qrn::ReadOptions options;
  qrn::Progress* progress;
  bool decodes;
  std::unique_ptr<WorkerFeeds> feeds;
  std::function<void()> onLocal;
  std::atomic<bool> stop{false};
  std::mutex restorerLock;  // guards `restorer` against Stop
  WaveRestorer* restorer = nullptr;
  qrn::Status failure;
};

// The bytes an entry's writer makes, handed from the producing thread to a
// reader in order, held in a bounded buffer: the first bytes can be read
// before the entry is whole. The writer's only step back, the WAV header
// it writes last over its provisional one, is met by a header known
// before (from the entry's measured size): the reader gets it first, and
// at the end it is checked against the header the writer wrote. Past the
// buffer's bound the producer waits for the reader; but one that holds the
// decoder lock waits only while no other thread waits for that lock: then
// its bytes go on into a scratch file until the reader has caught up, and
// the lock comes free when its decode ends.
//
// A writer whose worker broke in the middle of the entry writes it again
// from its start in this process: those bytes were given already, so they
// are only checked against what was given (a hash of the stream so far),
// and the writing goes on where the bytes given end.
class EntryPipe : public StreamSink, public DecoderDemandWatcher {
 public:
  static constexpr size_t MEMORY_BOUND = 2u << 20;

  // `producerWaits`: past the bound the producer waits for the reader
  // (false: its bytes go on into the scratch file at once).
  EntryPipe(std::string knownHeader, bool producerWaits);
  ~EntryPipe() override;

  // The producer's side.
  int64_t WriteAt(int64_t position, const char* data, size_t size) override;
  int64_t End() const override;
  // From now on the producer holds the decoder lock.
  void ProducerHoldsDecoder();
  void DecoderWanted() override;
  // No more bytes come; `failure`: why they end early (OK: they are whole).
  void Finish(const qrn::Status& failure);

  // The reader's side: waits for bytes, the end (0) or the failure (-1).
  int64_t Read(void* buffer, size_t size, qrn::Status* status);
  // The reader is gone: the producer's writes fail from now on.
  void Cancel();

  // The most bytes held in memory at one time.
  size_t PeakHeld() const;

 private:
  bool HasBytes() const { return !memory.empty() || spillRead < spillWrite; }

  // A hash of a byte stream that does not depend on how it is cut.
  class StreamHash {
   public:
    void Add(const char* data, size_t size);
    uint64_t Value() const;

   private:
    void Mix(uint64_t word) { hash = (hash ^ word) * 0x100000001B3ull; hash ^= hash >> 29; }
    uint64_t hash = 0xCBF29CE484222325ull;
    uint64_t carry = 0;
    unsigned carried = 0;
  };
  // Takes the part of a write made again that lies below `streamEnd`;
  // false when it differs from what was given (or is not in turn).
  bool TakeAgain(int64_t* position, const char** data, size_t* size);

  mutable std::mutex lock;
  std::condition_variable bytesCame;
  std::condition_variable roomMade;
  const std::string knownHeader;
  std::string writtenHeader;  // what the writer wrote over the header's place
  size_t headerGiven = 0;
  bool producerWaits;
  bool holdsDecoder = false;
  std::deque<std::string> memory;
  size_t memoryFront = 0;  // bytes of memory.front() already read
  size_t held = 0;
  size_t peakHeld = 0;
  FILE* spill = nullptr;
  int64_t spillRead = 0, spillWrite = 0;
  int64_t streamEnd;  // where the next write must begin
  StreamHash given;   // of the bytes after the header given so far
  bool writingAgain = false;
  int64_t againEnd = 0;  // where the next write made again must begin
  StreamHash again;
  bool outOfOrder = false;
  bool finished = false;
  bool cancelled = false;
  qrn::Status failure;
};

}  // namespace qrn_api
