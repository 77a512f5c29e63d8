// The tree a mount shows: the archive's folders and entries under the names
// extraction writes them to, each a node with a stable inode number, a
// parent, a name and (folders) children by name. Built once from the
// archive; the write side changes it through the primitives below. Every
// public call takes the tree's lock itself (shared to look, exclusive to
// change), so callers never hold it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qrn/qrn.hpp"

// Where a file's bytes come from.
struct NodeSource {
  enum class Kind { NONE, ENTRY, STAGED };
  Kind kind = Kind::NONE;
  size_t entry = 0;        // ENTRY: the archive entry's index
  std::string stagedPath;  // STAGED: a file in the stage folder
  static NodeSource Entry(size_t index) { return {Kind::ENTRY, index, {}}; }
  static NodeSource Staged(std::string path) { return {Kind::STAGED, 0, std::move(path)}; }
};

// A copy of one node's facts, as a call hands it out.
struct NodeInfo {
  uint64_t inode = 0;
  uint64_t parent = 0;  // the root's parent is itself
  std::string name;     // "" for the root
  bool folder = false;
  int64_t size = 0;     // files
  NodeSource source;
  size_t folderCount = 0;  // folders: subfolders, for st_nlink
};

class MountTree {
 public:
  static constexpr uint64_t ROOT = 1;

  // What a tree is built from, one per entry shown: its name with '/', and
  // its size (from Archive::OutputSize, or the fallback for an entry that
  // cannot be given whole).
  struct EntryShown {
    size_t index;
    std::string name;
    int64_t size;
  };
  // Folders (with '/', made with the folders on their way) and entries, as
  // extraction writes them: an entry whose folder the list does not make,
  // whose name has an empty, "." or ".." component, or whose name is taken
  // already (by a folder, or an earlier entry) is left out; `leftOut` gets
  // its name and why.
  struct LeftOut {
    std::string name;
    std::string why;
  };
  void Build(const std::vector<std::string>& folders, const std::vector<EntryShown>& entries,
             std::vector<LeftOut>* leftOut);

  // --- looking ---
  // The node at a path ("/", "/a/b.wav"), or nothing.
  std::optional<NodeInfo> Lookup(const std::string& path) const;
  std::optional<NodeInfo> Get(uint64_t inode) const;
  // A folder's children in name order; nothing when `inode` is no folder.
  std::optional<std::vector<NodeInfo>> Children(uint64_t inode) const;
  // Up to `count` files after `inode` in its folder, in name order.
  std::vector<NodeInfo> FilesAfter(uint64_t inode, size_t count) const;
  // Every node's count, and the sum of the files' sizes (for statfs).
  size_t NodeCount() const;
  int64_t TotalBytes() const;

  // --- changing (the write side) ---
  // A new file or folder `name` in folder `parent`; its inode, or 0 when
  // the parent is no folder or the name is taken.
  uint64_t AddFile(uint64_t parent, const std::string& name, int64_t size, NodeSource source);
  uint64_t AddFolder(uint64_t parent, const std::string& name);
  // Takes the node out (a folder only when empty). False when it cannot.
  bool Remove(uint64_t inode);
  // Moves the node to `name` in folder `newParent`, replacing a file there
  // (or an empty folder, when the node is a folder). False when it cannot
  // (no such folder, a folder into itself, a file over a folder, ...).
  bool Move(uint64_t inode, uint64_t newParent, const std::string& name);
  bool SetSource(uint64_t inode, NodeSource source, int64_t size);
  bool SetSize(uint64_t inode, int64_t size);
  // The node's path from the root, with '/' and no leading '/'; "" for
  // the root, nothing for an unknown inode.
  std::optional<std::string> PathOf(uint64_t inode) const;

 private:
  struct Node {
    uint64_t inode = 0;
    uint64_t parent = 0;
    std::string name;
    bool folder = false;
    int64_t size = 0;
    NodeSource source;
    std::map<std::string, uint64_t> children;  // folders
    size_t folderCount = 0;
  };
  Node* Find(uint64_t inode);
  const Node* Find(uint64_t inode) const;
  const Node* Walk(const std::string& path) const;
  // The folder a path names, made with its parents as needed; null when a
  // file stands in the way.
  Node* MakeFolders(const std::string& path);
  uint64_t Insert(Node* parent, const std::string& name, bool folder, int64_t size,
                  NodeSource source);
  NodeInfo InfoOf(const Node& node) const;
  void Detach(Node* node);

  mutable std::shared_mutex lock;
  std::vector<std::unique_ptr<Node>> nodes;  // by inode; index 0 unused, removed ones null
  int64_t totalBytes = 0;
  size_t live = 0;
};
