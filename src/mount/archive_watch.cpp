/*
 * Takes the archive's stat facts once in Open, then compares them in Unchanged with two fresh
 * stats: the held descriptor's and that of the name in the held folder.
 */
#include "mount/archive_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool Same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

ArchiveWatch::~ArchiveWatch() {
  if (fd >= 0) close(fd);
  if (folderFd >= 0) close(folderFd);
}

bool ArchiveWatch::Open(const std::string& archivePath, std::string* error) {
  const size_t slash = archivePath.rfind('/');
  // "a" gives folder ".", "/a" gives "/" (the cut alone would leave an empty path), "/x/a" gives
  // "/x".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : archivePath.substr(0, slash);
  name = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
  folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // O_NONBLOCK: a FIFO given as the archive must not wait for a writer
  // (the library refuses it).
  fd = folderFd < 0 ? -1 : openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || fstat(fd, &facts) != 0) {
    *error = std::strerror(errno);
    // A descriptor already opened stays in its member, for the destructor to close.
    return false;
  }
  return true;
}

bool ArchiveWatch::Unchanged() {
  if (changed.load()) return false;
  struct stat now = {}, atPath = {};
  // The descriptor shows writes in place; the name shows a replacement by rename, which leaves the
  // open file's inode number as it was.
  if (fstat(fd, &now) != 0 || fstatat(folderFd, name.c_str(), &atPath, 0) != 0 || !Same(now, facts) ||
      !Same(atPath, facts)) {
    changed.store(true);
    return false;
  }
  return true;
}
