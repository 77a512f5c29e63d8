// A cursor over one QRNXMP3PACK archive: checks the header, loads the folder
// list and walks entries and their segments. It never reads entry data: after
// each successful step the handle's file pointer stands at the data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "platform/read_ahead_file.h"

// Description of the current entry and segment, filled by GetEntryInfo.
struct EntryInfo {
  bool entryDone = false;
  bool entryCompressed = false;
  bool segmentCompressed = false;
  bool lastSegment = false;
  int32_t segmentLength = 0;
  uint32_t dataLength = 0;
  uint32_t packedLength = 0;
  int64_t entrySize = 0;
  char* name = nullptr;             // caller's buffer of NAME_BUFFER_SIZE bytes, may be null
  unsigned char* waveHeader = nullptr;  // caller's buffer of 44 bytes, may be null
};

// One record of the archive's folder list.
struct FolderNode {
  std::string name;
  FolderNode* next = nullptr;
  FolderNode* prev = nullptr;
};

class ArchiveReader {
 public:
  // Why the last Open failed.
  // READ_FAILED: the system could not read it (ReadProblem() says why).
  enum class OpenProblem { NONE, NOT_THIS_FORMAT, BAD_HEADER, BAD_FOLDER_LIST, READ_FAILED };

  ArchiveReader();
  virtual ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool Open(ReadAheadFile* archive);
  // Reads through `archive` the archive `opened` has already opened over
  // the same file: its header's facts, without reading them again and
  // without the folder list. For a reader of one entry among many.
  void OpenLike(ReadAheadFile* archive, const ArchiveReader& opened);
  FolderNode* FolderList() const;
  // Lets the folder list go, for a reader kept for its walk once the caller
  // has what it needs of the list; FolderListPosition stays.
  void DropFolderList() { DiscardFolders(); }
  int64_t TotalSize() const;
  int64_t SeekEntry(int mode);
  int64_t SeekSegment(int mode);
  bool GetEntryInfo(EntryInfo* info) const;
  OpenProblem LastOpenProblem() const { return openProblem; }
  // READ_FAILED: the system's words.
  const std::string& ReadProblem() const { return readProblem; }
  // An entry's header can be read where the folder list should begin: the
  // header points into the entries. The folder list is then not used.
  bool FolderListIsEntry() const { return folderListIsEntry; }
  // Where the folder list lies (0: none), and where the current entry
  // begins. MoveToEntry sets the latter, for a walk that found an entry's
  // end by itself; SeekEntry(FIRST) then reads the entry there.
  int64_t FolderListPosition() const { return folderListPos; }
  int64_t EntryPosition() const { return entryPos; }
  void MoveToEntry(int64_t position) { entryPos = position; }
  // Where the current entry's skipped extra bytes lie (from SeekEntry(FIRST)).
  int64_t ExtraStart() const { return extraStart; }
  int64_t ExtraEnd() const { return extraEnd; }

 private:
  bool OpenHeader(ReadAheadFile* archive);
  bool LoadFolders();
  void DiscardFolders();
  void SetSegmentLength(int64_t length);

  ReadAheadFile* file = nullptr;
  OpenProblem openProblem = OpenProblem::NONE;
  std::string readProblem;
  bool folderListIsEntry = false;
  bool entryDone = false;
  bool entryCompressed = false;
  bool segmentCompressed = false;
  bool lastSegment = false;
  int32_t segmentLength = 0;
  int64_t wholeSegmentLength = 0;  // segmentLength without the 32-bit limit
  uint32_t dataLength = 0;
  uint32_t packedLength = 0;
  int64_t entrySize = 0;
  std::string entryName;
  int64_t entryPos = 0;
  int64_t segmentPos = 0;
  int64_t folderListPos = 0;
  int64_t extraStart = 0;
  int64_t extraEnd = 0;
  uint16_t headerWord = 0;
  int64_t totalSize = 0;
  FolderNode* firstFolder = nullptr;
  FolderNode* lastFolder = nullptr;
  std::vector<std::unique_ptr<FolderNode>> folderNodes;  // owns the list
  unsigned char waveHeader[archive_format::WAVE_HEADER_SIZE] = {};
};
