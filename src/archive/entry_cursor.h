// The one walk over an archive's entries: every reader of entries
// (extraction, tests, listings, name patterns, decoding ahead) takes each
// entry and its pieces from here, and so meets the same checks.
//
// The format has no entry count, so the cursor checks where the walk ends:
// the entries end where the folder list begins, or at the end of the file
// when there is none. A tag that is not there or whose header cannot be
// read before that point, and a piece whose data runs past the end of the
// file, are damage; the cursor tells where it is and after which entry.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive_format.h"
#include "platform/read_ahead_file.h"

class ArchiveReader;

// One piece of an entry's data: a plain segment's bytes, or a stream of
// compressed audio (a one-piece entry or a compressed segment).
struct EntryPiece {
  enum class Kind { PLAIN, AUDIO };
  Kind kind = Kind::PLAIN;
  // The piece is the whole entry (one-piece audio).
  bool wholeEntry = false;
  bool last = false;
  // Where the data (plain bytes or the MPEG stream) begins in the archive,
  // and its length there.
  int64_t position = 0;
  uint32_t length = 0;
  // A compressed segment: the bytes it stands for in the extracted file.
  uint32_t outputLength = 0;
  // The data runs past the end of the archive.
  bool cut = false;
  unsigned char waveHeader[archive_format::WAVE_HEADER_SIZE] = {};

  int64_t End() const { return position + static_cast<int64_t>(length); }
};

class EntryCursor {
 public:
  enum class WalkEnd {
    NOT_YET,   // the walk goes on
    CLEAN,     // at the folder list or the end of the file
    DAMAGED,   // see Problem()
  };

  // Over the archive `reader` has opened through `archive`.
  EntryCursor(ReadAheadFile* archive, ArchiveReader* reader);
  // The same, for a file whose size another cursor over it has read
  // (FileSize()): the walk's checks are made against that size.
  EntryCursor(ReadAheadFile* archive, ArchiveReader* reader, int64_t knownFileSize);
  EntryCursor(const EntryCursor&) = delete;
  EntryCursor& operator=(const EntryCursor&) = delete;

  // The next entry (the first on the first call); false when the walk has
  // ended, cleanly or not (End()). Pieces of the current entry that were
  // not asked for are passed over.
  bool NextEntry();
  // The entry that begins at `position`, for a reader that comes back to
  // an entry an earlier walk met: its pieces are then read as NextPiece
  // reads them. The walk's end is not looked for after it.
  bool EntryAt(int64_t position);

  // The current entry.
  const std::string& Name() const { return name; }
  int64_t EntrySize() const { return entrySize; }
  // Where its header begins in the archive (for EntryAt).
  int64_t EntryStart() const { return entryStart; }
  bool OnePiece() const { return onePiece; }
  // One-piece audio only: its stored header, known before its piece is
  // asked for.
  const unsigned char* WaveHeader() const { return firstPiece.waveHeader; }

  // The current entry's next piece; false when it has no more, or when the
  // next one cannot be read (then EntryIntact() is false).
  bool NextPiece(EntryPiece* piece);

  // False once a piece of the current entry was cut or could not be read:
  // the entry cannot be extracted whole.
  bool EntryIntact() const { return intact; }

  WalkEnd End() const { return end; }
  // The size of the archive the cursor walks (-1: unknown).
  int64_t FileSize() const { return fileSize; }
  // Damage in words ("the archive is damaged at offset N, after entry X").
  // For an entry that is not intact, what is wrong with it ("the archive
  // ends at offset N, before the end of its data at offset M").
  const std::string& Problem() const { return problem; }
  // The walk ended at damage inside an entry (that entry is not intact):
  // the entry's own failure tells of it.
  bool EndedInsideEntry() const { return endedInsideEntry; }
  // Entries read so far.
  int64_t EntriesRead() const { return entriesRead; }

 private:
  bool ReadEntryAt(int64_t position);
  void Damage(int64_t offset, const std::string& where);
  void Cut(const EntryPiece& piece);

  ReadAheadFile* file;
  ArchiveReader* reader;
  int64_t fileSize = -1;
  int64_t folderListPos = 0;

  bool started = false;
  WalkEnd end = WalkEnd::NOT_YET;
  std::string problem;
  int64_t entriesRead = 0;
  bool endedInsideEntry = false;

  // The current entry.
  std::string name;
  std::string previousName;
  int64_t entrySize = 0;
  bool onePiece = false;
  bool intact = true;
  int piecesGiven = 0;
  bool piecesDone = false;
  int64_t entryStart = -1;
  int64_t extraStart = 0, extraEnd = 0;  // its skipped extra bytes
  int64_t entryEnd = -1;     // known once its last piece has been read
  int64_t nextSegment = -1;  // where the next segment's record begins
  EntryPiece firstPiece;  // one-piece audio: read with the entry
};
