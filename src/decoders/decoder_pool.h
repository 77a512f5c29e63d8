// Idle decoder processes kept for the next reader of the same archive:
// starting a process costs far more than a small entry's decode, and a
// decoder that has answered its last piece to the end waits for the next
// request in the state it was in after its greeting. Only such a decoder
// is given back; one that broke, was killed or was left in the middle of a
// piece is ended by its owner instead. Bounded; thread-safe; the idle
// decoders end (and are reaped) when the pool goes.
//
// A child is tied to the thread that started it (it is ended when that
// thread ends, on Linux), and a reader's thread ends with its entry: so the
// pool's decoders are started on a thread of the pool's own, which lives as
// long as the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decoders/decoder_launcher.h"
#include "decoders/decoder_process.h"

class DecoderPool {
 public:
  // `bound`: the most idle decoders kept (0: one per core).
  explicit DecoderPool(size_t bound = 0);
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // An idle decoder started by `launcher` over `archive`, or null.
  std::unique_ptr<DecoderProcess> Take(const DecoderLauncher& launcher, const InFile* archive);
  // A decoder whose every piece was read to its end, ready for the next
  // request. Past the bound it is ended.
  void Give(std::unique_ptr<DecoderProcess> decoder);

  // Starts `decoder` (its Start) on the pool's thread and waits for it.
  // A Kill of the decoder meanwhile makes it fail.
  bool Start(DecoderProcess* decoder);

  size_t Idle() const;

 private:
  struct Job {
    DecoderProcess* decoder;
    bool done = false;
    bool started = false;
  };
  void Starting();

  const size_t bound;
  mutable std::mutex lock;
  std::condition_variable jobCame;
  std::condition_variable jobDone;
  std::vector<std::unique_ptr<DecoderProcess>> idle;
  std::deque<Job*> jobs;
  bool ending = false;
  std::thread starter;
};
