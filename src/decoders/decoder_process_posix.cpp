// Decoder processes on POSIX systems: the executable started by posix_spawn
// (never a fork of a process with threads), its standard input the
// requests, its standard output the results, and descriptor 3 the run's own
// archive descriptor, which the decoder reads only at explicit offsets.
#include "decoders/decoder_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

using decoder_wire::GREETING;
using decoder_wire::Hello;

namespace {

// Where the decoder finds the archive.
constexpr int ARCHIVE_FD = 3;

// The signals the front end acts on. A decoder never acts on them: a stop
// is the run's business, and the run ends its decoders itself.
constexpr int RUN_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

long ChannelRead(Channel channel, void* data, size_t size) {
  ssize_t n = read(channel, data, size);
  while (n < 0 && errno == EINTR) n = read(channel, data, size);
  return static_cast<long>(n);
}

long ChannelWrite(Channel channel, const void* data, size_t size) {
  ssize_t n = write(channel, data, size);
  while (n < 0 && errno == EINTR) n = write(channel, data, size);
  return static_cast<long>(n);
}

DecoderProcess::DecoderProcess(const DecoderLauncher& launcher, const InFile* archive)
    : launcher(launcher), archive(archive), requests(-1), resultChannel(-1) {}

DecoderProcess::~DecoderProcess() { Stop(); }

bool DecoderProcess::Start() {
  if (running) return true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (killed) return false;
  }
  const int archiveFd = archive != nullptr ? static_cast<int>(archive->NativeHandle()) : -1;
  if (archiveFd < 0) return false;
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return false;
  }
  const std::string program = launcher.program.empty() ? "/proc/self/exe" : launcher.program;
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), launcher.arguments.begin(), launcher.arguments.end());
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
  posix_spawn_file_actions_adddup2(&actions, archiveFd, ARCHIVE_FD);
  // The run's signals wait, blocked, until the decoder ignores them: a
  // Ctrl-C meant for the run never ends a decoder that is just starting.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int number : RUN_SIGNALS) sigaddset(&blocked, number);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t started = -1;
  const int error =
      posix_spawn(&started, program.c_str(), &actions, &attributes, argv.data(), environ);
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
    // Killed while it started: ended before it is read from.
    if (killed) kill(pid, SIGKILL);
  }
  running = true;
  requests = toChild[1];
  resultChannel = fromChild[0];
  // Room for several batches, where the system allows it.
  fcntl(resultChannel, F_SETPIPE_SZ, static_cast<int>(4 * decoder_wire::PIPE_BATCH));
  results = std::make_unique<decoder_wire::RecordReader>(resultChannel);

  Hello hello;
  hello.parentId = static_cast<uint64_t>(getpid());
  hello.archive = ARCHIVE_FD;
  char greeting[sizeof GREETING] = {};
  if (!WriteAll(requests, &hello, sizeof hello) || !results->Get(greeting, sizeof greeting) ||
      std::memcmp(greeting, GREETING, sizeof greeting) != 0) {
    Stop();
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex);
  greeted = true;
  return true;
}

bool DecoderProcess::Ask(const PieceInfo& piece) {
  return running && WriteAll(requests, &piece, sizeof piece);
}

void DecoderProcess::Kill() {
  std::lock_guard<std::mutex> lock(mutex);
  killed = true;
  if (pid > 0) kill(pid, SIGKILL);
}

void DecoderProcess::Stop() {
  std::lock_guard<std::mutex> lock(mutex);
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  close(requests);
  close(resultChannel);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  requests = resultChannel = -1;
  running = false;
  greeted = false;
  results.reset();
}

int ServeAsDecoder(decoder_wire::DecoderTap* tap) {
  // Tied to the run first of all: a decoder never outlives the thread that
  // started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int number : RUN_SIGNALS) signal(number, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // Nothing else it inherited is its business; a pipe end kept open here
  // would hide the end of another decoder's pipe.
  close_range(ARCHIVE_FD + 1, ~0u, 0);

  Hello hello;
  Hello expected;
  if (!ReadAll(STDIN_FILENO, &hello, sizeof hello) ||
      std::memcmp(hello.magic, expected.magic, sizeof hello.magic) != 0 ||
      hello.archive != static_cast<uint64_t>(ARCHIVE_FD)) {
    return 1;
  }
  // The run ended before the signal above was set: nobody will end this.
  if (getppid() != static_cast<pid_t>(hello.parentId)) return 1;
  // Read at offsets of its own: the descriptor's offset, shared with the
  // run, is never used.
  ReadAheadFile archiveFile;
  ReadAheadFile* archive = &archiveFile;
  if (!archive->Adopt(ARCHIVE_FD) || !archive->File().IsRegular()) return 1;
  if (WriteAll(STDOUT_FILENO, GREETING, sizeof GREETING)) {
    decoder_wire::RecordWriter out(STDOUT_FILENO);
    decoder_wire::ServePieces(archive, STDIN_FILENO, &out, tap);
  }
  return 0;
}
