// Files, folders and the command line of the POSIX build of the platform
// layer. Every call keeps the contract the program relies on under Windows:
// results, the thread's last-error value and short reads at the end of a
// file. Paths are the system's own: a backslash is an ordinary character of
// a name, as POSIX has it (archive names, whose separator is the backslash,
// are joined to the destination by the extractor).
#include "platform/win32.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

thread_local DWORD lastError = NO_ERROR;

// Values the layer reports that the program itself never names.
constexpr DWORD ERROR_FILE_EXISTS_CODE = 80;
constexpr DWORD ERROR_WRITE_FAULT_CODE = 29;
constexpr DWORD ERROR_READ_FAULT_CODE = 30;
constexpr DWORD ERROR_DIRECTORY_CODE = 267;
constexpr DWORD TRUNCATE_EXISTING_CODE = 5;

// A file opened for reading only is read in blocks of this size: archives
// are read field by field and audio 100 bytes at a time, and each of those
// would otherwise be a system call of its own.
constexpr DWORD READ_AHEAD_SIZE = 64 * 1024;

// Every handle the layer hands out points at one of these.
struct PosixHandle {
  enum Kind { FILE_HANDLE, FIND_HANDLE };
  PosixHandle(Kind kind, int fd) : kind(kind), fd(fd) {}
  Kind kind;
  int fd;
  // Read-ahead of a file opened for reading only: the file's bytes from
  // offset - aheadLength up to offset (where the descriptor stands), of which
  // the first aheadUsed have been handed out. The caller's position is
  // offset - aheadLength + aheadUsed.
  std::unique_ptr<char[]> ahead;
  DWORD aheadLength = 0;
  DWORD aheadUsed = 0;
  int64_t offset = 0;
  // Reads at explicit offsets (pread) from `offset`, which is then the
  // handle's own: the descriptor's offset, which other handles or processes
  // may share, is never read or moved.
  bool positioned = false;
};

PosixHandle* AsKind(HANDLE handle, PosixHandle::Kind kind) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  PosixHandle* h = static_cast<PosixHandle*>(handle);
  return h->kind == kind ? h : nullptr;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

bool IsSeparator(char c) { return c == '/'; }

// Windows tells a missing file from a missing folder on the way to it.
DWORD ErrorForPath(int error, const std::string& path) {
  if (error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  if (error != ENOENT) return ErrorFromErrno(error);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat parent;
  const std::string folder = path.substr(0, slash);
  if (stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  if (fileName == nullptr || fileName[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  const bool wantRead = (desiredAccess & GENERIC_READ) != 0;
  const bool wantWrite = (desiredAccess & GENERIC_WRITE) != 0;
  if (wantRead && wantWrite) {
    flags |= O_RDWR;
  } else if (wantWrite) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  switch (creationDisposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING_CODE:
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if ((flags & O_TRUNC) != 0 && !wantWrite) {
    // Truncating needs write access, as under Windows.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  int fd;
  do {
    fd = open(fileName, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    SetLastError(error == EEXIST ? ERROR_FILE_EXISTS_CODE : ErrorForPath(error, fileName));
    return INVALID_HANDLE_VALUE;
  }
  // A folder is not a file: Windows refuses to open one this way.
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  if ((flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
#else
  (void)flagsAndAttributes;
#endif
  SetLastError(NO_ERROR);
  auto* handle = new PosixHandle{PosixHandle::FILE_HANDLE, fd};
  if (!wantWrite) handle->ahead.reset(new (std::nothrow) char[READ_AHEAD_SIZE]);
  return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED /*overlapped*/) {
  if (bytesRead != nullptr) *bytesRead = 0;
  PosixHandle* h = AsKind(file, PosixHandle::FILE_HANDLE);
  if (h == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (buffer == nullptr && bytesToRead > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Keep reading until the count is complete or the file ends; a read that
  // meets the end of the file succeeds with fewer bytes.
  char* out = static_cast<char*>(buffer);
  DWORD done = 0;
  while (done < bytesToRead) {
    if (h->aheadUsed < h->aheadLength) {
      const DWORD take = std::min(h->aheadLength - h->aheadUsed, bytesToRead - done);
      std::memcpy(out + done, h->ahead.get() + h->aheadUsed, take);
      h->aheadUsed += take;
      done += take;
      continue;
    }
    // Small reads fill the read-ahead; large ones go straight to the caller.
    const bool fill = h->ahead != nullptr && bytesToRead - done < READ_AHEAD_SIZE;
    char* into = fill ? h->ahead.get() : out + done;
    const size_t want = fill ? READ_AHEAD_SIZE : bytesToRead - done;
    const ssize_t got = h->positioned ? pread(h->fd, into, want, static_cast<off_t>(h->offset))
                                      : read(h->fd, into, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (bytesRead != nullptr) *bytesRead = done;
      SetLastError(error == EISDIR ? ERROR_ACCESS_DENIED
                   : error == EBADF ? ERROR_INVALID_HANDLE
                                    : ERROR_READ_FAULT_CODE);
      return FALSE;
    }
    if (got == 0) break;
    h->offset += got;
    if (fill) {
      h->aheadLength = static_cast<DWORD>(got);
      h->aheadUsed = 0;
    } else {
      // The descriptor has moved past the block: it no longer describes
      // the bytes just before the file pointer.
      h->aheadLength = 0;
      h->aheadUsed = 0;
      done += static_cast<DWORD>(got);
    }
  }
  if (bytesRead != nullptr) *bytesRead = done;
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED /*overlapped*/) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  PosixHandle* h = AsKind(file, PosixHandle::FILE_HANDLE);
  if (h == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (buffer == nullptr && bytesToWrite > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* in = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < bytesToWrite) {
    const ssize_t put = write(h->fd, in + done, bytesToWrite - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (bytesWritten != nullptr) *bytesWritten = done;
      SetLastError(error == EBADF ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT_CODE);
      return FALSE;
    }
    if (put == 0) {
      if (bytesWritten != nullptr) *bytesWritten = done;
      SetLastError(ERROR_WRITE_FAULT_CODE);
      return FALSE;
    }
    done += static_cast<DWORD>(put);
  }
  if (bytesWritten != nullptr) *bytesWritten = done;
  SetLastError(NO_ERROR);
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh,
                     DWORD moveMethod) {
  PosixHandle* h = AsKind(file, PosixHandle::FILE_HANDLE);
  if (h == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is the signed 32-bit value alone.
  int64_t distance;
  if (distanceToMoveHigh == nullptr) {
    distance = distanceToMove;
  } else {
    const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(*distanceToMoveHigh)) << 32) |
                          static_cast<uint32_t>(distanceToMove);
    distance = static_cast<int64_t>(bits);
  }

  int64_t base;
  switch (moveMethod) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT: {
      if (h->ahead != nullptr || h->positioned) {
        base = h->offset - h->aheadLength + h->aheadUsed;
        break;
      }
      const off_t current = lseek(h->fd, 0, SEEK_CUR);
      if (current < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
      }
      base = current;
      break;
    }
    case FILE_END: {
      struct stat info;
      if (fstat(h->fd, &info) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
      }
      base = info.st_size;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }

  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the caller can only receive a 32-bit position.
  if (distanceToMoveHigh == nullptr && target > static_cast<int64_t>(UINT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t reached;
  const int64_t aheadStart = h->offset - h->aheadLength;
  if (h->ahead != nullptr && target >= aheadStart && target <= h->offset) {
    // Within the read-ahead: the descriptor stays where it is.
    h->aheadUsed = static_cast<DWORD>(target - aheadStart);
    reached = static_cast<off_t>(target);
  } else if (h->positioned) {
    reached = static_cast<off_t>(target);
    h->offset = reached;
    h->aheadLength = 0;
    h->aheadUsed = 0;
  } else {
    reached = lseek(h->fd, static_cast<off_t>(target), SEEK_SET);
    if (reached < 0) {
      SetLastError(ErrorFromErrno(errno));
      return INVALID_SET_FILE_POINTER;
    }
    h->offset = reached;
    h->aheadLength = 0;
    h->aheadUsed = 0;
  }
  const uint64_t position = static_cast<uint64_t>(reached);
  if (distanceToMoveHigh != nullptr) {
    *distanceToMoveHigh = static_cast<LONG>(static_cast<uint32_t>(position >> 32));
  }
  // Success clears the last error, so that a position whose low part is
  // all ones can be told from a failure.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position & 0xFFFFFFFFu);
}

HANDLE ReOpenFile(HANDLE file, DWORD desiredAccess, DWORD /*shareMode*/, DWORD /*flags*/) {
  PosixHandle* h = AsKind(file, PosixHandle::FILE_HANDLE);
  if (h == nullptr || (desiredAccess & GENERIC_WRITE) != 0) {
    SetLastError(h == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const int copy = fcntl(h->fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE reopened = AdoptDescriptorForReading(copy);
  if (reopened == INVALID_HANDLE_VALUE) close(copy);
  return reopened;
}

HANDLE AdoptDescriptorForReading(int fd) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  auto* handle = new (std::nothrow) PosixHandle{PosixHandle::FILE_HANDLE, fd};
  if (handle == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  handle->positioned = true;
  handle->ahead.reset(new (std::nothrow) char[READ_AHEAD_SIZE]);
  SetLastError(NO_ERROR);
  return handle;
}

int DescriptorOf(HANDLE file) {
  PosixHandle* h = AsKind(file, PosixHandle::FILE_HANDLE);
  return h != nullptr ? h->fd : -1;
}

BOOL CloseHandle(HANDLE object) {
  if (object == nullptr || object == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PosixHandle* h = static_cast<PosixHandle*>(object);
  if (h->kind == PosixHandle::FIND_HANDLE) {
    // Searches are closed with FindClose.
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool ok = close(h->fd) == 0;
  delete h;
  if (!ok) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

int PosixDescriptorOf(HANDLE file) {
  PosixHandle* h = AsKind(file, PosixHandle::FILE_HANDLE);
  return h != nullptr ? h->fd : -1;
}

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  if (fileName == nullptr || findData == nullptr || fileName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const size_t length = std::strlen(fileName);
  // One name only; and, as under Windows, a name that ends in a separator
  // names no item.
  if (std::strpbrk(fileName, "*?") != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (IsSeparator(fileName[length - 1])) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  if (stat(fileName, &info) != 0) {
    SetLastError(ErrorForPath(errno, fileName));
    return INVALID_HANDLE_VALUE;
  }
  std::memset(findData, 0, sizeof(*findData));
  DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  findData->dwFileAttributes = attributes;
  if (!S_ISDIR(info.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    findData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    findData->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  }
  size_t start = length;
  while (start > 0 && !IsSeparator(fileName[start - 1])) --start;
  std::strncpy(findData->cFileName, fileName + start, MAX_PATH - 1);
  findData->cFileName[MAX_PATH - 1] = '\0';
  SetLastError(NO_ERROR);
  return new PosixHandle{PosixHandle::FIND_HANDLE, -1};
}

BOOL FindClose(HANDLE findFile) {
  PosixHandle* h = AsKind(findFile, PosixHandle::FIND_HANDLE);
  if (h == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete h;
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES /*securityAttributes*/) {
  if (pathName == nullptr || pathName[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(pathName, 0777) != 0) {
    const int error = errno;
    SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : ErrorFromErrno(error));
    return FALSE;
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info;
  if (stat(fileName, &info) != 0) {
    SetLastError(ErrorForPath(errno, fileName));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!S_ISDIR(info.st_mode) && IsSeparator(fileName[std::strlen(fileName) - 1])) {
    SetLastError(ERROR_DIRECTORY_CODE);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  SetLastError(NO_ERROR);
  return attributes;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  std::string current;
  for (size_t size = 256;; size *= 2) {
    current.assign(size, '\0');
    if (getcwd(current.data(), size) != nullptr) {
      current.resize(std::strlen(current.c_str()));
      break;
    }
    if (errno != ERANGE || size > (1u << 20)) {
      SetLastError(ErrorFromErrno(errno));
      return 0;
    }
  }
  const DWORD length = static_cast<DWORD>(current.size());
  // Too small a buffer (or none): report the size needed, NUL included.
  if (buffer == nullptr || bufferLength <= length) {
    SetLastError(NO_ERROR);
    return length + 1;
  }
  std::memcpy(buffer, current.c_str(), length + 1);
  SetLastError(NO_ERROR);
  return length;
}

namespace {
std::string& CommandLineStore() {
  static std::string commandLine;
  return commandLine;
}
}  // namespace

LPSTR GetCommandLineA() { return CommandLineStore().data(); }

void SetCommandLineForPosix(const char* commandLine) {
  CommandLineStore() = commandLine != nullptr ? commandLine : "";
}
