// The worker thread: it runs the extraction and ends the process when the
// run is over.
#pragma once

#include <cstdint>

#include "app/dialog_progress_sink.h"

class Extractor;
class RunControl;
class TerminalView;
struct LaunchArgs;

// The program's sink: the shared accounting, and the point where the worker
// tells RunControl that the run is under way.
class RunSink : public DialogProgressSink {
 public:
  explicit RunSink(ProgressView* view) : DialogProgressSink(view) {}
  void Watch(RunControl* runControl) { control = runControl; }
  void BeginAll(int64_t size) override;

 private:
  RunControl* control = nullptr;
};

// Starts the worker: the view begins, Extractor::Run, the view ends, and the
// process ends with the exit code of its report. False when no thread could be made.
bool StartWorker(Extractor* extractor, TerminalView* view, const LaunchArgs* launchArgs);
