#include "app/run_progress.h"

#include "app/dialog_progress_sink.h"
#include "app/printable_name.h"

void ViewProgress::Begin(int64_t totalBytes) { sink->BeginAll(totalBytes); }

void ViewProgress::Entry(const std::string& name, int64_t bytes) {
  sink->SetStatusText(NameAsShown(name).c_str());
  sink->BeginFile(bytes);
}

// As the core leaves the view after an audio entry: the entry bar at its
// start, no name.
void ViewProgress::EntryDone() {
  sink->BeginFile(0);
  sink->SetStatusText("");
}

void ViewProgress::Advance(int64_t bytes) { sink->Advance(bytes, true); }

bool ViewProgress::Problem(const std::string& text) { return sink->ReportError(text.c_str()); }
