// The archive an update starts from: every entry with where its bytes lie,
// so that an untouched one is copied as it stands, and everything around the
// entries (header fields, the folder list and whatever follows it) kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/entry_cursor.h"
#include "platform/in_file.h"

struct BaseEntry {
  std::string name;
  int64_t start = 0;  // the entry's bytes in the archive: [start, end)
  int64_t end = 0;
  int64_t entrySize = 0;
  bool onePiece = false;
  std::vector<EntryPiece> pieces;
  std::vector<unsigned char> extra;  // the entry header's extra bytes
  uint8_t storage = 0;               // one-piece audio: its storage byte
  // Whether the entry holds compressed audio at all.
  bool HasAudio() const;
};

struct BaseArchive {
  InFile file;
  int64_t fileSize = 0;
  uint16_t headerWord = 0;
  unsigned char unnamed[4] = {};
  int64_t totalSize = 0;
  int64_t folderListPos = 0;
  std::vector<BaseEntry> entries;
  std::vector<std::string> folders;       // the records' names, in file order
  std::vector<unsigned char> folderTail;  // from the folder list to the end of the file
};

// Opens and walks the archive at `path`. It must pass every check of the
// reader: a damaged archive is no base. False with *problem.
bool LoadBaseArchive(const std::string& path, BaseArchive* base, std::string* problem);
