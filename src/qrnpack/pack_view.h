// How qrnpack shows a run. On a Linux terminal: the lines qrndec draws (a
// spinner, "Packing" and the entry, a bar for the entry and one for the run),
// redrawn in place. On the Windows console, or without a terminal: a line
// per entry, so a log reads well. Quiet: nothing but notes. The packer
// reports to it as to any ProgressSink (see pack/packer.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "progress/progress_sink.h"

class ConsolePackView : public ProgressSink {
 public:
  explicit ConsolePackView(bool quiet);
  ~ConsolePackView() override;
  ConsolePackView(const ConsolePackView&) = delete;
  ConsolePackView& operator=(const ConsolePackView&) = delete;

  void BeginAll(int64_t totalBytes) override;
  // The entry's name, shown with the BeginFile that follows.
  void SetStatusText(const char* name) override;
  void BeginFile(int64_t bytes) override;
  void Advance(int64_t bytes, bool updateTotal) override;
  void Note(const char* line) override;
  // The packer asks nothing; a text would be shown as a note, answered OK.
  bool ReportError(const char* text) override;
  void End() override;

  // Clears what is drawn, for good (the process ends).
  void ClearForExit();

 private:
  enum class Mode { NONE, LINES, IN_PLACE };
  int Percent(int64_t done, int64_t total) const;
  void DrawLoop();
  void ClearLocked();
  void DrawLocked();

  Mode mode = Mode::NONE;
  std::mutex mutex;
  std::condition_variable wake;
  std::thread drawer;
  bool running = false;
  int linesDrawn = 0;
  int frame = 0;
  std::string name;
  int64_t total = 0;
  int64_t done = 0;
  int64_t entryBytes = 0;
  int64_t entryDone = 0;
};
