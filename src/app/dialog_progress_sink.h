// The one ProgressSink: byte accounting for the current file and the whole
// run, shown through the front end's view (status line, two bars, error box).
// The same code serves every front end.
#pragma once

#include <cstdint>

#include "progress/progress_sink.h"

class ProgressView;

class DialogProgressSink : public ProgressSink {
 public:
  // Without a view the accounting still runs and nothing is shown; an error
  // then counts as Cancel.
  explicit DialogProgressSink(ProgressView* view = nullptr) : view(view) {}
  ~DialogProgressSink() override {}
  DialogProgressSink(const DialogProgressSink&) = delete;
  DialogProgressSink& operator=(const DialogProgressSink&) = delete;

  void SetStatusText(const char* text) override;
  bool ReportError(const char* text) override;
  void BeginFile(int64_t size) override;
  void BeginAll(int64_t size) override;
  void Advance(int64_t count, bool updateTotal) override;

  // The bars, set from fractions of their byte counts (virtual for the
  // tests that watch the accounting).
  virtual void SetFileFraction(float fraction);
  virtual void SetTotalFraction(float fraction);
  // A status text handed on as it is.
  void Relay(const char* text, int32_t extra);

  int64_t TotalSizeForTest() const { return totalSize; }
  int64_t FileSizeForTest() const { return fileSize; }
  int64_t TotalDoneForTest() const { return totalDone; }
  int64_t FileDoneForTest() const { return fileDone; }

 private:
  ProgressView* view;
  int64_t totalSize = 0;
  int64_t fileSize = 0;
  int64_t totalDone = 0;
  int64_t fileDone = 0;
  // The position each bar was last set to: a bar that would not move is not
  // set again (on Windows every setting waits for the window's thread).
  int fileBarShown = -1;
  int totalBarShown = -1;
};

// Bar position (0 to 100) for a fraction: fraction x 100 in double precision,
// truncated toward zero; a fraction that is not a number shows as 0.
int BarPosition(float fraction);
