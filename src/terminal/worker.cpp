#include "terminal/worker.h"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "extract/exit_codes.h"
#include "app/process_end.h"
#include "extract/run_outcome.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "terminal/run_control.h"
#include "terminal/signals.h"
#include "console/terminal_text.h"
#include "terminal/terminal_view.h"

void RunSink::BeginAll(int64_t size) {
  DialogProgressSink::BeginAll(size);
  if (control != nullptr) control->OnRunUnderWay();
}

namespace {

[[noreturn]] void WorkerMain(Extractor* extractor, TerminalView* view, const LaunchArgs* launchArgs) {
  view->BeginRun(ViewClock::now());
  extractor->Run(launchArgs);
  view->EndRun();
  // What the run could not do is told last, on standard error, after the
  // view has gone: why the archive could not be used, or which entries
  // were left out or failed.
  const RunReport& report = extractor->LastReport();
  const int code = ExitCodeFor(report);
  if (code == EXIT_UNUSABLE) {
    WriteAll(STDERR_FILENO,
             "qrndec: " + SanitizeForTerminal(UnusableArchiveText(report), false) + "\n");
  } else {
    WriteAll(STDERR_FILENO, SanitizeForTerminal(ClosingLines(report), true));
  }
  EndProcess(code);
}

}  // namespace

bool StartWorker(Extractor* extractor, TerminalView* view, const LaunchArgs* launchArgs) {
  // The worker never runs a signal handler: the interface thread reads them.
  BlockHandledSignals(true);
  bool started = true;
  try {
    std::thread(WorkerMain, extractor, view, launchArgs).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  BlockHandledSignals(false);
  return started;
}
