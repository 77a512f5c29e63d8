// Decoder processes on Windows: the executable started by CreateProcess in
// a job that ends it with the run, its standard input the requests, its
// standard output the results. The archive is handed over as a handle of
// its own to the run's open file (ReOpenFile), inherited by that one
// process: a duplicate would share the run's file pointer.
#include "decoders/decoder_process.h"

#include "platform/win32.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using decoder_wire::GREETING;
using decoder_wire::Hello;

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

namespace {

// Handles become inheritable only while one process starts, so that no
// decoder process holds a pipe end or an archive handle of another.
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

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  }
  return wide;
}

// One word of a command line, quoted where it must be so that the C
// runtime's split gives it back as it was. A word without blanks or quotes
// stays bare: a program that reads its argument text itself (WinMain) sees
// the switch as it is.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

DecoderProcess::DecoderProcess(const DecoderLauncher& launcher, const InFile* archive)
    : launcher(launcher), archive(archive), requests(nullptr), resultChannel(nullptr) {}

DecoderProcess::~DecoderProcess() { Stop(); }

bool DecoderProcess::Start() {
  if (running) return true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (killed) return false;
  }
  std::wstring program;
  if (launcher.program.empty()) {
    std::vector<wchar_t> own(32768);
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    if (length == 0 || length >= own.size()) return false;
    program.assign(own.data(), length);
  } else {
    program = Widen(launcher.program);
  }
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::string& argument : launcher.arguments) commandLine += L" " + Quoted(Widen(argument));

  // Without a handle of its own to the archive, no decoder: the walk
  // decodes every piece itself. The run's own handle keeps writers out
  // while it runs; this one must not keep them out after it: a process
  // that was ended may still hold its handles for a while (Wine does).
  HANDLE childArchive =
      ReOpenFile(reinterpret_cast<HANDLE>(archive->NativeHandle()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 FILE_FLAG_SEQUENTIAL_SCAN);
  if (childArchive == INVALID_HANDLE_VALUE) return false;
  HANDLE childRequests = nullptr;
  HANDLE childResults = nullptr;
  if (!CreatePipe(&childRequests, &requests, nullptr, 0)) {
    CloseHandle(childArchive);
    return false;
  }
  if (!CreatePipe(&resultChannel, &childResults, nullptr,
                  static_cast<DWORD>(4 * decoder_wire::PIPE_BATCH))) {
    CloseHandle(childArchive);
    CloseHandle(childRequests);
    CloseHandle(requests);
    requests = nullptr;
    return false;
  }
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
    SetHandleInformation(childArchive, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    created = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                             &info);
    // The decoder has its copies; the value of the archive's stays valid
    // there.
    CloseHandle(childRequests);
    CloseHandle(childResults);
    CloseHandle(childArchive);
  }
  if (!created) {
    CloseHandle(requests);
    CloseHandle(resultChannel);
    requests = resultChannel = nullptr;
    return false;
  }
  // In the job before it runs a single instruction.
  const HANDLE job = DecoderJob();
  if (job != nullptr) AssignProcessToJobObject(job, info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  {
    std::lock_guard<std::mutex> lock(mutex);
    process = info.hProcess;
  }
  running = true;
  results = std::make_unique<decoder_wire::RecordReader>(resultChannel);

  Hello hello;
  hello.parentId = GetCurrentProcessId();
  hello.archive = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(childArchive));
  char greeting[sizeof GREETING] = {};
  if (!WriteAll(requests, &hello, sizeof hello) || !results->Get(greeting, sizeof greeting) ||
      std::memcmp(greeting, GREETING, sizeof greeting) != 0) {
    // Not a decoder: the pieces are decoded in their turn.
    Stop();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    greeted = true;
    if (!killed) return true;
  }
  Stop();
  return false;
}

bool DecoderProcess::Ask(const PieceInfo& piece) {
  return running && WriteAll(requests, &piece, sizeof piece);
}

void DecoderProcess::Kill() {
  std::lock_guard<std::mutex> lock(mutex);
  killed = true;
  // A process ended while it starts up may keep its pipe ends open (Wine
  // does): one that has not yet greeted is ended by Start once it has.
  if (process != nullptr && greeted) TerminateProcess(process, 1);
}

void DecoderProcess::Stop() {
  std::lock_guard<std::mutex> lock(mutex);
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  CloseHandle(requests);
  CloseHandle(resultChannel);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  process = nullptr;
  requests = resultChannel = nullptr;
  running = false;
  greeted = false;
  results.reset();
}

int ServeAsDecoder(decoder_wire::DecoderTap* tap) {
  const HANDLE requests = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE results = GetStdHandle(STD_OUTPUT_HANDLE);
  Hello hello;
  Hello expected;
  if (!ReadAll(requests, &hello, sizeof hello) ||
      std::memcmp(hello.magic, expected.magic, sizeof hello.magic) != 0) {
    return 1;
  }
  // The handle the run made for this process alone, inherited.
  ReadAheadFile archiveFile;
  ReadAheadFile* archive = &archiveFile;
  if (!archive->Adopt(static_cast<intptr_t>(hello.archive)) || !archive->File().IsRegular()) return 1;
  if (WriteAll(results, GREETING, sizeof GREETING)) {
    decoder_wire::RecordWriter out(results);
    decoder_wire::ServePieces(archive, requests, &out, tap);
  }
  return 0;
}
