// Whether the archive on disk is still the one the mount shows: the file
// it opened (size and mtime unchanged) still stands at its path. Once it
// has changed, it stays changed: reads give EIO rather than bytes of
// another archive.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string>

class ArchiveWatch {
 public:
  ~ArchiveWatch();
  // Opens `path` to watch it, and the folder that holds it, before the
  // mount is made: the folder is looked in through that handle, so that an
  // archive inside its own mount point is still found beneath the mount.
  // False with errno's words in *error.
  bool Open(const std::string& path, std::string* error);
  // The facts taken at open: the mtime every node shows.
  const struct stat& Facts() const { return facts; }
  // True while the archive is unchanged (fstat of the open file, stat of
  // its path).
  bool Unchanged();
  bool ChangedBefore() const { return changed.load(); }

 private:
  std::string name;   // in its folder
  int folderFd = -1;  // the folder that holds it
  int fd = -1;
  struct stat facts = {};
  std::atomic<bool> changed{false};
};
