/*
 * Starts a program as a child process, on a pseudo-terminal or detached with pipes, so that a test
 * can drive it, watch it and collect its output and exit status. Both kinds of run build an
 * ExecPlan before the fork, read through ReadAvailable and reap with waitpid. A finished status
 * means the pid has been reaped, and from then on no signal goes to it. Output is taken in only
 * while a waiting method runs, so a child that writes much needs the test to keep waiting on it.
 * Gate files and readings from /proc let a test act at a known point in the program.
 */
#include "e2e/linux/program_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace qrn_e2e {
namespace {

using Clock = std::chrono::steady_clock;

// argv and environment for execv/execvpe, built before fork so that the
// child only calls async-signal-safe functions.
struct ExecPlan {
  std::string file;
  std::vector<std::string> argStrings;
  std::vector<std::string> envStrings;
  // Both point into the string vectors above, so those must not change once these are filled, and
  // a copied plan would still point into the first one.
  std::vector<char*> argv;
  std::vector<char*> envp;
  // Empty keeps the parent's working directory.
  std::string directory;
  bool searchPath = false;

  // argv[0] may differ from the file that is executed. Entries in launch.environment are applied
  // last, so they also win over pathVariable, and of two with the same name the later one stays.
  explicit ExecPlan(const Launch& launch) {
    file = launch.program.empty() ? ProgramUnderTest() : launch.program;
    argStrings.push_back(launch.argv0.empty() ? file : launch.argv0);
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    for (char** e = environ; *e != nullptr; ++e) {
      // The inherited PATH is left out so that the one added below is the only one the search can
      // find.
      if (launch.searchPath && std::strncmp(*e, "PATH=", 5) == 0) continue;
      envStrings.emplace_back(*e);
    }
    if (launch.searchPath) envStrings.push_back("PATH=" + launch.pathVariable);
    // A variable the launch sets replaces the inherited one of that name.
    for (const std::string& entry : launch.environment) {
      // The name keeps its '=': "LANG=C" gives "LANG=", which removes an inherited "LANG=" entry
      // and leaves "LANGUAGE=" alone. Entries are taken to have the form NAME=value.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      envStrings.erase(std::remove_if(envStrings.begin(), envStrings.end(),
                                      [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                       envStrings.end());
      envStrings.push_back(entry);
    }
    // Pointers are taken only now that both vectors are complete; a later push_back could move the
    // strings and leave these dangling.
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    directory = launch.workingDirectory.string();
    searchPath = launch.searchPath;
  }

  // In the child: never returns.
  [[noreturn]] void Exec() {
    // Exit codes 120 here and 121 below tell a failed start from the program's own codes. _exit
    // skips the exit handlers and stdio buffers copied from the parent.
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(120);
    // The test runner may ignore or block signals; the program must see
    // them as a fresh process would.
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // The signal mask survives exec, so it has to be emptied here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (searchPath) {
      environ = envp.data();  // the search reads PATH from here
      execvp(file.c_str(), argv.data());
    } else {
      execve(file.c_str(), argv.data(), envp.data());
    }
    // Reached only when exec failed, since a successful exec does not return.
    _exit(121);
  }
};

// For a child that has ended: code holds the signal number when signaled is set, otherwise the
// exit code. A child killed by SIGKILL gives signaled and 9.
ExitStatus FromWaitStatus(int status) {
  ExitStatus s;
  s.finished = true;
  if (WIFSIGNALED(status)) {
    s.signaled = true;
    s.code = WTERMSIG(status);
  } else {
    s.code = WEXITSTATUS(status);
  }
  return s;
}

// Reads until nothing is left. The descriptor must be non-blocking, or the loop would wait here
// for the end of the stream. closed is only ever set, never cleared, so the caller gives it its
// first value.
void ReadAvailable(int fd, std::string* into, bool* closed) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into->append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now but still open, so closed stays as it was.
    if (n < 0 && errno == EAGAIN) return;
    *closed = true;  // end of file, or EIO once the terminal's last user has gone
    return;
  }
}

}  // namespace

// An override that is set but empty counts as not set.
std::string ProgramUnderTest() {
  // Another build of the program (a release build, an installed copy) can
  // be put through the same runs.
  if (const char* other = std::getenv("QRNDEC_E2E_PROGRAM"); other != nullptr && *other != '\0') return other;
  return QRNDEC_PROGRAM;
}

std::string ExitStatus::Describe() const {
  if (!finished) return "still running";
  if (signaled) return "killed by signal " + std::to_string(code);
  return "exit code " + std::to_string(code);
}

// Removes carriage returns and escape sequences and keeps the rest in the order written:
// "\x1b[31mred\x1b[0m\r\n" becomes "red\n". Cursor movements are dropped, not applied;
// RenderScreen is the one that applies them.
std::string StripTerminalControls(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r') continue;
    if (c != '\x1b') {
      out.push_back(c);
      continue;
    }
    // Output may be looked at while a sequence is only half received; the incomplete part is
    // dropped.
    if (i + 1 >= raw.size()) break;
    char kind = raw[i + 1];
    if (kind == '[') {
      std::size_t j = i + 2;
      while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7E)) ++j;
      i = j;
    } else if (kind == ']') {
      // A string such as a window title ends at BEL or at ESC followed by a backslash; in the
      // second case both bytes are skipped.
      std::size_t j = i + 2;
      while (j < raw.size() && raw[j] != '\x07' && !(raw[j] == '\x1b' && j + 1 < raw.size() && raw[j + 1] == '\\')) ++j;
      i = (j < raw.size() && raw[j] == '\x1b') ? j + 1 : j;
    } else {
      i += 1;
    }
  }
  return out;
}

// Plays the output back onto a grid and returns what would be left to read. Rows are added as
// needed and never scroll away, so the result can be taller than the terminal. Each byte takes one
// column.
std::string RenderScreen(std::string_view raw, int columns) {
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  int col = 0;
  auto ensureRow = [&] {
    if (rows.size() <= row) rows.resize(row + 1);
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      // The column is kept: the carriage return that terminal output processing usually adds is
      // what sets it to 0.
      ++row;
      ensureRow();
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      std::size_t j = i + 2;
      std::string params;
      while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7E)) params.push_back(raw[j++]);
      if (j >= raw.size()) break;
      char final = raw[j];
      i = j;
      // -1 stands for a missing number. Movements then take count 1, while the erase commands
      // treat it like 0: "\x1b[A" goes up one row, "\x1b[2K" has n = 2 and clears the whole line.
      int n = params.empty() ? -1 : std::atoi(params.c_str());
      int count = n <= 0 ? 1 : n;
      switch (final) {
        case 'A':
          // row is unsigned, so it is compared before subtracting; otherwise a move above the top
          // would wrap to a huge index.
          row = row >= static_cast<std::size_t>(count) ? row - count : 0;
          break;
        case 'B':
          row += count;
          // Each move downwards has to make its row exist, because the code below indexes
          // rows[row] without a check.
          ensureRow();
          break;
        case 'C':
          col = std::min(col + count, columns - 1);
          break;
        case 'D':
          col = std::max(col - count, 0);
          break;
        case 'K': {
          std::string& line = rows[row];
          if (n <= 0) {
            if (line.size() > static_cast<std::size_t>(col)) line.resize(col);
          } else if (n == 1) {
            for (int k = 0; k < col && k < static_cast<int>(line.size()); ++k) line[k] = ' ';
          } else {
            line.clear();
          }
          break;
        }
        case 'J':
          if (n <= 0) {
            if (rows[row].size() > static_cast<std::size_t>(col)) rows[row].resize(col);
            // Rows below the cursor are dropped; the cursor's own row remains, so row stays a
            // valid index.
            rows.resize(row + 1);
          }
          break;
        default:
          break;  // colours and the like change nothing we read
      }
    } else if (c == '\x1b') {
      ++i;  // a two-byte escape
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
      // Wrapping waits for the next printable byte. With 80 columns, 80 characters followed by
      // '\r' stay on their row, and the next text overwrites that row instead of starting a new
      // one.
      if (col >= columns) {
        col = 0;
        ++row;
        ensureRow();
      }
      std::string& line = rows[row];
      // The cursor may stand beyond the end of the line after a movement; the gap is filled with
      // spaces.
      if (line.size() <= static_cast<std::size_t>(col)) line.resize(col + 1, ' ');
      line[col] = c;
      ++col;
    }
  }
  std::string out;
  // Trailing spaces and empty last rows are removed, so a comparison does not depend on how the
  // program blanked them.
  for (std::string& line : rows) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k) out += '\n';
    out += rows[k];
  }
  return out;
}

TerminalRun::TerminalRun(const Launch& launch) {
  ExecPlan plan(launch);
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  // Without a child the run stays unstarted, and Reap returns at once for it.
  if (pid < 0) return;
  if (pid == 0) plan.Exec();  // the terminal is the child's controlling terminal now
  pid_ = pid;
  master_ = master;
  // ReadAvailable and Send both rely on EAGAIN to come back instead of blocking.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Children started later must not inherit the master, or closing it here would not hang up the
  // terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !status_.finished) {
    // The child leads its own session and process group.
    kill(-pid_, SIGKILL);
    // The group may not exist yet if the child has only just been forked, so the pid is signalled
    // as well.
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
}

// Does nothing once the status is known, since the system may give a reaped pid to another
// process. Without block, a child still running makes waitpid return 0 and leaves the status
// untouched.
void TerminalRun::Reap(bool block) {
  if (pid_ <= 0 || status_.finished) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = FromWaitStatus(status);
}

// Returns false only when the terminal is closed or was never opened; a wait that passes without
// output still returns true.
bool TerminalRun::Pump(Duration wait) {
  if (master_ < 0 || closed_) return false;
  pollfd p{master_, POLLIN, 0};
  int n = poll(&p, 1, static_cast<int>(wait.count()));
  if (n > 0) ReadAvailable(master_, &raw_, &closed_);
  return !closed_;
}

// The condition is tested before the deadline, so text that has already arrived counts even with a
// timeout of zero. from is an offset into the raw output and is cut to its length.
bool TerminalRun::WaitUntil(const std::function<bool(const std::string&)>& done, std::size_t from,
                            Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done(Text(std::min(from, raw_.size())))) return true;
    if (Clock::now() >= deadline) return false;
    if (!Pump(Duration(20))) {
      // The last read may have brought output together with the close, so the condition gets one
      // more look.
      return done(Text(std::min(from, raw_.size())));
    }
  }
}

// The whole text since from is searched each time, so a match split over two reads is still found.
bool TerminalRun::WaitForText(const std::string& text, std::size_t from, Duration timeout) {
  return WaitUntil([&](const std::string& t) { return t.find(text) != std::string::npos; }, from,
                   timeout);
}

bool TerminalRun::WaitForKeyMode(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    termios mode{};
    // On a pseudo-terminal's master this reads the settings of the
    // program's side.
    if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return true;
    if (Clock::now() >= deadline) return false;
    // Output is read while waiting, so the program cannot get stuck on a full terminal before it
    // changes the mode.
    Pump(Duration(10));
  }
}

bool TerminalRun::InKeyMode() const {
  termios mode{};
  return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
}

// Needs all three flags, so it is not the opposite of InKeyMode: with ICANON on and ECHO off both
// return false.
bool TerminalRun::InLineMode() const {
  termios mode{};
  const tcflag_t line = ICANON | ECHO | ISIG;
  return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & line) == line;
}

void TerminalRun::Send(std::string_view keys) {
  std::size_t done = 0;
  while (done < keys.size() && master_ >= 0) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // The program may be blocked on its own output and so not be reading keys; taking that
      // output in lets it go on.
      Pump(Duration(10));
    } else {
      return;
    }
  }
}

// On a timeout the returned status is unfinished and the child keeps running until the destructor
// kills it. After the exit, draining lasts at most two seconds and never passes the deadline,
// since a process left behind could hold the terminal open.
ExitStatus TerminalRun::WaitExit(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_.finished && Clock::now() < deadline) {
    Pump(Duration(20));
    Reap(false);
  }
  // Collect the last output; the terminal reports its end once the program
  // and anything it left behind have closed it.
  const auto drainDeadline = std::min(deadline, Clock::now() + Duration(2000));
  while (status_.finished && !closed_ && Clock::now() < drainDeadline) Pump(Duration(20));
  return status_;
}

std::string TerminalRun::Transcript() const {
  std::string text = Text();
  // Only the end is kept: of 3500 characters the first 500 give way to "...".
  const std::size_t keep = 3000;
  if (text.size() > keep) text = "..." + text.substr(text.size() - keep);
  return "\n--- terminal output ---\n" + text + "\n--- screen ---\n" + Screen() + "\n---";
}

// Has to come before the run is constructed, because the environment is copied into the ExecPlan
// there.
void Gates::Arm(Launch* launch) const {
  launch->environment.push_back("LD_PRELOAD=" QRN_GATE_SHIM);
  launch->environment.push_back("QRN_GATE_DIR=" + folder_.string());
  // A sanitized program wants its own runtime first; the shim needs none.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  // This entry replaces the inherited variable, so its options are carried over: "detect_leaks=0"
  // becomes "detect_leaks=0:verify_asan_link_order=0".
  launch->environment.push_back(std::string("ASAN_OPTIONS=") +
                                (inherited != nullptr && *inherited != '\0'
                                     ? std::string(inherited) + ":"
                                     : std::string()) +
                                "verify_asan_link_order=0");
}

bool Gates::Arrived(const std::string& name) const {
  return std::filesystem::exists(folder_ / (name + ".arrived"));
}

// Looks for the file every 5 ms and does not read the child's output meanwhile, unlike the waiting
// methods of the runs.
bool Gates::WaitArrival(const std::string& name, Duration timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (!Arrived(name)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Duration(5));
  }
  return true;
}

// The existence of the file is the signal and it stays empty; opening a gate twice changes
// nothing.
void Gates::Open(const std::string& name) const {
  const std::string go = (folder_ / (name + ".go")).string();
  const int fd = open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

namespace {

// Fills the pipe whose writing end is `fd` until a write would wait.
void FillPipe(int fd) {
  // The reading end must still be open, or the write would raise SIGPIPE. A pipe of the usual 64
  // KiB takes 16 of these blocks.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  // O_NONBLOCK belongs to the open pipe end, which the child shares after dup2. Left set, the
  // child's writes would fail with EAGAIN instead of stalling.
  fcntl(fd, F_SETFL, flags);
}

}  // namespace

// All pipe ends are close-on-exec, and dup2 clears that flag on its copies, so of these the
// program keeps only its standard streams.
DetachedRun::DetachedRun(const Launch& launch, ErrorStream errorStream,
                         OutputStream outputStream) {
  ExecPlan plan(launch);
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return;
  }
  if (errorStream == ErrorStream::NOBODY_READS) {
    // Closed before the fork, so the child holds no reading end either and its writes meet a
    // broken pipe.
    close(errPipe[0]);
    errPipe[0] = -1;
  }
  // A stalled stream's reader is there, and never reads.
  if (outputStream == OutputStream::STALLED) {
    FillPipe(outPipe[1]);
    // Kept open until the destructor. With the ordinary slot at -1 the stream counts as closed, so
    // Wait does not wait for its end.
    stalled_[0] = outPipe[0];
    outPipe[0] = -1;
  }
  if (errorStream == ErrorStream::STALLED) {
    FillPipe(errPipe[1]);
    stalled_[1] = errPipe[0];
    errPipe[0] = -1;
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so /dev/tty cannot be
    // opened.
    setsid();
    dup2(devNull, STDIN_FILENO);
    if (outputStream == OutputStream::CLOSED) {
      close(STDOUT_FILENO);
    } else {
      dup2(outPipe[1], STDOUT_FILENO);
    }
    if (errorStream == ErrorStream::CLOSED) {
      close(STDERR_FILENO);
    } else {
      dup2(errPipe[1], STDERR_FILENO);
    }
    plan.Exec();
  }
  // The parent must give up its writing ends, or the pipes would never report end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    if (outPipe[0] >= 0) close(outPipe[0]);
    if (errPipe[0] >= 0) close(errPipe[0]);
    return;
  }
  pid_ = pid;
  out_ = outPipe[0];
  err_ = errPipe[0];
  // Only the parent's reading ends become non-blocking; the child's writing ends keep blocking as
  // usual.
  if (out_ >= 0) fcntl(out_, F_SETFL, O_NONBLOCK);
  if (err_ >= 0) fcntl(err_, F_SETFL, O_NONBLOCK);
}

DetachedRun::~DetachedRun() {
  if (pid_ > 0 && !result_.status.finished) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
  for (int fd : stalled_) {
    if (fd >= 0) close(fd);
  }
}

// Reaches the child alone, not the other processes of its group.
void DetachedRun::Signal(int number) const {
  if (pid_ > 0 && !result_.status.finished) kill(pid_, number);
}

void DetachedRun::Collect(Duration wait) {
  bool outClosed = out_ < 0, errClosed = err_ < 0;
  // poll ignores negative descriptors, so with both streams closed this is simply a sleep of the
  // given length.
  pollfd fds[2] = {{outClosed ? -1 : out_, POLLIN, 0}, {errClosed ? -1 : err_, POLLIN, 0}};
  poll(fds, 2, static_cast<int>(wait.count()));
  if (!outClosed) {
    ReadAvailable(out_, &result_.out, &outClosed);
    if (outClosed) {
      close(out_);
      out_ = -1;
    }
  }
  if (!errClosed) {
    ReadAvailable(err_, &result_.err, &errClosed);
    if (errClosed) {
      close(err_);
      err_ = -1;
    }
  }
  int status = 0;
  // The exit and the end of the streams are noted separately, as either can come first.
  if (!result_.status.finished && waitpid(pid_, &status, WNOHANG) == pid_) {
    result_.status = FromWaitStatus(status);
  }
}

namespace {

constexpr long POLL_SYSCALL = 7;    // x86-64
constexpr long PPOLL_SYSCALL = 271;
// A poll with a timeout that a signal without a handler interrupted (such as
// SIGCHLD when a decoder process ends) goes on sleeping in this call.
constexpr long RESTART_SYSCALL = 219;

long TaskVoluntarySwitches(pid_t pid, pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matching at position 0 keeps out the "nonvoluntary_ctxt_switches:" line. 24 is the length of
    // the label, and atol skips the blank after it. A thread that has gone gives -1.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  }
  return -1;
}

// The main thread's id equals the process id.
long VoluntarySwitches(pid_t pid) { return TaskVoluntarySwitches(pid, pid); }

// The system call the thread is blocked in, or -1 while it runs.
long TaskSyscall(pid_t pid, pid_t tid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  if (!(file >> first) || first == "running") return -1;
  return std::atol(first.c_str());
}

long CurrentSyscall(pid_t pid) { return TaskSyscall(pid, pid); }

}  // namespace

// The count of voluntary switches grows whenever the thread goes to sleep, so after asks for a
// newer sleep than one already seen. If the first call stores 12 in sleeps, a second call with 12
// succeeds only at 13 or more, once the thread has woken and slept again; -1 accepts any sleep.
bool DetachedRun::WaitMainThreadAsleep(long after, Duration timeout, long* sleeps) {
  const auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && !result_.status.finished) {
    const long before = VoluntarySwitches(pid_);
    const long call = CurrentSyscall(pid_);
    const long now = VoluntarySwitches(pid_);
    // Equal counts on both sides of the reading show that the system call belongs to one unbroken
    // sleep.
    if (before == now && now > after && (call == POLL_SYSCALL || call == PPOLL_SYSCALL || call == RESTART_SYSCALL)) {
      if (sleeps != nullptr) *sleeps = now;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    Collect(Duration(5));
  }
  return false;
}

// Besides polling, a thread blocked on a lock, a read or a write counts as asleep, which covers
// one held up by a stalled pipe. Threads are looked at one after another, not at a single instant.
bool AllThreadsAsleep(pid_t pid) {
  constexpr long FUTEX_SYSCALL = 202;
  constexpr long READ_SYSCALL = 0;
  constexpr long WRITE_SYSCALL = 1;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  bool asleep = true;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const pid_t tid = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
    const long before = TaskVoluntarySwitches(pid, tid);
    const long call = TaskSyscall(pid, tid);
    const long after = TaskVoluntarySwitches(pid, tid);
    const bool sleeping = call == POLL_SYSCALL || call == PPOLL_SYSCALL || call == RESTART_SYSCALL ||
                          call == FUTEX_SYSCALL || call == READ_SYSCALL || call == WRITE_SYSCALL;
    if (before < 0 || before != after || !sleeping) asleep = false;
  }
  // If the task folder cannot be opened the loop body never runs and asleep is still true, so the
  // error has to decide.
  return asleep && !error;
}

bool DetachedRun::WaitAllThreadsAsleep(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && !result_.status.finished) {
    if (AllThreadsAsleep(pid_)) return true;
    if (Clock::now() >= deadline) return false;
    // Reading here frees a thread that was waiting only for room in a pipe, and notices the exit
    // that ends the loop.
    Collect(Duration(5));
  }
  return false;
}

bool TerminalRun::WaitAllThreadsAsleep(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && !status_.finished) {
    if (AllThreadsAsleep(pid_)) return true;
    if (Clock::now() >= deadline) return false;
    Pump(Duration(5));
    // Pump does not collect the exit status, so without this the loop would not notice that the
    // child has ended.
    Reap(false);
  }
  return false;
}

// Done only when the child has been reaped and both streams have ended; a process left behind that
// holds a pipe open makes it last until the timeout. The result then has whatever was gathered so
// far.
DetachedResult DetachedRun::Wait(Duration timeout) {
  if (pid_ <= 0) return result_;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    Collect(Duration(20));
    if (result_.status.finished && out_ < 0 && err_ < 0) break;
  }
  return result_;
}

// A child still running at the timeout is killed when run goes out of scope.
DetachedResult RunDetached(const Launch& launch, Duration timeout) {
  DetachedRun run(launch);
  return run.Wait(timeout);
}

// Takes the pid from the file name: "fault.1234" gives 1234. The folder must exist, as this form
// of directory_iterator throws otherwise.
std::vector<pid_t> FaultedWorkers(const std::filesystem::path& folder) {
  std::vector<pid_t> pids;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("fault.", 0) == 0) pids.push_back(static_cast<pid_t>(std::atol(name.c_str() + 6)));
  }
  return pids;
}

// Satisfied by count or more files, so files left from an earlier run in the same folder count
// too.
bool WaitForFaults(const std::filesystem::path& folder, size_t count, Duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (FaultedWorkers(folder).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qrn_e2e
