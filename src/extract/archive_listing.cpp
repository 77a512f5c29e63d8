#include "extract/archive_listing.h"

#include <cstdio>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "platform/little_endian.h"

namespace {

// The format fields of a stored 44-byte WAV header.
void DescribeAudio(const unsigned char* header, ListedEntry* entry) {
  entry->channels = GetLe16(header + 22);
  entry->sampleRate = GetLe32(header + 24);
  const uint32_t byteRate = GetLe32(header + 28);
  entry->bitsPerSample = GetLe16(header + 34);
  const uint32_t dataSize = GetLe32(header + 40);
  entry->seconds = byteRate > 0 ? static_cast<double>(dataSize) / byteRate : 0.0;
}

// The entry at the reader's current position, segments walked.
bool DescribeEntry(ArchiveReader& reader, EntryInfo& info, ListedEntry* entry) {
  entry->name = info.name;
  entry->size = info.entrySize;
  if (info.entryCompressed) {
    entry->kind = ListedEntry::Kind::AUDIO;
    DescribeAudio(info.waveHeader, entry);
    return true;
  }
  bool onlyPlain = true;
  int count = 0;
  for (int64_t at = reader.SeekSegment(FIRST); at != FAILURE_POSITION;
       at = reader.SeekSegment(NEXT)) {
    if (!reader.GetEntryInfo(&info)) return false;
    ++count;
    onlyPlain = onlyPlain && !info.segmentCompressed;
    if (info.lastSegment) break;
  }
  if (count == 0 || !info.lastSegment) return false;
  entry->segments = count;
  entry->kind = count == 1 && onlyPlain ? ListedEntry::Kind::PLAIN : ListedEntry::Kind::SEGMENTS;
  return true;
}

}  // namespace

bool ListArchive(const char* path, ArchiveListing* listing, RunReport* report) {
  *listing = ArchiveListing();
  *report = RunReport();
  ArchiveReader reader;
  HANDLE archive = OpenArchive(path, &reader, report);
  if (archive == INVALID_HANDLE_VALUE) return false;
  listing->totalSize = reader.TotalSize();
  // The list is kept last record first; the archive's own order is the
  // reverse.
  for (FolderNode* node = reader.FolderList(); node != nullptr; node = node->prev) {
    listing->folders.insert(listing->folders.begin(), node->name);
  }

  char name[archive_format::NAME_BUFFER_SIZE] = {};
  unsigned char header[archive_format::WAVE_HEADER_SIZE] = {};
  EntryInfo info;
  info.name = name;
  info.waveHeader = header;
  for (int64_t at = reader.SeekEntry(FIRST); at != FAILURE_POSITION; at = reader.SeekEntry(NEXT)) {
    ListedEntry entry;
    if (!reader.GetEntryInfo(&info) || !DescribeEntry(reader, info, &entry)) {
      report->entryListDamaged = true;
      break;
    }
    listing->entries.push_back(entry);
  }
  CloseHandle(archive);
  report->end = report->entryListDamaged ? RunReport::End::WALK_ENDED : RunReport::End::FINISHED;
  return true;
}

std::string FormatListing(const ArchiveListing& listing) {
  std::string text;
  char line[256];
  for (const std::string& folder : listing.folders) text += "folder  " + folder + "\n";
  int64_t sum = 0;
  for (const ListedEntry& e : listing.entries) {
    std::string kind;
    std::string format;
    switch (e.kind) {
      case ListedEntry::Kind::PLAIN:
        kind = "plain";
        break;
      case ListedEntry::Kind::AUDIO:
        kind = "audio";
        snprintf(line, sizeof line, "  (%u Hz, %d ch, %d bit, %.2f s)", e.sampleRate, e.channels,
                 e.bitsPerSample, e.seconds);
        format = line;
        break;
      case ListedEntry::Kind::SEGMENTS:
        kind = std::to_string(e.segments) + " segments";
        break;
    }
    snprintf(line, sizeof line, "%-12s %12lld  ", kind.c_str(), static_cast<long long>(e.size));
    text += line + e.name + format + "\n";
    sum += e.size;
  }
  snprintf(line, sizeof line, "%zu entries, %zu folders, %lld bytes\n", listing.entries.size(),
           listing.folders.size(), static_cast<long long>(sum));
  text += line;
  return text;
}
