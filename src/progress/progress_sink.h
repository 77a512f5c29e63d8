// The interface through which the extraction reports what it is doing: the
// name of the file being written, errors the user must see, and byte counts.
// The core (archive, wav, extract) owns it and sits above it; the front ends
// implement it, and nothing here knows of them.
#pragma once

#include <cstdint>

class StatusSink {
 public:
  virtual ~StatusSink() {}
  virtual void SetFileFraction(float fraction) = 0;
  virtual void Relay(const char* text, int32_t extra) = 0;
  virtual void SetStatusText(const char* text) = 0;
  virtual void ReportError(const char* text) = 0;
};

class ProgressSink : public StatusSink {
 public:
  ~ProgressSink() override {}
  virtual void SetTotalFraction(float fraction) = 0;
  virtual void BeginFile(int64_t size) = 0;
  virtual void BeginAll(int64_t size) = 0;
  // count -1 is a reset request, not a byte count.
  virtual void Advance(int64_t count, bool updateTotal) = 0;
};
