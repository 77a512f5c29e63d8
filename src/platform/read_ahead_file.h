// A file read from front to back, field by field: reads come from a block
// read ahead, so that moving over small fields needs no system call. The same
// on every platform; below it, InFile does the system's reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/in_file.h"

class ReadAheadFile {
 public:
  static constexpr size_t BLOCK_SIZE = 64 * 1024;

  ReadAheadFile() = default;
  ReadAheadFile(const ReadAheadFile&) = delete;
  ReadAheadFile& operator=(const ReadAheadFile&) = delete;

  // Opens the file at `path`, positioned at its start.
  bool Open(const char* path);
  // Reads `file`, which another owns and keeps open while this reads: one
  // open file serves several readers, each with a position of its own.
  bool Over(const InFile* other);
  // Reads the file `other` reads, with a position of its own; a file that
  // got shorter since `other` began to read it counts as shrunk here too.
  // For a reader of one small part (an entry): it begins with the block
  // `other` has read (shared, never copied; whichever reads a new block
  // reads it into a block of its own), and its own first block is small,
  // each next one twice as large, up to BLOCK_SIZE.
  bool Over(const ReadAheadFile& other);
  // Takes over a handle another process handed over (InFile::Adopt).
  bool Adopt(intptr_t native);
  void Close();
  bool IsOpen() const { return source->IsOpen(); }
  const InFile& File() const { return *source; }

  // Where the next Read begins. Any position can be set; reads past the end
  // of the file come short.
  int64_t Position() const { return position; }
  bool Seek(int64_t newPosition);
  // Up to `count` bytes from Position(), which moves past them: the count
  // read (less at the end of the file), or -1 when the read failed.
  int64_t Read(void* buffer, size_t count);
  std::string LastError() const { return source->LastError(); }
  int LastErrno() const { return source->LastErrno(); }
  // Why the last Read gave fewer bytes than it was asked for: the system's
  // words for a read that failed, or, for one that met the end of the file,
  // where the file ends now and, when it got shorter since it was opened,
  // how long it was then.
  std::string WhyShort() const;
  // The last Read failed (rather than meeting the end of the file).
  bool LastReadFailed() const { return !readFailure.empty(); }
  // The file is shorter now than when this began to read it.
  bool Shrunk() const;

 private:
  InFile file;                   // the file this opened or adopted
  const InFile* source = &file;  // the file it reads
  std::shared_ptr<char[]> block;  // may be shared with a reader made Over this one
  int64_t blockStart = 0;   // the file offset of block[0]
  size_t blockLength = 0;   // valid bytes in the block
  size_t fillSize = BLOCK_SIZE;  // what the next fill of the block reads
  int64_t position = 0;
  int64_t openedSize = -1;  // the file's size when this began to read it
  std::string readFailure;  // the system's words for the last Read's failure
};

// Where a move of Seek64 counts from.
enum class SeekFrom { BEGIN, CURRENT, END };

// Reads exactly count bytes; false on a failed or short read or a null file.
bool ReadExact(ReadAheadFile* file, void* buffer, uint32_t count);

// Moves the file's position and returns the new one, or -1 (all bits set)
// when the move is not possible (a null file, a position before the start).
int64_t Seek64(ReadAheadFile* file, int64_t distance, SeekFrom from);
