// The interface through which the core reports what it is doing, for an
// extraction and for packing alike: the name of the file being written,
// errors the user must see, byte counts, and (packing) lines for the user.
// It holds what the core calls and nothing more. The core (archive, wav,
// extract, pack) owns it and sits above it; the front ends implement it, and
// nothing here knows of them.
#pragma once

#include <cstdint>

class ProgressSink {
 public:
  virtual ~ProgressSink() {}
  virtual void SetStatusText(const char* text) = 0;
  // An error the user must see. True: go on (OK). False: the user quits
  // (Cancel); the run then ends as a stop, and its report says so.
  virtual bool ReportError(const char* text) = 0;
  virtual void BeginFile(int64_t size) = 0;
  virtual void BeginAll(int64_t size) = 0;
  // count -1 is a reset request, not a byte count.
  virtual void Advance(int64_t count, bool updateTotal) = 0;
  // A line for the user that is no error and asks nothing (packing: a note
  // on a file, an entry's line under --verbose).
  virtual void Note(const char* /*line*/) {}
  // The run reports nothing more; a view that draws clears what it drew.
  virtual void End() {}
};

// A run nobody watches: every error is answered OK, progress goes nowhere.
class AcceptingSink : public ProgressSink {
 public:
  void SetStatusText(const char*) override {}
  bool ReportError(const char*) override { return true; }
  void BeginFile(int64_t) override {}
  void BeginAll(int64_t) override {}
  void Advance(int64_t, bool) override {}
};
