#include "api/progress_adapters.h"

#include <algorithm>

namespace qrn_api {

bool ProgressToSink::Check() {
  if (!stopped && progress != nullptr && progress->StopRequested()) {
    stopped = true;
    if (stop) stop();
  }
  return stopped;
}

void ProgressToSink::SetStatusText(const char* text) {
  // The name as shown on this system; the library's names have '/'.
  pending = text != nullptr ? text : "";
  std::replace(pending.begin(), pending.end(), '\\', '/');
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

void ProgressToPackView::Check() {
  if (progress != nullptr && !stop->load() && progress->StopRequested()) stop->store(true);
}

void ProgressToPackView::Begin(int64_t totalBytes) {
  if (progress != nullptr) progress->Begin(totalBytes);
  Check();
}

void ProgressToPackView::Entry(const std::string& name, int64_t bytes) {
  if (progress != nullptr) {
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    progress->Entry(shown, bytes);
  }
  Check();
}

void ProgressToPackView::Advance(int64_t bytes) {
  if (progress != nullptr && bytes > 0) progress->Advance(bytes);
  Check();
}

void ProgressToPackView::Note(const std::string& line) {
  if (progress != nullptr) progress->Note(line);
}

void ProgressToPackView::End() {
  if (progress != nullptr) progress->End();
}

}  // namespace qrn_api
