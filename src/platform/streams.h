// Standard streams: opening one on a path in the program's Windows form
// (backslash separators, as the command line names the program itself), and
// 64-bit positions (files above 2 GiB).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Same arguments and result as fopen, except that a folder never opens.
FILE* OpenStream(const char* path, const char* mode);

// A file of the system's temporary folder that nobody else opens, for
// reading and writing, gone once it is closed. Null when none can be made.
FILE* OpenScratchStream();

// A stream whose bytes are `*bytes`: writes (also after a seek back, as a
// WAV header is patched) and reads go straight to the string, which grows
// as written; a seek past its end and a write there leave zeros between.
// The string must outlive the stream. Null where the system has no such
// streams (Windows): use a scratch stream there.
FILE* OpenMemoryStream(std::string* bytes);

// Where a sink stream's writes go: each write names its position (the
// stream's own, which seeks move); End() is what SEEK_END counts from.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // The bytes taken, or -1 (with errno set) when the write fails.
  virtual int64_t WriteAt(int64_t position, const char* data, size_t size) = 0;
  virtual int64_t End() const = 0;
};

// A write-only stream over `sink`, which must outlive it. Null where the
// system has no such streams (Windows).
FILE* OpenSinkStream(StreamSink* sink);

int64_t StreamTell(FILE* stream);
int StreamSeek(FILE* stream, int64_t offset, int origin);
