/*
 * Turns signals and close requests into an exit code the caller must act on, or none while the
 * process goes on.
 */
#include "terminal/run_control.h"

#include <signal.h>

#include "extract/exit_codes.h"
#include "app/progress_view.h"
#include "extract/extractor.h"

std::optional<int> RunControl::OnSignal(int number) {
  if (stopRequested.load()) return EXIT_QUIT;
  if (number == SIGINT && onTerminal) return OnCloseRequest();
  // Stored before Cancel(), so OnRunUnderWay() can pass on a stop that came too early.
  stopRequested.store(true);
  Cancel();
  return std::nullopt;
}

std::optional<int> RunControl::OnCloseRequest() {
  // A close request while the question is open is the same request.
  if (asking) return std::nullopt;
  if (!extractor->IsBusy()) return EXIT_RUN_ENDED;
  // The open question serves signals itself, so OnSignal() can re-enter here.
  asking = true;
  const bool yes = view->ConfirmClose();
  asking = false;
  if (yes) Cancel();
  return std::nullopt;
}

void RunControl::Cancel() {
  extractor->Cancel();
  if (onStop) onStop();
}

void RunControl::OnRunUnderWay() {
  if (stopRequested.load()) extractor->Cancel();
}
