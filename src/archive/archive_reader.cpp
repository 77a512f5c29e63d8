// Walks a QRNXMP3PACK archive through its one open file. The reader reads
// only headers, one small read per field, and passes over everything else by
// moving the file pointer; after each successful step the pointer stands at
// the data the caller reads next.
#include "archive/archive_reader.h"

#include <cstring>

#include "platform/little_endian.h"

namespace {

using namespace archive_format;

// A segment record must be shorter than 2^31 bytes: the walk steps over it
// with a signed 32-bit move.
constexpr int64_t MAX_SEGMENT_LENGTH = 0x7FFFFFFF;

bool ReadU8(ReadAheadFile* file, uint8_t* value) { return ReadExact(file, value, 1); }

bool ReadU16(ReadAheadFile* file, uint16_t* value) {
  unsigned char b[2];
  if (!ReadExact(file, b, sizeof b)) return false;
  *value = GetLe16(b);
  return true;
}

bool ReadU32(ReadAheadFile* file, uint32_t* value) {
  unsigned char b[4];
  if (!ReadExact(file, b, sizeof b)) return false;
  *value = GetLe32(b);
  return true;
}

bool ReadI64(ReadAheadFile* file, int64_t* value) {
  unsigned char b[8];
  if (!ReadExact(file, b, sizeof b)) return false;
  *value = static_cast<int64_t>(GetLe64(b));
  return true;
}

bool SkipForward(ReadAheadFile* file, uint64_t count) {
  if (count == 0) return true;
  return Seek64(file, static_cast<int64_t>(count), SeekFrom::CURRENT) != FAILURE_POSITION;
}

int64_t CurrentPosition(ReadAheadFile* file) { return Seek64(file, 0, SeekFrom::CURRENT); }

// Reads a stored name of `length` bytes, NUL included. A name that is empty,
// longer than the name buffer, or has no NUL in its stored bytes cannot be
// used: the record holding it is unreadable. On success `buffer` holds the
// NUL-terminated name (at most NAME_BUFFER_SIZE - 1 characters).
bool ReadName(ReadAheadFile* file, uint32_t length, uint32_t limit, char (&buffer)[NAME_BUFFER_SIZE]) {
  if (length == 0 || length > limit) return false;
  if (!ReadExact(file, buffer, length)) return false;
  return std::memchr(buffer, '\0', length) != nullptr;
}

}  // namespace

ArchiveReader::ArchiveReader() = default;

void ArchiveReader::SetSegmentLength(int64_t length) {
  wholeSegmentLength = length;
  // What EntryInfo hands out is the 32-bit field; a record too long for it
  // shows there with its low 32 bits, and the walk refuses to step over it.
  segmentLength = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(length)));
}

ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::DiscardFolders() {
  firstFolder = nullptr;
  lastFolder = nullptr;
  folderNodes.clear();
}

bool ArchiveReader::Open(ReadAheadFile* archive) {
  openProblem = OpenProblem::NOT_THIS_FORMAT;
  readProblem.clear();
  folderListIsEntry = false;
  if (archive == nullptr) return false;
  const bool opened = OpenHeader(archive);
  // A read the system could not do says nothing of the format.
  if (!opened && archive->LastReadFailed()) {
    openProblem = OpenProblem::READ_FAILED;
    readProblem = archive->WhyShort();
  }
  return opened;
}

void ArchiveReader::OpenLike(ReadAheadFile* archive, const ArchiveReader& opened) {
  DiscardFolders();
  file = archive;
  openProblem = OpenProblem::NONE;
  readProblem.clear();
  folderListIsEntry = opened.folderListIsEntry;
  headerWord = opened.headerWord;
  folderListPos = opened.folderListPos;
  totalSize = opened.totalSize;
  entryPos = archive_format::FIRST_ENTRY_POS;
}

bool ArchiveReader::OpenHeader(ReadAheadFile* archive) {
  file = nullptr;
  DiscardFolders();
  entryPos = 0;

  char magic[MAGIC_SIZE];
  if (!ReadExact(archive, magic, MAGIC_SIZE) || std::memcmp(magic, MAGIC, MAGIC_SIZE) != 0) {
    return false;
  }
  openProblem = OpenProblem::BAD_HEADER;
  unsigned char rest[HEADER_SIZE - MAGIC_SIZE];
  if (!ReadExact(archive, rest, sizeof rest)) return false;
  headerWord = GetLe16(rest);
  folderListPos = static_cast<int64_t>(GetLe64(rest + 2));
  // rest + 10: four bytes nobody uses.
  totalSize = static_cast<int64_t>(GetLe64(rest + 14));

  entryPos = CurrentPosition(archive);
  if (entryPos == FAILURE_POSITION) {
    entryPos = 0;
    return false;
  }

  openProblem = OpenProblem::BAD_FOLDER_LIST;
  file = archive;  // LoadFolders reads through it
  bool ok = LoadFolders();
  if (Seek64(archive, entryPos, SeekFrom::BEGIN) == FAILURE_POSITION) ok = false;
  if (!ok) {
    DiscardFolders();
    file = nullptr;
    return false;
  }
  // A folder list at the place of an entry is made of that entry's bytes:
  // no folder is taken from it, and the walk reports the damage there.
  if (folderListPos != 0) {
    const int64_t firstEntry = entryPos;
    entryPos = folderListPos;
    folderListIsEntry = SeekEntry(FIRST) != FAILURE_POSITION;
    entryPos = firstEntry;
    if (archive->LastReadFailed()) return false;
    if (folderListIsEntry) DiscardFolders();
    if (Seek64(archive, entryPos, SeekFrom::BEGIN) == FAILURE_POSITION) return false;
  }
  openProblem = OpenProblem::NONE;
  return true;
}

bool ArchiveReader::LoadFolders() {
  DiscardFolders();
  if (folderListPos == 0) return true;
  if (folderListPos < MIN_FOLDER_LIST_POS) return false;
  if (Seek64(file, folderListPos, SeekFrom::BEGIN) == FAILURE_POSITION) return false;

  char name[NAME_BUFFER_SIZE];
  for (;;) {
    uint16_t length = 0;
    if (!ReadU16(file, &length)) return false;
    if (length == FOLDER_LIST_END) return true;
    if (!ReadName(file, length, NAME_BUFFER_SIZE - 1, name)) return false;

    auto node = std::make_unique<FolderNode>();
    node->name.assign(name);
    node->prev = lastFolder;
    if (lastFolder != nullptr) {
      lastFolder->next = node.get();
    } else {
      firstFolder = node.get();
    }
    lastFolder = node.get();
    folderNodes.push_back(std::move(node));

    uint8_t listEnd = 0;
    if (!ReadU8(file, &listEnd)) return false;
    if (listEnd != 0) return true;
  }
}

FolderNode* ArchiveReader::FolderList() const { return file != nullptr ? lastFolder : nullptr; }

int64_t ArchiveReader::TotalSize() const { return totalSize; }

int64_t ArchiveReader::SeekEntry(int mode) {
  const int64_t savedEntryPos = entryPos;
  if (file == nullptr) return FAILURE_POSITION;
  if (Seek64(file, entryPos, SeekFrom::BEGIN) == FAILURE_POSITION) return FAILURE_POSITION;
  uint16_t tag = 0;
  if (!ReadU16(file, &tag) || tag != ENTRY_TAG) return FAILURE_POSITION;

  if (mode == FIRST) {
    uint16_t nameLength = 0;
    if (!ReadU16(file, &nameLength)) return FAILURE_POSITION;
    char name[NAME_BUFFER_SIZE];
    if (!ReadName(file, nameLength, NAME_BUFFER_SIZE, name)) return FAILURE_POSITION;
    entryName.assign(name);
    if (!ReadI64(file, &entrySize)) return FAILURE_POSITION;
    uint32_t extraLength = 0;
    if (!ReadU32(file, &extraLength)) return FAILURE_POSITION;
    extraStart = CurrentPosition(file);
    extraEnd = extraStart + static_cast<int64_t>(extraLength);
    if (!SkipForward(file, extraLength)) return FAILURE_POSITION;
    uint8_t storage = 0;
    if (!ReadU8(file, &storage)) return FAILURE_POSITION;

    if (storage == 0) {
      const int64_t position = CurrentPosition(file);
      if (position == FAILURE_POSITION) return FAILURE_POSITION;
      segmentPos = position;
      entryDone = false;
      entryCompressed = false;
      return segmentPos;
    }
    if (!ReadExact(file, waveHeader, WAVE_HEADER_SIZE)) return FAILURE_POSITION;
    if (!ReadU32(file, &packedLength)) return FAILURE_POSITION;
    entryDone = true;
    entryCompressed = true;
    return CurrentPosition(file);
  }

  if (mode != NEXT) return FAILURE_POSITION;

  // Step over the current entry. Its name is checked as FIRST checks it, so
  // an entry that FIRST cannot read is not stepped over either.
  uint16_t nameLength = 0;
  if (!ReadU16(file, &nameLength)) return FAILURE_POSITION;
  char name[NAME_BUFFER_SIZE];
  if (!ReadName(file, nameLength, NAME_BUFFER_SIZE, name)) return FAILURE_POSITION;
  if (!SkipForward(file, 8)) return FAILURE_POSITION;  // entrySize
  uint32_t extraLength = 0;
  if (!ReadU32(file, &extraLength) || !SkipForward(file, extraLength)) return FAILURE_POSITION;
  uint8_t storage = 0;
  if (!ReadU8(file, &storage)) return FAILURE_POSITION;

  if (storage != 0) {
    uint32_t packed = 0;
    if (!SkipForward(file, WAVE_HEADER_SIZE) || !ReadU32(file, &packed) ||
        !SkipForward(file, packed)) {
      return FAILURE_POSITION;
    }
    const int64_t position = CurrentPosition(file);
    if (position == FAILURE_POSITION) return FAILURE_POSITION;
    entryPos = position;
  } else {
    const int64_t position = CurrentPosition(file);
    if (position == FAILURE_POSITION) return FAILURE_POSITION;
    segmentPos = position;
    entryDone = false;
    entryCompressed = false;
    // Every step of this walk moves forward by at least one whole segment
    // header, so it ends at the last segment or at the end of the file.
    bool walked = SeekSegment(FIRST) != FAILURE_POSITION;
    while (walked && !entryDone) walked = SeekSegment(NEXT) != FAILURE_POSITION;
    if (!walked) {
      entryPos = savedEntryPos;
      SeekEntry(FIRST);
      return FAILURE_POSITION;
    }
  }

  const int64_t result = SeekEntry(FIRST);
  if (result == FAILURE_POSITION) entryPos = savedEntryPos;
  return result;
}

int64_t ArchiveReader::SeekSegment(int mode) {
  if (file == nullptr || entryDone) return FAILURE_POSITION;
  if (Seek64(file, segmentPos, SeekFrom::BEGIN) == FAILURE_POSITION) return FAILURE_POSITION;
  uint8_t segmentType = 0;
  if (!ReadU8(file, &segmentType)) return FAILURE_POSITION;

  if (mode == FIRST) {
    if (segmentType == 0) {
      uint8_t last = 0;
      if (!ReadU8(file, &last)) return FAILURE_POSITION;
      lastSegment = last != 0;
      uint32_t length = 0;
      if (!ReadU32(file, &length)) return FAILURE_POSITION;
      segmentCompressed = false;
      dataLength = length;
      SetSegmentLength(static_cast<int64_t>(length) + PLAIN_SEGMENT_FIXED);
      return CurrentPosition(file);
    }

    uint16_t extraLength = 0;
    if (!ReadU16(file, &extraLength) || !SkipForward(file, extraLength)) return FAILURE_POSITION;
    SetSegmentLength(static_cast<int64_t>(extraLength) + COMPRESSED_SEGMENT_FIXED);
    if (!ReadExact(file, waveHeader, WAVE_HEADER_SIZE)) return FAILURE_POSITION;
    uint8_t last = 0;
    if (!ReadU8(file, &last)) return FAILURE_POSITION;
    lastSegment = last != 0;
    uint32_t packed = 0;
    if (!ReadU32(file, &packed)) return FAILURE_POSITION;
    SetSegmentLength(wholeSegmentLength + packed);
    packedLength = packed;
    uint32_t length = 0;
    if (!ReadU32(file, &length)) return FAILURE_POSITION;
    segmentCompressed = true;
    dataLength = length;
    return CurrentPosition(file);
  }

  if (mode != NEXT) return FAILURE_POSITION;

  // The type byte has been read: the segment's end is its length - 1
  // further on. A record of 2^31 bytes or more cannot be stepped over with
  // a 32-bit move, and a length that would not move past the type byte
  // belongs to no segment that was read and would let the walk stand still.
  if (wholeSegmentLength < 1 || wholeSegmentLength > MAX_SEGMENT_LENGTH) return FAILURE_POSITION;
  const int64_t end = Seek64(file, wholeSegmentLength - 1, SeekFrom::CURRENT);
  if (end == FAILURE_POSITION) return FAILURE_POSITION;
  if (lastSegment) {
    entryPos = end;
    entryDone = true;
    return end;
  }
  const int64_t savedSegmentPos = segmentPos;
  segmentPos = end;
  const int64_t result = SeekSegment(FIRST);
  if (result == FAILURE_POSITION) segmentPos = savedSegmentPos;
  return result;
}

bool ArchiveReader::GetEntryInfo(EntryInfo* info) const {
  if (info == nullptr || file == nullptr) return false;
  info->entryDone = entryDone;
  info->entryCompressed = entryCompressed;
  info->segmentCompressed = segmentCompressed;
  info->lastSegment = lastSegment;
  info->segmentLength = segmentLength;
  info->dataLength = dataLength;
  info->packedLength = packedLength;
  info->entrySize = entrySize;
  if (info->waveHeader != nullptr) std::memcpy(info->waveHeader, waveHeader, WAVE_HEADER_SIZE);
  if (info->name != nullptr) {
    // entryName never holds more than NAME_BUFFER_SIZE - 1 characters; the
    // bound keeps the caller's buffer safe all the same.
    const size_t length = entryName.size() < static_cast<size_t>(NAME_BUFFER_SIZE - 1)
                              ? entryName.size()
                              : static_cast<size_t>(NAME_BUFFER_SIZE - 1);
    std::memcpy(info->name, entryName.data(), length);
    info->name[length] = '\0';
  }
  return true;
}
