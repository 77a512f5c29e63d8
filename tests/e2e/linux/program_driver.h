// Runs the built qrndec as a user would: on a pseudo-terminal that becomes
// its controlling terminal (so its view is drawn there, its boxes ask there
// and a Ctrl-C byte becomes SIGINT), or detached from any terminal with its
// standard streams redirected.
//
//   TerminalRun run(Launch({archive, destination}));
//   ASSERT_TRUE(run.WaitForText("Extracting", run.Mark(), kLong));
//   run.Send("\x03");                                  // Ctrl-C
//   ASSERT_TRUE(run.WaitForText("[Y]es  [N]o", mark, kLong));
//   ASSERT_TRUE(run.WaitForKeyMode(kLong));            // the box reads single keys
//   run.Send("y");
//   ExitStatus status = run.WaitExit(kLong);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrn_e2e {

using Duration = std::chrono::milliseconds;

// How to start the program.
struct Launch {
  explicit Launch(std::vector<std::string> arguments = {}) : args(std::move(arguments)) {}

  std::vector<std::string> args;  // the arguments after argv[0]
  std::string program;            // executable; empty: the qrndec under test
  std::string argv0;              // empty: the executable's path as given
  std::filesystem::path workingDirectory;  // empty: the test's own
  bool searchPath = false;        // start it by name, found through PATH
  std::string pathVariable;       // PATH for the child when searchPath is set
  std::vector<std::string> environment;  // NAME=value entries added to the child's
};

// The test-only library that holds the program at a "gate" (gate_shim.c):
// the program's open of an output named gate* for writing waits until the
// test opens the gate. Created in `folder`.
class Gates {
 public:
  explicit Gates(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // Adds what the program needs to be held to `launch`.
  void Arm(Launch* launch) const;
  // Waits until the program is held at the gate for the output `name`.
  bool WaitArrival(const std::string& name, Duration timeout) const;
  bool Arrived(const std::string& name) const;
  void Open(const std::string& name) const;

 private:
  std::filesystem::path folder_;
};

// The worker processes that reached the fault gate_shim.c gives them
// (QRN_DECODER_FAULT, QRN_ENCODER_FAULT): each leaves "fault.<pid>" in the
// gates' folder. Their process ids.
std::vector<pid_t> FaultedWorkers(const std::filesystem::path& folder);
// Waits until `count` workers have reached their fault: for the files, not
// for time; the limit is a safety net only.
bool WaitForFaults(const std::filesystem::path& folder, size_t count, Duration limit);

// The qrndec under test: the one built with the tests, or the one that
// QRNDEC_E2E_PROGRAM names.
std::string ProgramUnderTest();

struct ExitStatus {
  bool finished = false;  // false: still running when the wait gave up
  bool signaled = false;
  int code = -1;          // exit code, or the signal number when signaled
  bool Is(int exitCode) const { return finished && !signaled && code == exitCode; }
  std::string Describe() const;
};

// Removes terminal control sequences (CSI, OSC and two-byte escapes) and
// carriage returns, leaving the text a reader would pick out of the stream.
std::string StripTerminalControls(std::string_view raw);

// What a terminal shows after receiving `raw`: a small model of the
// sequences the program uses (cursor up/down/left/right, erase in line,
// erase below, carriage return, line feed, backspace), on an unbounded
// screen `columns` wide. Trailing blanks and empty trailing lines are left
// out.
std::string RenderScreen(std::string_view raw, int columns = 80);

class TerminalRun {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 24;

  explicit TerminalRun(const Launch& launch);
  ~TerminalRun();  // kills the program if it still runs
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool Started() const { return pid_ > 0; }

  // Position in the output received so far; waits can look only at what
  // came after a mark.
  std::size_t Mark() const { return raw_.size(); }

  // Reads output until `done` holds for the stripped text received since
  // `from`, or the time is up. False on timeout or when the terminal closed
  // without it.
  bool WaitUntil(const std::function<bool(const std::string& text)>& done, std::size_t from,
                 Duration timeout);
  bool WaitForText(const std::string& text, std::size_t from, Duration timeout);

  // Waits until the terminal is out of line mode (no ICANON): a message box
  // has set it up to read single keys, so a key sent now answers it.
  bool WaitForKeyMode(Duration timeout);

  // Waits until every thread of the program sleeps, as
  // DetachedRun::WaitAllThreadsAsleep; the terminal's output is read
  // meanwhile.
  bool WaitAllThreadsAsleep(Duration timeout);

  // True while the terminal reads single keys (no ICANON), as a box sets it.
  bool InKeyMode() const;

  // True while the terminal is in its ordinary line mode: lines edited and
  // echoed, Ctrl-C a signal.
  bool InLineMode() const;

  void Send(std::string_view keys);

  // Reads output until the program ends and its terminal has no more to
  // give; the program's status.
  ExitStatus WaitExit(Duration timeout);

  const std::string& Raw() const { return raw_; }
  std::string Text(std::size_t from = 0) const { return StripTerminalControls(Raw().substr(from)); }
  std::string Screen() const { return RenderScreen(raw_, kColumns); }
  // The tail of the stripped output, for failure messages.
  std::string Transcript() const;

 private:
  // Reads whatever is there, waiting at most `wait`. False once the
  // terminal has closed.
  bool Pump(Duration wait);
  void Reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  bool closed_ = false;
  ExitStatus status_;
  std::string raw_;
};

struct DetachedResult {
  ExitStatus status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// What the program's standard error is when it runs without a terminal.
enum class ErrorStream {
  COLLECTED,    // a pipe the test reads
  NOBODY_READS, // a pipe whose reading end is already closed (writes fail, SIGPIPE)
  CLOSED,       // descriptor 2 is not open at all
  STALLED,      // a pipe that is full from the start, held open and never read
};

// What the program's standard output is when it runs without a terminal.
enum class OutputStream {
  COLLECTED,  // a pipe the test reads
  STALLED,    // a pipe that is full from the start, held open and never read
  CLOSED,     // descriptor 1 is not open at all
};

// The program in a session of its own without a controlling terminal (so
// /dev/tty cannot be opened), standard input from /dev/null and its output
// streams collected; it may be sent signals while it runs.
class DetachedRun {
 public:
  DetachedRun(const Launch& launch, ErrorStream errorStream = ErrorStream::COLLECTED,
              OutputStream outputStream = OutputStream::COLLECTED);
  ~DetachedRun();  // kills the program if it still runs
  DetachedRun(const DetachedRun&) = delete;
  DetachedRun& operator=(const DetachedRun&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int number) const;
  // The program's main thread serves the user's side of the run; without a
  // terminal it sleeps in poll until a signal comes. Waits until it sleeps
  // there after having gone to sleep more than `after` times, and gives that
  // count: taken before a signal and waited past after it, the signal has
  // been dealt with.
  bool WaitMainThreadAsleep(long after, Duration timeout, long* sleeps = nullptr);
  // Waits until every thread of the program sleeps (in poll, a futex wait,
  // a read or a write) and stays asleep while it is looked at: nothing it
  // waits for is going to come by itself.
  bool WaitAllThreadsAsleep(Duration timeout);
  pid_t Pid() const { return pid_; }
  // Waits for the end of the program and of its output.
  DetachedResult Wait(Duration timeout);

 private:
  void Collect(Duration wait);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int stalled_[2] = {-1, -1};  // the reading ends of stalled streams, never read
  DetachedResult result_;
};

// Whether every thread of process `pid` sleeps (in poll, a futex wait, a read
// or a write) and stays asleep while it is looked at.
bool AllThreadsAsleep(pid_t pid);

DetachedResult RunDetached(const Launch& launch, Duration timeout);

}  // namespace qrn_e2e
