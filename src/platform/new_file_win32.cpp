/*
 * Does the stream work through the C runtime's descriptors and the replacing through Win32, so a
 * failed creation is explained from errno and a failed move from GetLastError.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/error_text.h"
#include "platform/win32.h"

FILE* CreateNewFile(const std::string& path, std::string* why) {
  // Binary mode keeps newlines untranslated, so offsets and sizes count the bytes as written.
  const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  FILE* stream = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
  if (fd >= 0 && stream == nullptr) _close(fd);
  if (stream == nullptr) *why = ErrnoText();
  return stream;
}

bool TruncateStream(FILE* stream, int64_t size) {
  if (fflush(stream) != 0) return false;
  return _chsize_s(_fileno(stream), size) == 0;
}

bool SyncStream(FILE* stream) {
  if (fflush(stream) != 0) return false;
  return _commit(_fileno(stream)) == 0;
}

bool ReplaceWith(const std::string& from, const std::string& to, std::string* why) {
  // Write-through makes the call return only once the move is on disk.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  *why = SystemErrorText();
  return false;
}
