// The worker thread: it runs the extraction (qrn::Extract) and ends the
// process when the run is over.
#pragma once

#include <cstdint>
#include <string>

#include "app/dialog_progress_sink.h"
#include "qrn/qrn.hpp"

class RunControl;
class RunStop;
class TerminalView;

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

// What the worker runs; it lives as long as the process.
struct RunJob {
  std::string archive;
  std::string destination;
  qrn::ExtractSettings settings;
  RunSink* sink = nullptr;
  RunStop* stop = nullptr;
  TerminalView* view = nullptr;
};

// Starts the worker: the view begins, the run, the view ends, and the
// process ends with the exit code of its report. False when no thread could
// be made.
bool StartWorker(const RunJob* job);
