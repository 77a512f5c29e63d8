/*
 * Creates, cuts, syncs and renames files through POSIX calls, flushing a stream before its
 * descriptor is used directly.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/error_text.h"

FILE* CreateNewFile(const std::string& path, std::string* why) {
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  FILE* stream = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (fd >= 0 && stream == nullptr) close(fd);
  if (stream == nullptr) *why = ErrnoText();
  return stream;
}

bool TruncateStream(FILE* stream, int64_t size) {
  // Bytes left in the buffer would otherwise be written after the cut and could lengthen the file
  // again.
  if (fflush(stream) != 0) return false;
  return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
}

bool SyncStream(FILE* stream) {
  if (fflush(stream) != 0) return false;
  return fsync(fileno(stream)) == 0;
}

bool ReplaceWith(const std::string& from, const std::string& to, std::string* why) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *why = ErrnoText();
  return false;
}
