// The library's one progress interface (qrn::Progress) turned into the
// core's ProgressSink, through which extraction and packing report. A stop the caller asks for through StopRequested reaches
// the run through `stop`, called at the check that saw it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
  void Note(const char* line) override;
  // The packer ends its runs itself; extraction's end is told by its caller.
  void End() override;

  // Asks the caller whether to stop; true once it has asked (the stop has
  // then been passed on).
  bool Check();
  // A further stop the checks ask besides the progress's own.
  void AlsoStopWhen(std::function<bool()> asked) { alsoAsked = std::move(asked); }
  bool Stopped() const { return stopped; }

 private:
  qrn::Progress* progress;
  std::function<void()> stop;
  std::function<bool()> alsoAsked;
  std::string pending;  // the entry named, its size not yet given
  bool stopped = false;
};

}  // namespace qrn_api
