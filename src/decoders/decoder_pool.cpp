/*
 * Keeps returned decoders in a list for reuse and starts new ones one at a time on a single
 * thread. Give appends to the list and Take searches it from the back. Start queues a job and
 * sleeps until Starting has run it, with the shared mutex released while the decoder starts.
 */
#include "decoders/decoder_pool.h"

#include <thread>
#include <utility>

namespace {

size_t BoundFor(size_t bound) {
  if (bound > 0) return bound;
  const unsigned cores = std::thread::hardware_concurrency();
  // The core count may be unknown (0); a bound of at least 1 keeps idle.front() in Give valid.
  return cores > 0 ? cores : 1;
}

}  // namespace

DecoderPool::DecoderPool(size_t bound) : bound(BoundFor(bound)) {}

DecoderPool::~DecoderPool() {
  // Each one's destructor ends its process and reaps it.
  idle.clear();
  {
    std::lock_guard<std::mutex> guard(lock);
    ending = true;
    jobCame.notify_all();
  }
  if (starter.joinable()) starter.join();
}

bool DecoderPool::Start(DecoderProcess* decoder) {
  std::unique_lock<std::mutex> guard(lock);
  if (!starter.joinable()) starter = std::thread([this] { Starting(); });
  // The queue holds only the address of this local, so Start must not return before done is set.
  Job job{decoder};
  jobs.push_back(&job);
  jobCame.notify_all();
  jobDone.wait(guard, [&] { return job.done; });
  return job.started;
}

void DecoderPool::Starting() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    jobCame.wait(guard, [&] { return ending || !jobs.empty(); });
    // Tests the queue, not ending, so jobs already queued still run and their callers wake.
    if (jobs.empty()) return;
    Job* job = jobs.front();
    jobs.pop_front();
    guard.unlock();
    const bool started = job->decoder->Start();
    guard.lock();
    job->started = started;
    job->done = true;
    // Several callers may wait, each for its own job; waking just one could pick the wrong one.
    jobDone.notify_all();
  }
}

std::unique_ptr<DecoderProcess> DecoderPool::Take(const DecoderLauncher& launcher, const InFile* archive) {
  std::lock_guard<std::mutex> guard(lock);
  // The most recently given back first: the likeliest to be warm.
  for (size_t i = idle.size(); i-- > 0;) {
    if (idle[i]->Serves(launcher, archive)) {
      std::unique_ptr<DecoderProcess> taken = std::move(idle[i]);
      idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
      return taken;
    }
  }
  return nullptr;
}

void DecoderPool::Give(std::unique_ptr<DecoderProcess> decoder) {
  if (!decoder || !decoder->Running()) return;
  // Declared outside the locked block to outlive the guard. With bound 2 and A, B idle, giving C
  // leaves B, C and ends A.
  std::unique_ptr<DecoderProcess> surplus;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (idle.size() < bound) {
      idle.push_back(std::move(decoder));
    } else {
      // The one idle longest goes, outside the lock (ending it waits for it).
      surplus = std::move(idle.front());
      idle.erase(idle.begin());
      idle.push_back(std::move(decoder));
    }
  }
}

size_t DecoderPool::Idle() const {
  std::lock_guard<std::mutex> guard(lock);
  return idle.size();
}
