// One extraction run over one archive: folders, entries, plain segments and
// the hand-off of compressed audio to the WaveRestorer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"

class ArchiveReader;
class DecodeAhead;
class ProgressSink;
class WaveHeaderTemplate;
class WaveRestorer;
struct FolderNode;
struct LaunchArgs;

// How the last run ended, for the exit code and the closing messages. Read
// on the thread that called Run, after it returned.
struct RunReport {
  enum class End {
    NOT_RUN,           // Run refused to start
    FINISHED,          // the walk reached the end of the entry list
    ARCHIVE_UNUSABLE,  // before any entry: see `problem`
    STOPPED,           // a cancel
    WALK_ENDED,        // an entry failed and the walk ended there
  };
  static constexpr size_t MAX_NAMED = 10;

  End end = End::NOT_RUN;
  // ARCHIVE_UNUSABLE: what could not be used, and why.
  std::string problem;
  // Entries not extracted or incomplete; the first MAX_NAMED are named.
  int64_t failedCount = 0;
  std::vector<std::string> failedNames;
  // The entry list itself could not be read at some point.
  bool entryListDamaged = false;

  void AddFailed(const char* name);
};

// How a run treats its entries. The defaults extract everything.
struct ExtractOptions {
  // Decode and copy every entry into nothing: no folder or file is made,
  // and an entry that fails does not end the walk.
  bool testOnly = false;
  // Threads that decode compressed pieces ahead of their turn while earlier
  // entries are written. 1 (or less) decodes each piece in its turn on the
  // run's own thread. What is written and reported is the same either way.
  int threads = 1;
  // The most decoded audio held ahead of its turn, in bytes; below 64 MiB.
  size_t aheadMemoryCap = 32u << 20;
};

// Opens the archive at `path` and lets the reader check it. On failure the
// report says why (ARCHIVE_UNUSABLE) and no handle stays open.
HANDLE OpenArchive(const char* path, ArchiveReader* reader, RunReport* report);

class Extractor {
 public:
  explicit Extractor(ProgressSink* sink);
  virtual ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  bool Run(const LaunchArgs* launchArgs);
  void Cancel();
  bool IsBusy() const;
  const RunReport& LastReport() const { return report; }
  // Before Run.
  void SetOptions(const ExtractOptions& newOptions) { options = newOptions; }

 private:
  bool CreateFolders(FolderNode* first, const char* destinationFolder);
  bool CloseOutput(FILE* output);
  bool ExtractEntries(HANDLE archive, const char* destinationFolder, ArchiveReader* archiveReader);
  bool RestoreCompressed(HANDLE archive, FILE* output, uint32_t packedLength,
                         uint32_t outputLength, const unsigned char* waveHeader, bool wholeEntry,
                         int64_t totalSize, int64_t entrySize);

  std::atomic<bool> busy{false};
  std::atomic<bool> cancelRequested{false};
  ProgressSink* sink;
  WaveRestorer* restorer;
  WaveHeaderTemplate* headerTemplate;
  ArchiveReader* reader;
  RunReport report;
  ExtractOptions options;
  std::unique_ptr<DecodeAhead> ahead;  // during a run with more than one thread
};

// Copies count bytes from the archive handle to the stream in pieces of
// chunkSize bytes (512000 when chunkSize is 100 or less), with one Advance
// before each read. Returns the bytes written.
int32_t CopyRaw(FILE* output, HANDLE input, int32_t count, int32_t chunkSize, ProgressSink* sink);

// With add and inPlace: appends a backslash to a path that lacks one, in the
// caller's buffer, and returns null.
char* AdjustTrailingBackslash(char* path, bool add, bool inPlace);
