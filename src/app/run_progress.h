// What both front ends put between a library run (qrn::Extract) and their
// view: the run's progress onto the shared accounting (DialogProgressSink),
// and the stop the user asks for from the interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "qrn/qrn.hpp"

class DialogProgressSink;

// The user's side of a run: whether it is under way, and the stop asked of
// it. Cancel is for the interface thread: the run sees the stop at once,
// wherever it is (Handle() goes into the run's settings), and its progress
// checks see Requested().
class RunStop {
 public:
  bool IsBusy() const { return busy.load(); }
  void Cancel() { handle.Stop(); }
  bool Requested() const { return handle.Stopped(); }
  qrn::StopHandle* Handle() { return &handle; }
  // The thread that runs it, around the run.
  void SetBusy(bool value) { busy.store(value); }

 private:
  std::atomic<bool> busy{false};
  qrn::StopHandle handle;
};

// Begin, Entry and Advance drive the accounting and its bars; a problem is
// the view's error box (OK goes on, Cancel quits); the stop is `stop`'s.
class ViewProgress : public qrn::Progress {
 public:
  ViewProgress(DialogProgressSink* sink, const RunStop* stop) : sink(sink), stop(stop) {}

  void Begin(int64_t totalBytes) override;
  void Entry(const std::string& name, int64_t bytes) override;
  void Advance(int64_t bytes) override;
  void EntryDone() override;
  bool Problem(const std::string& text) override;
  bool StopRequested() override { return stop != nullptr && stop->Requested(); }

 private:
  DialogProgressSink* sink;
  const RunStop* stop;
};
