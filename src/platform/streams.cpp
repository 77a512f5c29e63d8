// Standard streams on Windows-form paths, with 64-bit positions.
#include "platform/streams.h"

#include <algorithm>
#include <exception>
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
  // On Linux "a\b.dat" opens as "a/b.dat"; a backslash never reaches the file system as part of a
  // name.
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  FILE* stream = fopen(native.c_str(), mode);
  // A folder is not a file: Windows refuses to open one, and so does this.
  struct stat info;
  if (stream != nullptr && (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode))) {
    fclose(stream);
    // Set after fclose, which may change errno itself.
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

// Returns 0 on success, not the new position; StreamTell gives that.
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
  // A length above MAX_PATH is the size the path would have needed, so the folder was not filled
  // in.
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "qrn", 0, path) == 0) return nullptr;
  // "D": the file goes when the stream is closed.
  FILE* stream = fopen(path, "w+bD");
  // GetTempFileNameA with number 0 has already created the file, so a failed open would leave it
  // behind.
  if (stream == nullptr) DeleteFileA(path);
  return stream;
#else
  return tmpfile();
#endif
}

#ifdef _WIN32
// Both give null whatever they are passed, so callers on Windows must be ready for that.
FILE* OpenMemoryStream(std::string*) { return nullptr; }
FILE* OpenSinkStream(StreamSink*) { return nullptr; }
#else
namespace {

// The string stays the caller's and must outlive the stream; only the cookie belongs to the
// stream.
struct MemoryCookie {
  std::string* bytes;
  int64_t position;
};

ssize_t MemoryRead(void* cookie, char* buffer, size_t size) {
  auto* memory = static_cast<MemoryCookie*>(cookie);
  const int64_t length = static_cast<int64_t>(memory->bytes->size());
  // A seek may have left the position past the end; stopping here also keeps the subtraction below
  // from going negative.
  if (memory->position >= length) return 0;
  const size_t n = std::min<size_t>(size, static_cast<size_t>(length - memory->position));
  memory->bytes->copy(buffer, n, static_cast<size_t>(memory->position));
  memory->position += static_cast<int64_t>(n);
  return static_cast<ssize_t>(n);
}

ssize_t MemoryWrite(void* cookie, const char* buffer, size_t size) {
  auto* memory = static_cast<MemoryCookie*>(cookie);
  const size_t at = static_cast<size_t>(memory->position);
  try {
    // Grows the string but never shortens it: 4 bytes written at 8 of a 10-byte string make 12,
    // and written at 20 make 24, with zeros in 10 to 19.
    if (memory->bytes->size() < at + size) memory->bytes->resize(at + size);
  } catch (const std::exception&) {
    // The exception must not travel through the C library's frames, so it becomes an error code.
    errno = ENOMEM;
    return -1;
  }
  memory->bytes->replace(at, size, buffer, size);
  memory->position += static_cast<int64_t>(size);
  return static_cast<ssize_t>(size);
}

int MemorySeek(void* cookie, off64_t* offset, int whence) {
  auto* memory = static_cast<MemoryCookie*>(cookie);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = memory->position;
  if (whence == SEEK_END) base = static_cast<int64_t>(memory->bytes->size());
  // SEEK_SET leaves the base at 0; SEEK_END with -4 on 10 bytes gives 6.
  const int64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  memory->position = target;
  *offset = target;
  return 0;
}

int MemoryClose(void* cookie) {
  delete static_cast<MemoryCookie*>(cookie);
  return 0;
}

}  // namespace

FILE* OpenMemoryStream(std::string* bytes) {
  if (bytes == nullptr) return nullptr;
  auto* cookie = new MemoryCookie{bytes, 0};
  cookie_io_functions_t functions = {MemoryRead, MemoryWrite, MemorySeek, MemoryClose};
  // The mode does not empty the string: old bytes stay until overwritten from position 0. Writes
  // are buffered, so the string is complete only after a flush or close.
  FILE* stream = fopencookie(cookie, "w+", functions);
  // No stream exists to call MemoryClose, so the cookie is freed here.
  if (stream == nullptr) delete cookie;
  return stream;
}

namespace {

struct SinkCookie {
  StreamSink* sink;
  int64_t position;
};

ssize_t SinkWrite(void* cookie, const char* buffer, size_t size) {
  auto* out = static_cast<SinkCookie*>(cookie);
  const int64_t taken = out->sink->WriteAt(out->position, buffer, size);
  if (taken < 0) return -1;
  // Moves by what the sink took, which may be less than was offered.
  out->position += taken;
  return static_cast<ssize_t>(taken);
}

int SinkSeek(void* cookie, off64_t* offset, int whence) {
  auto* out = static_cast<SinkCookie*>(cookie);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = out->position;
  if (whence == SEEK_END) base = out->sink->End();
  const int64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  out->position = target;
  *offset = target;
  return 0;
}

int SinkClose(void* cookie) {
  delete static_cast<SinkCookie*>(cookie);
  return 0;
}

}  // namespace

FILE* OpenSinkStream(StreamSink* sink) {
  if (sink == nullptr) return nullptr;
  auto* cookie = new SinkCookie{sink, 0};
  // Without a read function the stream is for writing only; closing it frees the cookie and leaves
  // the sink alone.
  cookie_io_functions_t functions = {nullptr, SinkWrite, SinkSeek, SinkClose};
  FILE* stream = fopencookie(cookie, "w", functions);
  if (stream == nullptr) delete cookie;
  return stream;
}
#endif
