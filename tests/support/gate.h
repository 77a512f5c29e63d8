// A place where a run's thread is held until the test lets it go: the run
// arrives (once), the test waits for that, acts, and releases it. Later
// arrivals pass straight through.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qrn_test {

class Gate {
 public:
  // On the run's thread: the first call waits until Release.
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex);
    if (reached) return;
    reached = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  void WaitReached() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return reached; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;
};

}  // namespace qrn_test
