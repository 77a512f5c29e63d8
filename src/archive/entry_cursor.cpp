/*
 * Walks an archive's entries in file order and hands out each one's data as pieces, checking
 * positions against the file's size and the folder list's position. NextEntry runs through
 * whatever pieces the caller left, so that it learns where the entry ends, and then either stops
 * there or lets ReadEntryAt load the next header. NextPiece returns the one audio piece read with
 * that header, or reads one segment record per call. The end of the walk is kept in `end`, while
 * trouble inside one entry clears `intact`, which the following NextEntry turns into a damaged
 * end.
 */
#include "archive/entry_cursor.h"

#include "archive/shown_name.h"

#include <cstring>

#include "archive/archive_reader.h"

namespace {

std::string OffsetText(int64_t offset) { return std::to_string(offset); }

}  // namespace

EntryCursor::EntryCursor(ReadAheadFile* archive, ArchiveReader* archiveReader)
    : file(archive), reader(archiveReader) {
  // A negative size is not reported here: NextEntry turns it into damage, and EntryAt returns
  // false.
  fileSize = Seek64(file, 0, SeekFrom::END);
  folderListPos = reader != nullptr ? reader->FolderListPosition() : 0;
}

EntryCursor::EntryCursor(ReadAheadFile* archive, ArchiveReader* archiveReader, int64_t knownFileSize)
    : file(archive), reader(archiveReader), fileSize(knownFileSize) {
  folderListPos = reader != nullptr ? reader->FolderListPosition() : 0;
}

void EntryCursor::Damage(int64_t offset, const std::string& where) {
  end = WalkEnd::DAMAGED;
  // A read the system could not do, or an archive that got shorter while
  // it was read, is no damage in the archive: its reason is told instead.
  if (file != nullptr && (file->LastReadFailed() || file->Shrunk())) {
    problem = "the archive cannot be read at offset " + OffsetText(offset) + ", " + where + ": " +
              file->WhyShort();
    return;
  }
  problem = "the archive is damaged at offset " + OffsetText(offset) + ", " + where;
}

// `end` stays NOT_YET, so the caller still gets the cut piece; the next NextEntry sees `intact`
// false and ends the walk.
void EntryCursor::Cut(const EntryPiece& piece) {
  intact = false;
  piecesDone = true;
  // An archive that got shorter since the walk began says so.
  const std::string ends = file != nullptr && file->Shrunk()
                               ? file->WhyShort()
                               : "the archive ends at offset " + OffsetText(fileSize);
  problem = ends + ", before the end of its data at offset " + OffsetText(piece.End());
}

bool EntryCursor::NextEntry() {
  if (end != WalkEnd::NOT_YET) return false;
  if (reader == nullptr || fileSize < 0) {
    Damage(archive_format::FIRST_ENTRY_POS, "its size cannot be read");
    return false;
  }
  int64_t at = archive_format::FIRST_ENTRY_POS;
  if (started) {
    EntryPiece piece;
    while (!piecesDone && NextPiece(&piece)) {
    }
    // Damage inside the entry: where the next one begins cannot be known.
    if (!intact) {
      end = WalkEnd::DAMAGED;
      endedInsideEntry = true;
      return false;
    }
    at = entryEnd;
    previousName = name;
  }
  started = true;
  // The folder list begins where the entries end: one that the last entry
  // ran over, or where an entry stands, was made of entry bytes. The bytes
  // an entry's header skips belong to no entry and may hold it.
  const bool inExtra = folderListPos >= extraStart && folderListPos < extraEnd;
  // With an entry from 900 to 1100 and a list position of 1000, the walk has run over the list and
  // is damaged; if the entry's extra bytes cover 990 to 1010, the same numbers are accepted. An
  // entryStart of -1 means no entry has been read yet.
  if (folderListPos != 0 && entryStart >= 0 && folderListPos > entryStart && at > folderListPos &&
      !inExtra) {
    Damage(folderListPos, "inside entry " + ShownName(previousName) + ", where the folder list begins");
    return false;
  }
  if (folderListPos != 0 && at == folderListPos && reader->FolderListIsEntry()) {
    Damage(at, "after entry " + ShownName(previousName) +
                   ": an entry stands where the folder list begins");
    return false;
  }
  if (at == fileSize || (folderListPos != 0 && at == folderListPos)) {
    end = WalkEnd::CLEAN;
    return false;
  }
  return ReadEntryAt(at);
}

// Clears an earlier end so that NextPiece works again, and sets `started` because NextPiece
// refuses without it.
bool EntryCursor::EntryAt(int64_t position) {
  if (reader == nullptr || fileSize < 0) return false;
  end = WalkEnd::NOT_YET;
  started = true;
  return ReadEntryAt(position);
}

bool EntryCursor::ReadEntryAt(int64_t position) {
  const std::string where = entriesRead == 0 ? std::string("before its first entry")
                                             : "after entry " + ShownName(previousName);
  if (position > fileSize) {
    Damage(position, where + " (past the end of the file)");
    return false;
  }
  reader->MoveToEntry(position);
  const int64_t data = reader->SeekEntry(FIRST);
  char buffer[archive_format::NAME_BUFFER_SIZE] = {};
  EntryInfo info;
  info.name = buffer;
  // Points at firstPiece's array, so the header that a one-piece entry stores lands where
  // WaveHeader() and the copy in NextPiece take it from.
  info.waveHeader = firstPiece.waveHeader;
  if (data == FAILURE_POSITION || !reader->GetEntryInfo(&info)) {
    Damage(position, where);
    return false;
  }
  // Reached only when the header could be read: after a failed read, the name and positions are
  // still the previous entry's.
  ++entriesRead;
  entryStart = position;
  extraStart = reader->ExtraStart();
  extraEnd = reader->ExtraEnd();
  name = buffer;
  entrySize = info.entrySize;
  onePiece = info.entryCompressed;
  intact = true;
  piecesGiven = 0;
  piecesDone = false;
  entryEnd = -1;
  nextSegment = data;
  if (onePiece) {
    firstPiece.kind = EntryPiece::Kind::AUDIO;
    firstPiece.wholeEntry = true;
    firstPiece.last = true;
    firstPiece.position = data;
    firstPiece.length = info.packedLength;
    firstPiece.outputLength = 0;
    // Data at 1000 with length 500 ends at 1500, so in a file of 1400 bytes it is cut; in a file
    // of exactly 1500 bytes it is whole.
    firstPiece.cut = firstPiece.End() > fileSize;
  }
  return true;
}

bool EntryCursor::NextPiece(EntryPiece* piece) {
  if (piecesDone || end != WalkEnd::NOT_YET || !started) return false;
  if (onePiece) {
    *piece = firstPiece;
    ++piecesGiven;
    piecesDone = true;
    entryEnd = piece->End();
    if (piece->cut) Cut(*piece);
    return true;
  }

  const int64_t at = nextSegment;
  const int64_t data = piecesGiven == 0 ? reader->SeekSegment(FIRST) : reader->SeekSegment(NEXT);
  EntryInfo info;
  info.waveHeader = piece->waveHeader;
  if (data == FAILURE_POSITION || !reader->GetEntryInfo(&info)) {
    intact = false;
    piecesDone = true;
    // Taken before the probe below, which seeks and reads in the same file and so could change
    // what it says of its last read.
    const bool unreadable = file->LastReadFailed() || file->Shrunk();
    const std::string why = unreadable ? file->WhyShort() : std::string();
    // A record that would run past the end of the file was cut short.
    uint8_t segmentType = 0;
    const bool typeRead = at < fileSize && file->Seek(at) && file->Read(&segmentType, 1) == 1;
    // The type byte picks the fixed size to measure with; when it could not be read, the plain
    // size is used.
    const int64_t fixed = typeRead && segmentType != 0 ? archive_format::COMPRESSED_SEGMENT_FIXED
                                                       : archive_format::PLAIN_SEGMENT_FIXED;
    if (unreadable) {
      problem = "the archive cannot be read at offset " + OffsetText(at) +
                ", inside the entry's segments: " + why;
    } else if (at + fixed > fileSize) {
      problem = "the archive ends at offset " + OffsetText(fileSize) + ", inside the entry's segments";
    } else {
      problem = "the archive is damaged at offset " + OffsetText(at) + ", inside the entry's segments";
    }
    return false;
  }
  ++piecesGiven;
  piece->kind = info.segmentCompressed ? EntryPiece::Kind::AUDIO : EntryPiece::Kind::PLAIN;
  piece->wholeEntry = false;
  piece->last = info.lastSegment;
  piece->position = data;
  piece->length = info.segmentCompressed ? info.packedLength : info.dataLength;
  piece->outputLength = info.dataLength;
  piece->cut = piece->End() > fileSize;
  // The next segment's record begins where this one's data ends, so this is also the offset that a
  // failed read names.
  nextSegment = piece->End();
  if (piece->last) {
    piecesDone = true;
    entryEnd = piece->End();
  }
  if (piece->cut) Cut(*piece);
  return true;
}
