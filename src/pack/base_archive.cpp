#include "pack/base_archive.h"

#include <cstring>

#include "archive/archive_format.h"
#include "archive/shown_name.h"
#include "pack/pack_files.h"
#include "platform/little_endian.h"
#include "platform/read_ahead_file.h"

bool BaseEntry::HasAudio() const {
  for (const EntryPiece& piece : pieces) {
    if (piece.kind == EntryPiece::Kind::AUDIO) return true;
  }
  return false;
}

namespace {

// The extra bytes and the storage byte of the entry header at `start`.
bool ReadEntryHeader(const InFile& file, int64_t start, BaseEntry* entry) {
  unsigned char fixed[4];
  if (!ReadAtExactly(file, start, fixed, sizeof fixed)) return false;
  const int64_t nameLength = GetLe16(fixed + 2);
  const int64_t sizesAt = start + 4 + nameLength;
  unsigned char sizes[12];
  if (!ReadAtExactly(file, sizesAt, sizes, sizeof sizes)) return false;
  const uint32_t extraLength = GetLe32(sizes + 8);
  if (sizesAt + 12 + static_cast<int64_t>(extraLength) + 1 > entry->end) return false;
  entry->extra.resize(extraLength);
  if (extraLength > 0 && !ReadAtExactly(file, sizesAt + 12, entry->extra.data(), extraLength)) {
    return false;
  }
  return ReadAtExactly(file, sizesAt + 12 + extraLength, &entry->storage, 1);
}

}  // namespace

bool LoadBaseArchive(const std::string& path, BaseArchive* base, std::string* problem) {
  if (!base->file.Open(path.c_str())) {
    *problem = "cannot open it: " + base->file.LastError();
    return false;
  }
  if (!base->file.IsRegular()) {
    *problem = "it is not a regular file";
    return false;
  }
  base->fileSize = base->file.Size();
  ReadAheadFile archive;
  ArchiveReader reader;
  if (!archive.Over(&base->file) || !reader.Open(&archive)) {
    *problem = "it is not a QRNXMP3PACK archive, or its header or folder list is damaged";
    return false;
  }
  unsigned char header[archive_format::HEADER_SIZE];
  if (!ReadAtExactly(base->file, 0, header, sizeof header)) {
    *problem = "its header cannot be read: " + base->file.LastError();
    return false;
  }
  base->headerWord = GetLe16(header + 12);
  std::memcpy(base->unnamed, header + 22, 4);
  base->totalSize = reader.TotalSize();
  base->folderListPos = reader.FolderListPosition();
  // The reader hands its records out last first.
  std::vector<std::string> reversed;
  for (FolderNode* node = reader.FolderList(); node != nullptr; node = node->prev) {
    reversed.push_back(node->name);
  }
  base->folders.assign(reversed.rbegin(), reversed.rend());

  EntryCursor cursor(&archive, &reader);
  int64_t start = archive_format::FIRST_ENTRY_POS;
  while (cursor.NextEntry()) {
    BaseEntry entry;
    entry.name = cursor.Name();
    entry.start = start;
    entry.entrySize = cursor.EntrySize();
    entry.onePiece = cursor.OnePiece();
    EntryPiece piece;
    while (cursor.NextPiece(&piece)) {
      entry.pieces.push_back(piece);
      if (piece.last || piece.wholeEntry) break;
    }
    if (!cursor.EntryIntact() || entry.pieces.empty()) {
      *problem = "entry " + ShownName(entry.name) + " is damaged: " + cursor.Problem();
      return false;
    }
    entry.end = entry.pieces.back().End();
    if (!ReadEntryHeader(base->file, entry.start, &entry)) {
      *problem = "the header of entry " + ShownName(entry.name) + " cannot be read";
      return false;
    }
    start = entry.end;
    base->entries.push_back(std::move(entry));
  }
  if (cursor.End() != EntryCursor::WalkEnd::CLEAN) {
    *problem = cursor.Problem();
    return false;
  }
  if (base->folderListPos > 0) {
    const int64_t tailSize = base->fileSize - base->folderListPos;
    if (tailSize < 0) {
      *problem = "its folder list lies past its end";
      return false;
    }
    base->folderTail.resize(static_cast<size_t>(tailSize));
    if (tailSize > 0 && !ReadAtExactly(base->file, base->folderListPos, base->folderTail.data(),
                                       static_cast<size_t>(tailSize))) {
      *problem = "its folder list cannot be read: " + base->file.LastError();
      return false;
    }
  }
  return true;
}
