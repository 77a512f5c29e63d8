#include "platform/in_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

InFile::~InFile() { Close(); }

bool InFile::Open(const char* path) {
  Close();
  if (path == nullptr) {
    lastError = EINVAL;
    return false;
  }
  // Never waits in open: a FIFO without a writer (or a device that waits
  // for a carrier) would hold it for ever, where a stop cannot reach. What
  // it opened says what it is; a regular file is then read as usual.
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    lastError = errno;
    return false;
  }
  handle = fd;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  // The archive is read from its start to its end, ahead of its use.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void InFile::Close() {
  if (handle >= 0) close(Descriptor(handle));
  handle = -1;
}

void InFile::Adopt(intptr_t native) {
  Close();
  handle = native;
}

bool InFile::IsOpen() const { return handle >= 0; }

bool InFile::IsRegular() const {
  struct stat info;
  return handle >= 0 && fstat(Descriptor(handle), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t InFile::Size() const {
  struct stat info;
  if (handle < 0 || fstat(Descriptor(handle), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t InFile::ReadAt(int64_t offset, void* buffer, size_t count) const {
  if (handle < 0 || offset < 0) {
    lastError = EBADF;
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(Descriptor(handle), out + done, count - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      lastError = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

FileIdentity InFile::Identity() const {
  struct stat info;
  FileIdentity identity;
  if (handle < 0 || fstat(Descriptor(handle), &info) != 0) return identity;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  identity.known = true;
  return identity;
}

std::string InFile::LastError() const {
  return lastError != 0 ? std::strerror(lastError) : "no error";
}

int InFile::LastErrno() const { return lastError; }

intptr_t InFile::NativeHandle() const { return handle; }
