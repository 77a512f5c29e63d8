#include "pack/base_archive.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/archive_format.h"
#include "archive/safe_name.h"
#include "archive/shown_name.h"
#include "pack/pack_files.h"
#include "platform/little_endian.h"
#include "platform/system_rules.h"

namespace {

constexpr size_t MAX_COMPONENT_BYTES = 255;

// The components of a name as qrndec's destination takes them apart
// (either separator; empty and "." components are no folder).
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '\\' && name[i] != '/') continue;
    std::string part = name.substr(begin, i - begin);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    begin = i + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts, size_t count) {
  std::string key;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) key += '\\';
    key += parts[i];
  }
  if constexpr (system_rules::FOLDS_CASE) {
    // The system finds a folder whatever the case of its name.
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return key;
}

// Why qrndec would not write `name` below its destination; empty when it
// would.
std::string RefusedByDestination(const std::string& name, bool isEntry) {
  if (!IsSafeRelativeName(name.c_str())) return "it would leave the destination";
  const std::vector<std::string> parts = Components(name);
  for (const std::string& part : parts) {
    // Longer than any file system of Linux or Windows takes one name.
    if (part.size() > MAX_COMPONENT_BYTES) {
      return "a name of " + std::to_string(part.size()) + " bytes is longer than a system makes";
    }
  }
  if constexpr (system_rules::REFUSES_DEVICE_NAMES) {
    for (const std::string& part : parts) {
      if (IsUnusableOnWindows(part)) return "Windows would not create '" + part + "'";
    }
  }
  if (isEntry) {
    const size_t cut = name.find_last_of("\\/");
    const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == ".") return "it names no file";
  }
  return "";
}

// The folder records, last first as qrndec creates them: each one's name
// allowed, and its parent made by a record before it. A record's key (its
// components, as the destination finds the folder) is its own name where
// that is already so: a few bytes a record, not a copy of every name.
bool CheckFolders(const ArchiveReader& reader, std::string* problem) {
  struct Made {
    std::string_view key;
    uint32_t order;  // in the order qrndec makes them
    bool operator<(const Made& other) const {
      return key != other.key ? key < other.key : order < other.order;
    }
  };
  std::vector<Made> made;
  std::deque<std::string> keys;  // the keys that are not a record's own name
  std::vector<std::string_view> parents;
  for (const FolderNode* node = reader.FolderList(); node != nullptr; node = node->prev) {
    if (parents.size() >= UINT32_MAX) return true;
    const uint32_t index = static_cast<uint32_t>(parents.size());
    const std::string why = RefusedByDestination(node->name, false);
    if (!why.empty()) {
      *problem = "its folder " + ShownName(node->name) + " cannot be made: " + why;
      return false;
    }
    const std::vector<std::string> parts = Components(node->name);
    if (parts.empty()) {
      parents.emplace_back();
      continue;  // the destination itself
    }
    std::string key = Joined(parts, parts.size());
    std::string_view view = node->name;
    if (key != node->name) view = keys.emplace_back(std::move(key));
    made.push_back(Made{view, index});
    // The parent's key is the front of the record's own, up to its last
    // separator.
    const size_t cut = parts.size() > 1 ? view.rfind('\\') : std::string_view::npos;
    parents.push_back(cut == std::string_view::npos ? std::string_view() : view.substr(0, cut));
  }
  std::sort(made.begin(), made.end());
  uint32_t order = 0;
  for (const FolderNode* node = reader.FolderList(); node != nullptr && order < parents.size(); node = node->prev) {
    const std::string_view parent = parents[order];
    if (!parent.empty()) {
      const auto first = std::lower_bound(made.begin(), made.end(), Made{parent, 0});
      if (first == made.end() || first->key != parent || first->order >= order) {
        *problem = "its folder " + ShownName(node->name) +
                   " comes before its parent in the order qrndec makes folders (last record first)";
        return false;
      }
    }
    ++order;
  }
  return true;
}

// The length of the folder list at the front of `bytes`, as the reader
// takes it (records up to the one whose flag ends the list, or the FF FF
// mark); 0 when it does not end within them.
size_t FolderListLength(const std::vector<unsigned char>& bytes) {
  size_t at = 0;
  while (bytes.size() - at >= 2) {
    const uint16_t length = GetLe16(bytes.data() + at);
    if (length == archive_format::FOLDER_LIST_END) return at + 2;
    if (bytes.size() - at < size_t{3} + length) return 0;
    at += size_t{3} + length;
    if (bytes[at - 1] != 0) return at;
  }
  return 0;
}

// Marks every entry but the last of each name: qrndec leaves the last one's
// file. Sorted positions, not a map of names: a few bytes an entry.
void MarkLastOfName(std::deque<BaseEntry>* entries) {
  if (entries->size() > UINT32_MAX) return;
  std::vector<uint32_t> order(entries->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return (*entries)[a].name < (*entries)[b].name; });
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    if ((*entries)[order[i]].name == (*entries)[order[i + 1]].name) (*entries)[order[i]].lastOfName = false;
  }
}

}  // namespace

bool BaseArchive::Pieces(const BaseEntry& entry, std::vector<EntryPiece>* pieces) const {
  pieces->clear();
  std::lock_guard<std::mutex> lock(walkLock);
  EntryCursor cursor(&walkFile, &reader);
  if (!cursor.EntryAt(entry.start)) return false;
  EntryPiece piece;
  while (cursor.NextPiece(&piece)) {
    pieces->push_back(piece);
    if (piece.last || piece.wholeEntry) break;
  }
  return cursor.EntryIntact() && !pieces->empty() && pieces->back().End() == entry.end;
}

bool BaseArchive::Extra(const BaseEntry& entry, std::vector<unsigned char>* extra) const {
  extra->clear();
  std::lock_guard<std::mutex> lock(walkLock);
  EntryCursor cursor(&walkFile, &reader);
  return cursor.EntryAt(entry.start) && cursor.ReadExtra(extra);
}

bool LoadBaseArchive(const std::string& path, BaseArchive* base, std::string* problem) {
  if (!base->file.Open(path.c_str())) {
    *problem = "cannot open it: " + base->file.LastError();
    return false;
  }
  if (!base->file.IsRegular()) {
    *problem = "it is not a regular file";
    return false;
  }
  base->fileSize = base->file.Size();
  ReadAheadFile& archive = base->walkFile;
  ArchiveReader& reader = base->reader;
  if (!archive.Over(&base->file) || !reader.Open(&archive)) {
    *problem = "it is not a QRNXMP3PACK archive, or its header or folder list is damaged";
    return false;
  }
  unsigned char header[archive_format::HEADER_SIZE];
  if (!ReadAtExactly(base->file, 0, header, sizeof header)) {
    *problem = "its header cannot be read: " + base->file.LastError();
    return false;
  }
  base->headerWord = GetLe16(header + 12);
  std::memcpy(base->unnamed, header + 22, 4);
  base->totalSize = reader.TotalSize();
  base->folderListPos = reader.FolderListPosition();
  if (!CheckFolders(reader, problem)) return false;
  // The reader hands its records out last first.
  for (FolderNode* node = reader.FolderList(); node != nullptr; node = node->prev) {
    base->folders.push_back(node->name);
  }
  std::reverse(base->folders.begin(), base->folders.end());
  reader.DropFolderList();  // kept in base->folders; the reader is kept for its walk

  EntryCursor cursor(&archive, &reader);
  while (cursor.NextEntry()) {
    BaseEntry entry;
    entry.name = cursor.Name();
    entry.start = cursor.EntryStart();
    entry.entrySize = cursor.EntrySize();
    entry.onePiece = cursor.OnePiece();
    const std::string why = RefusedByDestination(entry.name, true);
    if (!why.empty()) {
      *problem = "its entry " + ShownName(entry.name) + " cannot be extracted: " + why;
      return false;
    }
    EntryPiece piece;
    while (cursor.NextPiece(&piece)) {
      entry.hasAudio = entry.hasAudio || piece.kind == EntryPiece::Kind::AUDIO;
      if (piece.last || piece.wholeEntry) break;
    }
    entry.end = cursor.EntryEnd();
    if (!cursor.EntryIntact() || entry.end < 0) {
      *problem = "entry " + ShownName(entry.name) + " is damaged: " + cursor.Problem();
      return false;
    }
    if (!cursor.ReadStorage(&entry.storage)) {
      *problem = "the header of entry " + ShownName(entry.name) + " cannot be read";
      return false;
    }
    if (base->folderListPos >= entry.start && base->folderListPos < entry.end) {
      base->listEntry = static_cast<int64_t>(base->entries.size());
      base->listOffset = base->folderListPos - entry.start;
    }
    base->entries.push_back(std::move(entry));
  }
  if (cursor.End() != EntryCursor::WalkEnd::CLEAN) {
    *problem = cursor.Problem();
    return false;
  }
  MarkLastOfName(&base->entries);
  if (base->folderListPos > 0) {
    const int64_t tailSize = base->fileSize - base->folderListPos;
    if (tailSize < 0) {
      *problem = "its folder list lies past its end";
      return false;
    }
    base->folderTail.resize(static_cast<size_t>(tailSize));
    if (tailSize > 0 && !ReadAtExactly(base->file, base->folderListPos, base->folderTail.data(),
                                       static_cast<size_t>(tailSize))) {
      *problem = "its folder list cannot be read: " + base->file.LastError();
      return false;
    }
    if (base->listEntry >= 0) {
      // The list travels with its entry where that entry is copied; the
      // bytes after it are that entry's and the next ones'.
      const size_t length = FolderListLength(base->folderTail);
      const BaseEntry& holder = base->entries[static_cast<size_t>(base->listEntry)];
      if (length == 0) {
        *problem = "its folder list cannot be read";
        return false;
      }
      base->folderTail.resize(length);
      // A list that runs on into the next entry cannot travel with one.
      if (base->folderListPos + static_cast<int64_t>(length) > holder.end) base->listEntry = -1;
    }
  }
  return true;
}
