// What an archive holds, without writing anything: its folders, and per
// entry its kind, size and, for audio, the stored format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ArchiveReader;
class ReadAheadFile;
struct RunReport;

struct ListedEntry {
  enum class Kind { PLAIN, AUDIO, SEGMENTS };
  std::string name;
  Kind kind = Kind::PLAIN;
  int segments = 0;   // SEGMENTS: how many
  int64_t size = 0;   // the size of the file it becomes
  // AUDIO: the stored WAV header's format, and the duration it describes.
  uint32_t sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  double seconds = 0.0;
  int64_t frames = 0;  // the sample frames the stored header describes
  // Where the entry's header begins in the archive (EntryCursor::EntryAt).
  int64_t position = 0;
  // Some piece of it is compressed audio (always so for AUDIO).
  bool decodes = false;
};

struct ArchiveListing {
  std::vector<std::string> folders;  // in the order the archive keeps them
  std::vector<ListedEntry> entries;
  int64_t totalSize = 0;             // as the archive's header gives it
};

// Walks the archive at `path`, listing the entries that the name patterns
// take (all without patterns) and the folders that hold them. False when it
// cannot be used; `report` then tells why, as a run's report would
// (ARCHIVE_UNUSABLE). Otherwise report->entryListDamaged and damage tell
// that the walk broke off part way, failed entries name entries that are
// cut, and unusedPatterns the patterns that matched nothing.
bool ListArchive(const char* path, const std::vector<std::string>& include,
                 const std::vector<std::string>& exclude, ArchiveListing* listing,
                 RunReport* report);
// The same walk over the archive `reader` has opened through `archive`,
// which stays open.
bool ListOpenArchive(ReadAheadFile* archive, ArchiveReader* reader,
                     const std::vector<std::string>& include,
                     const std::vector<std::string>& exclude, ArchiveListing* listing,
                     RunReport* report);
inline bool ListArchive(const char* path, ArchiveListing* listing, RunReport* report) {
  return ListArchive(path, {}, {}, listing, report);
}

// The listing as text: the folders, one line per entry, a total line.
std::string FormatListing(const ArchiveListing& listing);
