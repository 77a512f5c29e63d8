/*
 * Builds an archive front to back: Begin puts out a header whose two positions are still zero,
 * entries are appended from memory, files, a callback or another archive's raw bytes, and Finish
 * goes back to fill in the positions. Bytes are gathered in one shared buffer, and position counts
 * them as they are accepted. The order is Begin, entries, at most one of PutFolderList and
 * KeepFolderListAt, then Finish; stage enforces it. Refuse turns down a call and leaves the writer
 * usable, while Fail stops it for good. FolderRecordOrder stands apart and arranges folder names
 * for the list.
 */
#include "archive/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <set>

#include "archive/archive_format.h"
#include "platform/error_text.h"
#include "platform/little_endian.h"
#include "platform/streams.h"

namespace {

using namespace archive_format;

// Where the header's two positions stand.
constexpr int64_t FOLDER_LIST_POS_OFFSET = 14;
// The folder list's position fills bytes 14 to 21 and the four unnamed bytes fill 22 to 25, which
// puts this field at 26.
constexpr int64_t TOTAL_SIZE_OFFSET = 26;

// The reader steps over a record by a signed 32-bit distance.
constexpr uint64_t RECORD_LIMIT = uint64_t{1} << 31;

// A folder record's length field stays below the name buffer's size.
constexpr size_t FOLDER_NAME_LIMIT = NAME_BUFFER_SIZE - 2;

// Low half first, then the high half, so 0x100000002 becomes 02 00 00 00 01 00 00 00. The cast to
// unsigned keeps a negative value's bit pattern, which the reader's cast back restores.
void PutLe64(unsigned char* b, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  PutLe32(b, static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  PutLe32(b + 4, static_cast<uint32_t>(bits >> 32));
}

// Why a name cannot be stored, or empty when it can: at most `limit` bytes,
// none of them NUL.
std::string NameProblem(const std::string& name, size_t limit) {
  if (name.empty()) return "the name is empty";
  // The reader takes a name only up to its first NUL, so anything after an inner one would be lost
  // on reading.
  if (name.find('\0') != std::string::npos) return "the name holds a NUL byte";
  if (name.size() > limit) {
    return "the name is longer than " + std::to_string(limit) + " bytes";
  }
  return std::string();
}

// The length field of a folder record for `name`: its bytes and the NUL.
size_t RecordLength(const std::string& name) { return name.size() + 1; }

// Gives the text before the last backslash: a\b\c yields a\b, and a top-level folder yields an
// empty string.
std::string ParentOf(const std::string& folder) {
  const size_t separator = folder.rfind('\\');
  return separator == std::string::npos ? std::string() : folder.substr(0, separator);
}

}  // namespace

// The stream is not looked at here; Begin reports a null one or one that does not stand at its
// start.
ArchiveWriter::ArchiveWriter(FILE* stream) : out(stream) {}

// Nothing is flushed here. Without a successful Finish, bytes still in the buffer never reach the
// stream and the header's positions stay zero.
ArchiveWriter::~ArchiveWriter() = default;

// Counts bytes still waiting in the buffer too, so it is the offset in the archive where the next
// byte will land, not the stream's own offset.
int64_t ArchiveWriter::Position() const { return position; }

const std::string& ArchiveWriter::LastError() const { return lastError; }

// Does not set failed, so a later call may still succeed. Once the writer has failed, the first
// failure's reason is kept.
bool ArchiveWriter::Refuse(const std::string& reason) {
  if (!failed) lastError = reason;
  return false;
}

// Latches failed, after which the writing calls return false at once. Only the first reason is
// stored, because later ones would merely be consequences of it.
bool ArchiveWriter::Fail(const std::string& reason) {
  if (!failed) lastError = reason;
  failed = true;
  return false;
}

bool ArchiveWriter::ReadyForEntries(const char* what) {
  // No new reason is set here: lastError already tells why the writer stopped.
  if (failed) return false;
  if (stage == Stage::ENTRIES) return true;
  if (stage == Stage::NEW) return Refuse(std::string(what) + " before the archive's header");
  return Refuse(std::string(what) + " after the folder list");
}

bool ArchiveWriter::FlushBuffer() {
  if (buffered == 0) return true;
  const size_t count = buffered;
  // Cleared before the write, so a run that went out only in part is not sent a second time.
  buffered = 0;
  if (fwrite(buffer.get(), 1, count, out) != count) {
    return Fail(ErrnoText());
  }
  return true;
}

bool ArchiveWriter::Write(const void* bytes, size_t count) {
  if (failed) return false;
  const auto* from = static_cast<const unsigned char*>(bytes);
  // Advanced before the bytes reach the stream; after a failure it may therefore count bytes that
  // were never written.
  position += static_cast<int64_t>(count);
  // A block as large as the buffer goes to the stream as it is.
  if (count >= BUFFER_SIZE) {
    // The buffered bytes are older and must reach the stream before this block does.
    if (!FlushBuffer()) return false;
    if (fwrite(from, 1, count, out) != count) {
      return Fail(ErrnoText());
    }
    return true;
  }
  // A block that fills the buffer exactly still fits: with 10 bytes free, 10 are copied without a
  // flush, and 11 force one first.
  if (buffered + count > BUFFER_SIZE && !FlushBuffer()) return false;
  std::memcpy(buffer.get() + buffered, from, count);
  buffered += count;
  return true;
}

// Reads straight into the free part of the shared buffer, behind whatever Write left there, so the
// data needs no second copy and keeps its order. SHORT and READ_FAILED do not set failed; the
// caller must do that with its own wording. `reached` receives the source offset where reading
// stopped, but is left untouched on WRITE_FAILED.
ArchiveWriter::ReadEnd ArchiveWriter::ReadIn(const InFile& source, int64_t offset, int64_t count,
                                             int64_t* reached) {
  const int64_t end = offset + count;
  while (offset < end) {
    if (buffered == BUFFER_SIZE && !FlushBuffer()) return ReadEnd::WRITE_FAILED;
    // Never zero, since a full buffer was flushed just above; a read of 0 bytes therefore means
    // the source has ended.
    const auto wanted = static_cast<size_t>(std::min<int64_t>(end - offset, BUFFER_SIZE - buffered));
    const int64_t read = source.ReadAt(offset, buffer.get() + buffered, wanted);
    if (read < 0 || read == 0) {
      if (reached != nullptr) *reached = offset;
      return read < 0 ? ReadEnd::READ_FAILED : ReadEnd::SHORT;
    }
    buffered += static_cast<size_t>(read);
    position += read;
    offset += read;
    // The watch hears of each run after it has been counted. Its refusal is a failure and not a
    // pause, because the record being copied would be left incomplete.
    if (copyWatch && !copyWatch(read)) {
      if (reached != nullptr) *reached = offset;
      Fail("stopped");
      return ReadEnd::STOPPED;
    }
  }
  if (reached != nullptr) *reached = offset;
  return ReadEnd::ALL;
}

bool ArchiveWriter::Begin(uint16_t headerWord, const unsigned char* unnamed4) {
  if (failed) return false;
  if (stage != Stage::NEW) return Refuse("the archive's header is written already");
  if (out == nullptr) return Fail("the archive is not open");
  // The positions Finish fills in are offsets in the stream.
  if (StreamTell(out) != 0) return Fail("the archive's stream does not stand at its start");
  // Must exist before the first Write, which copies into it. The nothrow form turns a lack of
  // memory into an ordinary failure instead of an exception.
  buffer.reset(new (std::nothrow) unsigned char[BUFFER_SIZE]);
  if (!buffer) return Fail("no memory for the archive's buffer");

  // Zeroed so that the positions read as 0 until Finish; to the reader a folder list position of 0
  // means there is no list.
  unsigned char header[HEADER_SIZE] = {};
  std::memcpy(header, MAGIC, MAGIC_SIZE);
  PutLe16(header + MAGIC_SIZE, headerWord);
  // folderListPos (14) and totalSize (26) wait for Finish.
  if (unnamed4 != nullptr) std::memcpy(header + 22, unnamed4, 4);
  if (!Write(header, sizeof header)) return false;
  stage = Stage::ENTRIES;
  return true;
}

bool ArchiveWriter::CheckEntryName(const std::string& name) {
  // The reader's buffer holds the name and its NUL.
  const std::string problem = NameProblem(name, NAME_BUFFER_SIZE - 1);
  return problem.empty() || Refuse(problem);
}

// The field order is the one SeekEntry reads: tag, name length with its NUL, name, entry size,
// extra length, extra bytes, storage byte. Callers must have checked the name and the extra bytes'
// count, as both are narrowed here unchecked.
bool ArchiveWriter::PutEntryHeader(const std::string& name, int64_t entrySize,
                                   const std::vector<unsigned char>& extra, uint8_t storage) {
  unsigned char fields[8];
  PutLe16(fields, ENTRY_TAG);
  PutLe16(fields + 2, static_cast<uint16_t>(name.size() + 1));
  if (!Write(fields, 4) || !Write(name.c_str(), name.size() + 1)) return false;
  PutLe64(fields, entrySize);
  if (!Write(fields, 8)) return false;
  PutLe32(fields, static_cast<uint32_t>(extra.size()));
  if (!Write(fields, 4)) return false;
  if (!extra.empty() && !Write(extra.data(), extra.size())) return false;
  return Write(&storage, 1);
}

bool ArchiveWriter::PutPlainSegmentHeader(uint32_t length, bool last) {
  unsigned char fields[PLAIN_SEGMENT_FIXED];
  fields[0] = 0;  // plain
  fields[1] = last ? 1 : 0;
  PutLe32(fields + 2, length);
  return Write(fields, sizeof fields);
}

bool ArchiveWriter::PutPlainEntry(const std::string& name, const unsigned char* data, size_t size,
                                  const std::vector<unsigned char>& extra) {
  if (!ReadyForEntries("an entry") || !CheckEntryName(name)) return false;
  if (extra.size() >= RECORD_LIMIT) return Refuse("the entry's extra bytes are too many");
  if (data == nullptr && size != 0) return Refuse("the entry's data is missing");
  if (!PutEntryHeader(name, static_cast<int64_t>(size), extra, 0)) return false;
  size_t done = 0;
  // Runs at least once, so an empty entry still gets one segment of length 0 marked last; the
  // reader's walk needs that mark to find the entry's end. A size of SEGMENT_SIZE gives one
  // segment, and one byte more gives a second segment of length 1.
  do {
    const size_t count = std::min<size_t>(size - done, SEGMENT_SIZE);
    const bool last = done + count == size;
    if (!PutPlainSegmentHeader(static_cast<uint32_t>(count), last)) return false;
    if (count != 0 && !Write(data + done, count)) return false;
    done += count;
  } while (done < size);
  entrySizeSum += static_cast<int64_t>(size);
  return true;
}

// `size` is stored in the headers before the data is read, so exactly that many bytes must follow.
// A file that has grown contributes only its first `size` bytes; one that has shrunk fails the
// writer.
bool ArchiveWriter::PutPlainEntry(const std::string& name, const InFile& file, int64_t size,
                                  const std::vector<unsigned char>& extra) {
  if (!ReadyForEntries("an entry") || !CheckEntryName(name)) return false;
  if (extra.size() >= RECORD_LIMIT) return Refuse("the entry's extra bytes are too many");
  if (size < 0) return Refuse("the file's size is not known");
  if (!file.IsOpen()) return Refuse("the file is not open");
  if (!PutEntryHeader(name, size, extra, 0)) return false;
  int64_t done = 0;
  do {
    const int64_t count = std::min<int64_t>(size - done, SEGMENT_SIZE);
    const bool last = done + count == size;
    if (!PutPlainSegmentHeader(static_cast<uint32_t>(count), last)) return false;
    switch (ReadIn(file, done, count)) {
      case ReadEnd::ALL:
        break;
      case ReadEnd::SHORT:
        // Must be set before Fail, which sets failed. It marks the source, not the output, as the
        // cause, and only if nothing had failed earlier.
        sourceFailed = !failed;
        return Fail("it became shorter while it was read");
      case ReadEnd::READ_FAILED:
        sourceFailed = !failed;
        return Fail("it cannot be read: " + file.LastError());
      case ReadEnd::WRITE_FAILED:
      case ReadEnd::STOPPED:
        return false;
    }
    done += count;
  } while (done < size);
  entrySizeSum += size;
  return true;
}

// Wraps the memory block in a callback for the streaming overload, which makes the remaining
// checks and does the writing.
bool ArchiveWriter::PutAudioEntry(const std::string& name, int64_t entrySize,
                                  const unsigned char* waveHeader44, const unsigned char* stream,
                                  size_t size, const std::vector<unsigned char>& extra,
                                  uint8_t storage) {
  if (stream == nullptr && size != 0) return Refuse("the entry's stream is missing");
  if (static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max()) {
    return Refuse("the audio stream is 4 GiB or longer");
  }
  // The stream in memory, handed over as the streaming form reads it.
  size_t at = 0;
  // Needs no bounds check: the streaming form asks for exactly `size` bytes in total, and for none
  // when `size` is 0, so a null stream is not touched then.
  const auto read = [&](unsigned char* buffer, size_t count) {
    std::memcpy(buffer, stream + at, count);
    at += count;
    return true;
  };
  return PutAudioEntry(name, entrySize, waveHeader44, read, static_cast<int64_t>(size), extra,
                       storage);
}

// Stores one packed stream behind its WAV header and 32-bit length, without segments. `read` must
// fill all the bytes it is asked for or return false. `entrySize` is stored as given and is not
// compared with the stream's size.
bool ArchiveWriter::PutAudioEntry(const std::string& name, int64_t entrySize,
                                  const unsigned char* waveHeader44,
                                  const std::function<bool(unsigned char*, size_t)>& read, int64_t size,
                                  const std::vector<unsigned char>& extra, uint8_t storage) {
  if (!ReadyForEntries("an entry") || !CheckEntryName(name)) return false;
  if (extra.size() >= RECORD_LIMIT) return Refuse("the entry's extra bytes are too many");
  // The reader takes storage 0 for a plain entry and would look for segment headers where the WAV
  // header stands.
  if (storage == 0) return Refuse("an audio entry's storage byte must not be 0");
  if (waveHeader44 == nullptr) return Refuse("the entry's WAV header is missing");
  // The length field has 32 bits: 4294967295 bytes still fit, one more does not.
  if (size < 0 || static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max()) {
    return Refuse("the audio stream is 4 GiB or longer");
  }
  if (!PutEntryHeader(name, entrySize, extra, storage)) return false;
  if (!Write(waveHeader44, WAVE_HEADER_SIZE)) return false;
  unsigned char length[4];
  PutLe32(length, static_cast<uint32_t>(size));
  if (!Write(length, sizeof length)) return false;
  unsigned char run[64 * 1024];
  for (int64_t left = size; left > 0;) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(left, sizeof run));
    if (!read(run, count)) {
      sourceFailed = !failed;
      return Fail("the entry's stream cannot be read");
    }
    if (!Write(run, count)) return false;
    left -= static_cast<int64_t>(count);
  }
  entrySizeSum += entrySize;
  return true;
}

// Copies the range without parsing it, so the caller must pass whole records for the archive to
// stay readable. A length of 0 succeeds and adds nothing. The entry size sum is not changed here.
bool ArchiveWriter::CopyFrom(const InFile& source, int64_t at, int64_t length) {
  if (!ReadyForEntries("copied bytes")) return false;
  if (at < 0 || length < 0) return Refuse("the bytes to copy lie before the file's start");
  if (!source.IsOpen()) return Refuse("the original archive is not open");
  int64_t reached = 0;
  switch (ReadIn(source, at, length, &reached)) {
    case ReadEnd::ALL:
      return true;
    case ReadEnd::SHORT:
      sourceFailed = !failed;
      return Fail("the original archive ends at offset " + std::to_string(reached) +
                  ", before the end of the bytes to copy at offset " +
                  std::to_string(at + length));
    case ReadEnd::READ_FAILED:
      sourceFailed = !failed;
      return Fail("the original archive cannot be read: " + source.LastError());
    case ReadEnd::WRITE_FAILED:
    case ReadEnd::STOPPED:
      break;
  }
  return false;
}

bool ArchiveWriter::CopyEntryFrom(const InFile& source, int64_t at, int64_t length,
                                  int64_t entrySize) {
  if (!CopyFrom(source, at, length)) return false;
  entrySizeSum += entrySize;
  return true;
}

// Writes a new tag, name length and name, then copies the old entry from `nameEnd`, the source
// offset just past the old name and its NUL. With `at` 100, `length` 60 and `nameEnd` 113, the 47
// bytes from 113 up to 160 are copied.
bool ArchiveWriter::CopyEntryRenamed(const InFile& source, int64_t at, int64_t length, int64_t nameEnd,
                                     const std::string& name, int64_t entrySize) {
  if (!ReadyForEntries("an entry") || !CheckEntryName(name)) return false;
  // The tag and the length field take 4 bytes, so the name cannot end before at + 4.
  if (at < 0 || length < 0 || nameEnd < at + 4 || nameEnd > at + length) {
    return Refuse("the entry's name does not lie inside its bytes");
  }
  unsigned char fields[4];
  PutLe16(fields, ENTRY_TAG);
  PutLe16(fields + 2, static_cast<uint16_t>(name.size() + 1));
  if (!Write(fields, sizeof fields) || !Write(name.c_str(), name.size() + 1)) return false;
  if (!CopyFrom(source, nameEnd, at + length - nameEnd)) return false;
  entrySizeSum += entrySize;
  return true;
}

// Writes `records` first and then `tail`, which is taken as already encoded records and is not
// checked. With neither, the stage moves on and no list position is set.
bool ArchiveWriter::PutFolderList(const std::vector<std::string>& records,
                                  const unsigned char* tail, size_t tailSize) {
  if (failed) return false;
  if (stage == Stage::NEW) return Refuse("the folder list before the archive's header");
  if (stage != Stage::ENTRIES) return Refuse("a second folder list");
  if (tail == nullptr && tailSize != 0) return Refuse("the kept folder list is missing");
  for (const std::string& record : records) {
    const std::string problem = NameProblem(record, FOLDER_NAME_LIMIT);
    if (!problem.empty()) return Refuse("folder " + record + ": " + problem);
  }
  if (records.empty() && tailSize == 0) {
    stage = Stage::FOLDER_LIST;
    return true;
  }
  // The reader's walk looks for an entry tag right after the last entry, where this record's
  // length field will stand; an equal value would be taken for an entry.
  if (!records.empty() && RecordLength(records.front()) == ENTRY_TAG) {
    return Refuse("the first folder record would read as an entry: " + records.front());
  }
  // Right after the header no list may begin: the archive needs an entry
  // before it.
  if (position < MIN_FOLDER_LIST_POS) {
    return Refuse("a folder list needs at least one entry before it");
  }

  folderListPos = position;
  for (size_t i = 0; i < records.size(); ++i) {
    unsigned char length[2];
    PutLe16(length, static_cast<uint16_t>(RecordLength(records[i])));
    // Only the very last record ends the list. Three records alone carry 0, 0, 1; with a tail they
    // carry 0, 0, 0, and the tail must bring its own end mark.
    const unsigned char listEnd = i + 1 == records.size() && tailSize == 0 ? 1 : 0;
    if (!Write(length, sizeof length) || !Write(records[i].c_str(), records[i].size() + 1) ||
        !Write(&listEnd, 1)) {
      return false;
    }
  }
  if (tailSize != 0 && !Write(tail, tailSize)) return false;
  stage = Stage::FOLDER_LIST;
  return true;
}

// Writes nothing: it only points the header at bytes already put out among the entries. `at` is an
// offset in the new archive, not in the one the bytes came from.
bool ArchiveWriter::KeepFolderListAt(int64_t at) {
  if (failed) return false;
  if (stage == Stage::NEW) return Refuse("the folder list before the archive's header");
  if (stage != Stage::ENTRIES) return Refuse("a second folder list");
  if (at < MIN_FOLDER_LIST_POS || at >= position) {
    return Refuse("a folder list kept inside the entries must lie inside them");
  }
  folderListPos = at;
  stage = Stage::FOLDER_LIST;
  return true;
}

// Can follow the entries directly, in which case no folder list is needed. A negative `totalSize`
// stands for the archive's actual length, while 0 is stored as it is.
bool ArchiveWriter::Finish(int64_t totalSize) {
  if (failed) return false;
  if (stage == Stage::NEW) return Refuse("the archive has no header");
  if (stage == Stage::FINISHED) return Refuse("the archive is finished already");
  // Has to happen before the seeks below, or the buffered bytes would later land at the wrong
  // place in the stream.
  if (!FlushBuffer()) return false;
  const int64_t end = position;
  unsigned char field[8];
  PutLe64(field, folderListPos);
  if (StreamSeek(out, FOLDER_LIST_POS_OFFSET, SEEK_SET) != 0 || fwrite(field, 1, 8, out) != 8) {
    return Fail("the archive's header cannot be written: " + ErrnoText());
  }
  PutLe64(field, totalSize < 0 ? end : totalSize);
  if (StreamSeek(out, TOTAL_SIZE_OFFSET, SEEK_SET) != 0 || fwrite(field, 1, 8, out) != 8) {
    return Fail("the archive's header cannot be written: " + ErrnoText());
  }
  // The stream is left at the archive's end, where a caller would expect it.
  if (StreamSeek(out, end, SEEK_SET) != 0 || fflush(out) != 0) {
    return Fail(ErrnoText());
  }
  // Catches a write error that the stream remembers from earlier, before the archive is declared
  // finished.
  if (ferror(out) != 0) return Fail("the archive could not be written completely");
  stage = Stage::FINISHED;
  buffer.reset();
  return true;
}

std::vector<std::string> FolderRecordOrder(std::vector<std::string> folders) {
  // Sorted, every folder comes after its parent (a name sorts after its own
  // prefix); backwards, every subfolder's record before its parent's.
  std::sort(folders.begin(), folders.end());
  // Duplicates stand side by side only after the sort. For a, a\b and c the steps here give c,
  // a\b, a.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::reverse(folders.begin(), folders.end());
  if (folders.empty() || RecordLength(folders.front()) != ENTRY_TAG) return folders;

  // A leaf can stand anywhere before its parent, the front included.
  std::set<std::string> parents;
  // Collects each name that has a subfolder in the list; a folder not found among them is a leaf.
  for (const std::string& folder : folders) parents.insert(ParentOf(folder));
  for (auto it = folders.begin() + 1; it != folders.end(); ++it) {
    if (RecordLength(*it) != ENTRY_TAG && parents.count(*it) == 0) {
      // Moves the leaf to the front and shifts those before it back by one, so their order among
      // themselves stays: x, y, z with z chosen becomes z, x, y.
      std::rotate(folders.begin(), it, it + 1);
      return folders;
    }
  }

  // Every leaf is that long: a folder made again at the end changes nothing.
  auto shortest = std::min_element(
      folders.begin(), folders.end(),
      [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  // A copy, because the insertion below moves the strings and would invalidate the iterator.
  std::string again = *shortest;
  // Only top-level folders of that one length: the same folder, named with a
  // closing separator.
  if (RecordLength(again) == ENTRY_TAG) again += '\\';
  // The folder also keeps its regular record further back, so this one only supplies a first
  // record whose length differs from the tag.
  folders.insert(folders.begin(), again);
  return folders;
}
