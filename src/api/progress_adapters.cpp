/*
 * Turns the core's progress calls into calls on one qrn::Progress, which may be null.
 * SetStatusText holds an entry's name until BeginFile brings the size, and only then is the entry
 * announced. BeginFile, BeginAll and Advance end in Check, which passes on a stop.
 */
#include "api/progress_adapters.h"

#include "api/names.h"

namespace qrn_api {

bool ProgressToSink::Check() {
  // Testing stopped first keeps stop from being called twice.
  if (!stopped && ((progress != nullptr && progress->StopRequested()) || (alsoAsked && alsoAsked()))) {
    stopped = true;
    if (stop) stop();
  }
  return stopped;
}

void ProgressToSink::SetStatusText(const char* text) {
  // The name as shown on this system; the library's names have '/'.
  pending = Slashed(text != nullptr ? text : "");
  // No name: the entry's work is over.
  if (pending.empty() && progress != nullptr) progress->EntryDone();
}

bool ProgressToSink::ReportError(const char* text) {
  if (progress == nullptr) return true;
  if (!progress->Problem(text != nullptr ? text : "")) {
    // The refusal goes back as false; with stopped set here, a later Check returns true without
    // calling stop.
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

void ProgressToSink::Note(const char* line) {
  if (progress != nullptr) progress->Note(line != nullptr ? line : "");
}

void ProgressToSink::End() {
  if (progress != nullptr) progress->End();
}

}  // namespace qrn_api
