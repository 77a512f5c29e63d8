// Standard streams on Windows-form paths, with 64-bit positions.
#include "platform/win32.h"

#include <string>

FILE* OpenStream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
#ifdef _WIN32
  return fopen(path, mode);
#else
  std::string native(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return fopen(native.c_str(), mode);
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
