// Child processes on Windows: the executable started by CreateProcess in a
// job that ends it with this process, its standard input and output the two
// pipes. A handed-over file goes as a handle of its own to the same file
// (ReOpenFile), inherited by that one child: a duplicate would share this
// process's file pointer and its sharing mode.
#include "platform/child_process.h"

#include "platform/win32.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// An event of the calling thread's, for its waits on an overlapped pipe.
HANDLE ThreadEvent() {
  struct Event {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() {
      if (handle != nullptr) CloseHandle(handle);
    }
  };
  thread_local Event event;
  return event.handle;
}

// One read or write. The parent's ends of a child's pipes are overlapped:
// the call waits at most the silence limit, then is cancelled and fails.
// The child's ends are not: the call is then an ordinary one that returns
// when it is done (an OVERLAPPED is allowed, and for a pipe its offset is
// not used).
long Transfer(Channel channel, void* data, size_t size, bool write) {
  const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  OVERLAPPED overlapped = {};
  overlapped.hEvent = ThreadEvent();
  if (overlapped.hEvent == nullptr) return -1;
  DWORD moved = 0;
  const BOOL done = write ? WriteFile(channel, data, ask, &moved, &overlapped)
                          : ReadFile(channel, data, ask, &moved, &overlapped);
  if (done) return static_cast<long>(moved);
  if (GetLastError() != ERROR_IO_PENDING) return -1;
  if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(WorkerSilenceLimitMs())) ==
      WAIT_OBJECT_0) {
    return GetOverlappedResult(channel, &overlapped, &moved, TRUE) ? static_cast<long>(moved) : -1;
  }
  // Silent for too long: the call is taken back before its buffer goes.
  CancelIoEx(channel, &overlapped);
  GetOverlappedResult(channel, &overlapped, &moved, TRUE);
  SetLastError(ERROR_TIMEOUT);
  return -1;
}

}  // namespace

long ChannelRead(Channel channel, void* data, size_t size) {
  return Transfer(channel, data, size, false);
}

long ChannelWrite(Channel channel, const void* data, size_t size) {
  return Transfer(channel, const_cast<void*>(data), size, true);
}

namespace {

// Guards the start of a child: see Start.
std::mutex g_startMutex;

// The job that ends every child when this process ends, however it ends;
// null where none could be made (a child then ends when it finds its pipes
// closed).
HANDLE ChildJob() {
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

// A pipe between this process and a child: this side's end overlapped (its
// waits are bounded, ChannelRead), the child's end an ordinary one, neither
// inheritable yet. `toChild`: this side writes. False when it cannot be
// made.
bool MakePipe(bool toChild, DWORD room, HANDLE* ownEnd, HANDLE* childEnd) {
  static std::atomic<unsigned> made{0};
  const std::wstring name = L"\\\\.\\pipe\\qrn-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(made.fetch_add(1));
  const HANDLE own = CreateNamedPipeW(
      name.c_str(),
      (toChild ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
          FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, room, room, 0,
      nullptr);
  if (own == INVALID_HANDLE_VALUE) return false;
  const HANDLE other = CreateFileW(name.c_str(), toChild ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    CloseHandle(own);
    return false;
  }
  *ownEnd = own;
  *childEnd = other;
  return true;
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

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         intptr_t handOver, size_t outputRoom) {
  // A process that is stopping starts no worker.
  if (!Enlist(this)) Kill();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (killed || process != nullptr) return false;
  }
  std::wstring path;
  if (program.empty()) {
    std::vector<wchar_t> own(32768);
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    if (length == 0 || length >= own.size()) return false;
    path.assign(own.data(), length);
  } else {
    path = Widen(program);
  }
  std::wstring commandLine = L"\"" + path + L"\"";
  for (const std::string& argument : arguments) commandLine += L" " + Quoted(Widen(argument));

  // The parent's own handle may keep writers out while it runs; the
  // child's must not keep them out after it: a process that was ended may
  // still hold its handles for a while (Wine does).
  HANDLE childFile = nullptr;
  if (handOver != -1) {
    childFile = ReOpenFile(reinterpret_cast<HANDLE>(handOver), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           FILE_FLAG_SEQUENTIAL_SCAN);
    if (childFile == INVALID_HANDLE_VALUE) return false;
  }
  auto closeFile = [&] {
    if (childFile != nullptr) CloseHandle(childFile);
  };
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  HANDLE toChild = nullptr;
  HANDLE fromChild = nullptr;
  if (!MakePipe(true, 0, &toChild, &childInput)) {
    closeFile();
    return false;
  }
  if (!MakePipe(false, static_cast<DWORD>(outputRoom), &fromChild, &childOutput)) {
    closeFile();
    CloseHandle(childInput);
    CloseHandle(toChild);
    return false;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childInput;
  startup.StartupInfo.hStdOutput = childOutput;
  startup.StartupInfo.hStdError = nullptr;
  // The child inherits these handles and no other: whatever else of this
  // process's is inheritable (the C runtime's files, --stdout's scratch
  // files among them) stays here.
  HANDLE inherited[3] = {childInput, childOutput, childFile};
  const DWORD inheritedCount = childFile != nullptr ? 3 : 2;
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBytes(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  bool listed = false;
  if (listSize > 0 && InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
    listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                       inheritedCount * sizeof(HANDLE), nullptr, nullptr);
    if (listed) {
      startup.lpAttributeList = list;
      startup.StartupInfo.cb = sizeof startup;
    } else {
      DeleteProcThreadAttributeList(list);
    }
  }
  PROCESS_INFORMATION info = {};
  BOOL created = FALSE;
  {
    // Where the list cannot be had, handles are inheritable only while one
    // child starts, so that no child holds a pipe end or a file of another.
    std::lock_guard<std::mutex> lock(g_startMutex);
    for (DWORD i = 0; i < inheritedCount; ++i) {
      SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // No console for a console program (qrnpack.exe): one would come with a
    // console host process that inherits the child's handles (under Wine it
    // does), keeps the pipes and the archive open after the child has been
    // ended, and outlives it. A GUI program (qrndec.exe) has none anyway.
    created = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                             DETACHED_PROCESS | CREATE_SUSPENDED |
                                 (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                             nullptr, nullptr, &startup.StartupInfo, &info);
    if (listed) DeleteProcThreadAttributeList(list);
    // The child has its copies; the value of the file's stays valid there.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    closeFile();
  }
  if (!created) {
    CloseHandle(toChild);
    CloseHandle(fromChild);
    return false;
  }
  // In the job before it runs a single instruction.
  const HANDLE job = ChildJob();
  if (job != nullptr) AssignProcessToJobObject(job, info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  std::lock_guard<std::mutex> lock(mutex);
  process = info.hProcess;
  input = toChild;
  output = fromChild;
  handedOver = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(childFile));
  return true;
}

bool ChildProcess::Answered() {
  std::lock_guard<std::mutex> lock(mutex);
  answered = true;
  return !killed;
}

void ChildProcess::Kill() {
  std::lock_guard<std::mutex> lock(mutex);
  killed = true;
  // One that has not yet answered is ended by its owner once it has.
  if (process != nullptr && answered) TerminateProcess(process, 1);
}

void ChildProcess::Stop() {
  Discharge(this);
  std::lock_guard<std::mutex> lock(mutex);
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  CloseHandle(input);
  CloseHandle(output);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  process = nullptr;
  input = output = NO_CHANNEL;
  handedOver = 0;
  answered = false;
}

// The job ends a child with its parent, and a child has no console of its
// own for a user's Ctrl-C to reach.
void TieToParent() {}

uint64_t CurrentProcessId() { return GetCurrentProcessId(); }

bool ParentIs(uint64_t) { return true; }

Channel FromParent() { return GetStdHandle(STD_INPUT_HANDLE); }

Channel ToParent() { return GetStdHandle(STD_OUTPUT_HANDLE); }

intptr_t HandedOverFile(uint64_t value) {
  return value != 0 ? static_cast<intptr_t>(value) : -1;
}
