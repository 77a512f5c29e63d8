#include "platform/read_ahead_file.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// The first fill of a reader of one entry: an entry's header and its
// segments' records, or a small entry whole.
constexpr size_t FIRST_SMALL_FILL = 4096;

std::shared_ptr<char[]> NewBlock() {
  return std::shared_ptr<char[]>(new (std::nothrow) char[ReadAheadFile::BLOCK_SIZE]);
}

}  // namespace

bool ReadAheadFile::Open(const char* path) {
  Close();
  if (!file.Open(path)) return false;
  block = NewBlock();
  openedSize = file.Size();
  return true;
}

bool ReadAheadFile::Over(const ReadAheadFile& other) {
  Close();
  if (!other.source->IsOpen()) return false;
  source = other.source;
  openedSize = other.openedSize >= 0 ? other.openedSize : source->Size();
  fillSize = FIRST_SMALL_FILL;
  // What the other has read serves this one too: a reader that begins where
  // the walk stands (its entry) often needs no read of its own.
  block = other.block;
  blockStart = other.blockStart;
  blockLength = other.blockLength;
  return true;
}

bool ReadAheadFile::Over(const InFile* other) {
  Close();
  if (other == nullptr || !other->IsOpen()) return false;
  source = other;
  block = NewBlock();
  openedSize = other->Size();
  return true;
}

bool ReadAheadFile::Adopt(intptr_t native) {
  Close();
  file.Adopt(native);
  if (!file.IsOpen()) return false;
  block = NewBlock();
  openedSize = file.Size();
  return true;
}

void ReadAheadFile::Close() {
  file.Close();
  source = &file;
  blockStart = 0;
  blockLength = 0;
  fillSize = BLOCK_SIZE;
  position = 0;
  openedSize = -1;
  readFailure.clear();
}

bool ReadAheadFile::Seek(int64_t newPosition) {
  if (newPosition < 0 || !source->IsOpen()) return false;
  position = newPosition;
  return true;
}

int64_t ReadAheadFile::Read(void* buffer, size_t count) {
  readFailure.clear();
  if (!source->IsOpen()) {
    readFailure = "the archive is not open";
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // From the block, where it holds the position.
    if (position >= blockStart && position < blockStart + static_cast<int64_t>(blockLength)) {
      const size_t at = static_cast<size_t>(position - blockStart);
      size_t take = blockLength - at;
      if (take > count - done) take = count - done;
      std::memcpy(out + done, block.get() + at, take);
      done += take;
      position += static_cast<int64_t>(take);
      continue;
    }
    // A large read, or no block: straight into the caller's buffer.
    const size_t left = count - done;
    if (!block || left >= BLOCK_SIZE) {
      const int64_t got = source->ReadAt(position, out + done, left);
      if (got < 0) {
        readFailure = source->LastError();
        return done > 0 ? static_cast<int64_t>(done) : -1;
      }
      done += static_cast<size_t>(got);
      position += got;
      break;
    }
    // A block shared with another reader stays as it is for that reader.
    if (block.use_count() > 1) {
      block = NewBlock();
      blockLength = 0;
      if (!block) continue;
    }
    const int64_t got = source->ReadAt(position, block.get(), fillSize);
    if (got < 0) {
      readFailure = source->LastError();
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    fillSize = fillSize < BLOCK_SIZE / 2 ? fillSize * 2 : BLOCK_SIZE;
    blockStart = position;
    blockLength = static_cast<size_t>(got);
    if (got == 0) break;  // the end of the file
  }
  return static_cast<int64_t>(done);
}

std::string ReadAheadFile::WhyShort() const {
  if (!readFailure.empty()) return readFailure;
  const int64_t size = source->Size();
  if (size < 0) return "the archive's size cannot be told";
  std::string text = "the archive ends at offset " + std::to_string(size);
  if (openedSize > size) {
    text += " while it is read (it was " + std::to_string(openedSize) + " bytes long)";
  }
  return text;
}

bool ReadAheadFile::Shrunk() const {
  const int64_t size = source->Size();
  return openedSize >= 0 && size >= 0 && size < openedSize;
}

bool ReadExact(ReadAheadFile* file, void* buffer, uint32_t count) {
  if (file == nullptr) return false;
  return file->Read(buffer, count) == static_cast<int64_t>(count);
}

int64_t Seek64(ReadAheadFile* file, int64_t distance, SeekFrom from) {
  if (file == nullptr || !file->IsOpen()) return -1;
  int64_t base = 0;
  switch (from) {
    case SeekFrom::BEGIN:
      base = 0;
      break;
    case SeekFrom::CURRENT:
      base = file->Position();
      break;
    case SeekFrom::END:
      base = file->File().Size();
      if (base < 0) return -1;
      break;
  }
  // The base is never negative here, so only a positive distance can overflow, and that is tested
  // before the sum is formed. From the end of a 100-byte file, -10 gives 90 and -101 gives -1.
  if ((distance > 0 && base > INT64_MAX - distance) || base + distance < 0) return -1;
  return file->Seek(base + distance) ? base + distance : -1;
}
