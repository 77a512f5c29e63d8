// The terminal view of a run. While a run is busy and the view's output
// (standard error) is a terminal, three lines are drawn there in place: a
// spinner, "Extracting" and the entry's name; then one line per bar (file,
// total) with its percentage. The worker only records what it is told; the
// drawing thread draws from a copy of it, at most every 50 ms, so the worker
// never waits for the terminal. A box clears the view while it asks, and
// the end of the run or of the process clears it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/progress_view.h"
#include "console/view_lines.h"
#include "terminal/terminal_box.h"

using ViewClock = std::chrono::steady_clock;



class TerminalView : public ProgressView {
 public:
  // The spinner turns one step per interval; the view is drawn again at
  // most once per redraw interval.
  static constexpr std::chrono::milliseconds SPINNER_STEP{100};
  static constexpr std::chrono::milliseconds REDRAW_INTERVAL{50};

  // Draws on `outputFd` when it is a terminal and `quiet` is not set,
  // otherwise never.
  explicit TerminalView(int outputFd, bool quiet = false);
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  bool Draws() const { return draws; }
  // Every error is answered OK without asking; its text goes to the output
  // as a line of its own.
  void AnswerErrorsOk(bool answer) { answerErrorsOk = answer; }

  // What the run reports (the worker's thread).
  void ShowStatus(const char* text) override;
  void ShowFileBar(int position) override;
  void ShowTotalBar(int position) override;
  // The error box. The text is shown on one line: a name inside it cannot
  // fake lines of its own.
  bool AskToGoOn(const char* text) override;
  // The close question; on the drawing thread, which keeps serving the
  // interrupt given to SetInterrupt while the question waits.
  bool ConfirmClose() override;

  // The run begins (drawn at once) and ends (cleared). Worker's thread.
  void BeginRun(ViewClock::time_point now);
  void EndRun();

  // The drawing thread: draws what is due and returns how long it may wait
  // before calling again (negative: until WakeFd is readable).
  ViewClock::duration Tick(ViewClock::time_point now);
  // Readable when the view has news for the drawing thread; Drain empties it.
  int WakeFd() const { return wakeRead; }
  void DrainWake();

  // What the close question serves while it waits (the signals).
  void SetInterrupt(BoxInterrupt interrupt) { closeInterrupt = std::move(interrupt); }

  // A box takes the terminal: the view clears and stays away until the
  // matching Resume.
  void Suspend();
  void Resume();

  // The process ends: clears the view for good. Does not wait long for a
  // thread that is drawing.
  void ClearForExit();

 private:
  bool Ask(const Box& box, const BoxInterrupt& interrupt);
  void Wake();
  void ClearLocked();
  void DrawLocked(const std::vector<std::string>& lines);
  int Columns() const;

  const int outputFd;
  const bool draws;
  bool answerErrorsOk = false;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<bool> wakePending{false};
  BoxInterrupt closeInterrupt;

  // What the run reported; the worker holds this lock only to copy.
  std::mutex stateMutex;
  ViewState reported;
  bool running = false;
  ViewClock::time_point runBegan{};

  // The output; whoever holds this lock may take stateMutex, not the other
  // way round.
  std::mutex outputMutex;
  int linesDrawn = 0;
  int suspended = 0;
  bool closed = false;
  std::vector<std::string> lastLines;
  ViewClock::time_point lastDraw{};
};
