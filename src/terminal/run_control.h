// What the user can do to a run from outside it: the close request (Ctrl-C
// on a terminal, like the window's close button on Windows) and the signals
// that stop it.
//
// - A close request while the run is busy asks the close question; Yes
//   cancels the run, which then ends at its next check. While idle it ends
//   the process with EXIT_RUN_ENDED.
// - SIGTERM and SIGHUP, and SIGINT without a terminal, stop the run without
//   asking, as the question's Yes does. Once a signal has asked for a stop,
//   the next one ends the process at once with EXIT_QUIT.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

class ProgressView;

class RunControl {
 public:
  // `onTerminal`: the program has a controlling terminal, where Ctrl-C is
  // the close request.
  // `run` is what is stopped: anything with IsBusy() and a Cancel() that
  // may be called from this thread while the run goes on (RunStop).
  template <class Run>
  RunControl(Run* run, ProgressView* view, bool onTerminal)
      : isBusy([run] { return run->IsBusy(); }),
        cancelRun([run] { run->Cancel(); }),
        view(view),
        onTerminal(onTerminal) {}
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // What else a stop must reach besides the run: a write that waits on a
  // reader (--stdout into a pipe nobody reads). Called on the interface
  // thread, each time the run is cancelled.
  void WhenStopping(std::function<void()> hook) { onStop = std::move(hook); }

  // The interface thread. A value: the process must end with that code;
  // when a stop had been asked for before (StopRequested()), at once, with
  // nothing flushed and nothing waited for.
  std::optional<int> OnSignal(int number);
  std::optional<int> OnCloseRequest();

  // The worker, once the run is under way: a stop asked for before the run
  // could take it is passed on now.
  void OnRunUnderWay();

  bool StopRequested() const { return stopRequested.load(); }

 private:
  void Cancel();

  std::function<bool()> isBusy;
  std::function<void()> cancelRun;
  ProgressView* view;
  const bool onTerminal;
  std::atomic<bool> stopRequested{false};
  std::function<void()> onStop;
  bool asking = false;  // the close question is open (interface thread only)
};
