// The archive an update starts from: every entry with where its bytes lie,
// so that an untouched one is copied as it stands, and everything around the
// entries (header fields, the folder list and whatever follows it) kept.
//
// An entry costs a fixed 64 bytes and its name, whatever the archive holds:
// its pieces and extra bytes are read again, from the archive, for the few
// entries whose file is compared or replaced.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/entry_cursor.h"
#include "platform/in_file.h"
#include "platform/read_ahead_file.h"

struct BaseEntry {
  std::string name;
  int64_t start = 0;  // the entry's bytes in the archive: [start, end)
  int64_t end = 0;
  int64_t entrySize = 0;
  uint8_t storage = 0;      // the entry header's storage byte (0: segments)
  bool onePiece = false;    // one-piece audio
  bool hasAudio = false;    // compressed audio, one piece or in segments
  bool lastOfName = true;   // no later entry has its name: qrndec leaves its file
  bool HasAudio() const { return hasAudio; }
};
static_assert(sizeof(BaseEntry) <= 64, "a base entry stays small: a base may hold millions");

class BaseArchive {
 public:
  BaseArchive() = default;
  BaseArchive(const BaseArchive&) = delete;
  BaseArchive& operator=(const BaseArchive&) = delete;

  InFile file;
  int64_t fileSize = 0;
  uint16_t headerWord = 0;
  unsigned char unnamed[4] = {};
  int64_t totalSize = 0;
  int64_t folderListPos = 0;
  std::deque<BaseEntry> entries;          // no copies as it grows
  std::vector<std::string> folders;       // the records' names, in file order
  std::vector<unsigned char> folderTail;  // from the folder list to the end of the file
  // A folder list that stands inside the bytes of one entry (its extra
  // bytes, say): that entry, and where the list begins in it. The tail is
  // then the list alone. -1: the list follows the entries, or there is none.
  int64_t listEntry = -1;
  int64_t listOffset = 0;

  // An entry's pieces, read again from the archive; false when they cannot
  // be read as the load read them. From any thread.
  bool Pieces(const BaseEntry& entry, std::vector<EntryPiece>* pieces) const;
  // The extra bytes of an entry's header. From any thread.
  bool Extra(const BaseEntry& entry, std::vector<unsigned char>* extra) const;

 private:
  friend bool LoadBaseArchive(const std::string& path, BaseArchive* base, std::string* problem);
  mutable std::mutex walkLock;  // the walk's file and reader stand at one place
  mutable ReadAheadFile walkFile;
  mutable ArchiveReader reader;
};

// Opens and walks the archive at `path`. It must pass every check qrndec
// makes before it writes: the walk of its entries and the folder list, names
// that stay below the destination, folder records in an order qrndec can
// create them (last record first, each after its parent). A damaged or
// refused archive is no base. False with *problem.
bool LoadBaseArchive(const std::string& path, BaseArchive* base, std::string* problem);
