// One extraction run over one archive: folders, entries, plain segments and
// the hand-off of compressed audio to the WaveRestorer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/win32.h"

class ArchiveReader;
class Destination;
class ProgressSink;
class WaveHeaderTemplate;
class WaveRestorer;
struct FolderNode;
struct LaunchArgs;

class Extractor {
 public:
  explicit Extractor(ProgressSink* sink);
  virtual ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  bool Run(const LaunchArgs* launchArgs);
  void Cancel();
  bool IsBusy() const;

 private:
  bool CreateFolders(FolderNode* first, Destination* destination);
  bool ExtractEntries(HANDLE archive, Destination* destination, ArchiveReader* archiveReader);
  bool RestoreCompressed(HANDLE archive, FILE* output, uint32_t packedLength,
                         uint32_t outputLength, const unsigned char* waveHeader, bool wholeEntry,
                         int64_t totalSize, int64_t entrySize);

  std::atomic<bool> busy{false};
  std::atomic<bool> cancelRequested{false};
  ProgressSink* sink;
  WaveRestorer* restorer;
  WaveHeaderTemplate* headerTemplate;
  ArchiveReader* reader;
};

// Copies count bytes from the archive handle to the stream in pieces of
// chunkSize bytes (512000 when chunkSize is 100 or less), with one Advance
// before each read. Returns the bytes written.
int32_t CopyRaw(FILE* output, HANDLE input, int32_t count, int32_t chunkSize, ProgressSink* sink);

// With add and inPlace: appends a backslash to a path that lacks one, in the
// caller's buffer, and returns null.
char* AdjustTrailingBackslash(char* path, bool add, bool inPlace);
