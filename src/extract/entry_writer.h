// Writes one entry as extraction writes it: its plain segments copied, its
// compressed audio restored to WAV (or kept as its MPEG stream). The writer
// owns its reads of the archive: a reader of its own over the run's open
// file, and a cursor that comes back to the entry where the walk met it.
// Extraction makes one per entry; the library's entry readers do too.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/entry_cursor.h"
#include "platform/read_ahead_file.h"

class DecodeAhead;
class FrameFeed;
class ProgressSink;
class WaveHeaderTemplate;
class WaveRestorer;

// Blocks of a compressed piece decoded elsewhere, for a writer that has no
// DecodeAhead (a library reader decoding on a worker process): the feed
// for the piece, or null, and the writer then decodes the piece itself.
class FeedSource {
 public:
  virtual ~FeedSource() = default;
  virtual std::unique_ptr<FrameFeed> Take(int64_t position, uint32_t packedLength,
                                          const unsigned char* waveHeader) = 0;
};

// What a run lends the writer of each of its entries.
struct EntryWriting {
  const ReadAheadFile* archive = nullptr;  // the archive the run has open
  const ArchiveReader* opened = nullptr;   // the reader that opened it
  int64_t archiveSize = -1;  // its size when the walk began (-1: ask the file)
  ProgressSink* sink = nullptr;
  WaveRestorer* restorer = nullptr;        // over the same sink
  WaveHeaderTemplate* headerTemplate = nullptr;
  DecodeAhead* ahead = nullptr;            // pieces decoded ahead, or null
  FeedSource* feeds = nullptr;             // without `ahead`: pieces decoded elsewhere
  // The run's stop: seen at each check; a Cancel answer to an error sets it.
  std::atomic<bool>* stop = nullptr;
  bool keepMp3 = false;      // one-piece audio as its MPEG stream
  bool exactLength = false;  // one-piece audio cut to its original frames
  int64_t totalSize = 0;     // the archive header's total, for the restorer
};

class EntryWriter {
 public:
  // How writing the entry went: failed, whether the user has seen an error
  // for it, why (for the closing lines), and whether the walk goes on after
  // the failure (a one-piece entry whose audio cannot be used) or ends
  // there. `note`: what the user should know of an entry written all the
  // same.
  struct Result {
    Result() = default;
    Result(bool failed, bool reported, std::string reason, bool goesOn = false)
        : failed(failed), reported(reported), reason(std::move(reason)), goesOn(goesOn) {}
    bool failed = false;
    bool reported = false;
    std::string reason;
    bool goesOn = false;
    std::string note;
  };

  // The entry whose header begins at `position`.
  EntryWriter(const EntryWriting& run, int64_t position);
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // The entry's header could be read; its facts follow.
  bool Found() const { return found; }
  const std::string& Name() const { return cursor->Name(); }
  int64_t EntrySize() const { return cursor->EntrySize(); }
  bool OnePiece() const { return cursor->OnePiece(); }

  // Writes the entry to `output` from its current position. Once only.
  Result Write(FILE* output);

 private:
  Result RestoreEntry(FILE* output);
  Result KeepEntryStream(FILE* output);
  Result WriteSegments(FILE* output);
  // False with why (and whether a read of the archive failed, which makes
  // the entry incomplete) when the piece at the file's position could not
  // be restored.
  bool RestoreCompressed(FILE* output, uint32_t packedLength, uint32_t outputLength,
                         const unsigned char* waveHeader, bool wholeEntry, std::string* why,
                         bool* readFailed);
  // Writes the MPEG stream of the piece at the file's position. False when
  // it holds no frame or the copy fell short (*copyFailed, with why).
  bool KeepStream(FILE* output, uint32_t packedLength, bool* copyFailed, std::string* why);
  void ReportNotExtracted();
  // Shows an error; Cancel stops the run.
  void Tell(const char* text);
  bool Stopped() const { return run.stop != nullptr && run.stop->load(); }

  EntryWriting run;
  ReadAheadFile file;
  ArchiveReader reader;
  std::unique_ptr<EntryCursor> cursor;
  bool found = false;
};
