/*
 * Walks an archive once, describes each entry that the name patterns take, and turns the result
 * into text. ListArchive opens the file and hands it to ListOpenArchive, which drives one
 * EntryCursor from entry to entry. Each accepted entry is described, has its remaining pieces
 * walked, and only then is asked whether it is intact. Folders come last, because with patterns
 * the choice depends on the entries found. FormatListing works from the finished listing alone.
 */
#include "extract/archive_listing.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "archive/archive_reader.h"
#include "archive/entry_cursor.h"
#include "extract/name_filter.h"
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
  const uint32_t blockAlign = GetLe16(header + 32);
  // A zero divisor in the stored header gives 0 here and below. With 176400 data bytes, a block
  // align of 4 and a byte rate of 176400, this gives 44100 frames and 1.0 s.
  entry->frames = blockAlign > 0 ? dataSize / blockAlign : 0;
  entry->seconds = byteRate > 0 ? static_cast<double>(dataSize) / byteRate : 0.0;
}

// The cursor's current entry, its pieces walked.
void DescribeEntry(EntryCursor& cursor, ListedEntry* entry) {
  entry->name = cursor.Name();
  entry->position = cursor.EntryStart();
  entry->size = cursor.EntrySize();
  // This path returns without calling NextPiece, so the caller's loop does the walking.
  if (cursor.OnePiece()) {
    entry->kind = ListedEntry::Kind::AUDIO;
    entry->decodes = true;
    DescribeAudio(cursor.WaveHeader(), entry);
    return;
  }
  bool onlyPlain = true;
  int count = 0;
  EntryPiece piece;
  while (cursor.NextPiece(&piece)) {
    ++count;
    onlyPlain = onlyPlain && piece.kind == EntryPiece::Kind::PLAIN;
    if (piece.last) break;
  }
  entry->segments = count;
  entry->decodes = !onlyPlain;
  // One plain piece gives PLAIN. Two plain pieces give SEGMENTS with decodes false, and so does an
  // entry that yields no piece at all, with segments 0.
  entry->kind = count == 1 && onlyPlain ? ListedEntry::Kind::PLAIN : ListedEntry::Kind::SEGMENTS;
}


}  // namespace

bool ListArchive(const char* path, const std::vector<std::string>& include,
                 const std::vector<std::string>& exclude, ArchiveListing* listing,
                 RunReport* report) {
  *listing = ArchiveListing();
  *report = RunReport();
  ArchiveReader reader;
  ReadAheadFile archive;
  if (!OpenArchive(path, &archive, &reader, report)) return false;
  const bool listed = ListOpenArchive(&archive, &reader, include, exclude, listing, report);
  archive.Close();
  return listed;
}

// Clears the listing but not the report: failures are added to whatever the caller's report
// already holds.
bool ListOpenArchive(ReadAheadFile* archive, ArchiveReader* archiveReader,
                     const std::vector<std::string>& include,
                     const std::vector<std::string>& exclude, ArchiveListing* listing,
                     RunReport* report) {
  *listing = ArchiveListing();
  ArchiveReader& reader = *archiveReader;
  listing->totalSize = reader.TotalSize();

  NameFilter filter(include, exclude);
  std::set<std::string> chosenFolders;  // every folder level that holds a listed entry
  EntryCursor cursor(archive, &reader);
  while (cursor.NextEntry()) {
    // The pieces of an entry left out here are not walked, so no failure is added for it.
    if (!filter.Takes(cursor.Name())) continue;
    ListedEntry entry;
    DescribeEntry(cursor, &entry);
    // A piece cut by the end of the file shows only once it is walked.
    EntryPiece rest;
    while (cursor.NextPiece(&rest)) {
    }
    // A failed entry is reported and still listed, so it counts in the totals too.
    if (!cursor.EntryIntact()) report->AddFailed(cursor.Name().c_str(), cursor.Problem());
    if (!filter.TakesAll()) {
      std::string key = NameKey(entry.name);
      // For a key a\b\c.wav this inserts a\b, then a. A folder already in the set had its parents
      // inserted with it, so the climb can stop there.
      for (size_t cut = key.rfind('\\'); cut != std::string::npos; cut = key.rfind('\\')) {
        key.resize(cut);
        if (!chosenFolders.insert(key).second) break;
      }
    }
    listing->entries.push_back(std::move(entry));
  }
  // Asked after the loop, since even the last entry may match a pattern.
  report->unusedPatterns = filter.UnusedPatterns();
  // The list is kept last record first; the archive's own order is the
  // reverse. With patterns, only folders that hold a listed entry.
  for (FolderNode* node = reader.FolderList(); node != nullptr; node = node->prev) {
    // Both sides go through NameKey, so the lookup compares like with like.
    if (filter.TakesAll() || chosenFolders.count(NameKey(node->name)) > 0) {
      listing->folders.push_back(node->name);
    }
  }
  std::reverse(listing->folders.begin(), listing->folders.end());

  // The listing is already filled when this returns false.
  if (!NoteWalkEnd(cursor, report)) return false;
  report->end = RunReport::End::FINISHED;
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
    // The name is appended as a string, not printed into the fixed buffer, so a long one is not
    // cut.
    text += line + e.name + format + "\n";
    sum = AddSizes(sum, e.size);
  }
  snprintf(line, sizeof line, "%zu %s, %zu %s, %lld %s\n", listing.entries.size(),
           listing.entries.size() == 1 ? "entry" : "entries", listing.folders.size(),
           listing.folders.size() == 1 ? "folder" : "folders", static_cast<long long>(sum),
           sum == 1 ? "byte" : "bytes");
  text += line;
  return text;
}
