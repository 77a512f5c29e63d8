// Child processes on POSIX systems: the executable started by posix_spawn
// (never a fork of a process with threads), its standard input and output
// the two pipes, and descriptor 3 the handed-over file.
#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

// Where the child finds the handed-over file.
constexpr int HANDED_FD = 3;

// The signals the front end acts on. A child never acts on them: a stop is
// the run's business, and the run ends its children itself.
constexpr int RUN_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The parent's ends are non-blocking: a read or a write that would wait
// waits here, for at most the silence limit. False when it ran out
// (ETIMEDOUT) or the wait failed.
bool WaitReady(int fd, short events) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(WorkerSilenceLimitMs());
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd ready = {fd, events, 0};
    const int n = poll(&ready, 1, static_cast<int>(left.count()));
    // Ready, or at its end (POLLHUP, POLLERR): the call tells which.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool WouldWait() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

long ChannelRead(Channel channel, void* data, size_t size) {
  for (;;) {
    const ssize_t n = read(channel, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (!WouldWait() || !WaitReady(channel, POLLIN)) return -1;
  }
}

long ChannelWrite(Channel channel, const void* data, size_t size) {
  // A child that has gone makes the write fail (EPIPE), or cuts it short
  // when it goes in the middle. The SIGPIPE the system sends this thread
  // then waits, blocked, and is taken here, so that it never ends a program
  // that has not chosen to ignore it.
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  for (;;) {
    n = write(channel, data, size);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    if (!WouldWait() || !WaitReady(channel, POLLOUT)) break;
  }
  if ((n < 0 || static_cast<size_t>(n) < size) && !pendingBefore) {
    const int error = errno;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec now = {0, 0};
      while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    errno = error;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return static_cast<long>(n);
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         intptr_t handOver, size_t outputRoom) {
  // A process that is stopping starts no worker.
  if (!Enlist(this)) Kill();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (killed || pid > 0) return false;
  }
  if (handOver != -1 && handOver < 0) return false;
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return false;
  }
  const std::string path = program.empty() ? "/proc/self/exe" : program;
  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The standard descriptors are open (the front end sees to it), so every
  // pipe end lies above 2 and is taken before descriptor 3 is replaced.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  if (handOver != -1) {
    posix_spawn_file_actions_adddup2(&actions, static_cast<int>(handOver), HANDED_FD);
  }
  // The run's signals wait, blocked, until the child ignores them: a Ctrl-C
  // meant for the run never ends a child that is just starting.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int number : RUN_SIGNALS) sigaddset(&blocked, number);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t started = -1;
  const int error = posix_spawn(&started, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(toChild[0]);
  close(fromChild[1]);
  if (error != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    pid = started;
    input = toChild[1];
    output = fromChild[0];
    handedOver = handOver != -1 ? HANDED_FD : 0;
    // Killed while it started: ended before it is read from.
    if (killed) kill(pid, SIGKILL);
  }
  // Room for more, where the system allows it.
  if (outputRoom > 0) fcntl(output, F_SETPIPE_SZ, static_cast<int>(outputRoom));
  // This side's ends only (the child's are ends of their own): every wait
  // on the child is bounded by the silence limit (ChannelRead).
  fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
  fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
  return true;
}

bool ChildProcess::Answered() {
  std::lock_guard<std::mutex> lock(mutex);
  answered = true;
  // A child killed meanwhile is ended already: reads from it fail.
  return true;
}

void ChildProcess::Kill() {
  std::lock_guard<std::mutex> lock(mutex);
  killed = true;
  if (pid > 0) kill(pid, SIGKILL);
}

void ChildProcess::Stop() {
  Discharge(this);
  std::lock_guard<std::mutex> lock(mutex);
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  close(input);
  close(output);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  input = output = NO_CHANNEL;
  handedOver = 0;
  answered = false;
}

void TieToParent() {
  // Tied to the parent first of all: a child never outlives the thread
  // that started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int number : RUN_SIGNALS) signal(number, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // Nothing else it inherited is its business; a pipe end kept open here
  // would hide the end of another child's pipe.
  close_range(HANDED_FD + 1, ~0u, 0);
}

uint64_t CurrentProcessId() { return static_cast<uint64_t>(getpid()); }

bool ParentIs(uint64_t processId) { return static_cast<uint64_t>(getppid()) == processId; }

Channel FromParent() { return STDIN_FILENO; }

Channel ToParent() { return STDOUT_FILENO; }

intptr_t HandedOverFile(uint64_t value) { return value == HANDED_FD ? HANDED_FD : -1; }
