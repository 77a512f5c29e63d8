#include "extract/decode_ahead.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#ifdef _WIN32
#include <atomic>

#include "platform/win32.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <lame/lame.h>

#include "archive/archive_reader.h"
#include "wav/mp3_entry_source.h"
#include "wav/wave_header_template.h"

namespace {

constexpr size_t HEADER_SIZE = archive_format::WAVE_HEADER_SIZE;
constexpr int MAX_SAMPLES = Mp3EntrySource::MAX_FRAME_SAMPLES;
// The worker of the piece being written may run this far ahead of the walk
// even when the cap is reached: its blocks are taken as they come, and
// making it wait on the others would leave the walk waiting for nothing.
constexpr size_t HEAD_SLACK = 1u << 20;

void Quiet(const char* /*format*/, va_list /*args*/) {}

std::unique_ptr<ReadAheadFile> OpenForReading(const std::string& path) {
  auto file = std::make_unique<ReadAheadFile>();
  if (!file->Open(path.c_str())) file.reset();
  return file;
}

// One decoded block as the live decode returns it: the result of ReadFrame
// and, for a positive result, the first `count` samples of each channel the
// restorer reads.
struct Block {
  int32_t count = 0;
  std::unique_ptr<short[]> samples;
  size_t bytes = 0;  // what the block costs, for the cap
};

}  // namespace

// The walk's own order of entries and segments, on a cursor of its own,
// yielding the compressed pieces only. Where the walk would stop at a broken
// record, this one stops too or steps to the next entry; a piece found here
// that the walk never asks for is merely dropped.
class PieceWalk {
 public:
  bool Open(const std::string& path) {
    file = OpenForReading(path);
    return file && reader.Open(file.get());
  }

  bool Next(PieceInfo* piece) {
    for (;;) {
      switch (step) {
        case Step::FIRST_ENTRY:
          found = reader.SeekEntry(FIRST) != FAILURE_POSITION;
          step = Step::ENTRY;
          break;
        case Step::ENTRY:
          info.waveHeader = piece->header;
          if (!found || !reader.GetEntryInfo(&info)) {
            step = Step::END;
            return false;
          }
          if (info.entryCompressed) {
            step = Step::NEXT_ENTRY;
            if (Describe(piece)) return true;
            break;
          }
          step = reader.SeekSegment(FIRST) != FAILURE_POSITION ? Step::SEGMENT : Step::NEXT_ENTRY;
          break;
        case Step::SEGMENT:
          info.waveHeader = piece->header;
          if (!reader.GetEntryInfo(&info)) {
            step = Step::NEXT_ENTRY;
            break;
          }
          step = Step::AFTER_SEGMENT;
          if (info.segmentCompressed && Describe(piece)) return true;
          break;
        case Step::AFTER_SEGMENT:
          step = !info.lastSegment && reader.SeekSegment(NEXT) != FAILURE_POSITION
                     ? Step::SEGMENT
                     : Step::NEXT_ENTRY;
          break;
        case Step::NEXT_ENTRY:
          found = reader.SeekEntry(NEXT) != FAILURE_POSITION;
          step = Step::ENTRY;
          break;
        case Step::END:
          return false;
      }
    }
  }

 private:
  enum class Step { FIRST_ENTRY, ENTRY, SEGMENT, AFTER_SEGMENT, NEXT_ENTRY, END };

  // After a step the cursor's file pointer stands at the piece's audio.
  bool Describe(PieceInfo* piece) {
    piece->position = file->Position();
    piece->packedLength = info.packedLength;
    return piece->position != FAILURE_POSITION;
  }

  std::unique_ptr<ReadAheadFile> file;
  ArchiveReader reader;
  EntryInfo info;
  Step step = Step::FIRST_ENTRY;
  bool found = false;
};

// A piece taken by a worker. Everything below `info` is guarded by the
// owner's mutex.
class DecodeAhead::Piece {
 public:
  explicit Piece(const PieceInfo& info) : info(info) {}

  const PieceInfo info;
  bool openDone = false;
  bool starting = false;    // its worker is starting a decoder process
  bool opened = false;      // the decoder was set up, as a live Prepare would
  bool unreadable = false;  // this worker could not reach the piece: decode it live
  int channels = 0;
  int rate = 0;
  int delay = 0;
  std::deque<Block> blocks;  // decoded, not yet read by the walk
  size_t heldBytes = 0;
  bool abandoned = false;  // the walk is done with it or passed it by
};

void PrimeLameTables() {
  lame_global_flags* flags = lame_init();
  if (flags != nullptr) {
    lame_set_errorf(flags, Quiet);
    lame_set_debugf(flags, Quiet);
    lame_set_msgf(flags, Quiet);
    lame_set_decode_only(flags, 1);
    lame_set_in_samplerate(flags, 44100);
    lame_set_num_channels(flags, 2);
    lame_init_params(flags);
    lame_close(flags);
  }
  hip_t decoder = hip_decode_init();
  if (decoder != nullptr) hip_decode_exit(decoder);
}

namespace {

// One end of a pipe between this process and a decoder process.
#ifdef _WIN32
using Channel = HANDLE;

long ChannelRead(Channel channel, void* data, size_t size) {
  DWORD got = 0;
  const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  return ReadFile(channel, data, ask, &got, nullptr) ? static_cast<long>(got) : -1;
}

long ChannelWrite(Channel channel, const void* data, size_t size) {
  DWORD put = 0;
  const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  return WriteFile(channel, data, ask, &put, nullptr) ? static_cast<long>(put) : -1;
}
#else
using Channel = int;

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
#endif

bool WriteAll(Channel channel, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const long n = ChannelWrite(channel, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(Channel channel, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const long n = ChannelRead(channel, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Blocks pass the pipe in batches of this size: one system call and one
// switch between processes for many blocks instead of several for each.
constexpr size_t PIPE_BATCH = 64 * 1024;

class BatchWriter {
 public:
  explicit BatchWriter(Channel channel) : channel(channel), buffer(new char[PIPE_BATCH]) {}
  bool Put(const void* data, size_t size) {
    if (used + size > PIPE_BATCH && !Flush()) return false;
    if (size > PIPE_BATCH) return WriteAll(channel, data, size);
    std::memcpy(buffer.get() + used, data, size);
    used += size;
    return true;
  }
  bool Flush() {
    const bool ok = WriteAll(channel, buffer.get(), used);
    used = 0;
    return ok;
  }

 private:
  Channel channel;
  std::unique_ptr<char[]> buffer;
  size_t used = 0;
};

class BatchReader {
 public:
  explicit BatchReader(Channel channel) : channel(channel), buffer(new char[PIPE_BATCH]) {}
  // Whether bytes already read from the pipe wait here.
  bool HasBuffered() const { return used < length; }
  bool Get(void* data, size_t size) {
    char* out = static_cast<char*>(data);
    while (size > 0) {
      if (used == length) {
        const long n = ChannelRead(channel, buffer.get(), PIPE_BATCH);
        if (n <= 0) return false;
        length = static_cast<size_t>(n);
        used = 0;
      }
      const size_t take = std::min(size, length - used);
      std::memcpy(out, buffer.get() + used, take);
      used += take;
      out += take;
      size -= take;
    }
    return true;
  }

 private:
  Channel channel;
  std::unique_ptr<char[]> buffer;
  size_t used = 0;
  size_t length = 0;
};

// What the child reports before the blocks.
struct OpenRecord {
  int32_t opened = 0;
  int32_t reached = 0;
  int32_t channels = 0;
  int32_t rate = 0;
  int32_t delay = 0;
};

// Decodes one piece as the walk would and writes the results down the pipe:
// a record for the decoder's set-up, then each block's result and samples.
// False when the pipe is gone.
bool DecodeOne(ReadAheadFile* archive, const PieceInfo& info, BatchWriter* out) {
  WaveHeaderTemplate headerTemplate;
  headerTemplate.Load(info.header, HEADER_SIZE);
  Mp3EntrySource source;
  lame_global_flags* flags = nullptr;
  OpenRecord record;
  record.reached = archive != nullptr &&
                   Seek64(archive, info.position, SeekFrom::BEGIN) == info.position;
  if (record.reached) {
    flags = source.Open(archive, static_cast<int32_t>(info.packedLength), &headerTemplate);
  }
  if (flags != nullptr) {
    record.opened = 1;
    record.channels = lame_get_num_channels(flags);
    record.rate = lame_get_in_samplerate(flags);
    record.delay = lame_get_encoder_delay(flags);
  }
  // The walk may be waiting for the set-up alone.
  bool ok = out->Put(&record, sizeof record) && out->Flush();
  // The restorer reads no block of a stream with another channel count.
  if (ok && flags != nullptr && record.channels >= 1 && record.channels <= 2) {
    // Kept across blocks as the restorer keeps its own: a block only
    // overwrites what the decoder gives it.
    std::unique_ptr<short[]> decoded(new short[2 * MAX_SAMPLES]());
    for (;;) {
      const int32_t count = source.ReadFrame(decoded.get());
      const size_t size = count > 0 ? static_cast<size_t>(count) * sizeof(short) : 0;
      ok = out->Put(&count, sizeof count) && out->Put(decoded.get(), size) &&
           (record.channels == 1 || out->Put(decoded.get() + MAX_SAMPLES, size));
      if (!ok || count <= 0) break;
    }
  }
  if (flags != nullptr) lame_close(flags);
  return out->Flush() && ok;
}

// Pieces asked for on one pipe, results on the other, until the asking side
// goes away.
void ServePieces(const std::string& archivePath, Channel requests, Channel results) {
  std::unique_ptr<ReadAheadFile> archive = OpenForReading(archivePath);
  BatchWriter out(results);
  PieceInfo info;
  while (ReadAll(requests, &info, sizeof info) && DecodeOne(archive.get(), info, &out)) {
  }
}

#ifndef _WIN32
// The decoder process's whole life, in a copy of this process.
[[noreturn]] void ServeInChild(const std::string& archivePath, int requests, int results) {
  // Stopping it is this process's business, not the terminal's: an
  // interrupt is a question to the user, and the run goes on.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Nothing else this process inherited is its business either; a pipe end
  // kept open here would hide the end of another decoder's pipe.
  const int low = std::min(requests, results);
  const int high = std::max(requests, results);
  if (low > 3) close_range(3, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  close_range(static_cast<unsigned>(high + 1), ~0u, 0);
  ServePieces(archivePath, requests, results);
  _exit(0);
}
#endif

}  // namespace

#ifndef _WIN32
// A child process that decodes pieces for one worker. LAME's decoder writes
// every frame through one buffer that is static in the library, whatever
// decoder object it belongs to: two threads that decode at once corrupt each
// other's samples. Each worker therefore has its pieces decoded in a process
// of its own, a copy of this one made while it is still small (so that the
// copy costs little and the blocks gathered later are never shared with it),
// with LAME's tables already built.
class DecoderProcess {
 public:
  explicit DecoderProcess(const std::string& archivePath) : archivePath(archivePath) {}
  ~DecoderProcess() { Stop(); }
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;

  bool Start() {
    if (pid > 0) return true;
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return false;
    }
    pid = fork();
    if (pid == 0) ServeInChild(archivePath, toChild[0], fromChild[1]);
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
      close(toChild[1]);
      close(fromChild[0]);
      return false;
    }
    requests = toChild[1];
    results = fromChild[0];
    // Room for several batches, where the system allows it.
    fcntl(results, F_SETPIPE_SZ, static_cast<int>(4 * PIPE_BATCH));
    reader = std::make_unique<BatchReader>(results);
    return true;
  }

  // Ends the process, also in the middle of a piece.
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    close(requests);
    close(results);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    reader.reset();
  }

  bool Running() const { return pid > 0; }
  bool HasBuffered() const { return pid > 0 && reader->HasBuffered(); }
  bool Ask(const PieceInfo& info) { return pid > 0 && WriteAll(requests, &info, sizeof info); }
  bool Read(void* data, size_t size) { return pid > 0 && reader->Get(data, size); }

 private:
  const std::string archivePath;
  pid_t pid = -1;
  int requests = -1;
  int results = -1;
  std::unique_ptr<BatchReader> reader;
};

#else
namespace {

// What a decoder process says first, so that a program started with the
// switch that does not serve (and writes something else) is never read as
// a decoder.
constexpr char DECODER_GREETING[8] = {'q', 'r', 'n', 'd', 'e', 'c', 'D', '1'};
constexpr uint32_t MAX_PATH_BYTES = 1u << 16;

std::atomic<bool> g_canServe{false};

// Handles become inheritable only while one process starts, so that no
// decoder process holds a pipe end of another.
std::mutex g_startMutex;

// The job that ends every decoder process when this process ends, however
// it ends; null where none could be made (a decoder then ends when it
// finds its pipes closed).
HANDLE DecoderJob() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      CloseHandle(made);
      made = nullptr;
    }
    return made;
  }();
  return job;
}

}  // namespace

void ServeDecodingWhenAsked(const char* argumentText) {
  std::string text = argumentText != nullptr ? argumentText : "";
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  if (text != DECODER_PROCESS_SWITCH) {
    g_canServe.store(true);
    return;
  }
  const HANDLE requests = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE results = GetStdHandle(STD_OUTPUT_HANDLE);
  uint32_t length = 0;
  std::string path;
  if (ReadAll(requests, &length, sizeof length) && length > 0 && length <= MAX_PATH_BYTES) {
    path.resize(length);
    if (ReadAll(requests, &path[0], length) &&
        WriteAll(results, DECODER_GREETING, sizeof DECODER_GREETING)) {
      ServePieces(path, requests, results);
    }
  }
  ExitProcess(0);
}

// A decoder process for one worker: this same program started again with
// the switch, its standard input and output the two pipes. Windows has no
// copy of a running process to offer, so the archive's path is the first
// thing sent, and the greeting the first thing read.
class DecoderProcess {
 public:
  explicit DecoderProcess(const std::string& archivePath) : archivePath(archivePath) {}
  ~DecoderProcess() { Stop(); }
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;

  bool Start() {
    if (process != nullptr) return true;
    if (refused || archivePath.size() > MAX_PATH_BYTES) return false;
    std::vector<wchar_t> program(32768);
    const DWORD programLength =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (programLength == 0 || programLength >= program.size()) return false;
    HANDLE childRequests = nullptr;
    HANDLE childResults = nullptr;
    if (!CreatePipe(&childRequests, &requests, nullptr, 0)) return false;
    if (!CreatePipe(&results, &childResults, nullptr, static_cast<DWORD>(4 * PIPE_BATCH))) {
      CloseHandle(childRequests);
      CloseHandle(requests);
      requests = nullptr;
      return false;
    }
    std::wstring commandLine = L"\"" + std::wstring(program.data(), programLength) + L"\" ";
    for (const char* c = DECODER_PROCESS_SWITCH; *c != '\0'; ++c) commandLine += static_cast<wchar_t>(*c);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childRequests;
    startup.hStdOutput = childResults;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION info = {};
    BOOL created = FALSE;
    {
      std::lock_guard<std::mutex> lock(g_startMutex);
      SetHandleInformation(childRequests, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      SetHandleInformation(childResults, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      created = CreateProcessW(program.data(), &commandLine[0], nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                               &info);
      CloseHandle(childRequests);
      CloseHandle(childResults);
    }
    if (!created) {
      CloseHandle(requests);
      CloseHandle(results);
      requests = results = nullptr;
      return false;
    }
    // In the job before it runs a single instruction.
    const HANDLE job = DecoderJob();
    if (job != nullptr) AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process = info.hProcess;
    reader = std::make_unique<BatchReader>(results);
    const uint32_t length = static_cast<uint32_t>(archivePath.size());
    char greeting[sizeof DECODER_GREETING] = {};
    if (!WriteAll(requests, &length, sizeof length) ||
        !WriteAll(requests, archivePath.data(), archivePath.size()) ||
        !reader->Get(greeting, sizeof greeting) ||
        std::memcmp(greeting, DECODER_GREETING, sizeof greeting) != 0) {
      // Not a decoder: the pieces are decoded in their turn.
      refused = true;
      Stop();
      return false;
    }
    return true;
  }

  // Ends the process, also in the middle of a piece.
  void Stop() {
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    CloseHandle(requests);
    CloseHandle(results);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    process = nullptr;
    requests = results = nullptr;
    reader.reset();
  }

  bool Running() const { return process != nullptr; }
  bool HasBuffered() const { return process != nullptr && reader->HasBuffered(); }
  bool Ask(const PieceInfo& info) { return process != nullptr && WriteAll(requests, &info, sizeof info); }
  bool Read(void* data, size_t size) { return process != nullptr && reader->Get(data, size); }

 private:
  const std::string archivePath;
  HANDLE process = nullptr;
  HANDLE requests = nullptr;
  HANDLE results = nullptr;
  bool refused = false;
  std::unique_ptr<BatchReader> reader;
};
#endif

bool DecodeAhead::Available() {
#ifdef _WIN32
  return g_canServe.load();
#else
  return true;
#endif
}

#ifndef _WIN32
void ServeDecodingWhenAsked(const char* /*argumentText*/) {}
#endif

DecodeAhead::DecodeAhead(const char* path, int workers, size_t cap)
    : archivePath(path != nullptr ? path : ""), memoryCap(cap) {
  if (!Available()) return;
  // An archive without a compressed piece needs no decoder: nothing starts.
  {
    std::lock_guard<std::mutex> walkLock(walkMutex);
    havePending = NextInfo(&pending);
    if (!havePending) return;
  }
  for (int i = 0; i < workers; ++i) {
    processes.push_back(std::make_unique<DecoderProcess>(archivePath));
  }
#ifndef _WIN32
  // Built here, the tables are in every child from the start.
  static std::once_flag primed;
  std::call_once(primed, PrimeLameTables);
  // The copies first, while this process is small and runs no worker. On
  // Windows each worker starts its own, side by side (a start there takes
  // a while).
  for (auto& process : processes) process->Start();
#endif
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back(&DecodeAhead::Work, this, processes[static_cast<size_t>(i)].get());
  }
}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads) thread.join();
}

size_t DecodeAhead::PeakHeld() const {
  std::lock_guard<std::mutex> lock(mutex);
  return peakHeld;
}

void DecodeAhead::Work(DecoderProcess* process) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return stopping || held < memoryCap; });
      if (stopping) break;
    }
    std::shared_ptr<Piece> piece = NextPiece();
    if (!piece) break;
    Decode(process, piece);
  }
  process->Stop();
}

bool DecodeAhead::NextInfo(PieceInfo* info) {
  if (!walkTried) {
    walkTried = true;
    walk = std::make_unique<PieceWalk>();
    if (!walk->Open(archivePath)) walk.reset();
  }
  if (!walk) return false;
  while (walk->Next(info)) {
    // The walk decodes nothing for a header it cannot use.
    WaveHeaderTemplate headerTemplate;
    headerTemplate.Load(info->header, HEADER_SIZE);
    if (headerTemplate.IsValid()) return true;
  }
  return false;
}

std::shared_ptr<DecodeAhead::Piece> DecodeAhead::NextPiece() {
  std::lock_guard<std::mutex> walkLock(walkMutex);
  for (;;) {
    PieceInfo info;
    if (havePending) {
      info = pending;
      havePending = false;
    } else if (!NextInfo(&info)) {
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return nullptr;
    if (info.position <= walkPosition) continue;  // the walk is already past it
    pieces.push_back(std::make_shared<Piece>(info));
    return pieces.back();
  }
}

// The worker's side of one piece: the set-up record and the blocks from its
// decoder process, into the piece. A full pipe holds the process back while
// the cap holds this thread. A piece left before its end takes the process
// with it; the next piece starts another.
void DecodeAhead::Decode(DecoderProcess* process, const std::shared_ptr<Piece>& piece) {
  if (!process->Running()) {
    // The walk does not wait for a process to start: it decodes this piece
    // itself if its turn comes first.
    {
      std::lock_guard<std::mutex> lock(mutex);
      piece->starting = true;
    }
    changed.notify_all();
    process->Start();
    std::lock_guard<std::mutex> lock(mutex);
    piece->starting = false;
    if (piece->abandoned || stopping) return;
  }
  OpenRecord record;
  const bool started = process->Running() && process->Ask(piece->info) &&
                       process->Read(&record, sizeof record);
  const int channels = record.channels;
  {
    std::lock_guard<std::mutex> lock(mutex);
    piece->openDone = true;
    piece->unreadable = !started || record.reached == 0;
    piece->opened = record.opened != 0;
    piece->channels = channels;
    piece->rate = record.rate;
    piece->delay = record.delay;
  }
  changed.notify_all();
  if (!started) {
    process->Stop();
    return;
  }
  if (record.opened == 0 || channels < 1 || channels > 2) return;

  // Blocks are handed over in batches: all that one read from the pipe
  // brought, under one lock and with one wake-up of the walk.
  std::vector<Block> batch;
  for (;;) {
    bool last = false;
    size_t batchBytes = 0;
    batch.clear();
    do {
      Block block;
      // A process that ends early fails the piece as a failed read would.
      if (!process->Read(&block.count, sizeof block.count)) block.count = -1;
      size_t samples = 0;
      if (block.count > 0) {
        samples = static_cast<size_t>(block.count) * static_cast<size_t>(channels);
        block.samples.reset(new short[samples]);
        if (!process->Read(block.samples.get(), samples * sizeof(short))) {
          block.count = -1;
          block.samples.reset();
          samples = 0;
        }
      }
      block.bytes = sizeof(Block) + samples * sizeof(short);
      batchBytes += block.bytes;
      last = block.count <= 0;
      if (block.count < 0) process->Stop();
      batch.push_back(std::move(block));
    } while (!last && process->HasBuffered());

    std::unique_lock<std::mutex> lock(mutex);
    const bool left = stopping || piece->abandoned;
    if (!left) {
      piece->heldBytes += batchBytes;
      held += batchBytes;
      peakHeld = std::max(peakHeld, held);
      for (Block& block : batch) piece->blocks.push_back(std::move(block));
      changed.notify_all();
      if (last) return;
      changed.wait(lock, [&] {
        return stopping || piece->abandoned || held < memoryCap ||
               (piece == head && piece->heldBytes < HEAD_SLACK);
      });
    }
    if (stopping || piece->abandoned) {
      lock.unlock();
      if (!last) process->Stop();
      return;
    }
  }
}

void DecodeAhead::Drop(Piece* piece) {
  piece->abandoned = true;
  held -= piece->heldBytes;
  piece->heldBytes = 0;
  piece->blocks.clear();
}

std::unique_ptr<DecodeAhead::Feed> DecodeAhead::Take(int64_t position, uint32_t packedLength,
                                                     const unsigned char* waveHeader) {
  std::unique_lock<std::mutex> lock(mutex);
  walkPosition = std::max(walkPosition, position);
  std::shared_ptr<Piece> found;
  while (!pieces.empty() && pieces.front()->info.position <= position) {
    std::shared_ptr<Piece> piece = std::move(pieces.front());
    pieces.pop_front();
    if (piece->info.position == position && piece->info.packedLength == packedLength &&
        waveHeader != nullptr && std::memcmp(piece->info.header, waveHeader, HEADER_SIZE) == 0) {
      found = std::move(piece);
      break;
    }
    Drop(piece.get());
  }
  if (found) head = found;
  changed.notify_all();
  if (!found) return nullptr;

  changed.wait(lock, [&] { return found->openDone || found->starting || stopping; });
  if (!found->openDone || found->unreadable) {
    Drop(found.get());
    head.reset();
    changed.notify_all();
    return nullptr;
  }
  return std::make_unique<Feed>(this, std::move(found));
}

DecodeAhead::Feed::Feed(DecodeAhead* owner, std::shared_ptr<Piece> piece)
    : owner(owner), piece(std::move(piece)) {}

DecodeAhead::Feed::~Feed() {
  {
    std::lock_guard<std::mutex> lock(owner->mutex);
    owner->Drop(piece.get());
    if (owner->head == piece) owner->head.reset();
  }
  owner->changed.notify_all();
}

// Set before the piece was handed out and not changed after.
bool DecodeAhead::Feed::Opened() const { return piece->opened; }
int DecodeAhead::Feed::Channels() const { return piece->channels; }
int DecodeAhead::Feed::SampleRate() const { return piece->rate; }
int DecodeAhead::Feed::EncoderDelay() const { return piece->delay; }

int32_t DecodeAhead::Feed::ReadFrame(short* buffer) {
  Block block;
  {
    std::unique_lock<std::mutex> lock(owner->mutex);
    // The worker gives every piece a last block (a result of 0 or less)
    // unless the piece is dropped, which only this feed's owner does.
    owner->changed.wait(lock, [&] { return !piece->blocks.empty() || owner->stopping; });
    if (piece->blocks.empty()) return -1;
    block = std::move(piece->blocks.front());
    piece->blocks.pop_front();
    piece->heldBytes -= block.bytes;
    owner->held -= block.bytes;
  }
  owner->changed.notify_all();
  if (block.count > 0 && buffer != nullptr) {
    const size_t count = static_cast<size_t>(block.count);
    std::memcpy(buffer, block.samples.get(), count * sizeof(short));
    if (piece->channels == 2) {
      std::memcpy(buffer + MAX_SAMPLES, block.samples.get() + count, count * sizeof(short));
    }
  }
  return block.count;
}
