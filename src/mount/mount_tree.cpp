/*
 * Keeps a tree of folders and files in one vector, where a node's inode number is its index and
 * links between nodes are inode numbers, not pointers. Public calls take the lock and then use
 * private helpers that take none, since the shared mutex is not recursive; a helper must therefore
 * run with the lock already held. Lookups hand out copies, so nothing a caller keeps points into
 * the tree. Each change also keeps the parent's child map, its subfolder count, the live node
 * count and the byte total in step.
 */
#include "mount/mount_tree.h"

#include <mutex>

namespace {

// The components of a path with '/', empty ones dropped.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  // The position after a final slash equals the size, so the loop runs once more and adds nothing.
  // "/a//b/" gives "a" and "b", and "" or "/" gives no parts, which Walk takes as the root.
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Every component of the path is a name of its own: none empty, "." or "..".
bool PlainComponents(const std::string& path) {
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    // A leading slash makes the first part empty, so "/a" is refused here, and so are "a//b", "a/"
    // and the empty string.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

}  // namespace

void MountTree::Build(const std::vector<std::string>& folders, const std::vector<EntryShown>& entries,
                      std::vector<LeftOut>* leftOut) {
  std::unique_lock guard(lock);
  nodes.clear();
  // Fills slots 0 and 1, so the first node inserted gets inode 2. Slot 0 stays null, which lets 0
  // mean failure in Insert.
  nodes.resize(ROOT + 1);
  auto root = std::make_unique<Node>();
  root->inode = ROOT;
  root->parent = ROOT;
  root->folder = true;
  nodes[ROOT] = std::move(root);
  // The root counts as a node; it is placed by hand and does not pass through Insert.
  live = 1;
  totalBytes = 0;
  for (const std::string& folder : folders) {
    if (MakeFolders(folder) == nullptr && leftOut != nullptr) {
      leftOut->push_back({folder, "a file stands on its way, or it would leave the folder"});
    }
  }
  for (const EntryShown& entry : entries) {
    // An entry goes into a folder the list made, as extraction writes it
    // only there; a name with an empty, "." or ".." component (an absolute
    // name among them) is refused as extraction refuses it.
    const size_t slash = entry.name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : entry.name.substr(0, slash);
    const std::string name = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
    const Node* parent = Walk(folder);
    const char* why = nullptr;
    // This test has to come before the parent is used: Walk drops empty components, so "a//b.wav"
    // would otherwise find folder "a" and be accepted.
    if ((slash != std::string::npos && !PlainComponents(folder)) || !PlainComponents(name)) {
      why = "its name would leave the folder";
    } else if (parent == nullptr || !parent->folder) {
      // The insertion happens inside this condition, so reaching the end of the chain with no
      // reason set means the entry is in the tree. Find is called again because Walk gives a const
      // pointer and Insert changes the parent.
      why = "its folder is not in the archive's folder list";
    } else if (Insert(Find(parent->inode), name, false, entry.size, NodeSource::Entry(entry.index)) == 0) {
      why = "its name is taken by a folder or an entry before it";
    }
    if (why != nullptr && leftOut != nullptr) leftOut->push_back({entry.name, why});
  }
}

// Null for 0, for a number past the end and for a removed node, so callers need one check for all
// three.
MountTree::Node* MountTree::Find(uint64_t inode) {
  return inode < nodes.size() ? nodes[inode].get() : nullptr;
}

const MountTree::Node* MountTree::Find(uint64_t inode) const {
  return inode < nodes.size() ? nodes[inode].get() : nullptr;
}

const MountTree::Node* MountTree::Walk(const std::string& path) const {
  const Node* node = Find(ROOT);
  for (const std::string& part : Components(path)) {
    if (node == nullptr || !node->folder) return nullptr;
    const auto child = node->children.find(part);
    if (child == node->children.end()) return nullptr;
    node = Find(child->second);
  }
  return node;
}

MountTree::Node* MountTree::MakeFolders(const std::string& path) {
  Node* node = Find(ROOT);
  for (const std::string& part : Components(path)) {
    // Folders made for earlier parts stay: "a/../b" leaves "a" behind and returns null.
    if (part == "." || part == "..") return nullptr;
    const auto child = node->children.find(part);
    if (child == node->children.end()) {
      // Insert cannot refuse here: the node is a folder, the part is neither empty nor a dot name,
      // holds no slash, and was just found to be absent.
      node = Find(Insert(node, part, true, 0, NodeSource{}));
    } else {
      node = Find(child->second);
      if (!node->folder) return nullptr;
    }
  }
  return node;
}

// Every check comes before the first change, so a refused call leaves the tree as it was. The
// caller holds the lock exclusively.
uint64_t MountTree::Insert(Node* parent, const std::string& name, bool folder, int64_t size,
                           NodeSource source) {
  if (parent == nullptr || !parent->folder || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos || parent->children.count(name) != 0) {
    return 0;
  }
  auto node = std::make_unique<Node>();
  // Removed slots are kept as null, so the size keeps growing and a number is not given out twice
  // until Build starts over.
  node->inode = nodes.size();
  node->parent = parent->inode;
  node->name = name;
  node->folder = folder;
  node->size = folder ? 0 : size;
  node->source = std::move(source);
  parent->children.emplace(name, node->inode);
  if (folder) ++parent->folderCount;
  totalBytes += node->size;
  ++live;
  const uint64_t inode = node->inode;
  // Growing the vector moves the owning pointers and not the nodes, so Node pointers held by
  // callers such as MakeFolders stay valid.
  nodes.push_back(std::move(node));
  return inode;
}

NodeInfo MountTree::InfoOf(const Node& node) const {
  NodeInfo info;
  info.inode = node.inode;
  info.parent = node.parent;
  info.name = node.name;
  info.folder = node.folder;
  info.size = node.size;
  info.source = node.source;
  info.folderCount = node.folderCount;
  return info;
}

std::optional<NodeInfo> MountTree::Lookup(const std::string& path) const {
  std::shared_lock guard(lock);
  const Node* node = Walk(path);
  if (node == nullptr) return std::nullopt;
  return InfoOf(*node);
}

std::optional<NodeInfo> MountTree::Get(uint64_t inode) const {
  std::shared_lock guard(lock);
  const Node* node = Find(inode);
  if (node == nullptr) return std::nullopt;
  return InfoOf(*node);
}

std::optional<std::vector<NodeInfo>> MountTree::Children(uint64_t inode) const {
  std::shared_lock guard(lock);
  const Node* node = Find(inode);
  if (node == nullptr || !node->folder) return std::nullopt;
  std::vector<NodeInfo> children;
  children.reserve(node->children.size());
  // The result of Find needs no null check, as a node leaves its parent's map before its slot is
  // emptied.
  for (const auto& [name, child] : node->children) children.push_back(InfoOf(*Find(child)));
  return children;
}

std::vector<NodeInfo> MountTree::FilesAfter(uint64_t inode, size_t count) const {
  std::shared_lock guard(lock);
  std::vector<NodeInfo> files;
  const Node* node = Find(inode);
  const Node* parent = node != nullptr && inode != ROOT ? Find(node->parent) : nullptr;
  if (parent == nullptr) return files;
  // Starts at the first name sorting after this one. With "a.wav", folder "b", "c.wav" and
  // "d.wav", a count of 2 after "a.wav" gives "c.wav" and "d.wav"; folders are passed over without
  // using up the count.
  for (auto it = parent->children.upper_bound(node->name); it != parent->children.end() && files.size() < count; ++it) {
    const Node* next = Find(it->second);
    if (!next->folder) files.push_back(InfoOf(*next));
  }
  return files;
}

size_t MountTree::NodeCount() const {
  std::shared_lock guard(lock);
  return live;
}

int64_t MountTree::TotalBytes() const {
  std::shared_lock guard(lock);
  return totalBytes;
}

uint64_t MountTree::AddFile(uint64_t parent, const std::string& name, int64_t size, NodeSource source) {
  std::unique_lock guard(lock);
  return Insert(Find(parent), name, false, size, std::move(source));
}

uint64_t MountTree::AddFolder(uint64_t parent, const std::string& name) {
  std::unique_lock guard(lock);
  return Insert(Find(parent), name, true, 0, NodeSource{});
}

// Unlinks the node from its parent but leaves the node itself, the byte total and the live count
// alone. It finds the map entry by the node's current name and parent, so it must run before
// either is changed.
void MountTree::Detach(Node* node) {
  Node* parent = Find(node->parent);
  parent->children.erase(node->name);
  if (node->folder) --parent->folderCount;
}

bool MountTree::Remove(uint64_t inode) {
  std::unique_lock guard(lock);
  Node* node = Find(inode);
  if (node == nullptr || inode == ROOT || (node->folder && !node->children.empty())) return false;
  Detach(node);
  totalBytes -= node->size;
  --live;
  nodes[inode].reset();
  return true;
}

bool MountTree::Move(uint64_t inode, uint64_t newParent, const std::string& name) {
  std::unique_lock guard(lock);
  Node* node = Find(inode);
  Node* parent = Find(newParent);
  if (node == nullptr || inode == ROOT || parent == nullptr || !parent->folder || name.empty() ||
      name == "." || name == ".." || name.find('/') != std::string::npos) {
    return false;
  }
  // A folder never goes below itself.
  for (const Node* up = parent; node->folder; up = Find(up->parent)) {
    // Climbs from the target folder to the root. Moving "a" into "a/b" meets "a" on the way and is
    // refused, since it would cut a loop off from the root. For a file the loop does not run.
    if (up->inode == inode) return false;
    if (up->inode == ROOT) break;
  }
  const auto existing = parent->children.find(name);
  if (existing != parent->children.end()) {
    // A move onto its own place succeeds without a change; going on would remove the node as if it
    // were the one being replaced.
    if (existing->second == inode) return true;
    Node* there = Find(existing->second);
    // Both must be files or both folders, and a replaced folder must be empty, or its children
    // would be left pointing at a parent that is gone.
    if (there->folder != node->folder || (there->folder && !there->children.empty())) return false;
    Detach(there);
    totalBytes -= there->size;
    --live;
    nodes[there->inode].reset();
  }
  Detach(node);
  node->parent = parent->inode;
  node->name = name;
  parent->children.emplace(name, inode);
  if (node->folder) ++parent->folderCount;
  return true;
}

bool MountTree::SetSource(uint64_t inode, NodeSource source, int64_t size) {
  std::unique_lock guard(lock);
  Node* node = Find(inode);
  if (node == nullptr || node->folder) return false;
  node->source = std::move(source);
  // Adds the difference and so must come before the size is overwritten: going from 100 to 40
  // bytes changes the total by -60.
  totalBytes += size - node->size;
  node->size = size;
  return true;
}

bool MountTree::SetSize(uint64_t inode, int64_t size) {
  std::unique_lock guard(lock);
  Node* node = Find(inode);
  if (node == nullptr || node->folder) return false;
  totalBytes += size - node->size;
  node->size = size;
  return true;
}

std::optional<std::string> MountTree::PathOf(uint64_t inode) const {
  std::shared_lock guard(lock);
  const Node* node = Find(inode);
  if (node == nullptr) return std::nullopt;
  std::string path;
  // Climbs by parent and puts each name in front: "c.wav", then "b/c.wav", then "a/b/c.wav". The
  // root ends the climb because it is its own parent.
  while (node->inode != ROOT) {
    path = path.empty() ? node->name : node->name + "/" + path;
    node = Find(node->parent);
  }
  return path;
}
