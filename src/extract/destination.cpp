/*
 * Resolves archive names to folders and output files beneath one open root folder, and moves each
 * finished output from a temporary name to its own. Split cuts a name into components, OpenParent
 * walks them from the root handle one folder at a time, and Key gives the form in which made
 * folders and written outputs are remembered. OpenOutput fills `pending`, which PlaceOutput or
 * KeepIncomplete then uses up. Failures leave their reason in `lastProblem`, so it has to be read
 * before the next call that clears it.
 */
#include "extract/destination.h"

#include <cerrno>
#include <cstring>

#include "extract/safe_path.h"
#include "platform/system_rules.h"
#include "platform/error_text.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// `folder` and `prefix` stay empty when the path is unusable, and Split then refuses every name. A
// run without writing returns before the root is opened, so its checks rest on the remembered sets
// instead of on handles.
Destination::Destination(const char* folder, const FileIdentity& archive, bool writes)
    : writes(writes), archiveIdentity(archive) {
  char buffer[PATH_BUFFER_SIZE];
  usable = folder != nullptr && MakePrefix(folder, buffer);
  if (!usable) return;
  this->folder = folder;
  prefix = buffer;
  if (!writes) return;
  // A destination that cannot be opened is no error by itself: an archive
  // with nothing in it extracts anywhere. Each folder and file fails instead.
  if (!root.Open(folder)) {
    rootProblem = SystemErrorText();
  }
}

bool Destination::IsUsable() const { return usable; }

bool Destination::MakeRoot() {
  if (!usable || !writes) return false;
  if (root.IsOpen()) return true;
  // The user's own path: links on the way are followed, as for any path
  // the user names.
  if (root.OpenOrMake(folder.c_str(), &rootProblem)) {
    rootProblem.clear();
    return true;
  }
  return false;
}

// Components are joined with a backslash whatever separator the archive used, so "a/b" and "a\b"
// give one key. Split leaves no separator inside a component, so different lists cannot run
// together. With parts a, b, c and a count of 2 the key is the folded "a\b", the parent's key.
std::string Destination::Key(const std::vector<std::string>& parts, size_t count) {
  std::string key;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) key += '\\';
    key += FolderHandle::FoldedName(parts[i]);
  }
  return key;
}

// CreateFolder gives no reason when the parent cannot be opened, so the walk is repeated here to
// find one. What stands at the name now is reported ahead of the system's error text, which serves
// only when no file, link or special file is there.
std::string Destination::WhyNoFolder(const char* name) const {
  if (!writes) return lastProblem;
  if (!root.IsOpen()) return "the destination cannot be opened: " + rootProblem;
  std::vector<std::string> parts;
  bool endsInName = false;
  if (!Split(name, &parts, &endsInName)) return "the name is not allowed";
  FolderHandle parent;
  if (!OpenParent(parts, &parent)) return "its parent folder is missing or is a link";
  switch (parent.Inspect(parts.back()).kind) {
    case FolderItem::REGULAR:
      return "a file has that name";
    case FolderItem::LINK:
      return "a link has that name";
    case FolderItem::SPECIAL:
      return "a special file has that name";
    default:
      return lastProblem.empty() ? "it could not be made" : lastProblem;
  }
}

std::string Destination::WhyNoOutput(const char* /*name*/) const {
  if (!lastProblem.empty() || !writes) return lastProblem;
  if (!root.IsOpen()) return "the destination cannot be opened: " + rootProblem;
  return "it could not be opened";
}

bool Destination::Split(const char* name, std::vector<std::string>* parts,
                        bool* endsInName) const {
  char path[PATH_BUFFER_SIZE];
  // No absolute name, no drive, no "..", and a path that fits its buffer.
  if (!usable || !JoinSafePath(prefix.c_str(), name, path)) return false;
  parts->clear();
  *endsInName = false;
  const char* start = name;
  // The terminating zero is handled like a separator, so the last component is collected before
  // the loop ends. For "a\b/" the parts are a and b, but the empty component after the slash sets
  // endsInName back to false: fine for a folder, refused for an output.
  for (const char* p = name;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) continue;
    std::string component(start, p);
    *endsInName = !component.empty() && component != ".";
    if (*endsInName) {
      // Checked for each component, so a folder in the middle of the name is refused as well as a
      // last one.
      if (system_rules::REFUSES_DEVICE_NAMES && IsUnusableOnWindows(component)) return false;
      parts->push_back(std::move(component));
    }
    if (*p == '\0') break;
    start = p + 1;
  }
  return true;
}

bool Destination::OpenParent(const std::vector<std::string>& parts, FolderHandle* parent) const {
  if (parts.empty() || !root.Duplicate(parent)) return false;
  // Stops before the last part: for a, b, c it opens a, then b inside it. With a single part the
  // parent is the duplicate of the root itself, and `root` stays open for the next name.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    FolderHandle child;
    if (!parent->OpenFolder(parts[i], &child)) return false;
    *parent = std::move(child);
  }
  return true;
}

bool Destination::CreateFolder(const char* name) {
  lastProblem.clear();
  std::vector<std::string> parts;
  bool endsInName = false;
  if (!Split(name, &parts, &endsInName)) {
    lastProblem = "the name is not allowed";
    return false;
  }
  // "." and the like: the destination itself.
  if (parts.empty()) {
    if (name[0] == '\0') lastProblem = "the name is empty";
    return name[0] != '\0' && (!writes || root.IsOpen());
  }
  const std::string key = Key(parts, parts.size());
  if (!writes) {
    // The run would make its folders in this order, into an empty
    // destination: a parent must be made before its child.
    if (parts.size() > 1 && madeFolders.count(Key(parts, parts.size() - 1)) == 0) {
      lastProblem = "its parent folder is missing or is a link";
      return false;
    }
    madeFolders.insert(key);
    return true;
  }
  FolderHandle parent;
  if (!OpenParent(parts, &parent)) return false;
  // A failure still counts as success when a real folder is at the name, so a folder left by an
  // earlier run does not fail the entry. The error text is taken before Inspect, whose own system
  // calls could replace it.
  if (!parent.MakeFolder(parts.back())) {
    lastProblem = SystemErrorText();
    if (parent.Inspect(parts.back()).kind != FolderItem::FOLDER) return false;
  }
  madeFolders.insert(key);
  return true;
}

bool Destination::Claim(const char* name, std::vector<std::string>* parts) {
  lastProblem.clear();
  lastWrittenBefore = false;
  bool endsInName = false;
  if (!Split(name, parts, &endsInName) || !endsInName) {
    lastProblem = "the name is not allowed";
    return false;
  }
  // The insert both tests and notes the name. It comes before any file is opened, and the name
  // stays noted if a later step fails.
  if (!written.insert(Key(*parts, parts->size())).second) {
    lastWrittenBefore = true;
    lastProblem = "it has the same name as an entry written before it";
    return false;
  }
  return true;
}

bool Destination::CheckOutput(const char* name) {
  std::vector<std::string> parts;
  if (!Claim(name, &parts)) return false;
  if (parts.size() > 1 && madeFolders.count(Key(parts, parts.size() - 1)) == 0) {
    lastProblem = "its folder is missing, is a link or cannot be opened";
    return false;
  }
  return true;
}

bool Destination::WasWritten(const char* name) const {
  std::vector<std::string> parts;
  bool endsInName = false;
  return Split(name, &parts, &endsInName) && endsInName &&
         written.count(Key(parts, parts.size())) > 0;
}

FILE* Destination::OpenOutput(const char* name) {
  // Forgets the previous output first, so that after a failed open PlaceOutput and KeepIncomplete
  // find nothing to act on.
  pending = Pending();
  std::vector<std::string> parts;
  if (!writes || !Claim(name, &parts)) return nullptr;
  FolderHandle parent;
  if (!OpenParent(parts, &parent)) {
    lastProblem = "its folder is missing, is a link or cannot be opened";
    return nullptr;
  }

  // What is at the name stays until the output is whole; a folder there,
  // or the archive, means the entry cannot be written at all.
  const std::string& leaf = parts.back();
  const FolderItem item = parent.Inspect(leaf);
  switch (item.kind) {
    case FolderItem::FOLDER:
      lastProblem = "a folder has that name";
      return nullptr;
    case FolderItem::UNKNOWN:
      lastProblem = "its name cannot be looked at: " + SystemErrorText();
      return nullptr;
    case FolderItem::REGULAR:
      // Compared by the file's identity and not by its name, so the archive is recognised under
      // another name too.
      if (item.identity.SameAs(archiveIdentity)) {
        lastProblem = "it is the archive itself";
        return nullptr;
      }
      break;
    default:
      break;
  }
  std::string temporary;
  FILE* stream = parent.CreateTemporary(leaf, &temporary);
  if (stream == nullptr) {
    lastProblem = "it cannot be written: " + SystemErrorText();
    return nullptr;
  }
  // Filled only once the stream exists. The parent's handle is kept open so that the later rename
  // happens in the very folder where the temporary file was made, without walking the path again.
  pending.open = true;
  pending.parent = std::move(parent);
  pending.temporary = temporary;
  pending.leaf = leaf;
  pending.parts = std::move(parts);
  return stream;
}

bool Destination::PlaceOutput() {
  lastProblem.clear();
  if (!pending.open) return false;
  // The archive may have come to that name while the output was written.
  const FolderItem item = pending.parent.Inspect(pending.leaf);
  if (item.kind == FolderItem::REGULAR && item.identity.SameAs(archiveIdentity)) {
    lastProblem = "it is the archive itself";
    return false;
  }
  if (item.kind == FolderItem::FOLDER) {
    lastProblem = "a folder has that name";
    return false;
  }
  if (!pending.parent.Rename(pending.temporary, pending.leaf, true)) {
    lastProblem = "it cannot be given its name: " + SystemErrorText();
    return false;
  }
  pending = Pending();
  return true;
}

std::string Destination::KeepIncomplete() {
  if (!pending.open) return std::string();
  // The longest name most file systems hold in one component.
  constexpr size_t MAX_COMPONENT = 255;
  static const std::string MARK = ".incomplete";
  std::string kept = pending.temporary;
  // The mark is 11 bytes long, so a leaf of up to 244 bytes can take it. With a longer leaf, or
  // when the rename fails, the file keeps its temporary name and that is what gets returned.
  if (pending.leaf.size() + MARK.size() <= MAX_COMPONENT &&
      pending.parent.Rename(pending.temporary, pending.leaf + MARK, false)) {
    kept = pending.leaf + MARK;
  }
  std::string shown;
  // Puts the folders back in front: parts "a" and "b.wav" give "a\b.wav.incomplete".
  for (size_t i = 0; i + 1 < pending.parts.size(); ++i) shown += pending.parts[i] + "\\";
  shown += kept;
  pending = Pending();
  return shown;
}

bool Destination::OutputExists(const char* name) const {
  std::vector<std::string> parts;
  bool endsInName = false;
  FolderHandle parent;
  // A refused name or a missing folder counts as no file there; `lastProblem` is not touched.
  if (!Split(name, &parts, &endsInName) || !endsInName || !OpenParent(parts, &parent)) {
    return false;
  }
  // Only a file can be what an earlier run wrote; anything else there is
  // handled as it would be without skipping.
  return parent.Inspect(parts.back()).kind == FolderItem::REGULAR;
}
