// The one ProgressSink: byte accounting for the current file and the whole
// run, shown on the progress window's bars and status line.
#pragma once

#include <cstdint>

#include "app/progress_sink.h"

class DialogProgressSink : public ProgressSink {
 public:
  DialogProgressSink() = default;
  ~DialogProgressSink() override {}
  DialogProgressSink(const DialogProgressSink&) = delete;
  DialogProgressSink& operator=(const DialogProgressSink&) = delete;

  void SetFileFraction(float fraction) override;
  void Relay(const char* text, int32_t extra) override;
  void SetStatusText(const char* text) override;
  void ReportError(const char* text) override;
  void SetTotalFraction(float fraction) override;
  void BeginFile(int64_t size) override;
  void BeginAll(int64_t size) override;
  void Advance(int64_t count, bool updateTotal) override;

  int64_t TotalSizeForTest() const { return totalSize; }
  int64_t FileSizeForTest() const { return fileSize; }
  int64_t TotalDoneForTest() const { return totalDone; }
  int64_t FileDoneForTest() const { return fileDone; }

 private:
  // The position a bar was last set to, and which bar window that was.
  struct ShownPosition {
    const void* bar = nullptr;
    int position = -1;
  };

  // Sets the bar's position unless it already stands there: every setting
  // waits for the window's thread, and a bar that does not move needs no
  // repaint.
  void ShowOnBar(int barId, float fraction, ShownPosition& shown);

  int64_t totalSize = 0;
  int64_t fileSize = 0;
  int64_t totalDone = 0;
  int64_t fileDone = 0;
  ShownPosition fileBarShown;
  ShownPosition totalBarShown;
};

// Bar position (0 to 100) for a fraction: fraction x 100 in double precision,
// truncated toward zero; a fraction that is not a number shows as 0.
int BarPosition(float fraction);
