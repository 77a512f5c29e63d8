// A worker process of this program's own: a program (this program's own
// executable, as a rule) started again with arguments, its standard input
// and output two pipes to the process that started it, and at most one file
// of that process handed over. The child is tied to its parent: it never
// outlives it, and the signals a user sends the parent (Ctrl-C, a stop) are
// the parent's business, never the child's. One class, with the POSIX code
// (posix_spawn, never a fork of a process with threads) and the Win32 code
// (CreateProcess in a job that ends with this process) each in a source file
// of its own that the build chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One end of a pipe between a parent and its child.
#ifdef _WIN32
using Channel = void*;  // a HANDLE
inline constexpr Channel NO_CHANNEL = nullptr;
#else
using Channel = int;
inline constexpr Channel NO_CHANNEL = -1;
#endif

// One read or write of the pipe, as the platform makes it: the bytes moved,
// 0 at the end, negative on failure. A write to a pipe whose reader has gone
// fails; it never ends this process with a signal.
//
// On the parent's ends of a child's pipes (Input(), Output()) a read or a
// write waits at most WorkerSilenceLimitMs() for the child to move a byte,
// and then fails: a worker that has sent nothing for that long (stopped,
// hung) counts as broken, and its owner ends it and does its work itself.
// The child's ends wait as long as it takes: the parent decides when work
// comes.
long ChannelRead(Channel channel, void* data, size_t size);
long ChannelWrite(Channel channel, const void* data, size_t size);

// How long a parent waits on a silent child: 10 s, or the milliseconds that
// the environment variable QRN_WORKER_TIMEOUT_MS gives (read once; tests
// make it short, so that none waits on the clock).
int WorkerSilenceLimitMs();

// All `size` bytes, or false when the pipe ends or fails first.
inline bool ReadAll(Channel channel, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const long n = ChannelRead(channel, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool WriteAll(Channel channel, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const long n = ChannelWrite(channel, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One child, seen from its parent: started by Start, ended by Stop (or by
// the destructor). One thread owns it; Kill may come from any thread.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` (empty: this program's own executable) with
  // `arguments`. `handOver`, unless -1, is an open file of this process (a
  // native handle, as InFile::NativeHandle gives it) that the child gets
  // too: on POSIX systems as descriptor 3, on Windows as a read-only handle
  // of its own to the same file that keeps no other opener out, whose
  // value in the child HandedOver() tells. `outputRoom`, unless 0, is the
  // room asked for in the pipe from the child. False when the child could
  // not be started, or Kill came first.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             intptr_t handOver = -1, size_t outputRoom = 0);
  bool Started() const { return output != NO_CHANNEL; }

  // To the child's standard input, and from its standard output.
  Channel Input() const { return input; }
  Channel Output() const { return output; }
  // The handed-over file's descriptor or handle value in the child.
  uint64_t HandedOver() const { return handedOver; }

  // The owner's word that the child has started up and answered. False
  // when Kill came meanwhile; the owner then stops it. (A process ended
  // while it starts up may keep its pipe ends open, as Wine's do: on
  // Windows, Kill ends a child that has not answered yet only here.)
  bool Answered();

  // From any thread: ends the child, so that a read from it or a write to
  // it returns, and keeps Start from starting another; its owner still
  // calls Stop.
  void Kill();
  // Ends the child, also in the middle of its work, closes the pipes and
  // reaps it.
  void Stop();

  // From any thread, when the process is stopping: Kill for every child
  // this process has started and not yet stopped, and for every child that
  // it would start from now on. A stop never waits on a worker.
  static void KillAll();

 private:
  // The children started and not yet stopped, for KillAll.
  static bool Enlist(ChildProcess* child);  // false: KillAll came first
  static void Discharge(ChildProcess* child);

  Channel input = NO_CHANNEL;
  Channel output = NO_CHANNEL;
  uint64_t handedOver = 0;
  // Guards the child's identity and the two flags between Kill, Start,
  // Answered and Stop.
  std::mutex mutex;
  bool killed = false;
  bool answered = false;
#ifdef _WIN32
  void* process = nullptr;  // a HANDLE
#else
  int pid = -1;
#endif
};

// The child's side, first thing once it knows it is one: ties it to its
// parent. On POSIX systems it dies with the parent (PR_SET_DEATHSIG),
// ignores the signals a user sends the run (SIGINT, SIGTERM, SIGHUP; they
// were blocked from its start) and SIGPIPE, and closes every descriptor it
// inherited above the handed-over file's; on Windows the job its parent put
// it in does all that already.
void TieToParent();

// The child's pipes from and to its parent: its standard input and output.
Channel FromParent();
Channel ToParent();
// The file its parent handed over, named by the value the parent learned
// (HandedOver()), as a native handle the child may adopt; -1 when the value
// names none.
intptr_t HandedOverFile(uint64_t value);

// This process's id, for a child to check its parent by.
uint64_t CurrentProcessId();
// Whether the process that started this one (the id it sent) is still its
// parent: false when the parent ended before TieToParent, so that nobody
// would end this one. Always true on Windows, where the job ends it.
bool ParentIs(uint64_t processId);
