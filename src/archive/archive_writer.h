// Writes a QRNXMP3PACK archive front to back: the header, the entries (plain
// files in segments, one-piece audio, or bytes kept from another archive),
// the folder list, and at the end the header's two positions.
//
//   ArchiveWriter writer(stream);
//   writer.Begin();
//   writer.PutPlainEntry("a.txt", data, size);
//   writer.PutFolderList(FolderRecordOrder(folders));
//   writer.Finish(writer.EntrySizeSum());
//
// Every write is checked. Once something could not be written (or a source
// could not be read halfway through an entry) the archive is unusable: every
// later call returns false, and LastError() keeps the first reason. A call
// refused before it wrote anything (a bad name, a call out of turn) returns
// false with its reason and leaves the archive as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/in_file.h"

class ArchiveWriter {
 public:
  static constexpr uint32_t SEGMENT_SIZE = 512000;  // plain data per segment
  // Bytes gathered before they go to the stream.
  static constexpr size_t BUFFER_SIZE = 1u << 20;

  // Writes into `out`, a binary stream standing at offset 0 (not owned; the
  // caller closes it).
  explicit ArchiveWriter(FILE* out);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The 34-byte header, its folder-list position and total size to be
  // filled in by Finish. The header word and the 4 unnamed bytes: an
  // original's, or 0 for a new archive.
  bool Begin(uint16_t headerWord = 0, const unsigned char* unnamed4 = nullptr);

  // A plain entry: entry header (tag, name length with NUL, name,
  // entrySize = size, extra bytes, storage 0), then its data in segments of
  // at most SEGMENT_SIZE bytes, the last one flagged; an empty file is one
  // segment of 0 bytes. From memory, or read from `file` at offsets
  // 0..size (a file that comes short is an error).
  bool PutPlainEntry(const std::string& name, const unsigned char* data, size_t size,
                     const std::vector<unsigned char>& extra = {});
  bool PutPlainEntry(const std::string& name, const InFile& file, int64_t size,
                     const std::vector<unsigned char>& extra = {});

  // A one-piece audio entry: storage byte (nonzero), the 44-byte WAV header,
  // the stream's length and the stream. entrySize is the size of the file it
  // restores (44 + the header's data size).
  bool PutAudioEntry(const std::string& name, int64_t entrySize, const unsigned char* waveHeader44,
                     const unsigned char* stream, size_t size,
                     const std::vector<unsigned char>& extra = {}, uint8_t storage = 1);
  // The same with a stream of `size` bytes that `read` hands over in order,
  // a run at a time (exactly as many bytes as asked; false when it cannot).
  bool PutAudioEntry(const std::string& name, int64_t entrySize, const unsigned char* waveHeader44,
                     const std::function<bool(unsigned char*, size_t)>& read, int64_t size,
                     const std::vector<unsigned char>& extra = {}, uint8_t storage = 1);

  // Bytes as they stand in another archive (an entry kept byte for byte),
  // read at offsets.
  bool CopyFrom(const InFile& source, int64_t position, int64_t length);
  // The same, for one whole entry whose entrySize is known: it counts in
  // EntrySizeSum as an entry written here does.
  bool CopyEntryFrom(const InFile& source, int64_t position, int64_t length, int64_t entrySize);
  // The same under another name: the entry's tag, `name`, then its bytes
  // as they stand from just past its stored name (`nameEnd`, where its
  // entry size begins) to `position + length`. Its data is not touched.
  bool CopyEntryRenamed(const InFile& source, int64_t position, int64_t length, int64_t nameEnd,
                        const std::string& name, int64_t entrySize);

  // The folder list, right after the last entry: `records` in this order,
  // each with listEnd 0, the last with listEnd 1 when `tail` is empty; then
  // `tail` as it is (an original archive's own list, kept). Nothing at all
  // (folder-list position 0) when both are empty. A first record that would
  // read as an entry's tag is refused (see FolderRecordOrder), and so is a
  // list that would stand right after the header, where no list may begin.
  bool PutFolderList(const std::vector<std::string>& records, const unsigned char* tail = nullptr,
                     size_t tailSize = 0);

  // Instead of a folder list after the entries: the one that stands at
  // `position`, inside the bytes of an entry already written (as an
  // original archive may keep it in an entry's extra bytes).
  bool KeepFolderListAt(int64_t position);

  // Fills in the header (folder-list position, total size: the file's size
  // when totalSize < 0), flushes, and checks the stream. True only when
  // every byte was written.
  bool Finish(int64_t totalSize = -1);

  // Where the next byte goes (the archive's size so far).
  int64_t Position() const;
  // The sum of the entrySize values of the entries written so far (those
  // of CopyFrom not included): the extractor's whole-run progress total.
  int64_t EntrySizeSum() const { return entrySizeSum; }
  // Where the folder list begins; 0 while there is none.
  int64_t FolderListPosition() const { return folderListPos; }
  // The first write or read that failed has made the archive unusable.
  bool Failed() const { return failed; }
  // The failure was the source's (a file or an original archive that could
  // not be read, or came short), not the archive's.
  bool SourceFailed() const { return sourceFailed; }

  // Called after each block that a copy from a file takes in (at most
  // BUFFER_SIZE bytes), with its size: a long copy shows its progress and
  // can be stopped. False stops the copy; the archive is unusable then, and
  // LastError() is "stopped".
  void WatchCopies(std::function<bool(int64_t bytes)> watch) { copyWatch = std::move(watch); }
  const std::string& LastError() const;

 private:
  enum class Stage { NEW, ENTRIES, FOLDER_LIST, FINISHED };

  // A refusal that wrote nothing: false, with the reason.
  bool Refuse(const std::string& reason);
  // A failure that left the archive unusable: false from here on.
  bool Fail(const std::string& reason);
  // Whether entries may be written now; false with the reason when not.
  bool ReadyForEntries(const char* what);
  bool CheckEntryName(const std::string& name);
  bool PutEntryHeader(const std::string& name, int64_t entrySize,
                      const std::vector<unsigned char>& extra, uint8_t storage);
  bool PutPlainSegmentHeader(uint32_t length, bool last);
  bool Write(const void* bytes, size_t count);
  // Reads `count` bytes of `source` from `offset` straight into the
  // archive's buffer; `reached` tells where the reading stopped.
  enum class ReadEnd { ALL, SHORT, READ_FAILED, WRITE_FAILED, STOPPED };
  ReadEnd ReadIn(const InFile& source, int64_t offset, int64_t count, int64_t* reached = nullptr);
  bool FlushBuffer();

  FILE* out;
  Stage stage = Stage::NEW;
  bool failed = false;
  bool sourceFailed = false;
  std::string lastError;
  std::function<bool(int64_t)> copyWatch;
  int64_t position = 0;
  int64_t entrySizeSum = 0;
  int64_t folderListPos = 0;
  std::unique_ptr<unsigned char[]> buffer;
  size_t buffered = 0;
};

// The order of a new archive's folder records. The reader creates them last
// record first, one level at a time, so every subfolder's record comes
// before its parent's. `folders` are paths with '\\' separators (every
// parent of a folder is in the set; repeats count once).
//
// A folder list right after the last entry whose first record is 804 bytes
// long (0x0324, an entry's tag) reads as another entry to older readers: the
// list never begins with such a record. Another leaf goes first then; when
// every leaf is that long, the list begins with a second record of a
// shorter folder that is already in it, which the reader creates last, when
// it exists already.
std::vector<std::string> FolderRecordOrder(std::vector<std::string> folders);
