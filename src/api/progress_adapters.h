// The library's one progress interface (qrn::Progress) turned into the
// reporting interfaces of the core: the extraction's ProgressSink, and the
// packer's view. A stop the caller asks for through StopRequested reaches
// the run through `stop`, called at the check that saw it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <atomic>

#include "pack/packer.h"
#include "progress/progress_sink.h"
#include "qrn/qrn.hpp"

namespace qrn_api {

class ProgressToSink : public ProgressSink {
 public:
  // Either may be null (`progress`: nobody watches).
  ProgressToSink(qrn::Progress* progress, std::function<void()> stop)
      : progress(progress), stop(std::move(stop)) {}

  void SetStatusText(const char* text) override;
  bool ReportError(const char* text) override;
  void BeginFile(int64_t size) override;
  void BeginAll(int64_t size) override;
  void Advance(int64_t count, bool updateTotal) override;

  // Asks the caller whether to stop; true once it has asked (the stop has
  // then been passed on).
  bool Check();
  bool Stopped() const { return stopped; }

 private:
  qrn::Progress* progress;
  std::function<void()> stop;
  std::string pending;  // the entry named, its size not yet given
  bool stopped = false;
};

// The packer's view. A stop the caller asks for sets `stop`, the flag the
// pack run checks.
class ProgressToPackView : public PackView {
 public:
  ProgressToPackView(qrn::Progress* progress, std::atomic<bool>* stop)
      : progress(progress), stop(stop) {}

  void Begin(int64_t totalBytes) override;
  void Entry(const std::string& name, int64_t bytes) override;
  void Advance(int64_t bytes) override;
  void Note(const std::string& line) override;
  void End() override;

 private:
  void Check();

  qrn::Progress* progress;
  std::atomic<bool>* stop;
};

}  // namespace qrn_api
