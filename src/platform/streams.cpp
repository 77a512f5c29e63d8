// Standard streams on Windows-form paths, with 64-bit positions.
#include "platform/streams.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <sys/stat.h>
#endif

FILE* OpenStream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
#ifdef _WIN32
  return fopen(path, mode);
#else
  std::string native(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  FILE* stream = fopen(native.c_str(), mode);
  // A folder is not a file: Windows refuses to open one, and so does this.
  struct stat info;
  if (stream != nullptr && (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode))) {
    fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  return stream;
#endif
}

int64_t StreamTell(FILE* stream) {
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

int StreamSeek(FILE* stream, int64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(stream, offset, origin);
#else
  return fseeko(stream, static_cast<off_t>(offset), origin);
#endif
}

FILE* OpenScratchStream() {
#ifdef _WIN32
  char folder[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "qrn", 0, path) == 0) return nullptr;
  // "D": the file goes when the stream is closed.
  FILE* stream = fopen(path, "w+bD");
  if (stream == nullptr) DeleteFileA(path);
  return stream;
#else
  return tmpfile();
#endif
}
