// One folder of the output tree, and the items directly inside it, reached
// without ever following a link: a descriptor of the folder on POSIX systems
// (every call is relative to it), the folder's path on Windows (every call
// opens the link itself, never what it points to).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_identity.h"

// What lies at a name, the link itself and not what it points to.
struct FolderItem {
  enum Kind {
    NONE,     // nothing: the name is free
    FOLDER,   // a real folder
    REGULAR,  // a regular file
    LINK,     // a symbolic link, or on Windows any reparse point
    SPECIAL,  // a FIFO, a device or a socket
    UNKNOWN,  // it could not be looked at
  };
  Kind kind = UNKNOWN;
  uint32_t links = 0;  // hard links of a REGULAR file
  FileIdentity identity;
};

class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // A folder named by its path as it is (an empty path is the current
  // folder). Links on the way are followed: this is the user's own path.
  bool Open(const char* path);
  // As Open, and when nothing is at the path, makes the folder first, with
  // the folders on its way that are missing (as mkdir -p does). On failure
  // *problem says why, in the system's words.
  bool OpenOrMake(const char* path, std::string* problem);
  bool IsOpen() const;
  // Another handle on the same folder.
  bool Duplicate(FolderHandle* copy) const;

  // Every name below is one component, without separators.

  // The folder `name` directly inside this one; fails when it is anything
  // else, a link to a folder included.
  bool OpenFolder(const std::string& name, FolderHandle* child) const;
  // A new folder; fails when the name is taken, by a folder too.
  bool MakeFolder(const std::string& name) const;
  FolderItem Inspect(const std::string& name) const;
  // Removes a link, a special file or a file (never a folder, never what a
  // link points to). kind is what Inspect said the item is.
  bool Remove(const std::string& name, FolderItem::Kind kind) const;

  // A stream for writing, or null: a new regular file; fails when anything
  // is at the name already.
  FILE* CreateNew(const std::string& name) const;
  // A new regular file under a name of its own making that was free (made
  // exclusively, never through a link): the start of `base` (up to 64
  // bytes) and a mark that says whose file it is, such as
  // "song.wav.qrndec-4711-3.part". *name is that name.
  FILE* CreateTemporary(const std::string& base, std::string* name) const;

  // Gives the item `from` the name `to`, in one step. With replace, what is
  // at `to` (a file, a link, a special file; never a folder) goes, and a
  // link there is replaced, never followed; without, the step fails when
  // anything is at `to`.
  bool Rename(const std::string& from, const std::string& to, bool replace) const;

  // The name as this system's folders compare names: two names with the
  // same key are one item. The bytes themselves on POSIX systems; on
  // Windows the name without case (as the file system folds it).
  static std::string FoldedName(const std::string& name);

 private:
  void Close();
#ifdef _WIN32
  std::string ChildPath(const std::string& name) const;
  std::string path;
  bool open = false;
#else
  int fd = -1;
#endif
};
