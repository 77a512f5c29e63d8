#include "api/progress_adapters.h"

namespace qrn_api {

bool ProgressToSink::Check() {
  if (!stopped && progress != nullptr && progress->StopRequested()) {
    stopped = true;
    if (stop) stop();
  }
  return stopped;
}

void ProgressToSink::SetStatusText(const char* text) {
  pending = text != nullptr ? text : "";
}

bool ProgressToSink::ReportError(const char* text) {
  if (progress == nullptr) return true;
  if (!progress->Problem(text != nullptr ? text : "")) {
    stopped = true;
    return false;
  }
  return !Check();
}

void ProgressToSink::BeginFile(int64_t size) {
  if (!pending.empty()) {
    if (progress != nullptr) progress->Entry(pending, size);
    pending.clear();
  }
  Check();
}

void ProgressToSink::BeginAll(int64_t size) {
  if (progress != nullptr) progress->Begin(size);
  Check();
}

void ProgressToSink::Advance(int64_t count, bool /*updateTotal*/) {
  if (count > 0 && progress != nullptr) progress->Advance(count);
  Check();
}

}  // namespace qrn_api
