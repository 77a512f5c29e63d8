#include "pack/pack_files.h"

#include <errno.h>
#include <fcntl.h>

#include <sys/stat.h>

#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/error_text.h"
#include "platform/streams.h"

FILE* CreateNewFile(const std::string& path, std::string* why) {
#ifdef _WIN32
  const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  FILE* stream = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
  if (fd >= 0 && stream == nullptr) _close(fd);
#else
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  FILE* stream = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (fd >= 0 && stream == nullptr) close(fd);
#endif
  if (stream == nullptr) *why = ErrnoText();
  return stream;
}

bool TruncateStream(FILE* stream, int64_t size) {
  if (fflush(stream) != 0) return false;
#ifdef _WIN32
  return _chsize_s(_fileno(stream), size) == 0;
#else
  return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
#endif
}

bool SyncStream(FILE* stream) {
  if (fflush(stream) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(stream)) == 0;
#else
  return fsync(fileno(stream)) == 0;
#endif
}

bool ReplaceWith(const std::string& from, const std::string& to, std::string* why) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  *why = SystemErrorText();
  return false;
#else
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *why = ErrnoText();
  return false;
#endif
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const size_t slash = path.find_last_of("\\/:");
#else
  const size_t slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

unsigned long ProcessNumber() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

bool ReadAtExactly(const InFile& file, int64_t offset, void* buffer, size_t count) {
  return file.ReadAt(offset, buffer, count) == static_cast<int64_t>(count);
}
