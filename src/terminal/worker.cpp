#include "terminal/worker.h"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "app/exit_codes.h"
#include "app/process_end.h"
#include "app/run_progress.h"
#include "terminal/run_control.h"
#include "terminal/signals.h"
#include "console/terminal_text.h"
#include "terminal/terminal_view.h"

void RunSink::BeginAll(int64_t size) {
  DialogProgressSink::BeginAll(size);
  if (control != nullptr) control->OnRunUnderWay();
}

namespace {

[[noreturn]] void WorkerMain(const RunJob* job) {
  job->view->BeginRun(ViewClock::now());
  ViewProgress progress(job->sink, job->stop);
  job->stop->SetBusy(true);
  const qrn::Report report = qrn::Extract(job->archive, job->destination, job->settings, &progress);
  job->stop->SetBusy(false);
  job->view->EndRun();
  // What the run could not do is told last, on standard error, after the
  // view has gone: why the archive could not be used, or which entries
  // were left out or failed.
  const int code = ProcessExitCode(report.exitCode);
  if (code == EXIT_UNUSABLE) {
    WriteAll(STDERR_FILENO, "qrndec: " + SanitizeForTerminal(report.problem, false) + "\n");
  } else {
    WriteAll(STDERR_FILENO, SanitizeForTerminal(report.closingLines, true));
  }
  EndProcess(code);
}

}  // namespace

bool StartWorker(const RunJob* job) {
  // The worker never runs a signal handler: the interface thread reads them.
  BlockHandledSignals(true);
  bool started = true;
  try {
    std::thread(WorkerMain, job).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  BlockHandledSignals(false);
  return started;
}
