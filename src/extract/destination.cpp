#include "extract/destination.h"

#include <cerrno>
#include <cstring>

#include "extract/safe_path.h"
#include "platform/error_text.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

Destination::Destination(const char* folder, const FileIdentity& archive) : archiveIdentity(archive) {
  char buffer[PATH_BUFFER_SIZE];
  usable = folder != nullptr && MakePrefix(folder, buffer);
  if (!usable) return;
  this->folder = folder;
  prefix = buffer;
  // A destination that cannot be opened is no error by itself: an archive
  // with nothing in it extracts anywhere. Each folder and file fails instead.
  if (!root.Open(folder)) {
    rootProblem = SystemErrorText();
  }
}

bool Destination::IsUsable() const { return usable; }

std::string Destination::WhyNoFolder(const char* name) const {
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
  if (!lastProblem.empty()) return lastProblem;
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
  for (const char* p = name;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) continue;
    std::string component(start, p);
    *endsInName = !component.empty() && component != ".";
    if (*endsInName) {
#ifdef _WIN32
      if (IsUnusableOnWindows(component)) return false;
#endif
      parts->push_back(std::move(component));
    }
    if (*p == '\0') break;
    start = p + 1;
  }
  return true;
}

bool Destination::OpenParent(const std::vector<std::string>& parts, FolderHandle* parent) const {
  if (parts.empty() || !root.Duplicate(parent)) return false;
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
  if (!Split(name, &parts, &endsInName)) return false;
  // "." and the like: the destination itself.
  if (parts.empty()) return name[0] != '\0' && root.IsOpen();
  FolderHandle parent;
  if (!OpenParent(parts, &parent)) return false;
  if (parent.MakeFolder(parts.back())) return true;
  lastProblem = SystemErrorText();
  return parent.Inspect(parts.back()).kind == FolderItem::FOLDER;
}

FILE* Destination::OpenOutput(const char* name) {
  lastProblem.clear();
  std::vector<std::string> parts;
  bool endsInName = false;
  if (!Split(name, &parts, &endsInName) || !endsInName) {
    lastProblem = "the name is not allowed";
    return nullptr;
  }
  FolderHandle parent;
  if (!OpenParent(parts, &parent)) {
    lastProblem = "its folder is missing, is a link or cannot be opened";
    return nullptr;
  }

  // A stream, or null with the reason the system gave.
  auto opened = [this](FILE* stream) {
    if (stream == nullptr) lastProblem = "it cannot be written: " + SystemErrorText();
    return stream;
  };
  const std::string& leaf = parts.back();
  const FolderItem item = parent.Inspect(leaf);
  switch (item.kind) {
    case FolderItem::NONE:
      return opened(parent.CreateNew(leaf));
    case FolderItem::REGULAR:
      if (item.identity.SameAs(archiveIdentity)) {
        lastProblem = "it is the archive itself";
        return nullptr;
      }
      if (item.links <= 1) return opened(parent.TruncateExisting(leaf, item.identity));
      // A file with other names: those keep their content, this name gets a
      // file of its own.
      [[fallthrough]];
    case FolderItem::LINK:
    case FolderItem::SPECIAL:
      if (!parent.Remove(leaf, item.kind)) {
        lastProblem = "what is at its name cannot be replaced: " + SystemErrorText();
        return nullptr;
      }
      return opened(parent.CreateNew(leaf));
    case FolderItem::FOLDER:
      lastProblem = "a folder has that name";
      break;
    case FolderItem::UNKNOWN:
      lastProblem = "its name cannot be looked at: " + SystemErrorText();
      break;
  }
  return nullptr;
}

bool Destination::OutputExists(const char* name) const {
  std::vector<std::string> parts;
  bool endsInName = false;
  FolderHandle parent;
  if (!Split(name, &parts, &endsInName) || !endsInName || !OpenParent(parts, &parent)) {
    return false;
  }
  const FolderItem::Kind kind = parent.Inspect(parts.back()).kind;
  return kind != FolderItem::NONE && kind != FolderItem::UNKNOWN;
}
