/*
 * Reads a file through one Win32 handle, held as an integer in which -1, the value of
 * INVALID_HANDLE_VALUE, means none. Open and Adopt first close the handle already held, and the
 * destructor closes the last one. Open and ReadAt leave the Win32 code of a failure in lastError,
 * which LastError turns into text and LastErrno into an errno value; a later success does not
 * clear it.
 */
#include "platform/in_file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>

#include "platform/error_text.h"

namespace {

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

InFile::~InFile() { Close(); }

bool InFile::Open(const char* path) {
  Close();
  if (path == nullptr) {
    lastError = ERROR_INVALID_PARAMETER;
    return false;
  }
  // Sharing for reading only: while this handle is open, another open that asks for write or
  // delete access fails with a sharing violation.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    lastError = static_cast<int>(GetLastError());
    return false;
  }
  handle = reinterpret_cast<intptr_t>(file);
  return true;
}

void InFile::Close() {
  if (handle != -1) CloseHandle(Native(handle));
  handle = -1;
}

void InFile::Adopt(intptr_t native) {
  Close();
  handle = native;
}

bool InFile::IsOpen() const { return handle != -1; }

bool InFile::IsRegular() const {
  return handle != -1 && GetFileType(Native(handle)) == FILE_TYPE_DISK;
}

int64_t InFile::Size() const {
  LARGE_INTEGER size;
  if (!IsRegular() || !GetFileSizeEx(Native(handle), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

int64_t InFile::ReadAt(int64_t offset, void* buffer, size_t count) const {
  if (handle == -1 || offset < 0) {
    lastError = ERROR_INVALID_HANDLE;
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // Each read names its offset; the handle's own file pointer is never
    // relied on.
    OVERLAPPED at = {};
    // The 64-bit position goes to ReadFile in two halves: 5 GiB (0x140000000) gives OffsetHigh 1
    // and Offset 0x40000000.
    const uint64_t where = static_cast<uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const size_t left = count - done;
    // ReadFile takes a 32-bit count, so a large request goes in parts of at most 1 GiB: 2.5 GiB
    // takes three reads.
    const DWORD ask = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    DWORD got = 0;
    if (!ReadFile(Native(handle), out + done, ask, &got, &at)) {
      const DWORD error = GetLastError();
      // With an OVERLAPPED, a read that starts at or past the end fails with this code; here it is
      // the normal end, and the bytes already read count.
      if (error == ERROR_HANDLE_EOF) break;
      lastError = static_cast<int>(error);
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

FileIdentity InFile::Identity() const {
  BY_HANDLE_FILE_INFORMATION info;
  FileIdentity identity;
  if (handle == -1 || !GetFileInformationByHandle(Native(handle), &info)) return identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.known = true;
  return identity;
}

std::string InFile::LastError() const {
  return lastError != 0 ? ErrorText(static_cast<DWORD>(lastError)) : "no error";
}

// Codes without a case of their own become EIO, so a nonzero lastError never reads as "no error".
int InFile::LastErrno() const {
  switch (static_cast<DWORD>(lastError)) {
    case 0:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

intptr_t InFile::NativeHandle() const { return handle; }
