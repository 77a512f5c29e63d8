// A file opened for reading, as the system gives it: one class, with the
// POSIX and the Win32 code each in a source file of its own that the build
// chooses. Reads name their offset, so one open file serves several readers
// (the walk, decoders working ahead) without a shared file pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_identity.h"

class InFile {
 public:
  InFile() = default;
  ~InFile();
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  // Opens the file at `path` (the system's own form of a path) for reading;
  // others may read it too. False, with LastError(), when it cannot be.
  bool Open(const char* path);
  void Close();
  bool IsOpen() const;
  // Takes over a handle of the system's (NativeHandle's kind) that another
  // process handed over; the file owns it from then on.
  void Adopt(intptr_t native);

  // A regular file: one that can be read at any offset (not a pipe, a
  // socket or a device).
  bool IsRegular() const;
  // Its size in bytes, or -1 when it cannot be told.
  int64_t Size() const;
  // Up to `count` bytes from `offset`: the count read (less at the end of
  // the file, 0 past it), or -1 when the read failed (LastError()). Several
  // threads may read at once.
  int64_t ReadAt(int64_t offset, void* buffer, size_t count) const;
  FileIdentity Identity() const;
  // Why the last Open or ReadAt failed, in the system's words.
  std::string LastError() const;
  // The same failure as an errno value (ENOENT, EACCES, EIO, ...), 0 when
  // there was none or it has no such value.
  int LastErrno() const;

  // The system's own handle, for calls this class has no wrapper for (a
  // copy inside the kernel, handing the file to a child process): a
  // descriptor on POSIX systems, a HANDLE on Windows. The file keeps owning it.
  intptr_t NativeHandle() const;

 private:
  intptr_t handle = -1;
  mutable int lastError = 0;
};
