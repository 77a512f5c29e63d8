// The write side of a --write mount: every change made in the mount goes to
// the stage beside the archive before it is answered (a file's bytes into
// its staged file, written in place; removals and renames of the archive's
// own entries and folder records into the journal), and the tree shows it.
// At unmount the archive is rewritten with the stage.
//
// Changes to names are made one at a time (one lock); the bytes of staged
// files are written and read without it.
#include "mount/write_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "mount/open_file.h"
#include "mount/rewrite.h"
#include "mount/stage.h"
#include "progress/exit_codes.h"

namespace write_ops {
namespace {

namespace fs = std::filesystem;
using qrnmount::Stage;
using qrnmount::StageRecord;
using Kind = StageRecord::Kind;

std::mutex g_lock;                        // one change of names at a time
std::unique_ptr<Stage> g_stage;           // --write: the stage, locked
std::map<uint64_t, size_t> g_origin;      // a staged file's node -> the entry it changes
std::set<std::string> g_baseFolders;      // the archive's folder records
bool g_failed = false;                    // the rewrite failed: exit non-zero

// A mount that fails after its stage was made (FUSE refusing its options,
// say) leaves no empty stage behind when the program ends.
struct EmptyStageAtExit {
  ~EmptyStageAtExit() {
    std::string why;
    if (g_stage && !g_stage->TookUp() && g_stage->Unchanged()) g_stage->Remove(&why);
  }
} g_emptyStageAtExit;

// A file the write side opened. Its staged file is opened on the first
// write (an entry opened for writing is copied out then), so that opening
// an entry for writing and closing it changes nothing.
struct WriteFile : OpenFile {
  WriteFile() : OpenFile(true) {}
  ~WriteFile() override {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::mutex fdLock;
};

std::string Rel(const char* path) {
  std::string rel = path;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return rel;
}

// A name of the tree as a path of the mount.
std::string Slashed(const std::string& rel) {
  std::string path(1, '/');
  path += rel;
  return path;
}

std::string ParentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string LeafOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

const std::string& EntryName(const MountContext& mount, size_t index) {
  return mount.archive->Entries()[index].name;
}

// The archive's entry a file node stands for, if any: its own, or the one
// its staged file changes.
std::optional<size_t> OriginOf(const NodeInfo& node) {
  if (node.source.kind == NodeSource::Kind::ENTRY) return node.source.entry;
  const auto found = g_origin.find(node.inode);
  if (found == g_origin.end()) return std::nullopt;
  return found->second;
}

bool BaseFolderStands(const std::string& rel) {
  return g_baseFolders.count(rel) != 0 && g_stage->Changes().removedFolders.count(rel) == 0;
}

int MakeTreeFolders(const std::string& rel) {
  std::error_code error;
  fs::create_directories(g_stage->TreePath(rel), error);
  return error ? -(error.value() != 0 ? error.value() : EIO) : 0;
}

int Record(MountContext* mount, const std::vector<StageRecord>& records) {
  std::string why;
  if (g_stage->Record(records, &why)) return 0;
  mount->log.Say(why);
  return -EIO;
}

// Why a name cannot be made in the mount: the archive could not hold it,
// or a name beside it differs only in case (one of the two would be left
// out of the archive on Windows). 0 when it can.
int CheckNewName(MountContext* mount, uint64_t parent, const std::string& rel, uint64_t self,
                 uint64_t replaced) {
  const std::string why = qrn::UnstorableName(rel);
  if (!why.empty()) {
    mount->log.SayOnce("name " + rel, rel + " cannot be made in the mount: " + why);
    return -EINVAL;
  }
  const std::string folded = Folded(LeafOf(rel));
  if (const auto children = mount->tree.Children(parent)) {
    for (const NodeInfo& child : *children) {
      if (child.inode != self && child.inode != replaced && child.name != LeafOf(rel) &&
          Folded(child.name) == folded) {
        mount->log.SayOnce("name " + rel, rel + " cannot be made in the mount: " + child.name +
                                               " stands beside it, and the archive cannot hold names "
                                               "that differ only in case");
        return -EEXIST;
      }
    }
  }
  return 0;
}

// The folder a new name goes into.
int ParentFolder(MountContext* mount, const std::string& rel, NodeInfo* parent) {
  const std::optional<NodeInfo> found = mount->tree.Lookup(Slashed(ParentOf(rel)));
  if (!found) return -ENOENT;
  if (!found->folder) return -ENOTDIR;
  *parent = *found;
  return 0;
}

// Whether a new file or folder may be made at `path` (`rel` in the tree):
// its parent is a folder (put in `parent`), nothing has its name yet, and
// the name is one the archive can hold. 0 when it may. Under g_lock.
int CheckNewPlace(MountContext* mount, const char* path, const std::string& rel, NodeInfo* parent) {
  if (const int found = ParentFolder(mount, rel, parent); found != 0) return found;
  if (mount->tree.Lookup(path)) return -EEXIST;
  return CheckNewName(mount, parent->inode, rel, 0, 0);
}

// An entry's bytes copied out into a staged file at its name (nothing with
// `empty`, for a file cut to nothing), whole before the file stands in the
// tree; the node then reads its staged file. Under g_lock.
int Materialize(MountContext* mount, uint64_t inode, bool empty) {
  const std::optional<NodeInfo> node = mount->tree.Get(inode);
  if (!node) return -ENOENT;
  if (node->source.kind == NodeSource::Kind::STAGED) return 0;
  if (node->source.kind != NodeSource::Kind::ENTRY) return -EIO;
  const size_t index = node->source.entry;
  const std::optional<std::string> rel = mount->tree.PathOf(inode);
  if (!rel) return -ENOENT;

  const std::string scratch = g_stage->ScratchPath();
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  int64_t size = 0;
  std::string why;
  if (!empty) {
    qrn::Status status;
    std::unique_ptr<qrn::EntryReader> reader;
    if (!mount->watch.Unchanged()) {
      why = "the archive changed on disk";
    } else {
      reader = mount->archive->OpenEntry(index, mount->readOptions, &status);
      if (!reader) why = status.message;
    }
    std::vector<char> buffer(1 << 20);
    while (reader) {
      const int64_t got = reader->Read(buffer.data(), buffer.size());
      if (got < 0) {
        why = reader->Error().message;
        break;
      }
      if (got == 0) break;
      for (int64_t done = 0; done < got;) {
        const ssize_t n = ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          why = std::string("cannot write ") + scratch + ": " + std::strerror(n < 0 ? errno : EIO);
          break;
        }
        done += n;
      }
      if (!why.empty()) break;
      size += got;
    }
  }
  if (::close(fd) != 0 && why.empty()) why = std::string("cannot write ") + scratch + ": " + std::strerror(errno);
  if (why.empty()) {
    const int made = MakeTreeFolders(ParentOf(*rel));
    if (made != 0) why = std::string("cannot make its folder in the stage: ") + std::strerror(-made);
  }
  const std::string staged = g_stage->TreePath(*rel);
  if (why.empty() && ::rename(scratch.c_str(), staged.c_str()) != 0) {
    why = std::string("cannot move it into the stage: ") + std::strerror(errno);
  }
  if (!why.empty()) {
    ::unlink(scratch.c_str());
    mount->log.Say(*rel + " cannot be changed: its bytes cannot be copied out of the archive (" + why + ")");
    return -EIO;
  }
  g_origin[inode] = index;
  mount->tree.SetSource(inode, NodeSource::Staged(staged), size);
  return 0;
}

// The staged file's descriptor of an open file, made on first need.
int EnsureFd(MountContext* mount, WriteFile* file, bool empty = false) {
  std::lock_guard<std::mutex> fdGuard(file->fdLock);
  if (file->fd >= 0) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  const std::optional<NodeInfo> node = mount->tree.Get(file->inode);
  if (!node) return -ESTALE;
  if (node->source.kind != NodeSource::Kind::STAGED) {
    const int made = Materialize(mount, file->inode, empty);
    if (made != 0) return made;
  }
  const std::optional<NodeInfo> staged = mount->tree.Get(file->inode);
  if (!staged || staged->source.kind != NodeSource::Kind::STAGED) return -EIO;
  const int fd = ::open(staged->source.stagedPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -errno;
  file->fd = fd;
  return 0;
}

WriteFile* HandleOf(struct fuse_file_info* fi) {
  if (fi == nullptr || fi->fh == 0) return nullptr;
  auto* open = reinterpret_cast<OpenFile*>(fi->fh);
  return open->writeSide ? static_cast<WriteFile*>(open) : nullptr;
}

// What removing a file takes: its staged file, and the entry it stands for
// recorded as removed. Under g_lock.
int RemoveFileEffects(MountContext* mount, const NodeInfo& node, std::vector<StageRecord>* records) {
  if (node.source.kind == NodeSource::Kind::STAGED && ::unlink(node.source.stagedPath.c_str()) != 0 &&
      errno != ENOENT) {
    return -errno;
  }
  if (const std::optional<size_t> origin = OriginOf(node)) {
    records->push_back({Kind::ENTRY_REMOVED, EntryName(*mount, *origin), ""});
  }
  return 0;
}

// Every node below (and with) `root`: its inode, path and facts.
struct Below {
  NodeInfo node;
  std::string rel;
};
void CollectBelow(MountContext* mount, const NodeInfo& root, const std::string& rel, std::vector<Below>* out) {
  out->push_back({root, rel});
  if (!root.folder) return;
  if (const auto children = mount->tree.Children(root.inode)) {
    for (const NodeInfo& child : *children) CollectBelow(mount, child, rel + "/" + child.name, out);
  }
}

// The folders of a path made in the mount's tree as needed; the folder's
// inode, or 0 when a file stands in the way.
uint64_t TreeFolders(MountContext* mount, const std::string& rel) {
  uint64_t at = MountTree::ROOT;
  std::string path;
  size_t begin = 0;
  while (begin < rel.size()) {
    const size_t end = rel.find('/', begin);
    const std::string part = rel.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    path += "/" + part;
    const std::optional<NodeInfo> found = mount->tree.Lookup(path);
    if (found) {
      if (!found->folder) return 0;
      at = found->inode;
    } else {
      at = mount->tree.AddFolder(at, part);
      if (at == 0) return 0;
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return at;
}

// The stage shown over the archive: its removed and renamed entries, its
// removed folder records, and its staged files and folders.
void TakeUp(MountContext* mount) {
  const qrnmount::StageChanges& changes = g_stage->Changes();
  // The nodes of the entries the journal names, by their names in the
  // archive, before any is moved.
  std::vector<std::pair<uint64_t, std::string>> moving;
  for (const auto& [from, to] : changes.renamed) {
    const int64_t index = mount->archive->Find(from);
    if (index < 0) continue;
    const std::optional<NodeInfo> node =
        mount->tree.Lookup(Slashed(mount->archive->OutputName(static_cast<size_t>(index), mount->readOptions)));
    if (node && node->source.kind == NodeSource::Kind::ENTRY && node->source.entry == static_cast<size_t>(index)) {
      moving.emplace_back(node->inode, to);
    }
  }
  for (const std::string& name : changes.removedEntries) {
    const int64_t index = mount->archive->Find(name);
    if (index < 0) continue;
    const std::optional<NodeInfo> node =
        mount->tree.Lookup(Slashed(mount->archive->OutputName(static_cast<size_t>(index), mount->readOptions)));
    if (node && node->source.kind == NodeSource::Kind::ENTRY && node->source.entry == static_cast<size_t>(index)) {
      mount->tree.Remove(node->inode);
    }
  }
  // Out of the way first, so that entries that swapped names both arrive.
  size_t parked = 0;
  for (auto& [inode, to] : moving) {
    mount->tree.Move(inode, MountTree::ROOT, "\x01qrnmount-parked-" + std::to_string(parked++));
  }
  for (const auto& [inode, to] : moving) {
    const uint64_t folder = TreeFolders(mount, ParentOf(to));
    if (folder == 0 || !mount->tree.Move(inode, folder, LeafOf(to))) {
      mount->log.Say(to + ": the renamed entry cannot be shown there; it is left out of the mount");
      mount->tree.Remove(inode);
    }
  }
  // Deepest first (a folder's name sorts before those below it), so that a
  // removed folder whose removed subfolders go first is empty in its turn.
  for (auto it = changes.removedFolders.rbegin(); it != changes.removedFolders.rend(); ++it) {
    const std::string& folder = *it;
    const std::optional<NodeInfo> node = mount->tree.Lookup(Slashed(folder));
    if (node && node->folder) {
      const auto children = mount->tree.Children(node->inode);
      if (children && children->empty()) mount->tree.Remove(node->inode);
    }
  }
  for (const qrnmount::StagedItem& item : g_stage->ListTree()) {
    if (item.folder) {
      if (TreeFolders(mount, item.name) == 0) {
        mount->log.Say(item.name + ": a staged folder stands where a file is; it is not shown");
      }
      continue;
    }
    const std::string staged = g_stage->TreePath(item.name);
    struct stat st {};
    if (::stat(staged.c_str(), &st) != 0) continue;
    const std::optional<NodeInfo> there = mount->tree.Lookup(Slashed(item.name));
    if (there && there->folder) {
      mount->log.Say(item.name + ": a staged file stands where a folder is; it is not shown");
      continue;
    }
    if (there) {
      if (const std::optional<size_t> origin = OriginOf(*there)) g_origin[there->inode] = *origin;
      mount->tree.SetSource(there->inode, NodeSource::Staged(staged), st.st_size);
      continue;
    }
    const uint64_t folder = TreeFolders(mount, ParentOf(item.name));
    if (folder == 0 || mount->tree.AddFile(folder, LeafOf(item.name), st.st_size, NodeSource::Staged(staged)) == 0) {
      mount->log.Say(item.name + ": a staged file cannot be shown there");
    }
  }
}

// Whether `path` (which need not exist) is `folder` or lies below it, both
// taken with their links resolved.
bool InsideOf(const std::string& path, const std::string& folder) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  if (error) return false;
  const fs::path top = fs::weakly_canonical(folder, error);
  if (error) return false;
  auto at = real.begin();
  for (auto part = top.begin(); part != top.end(); ++part, ++at) {
    if (part->empty()) continue;
    if (at == real.end() || *at != *part) return false;
  }
  return true;
}

}  // namespace

bool Prepare(MountContext* mount, std::string* error, int* exitCode) {
  const std::string& archive = mount->command.archive;
  const std::string stageShown = Stage::FolderFor(archive) + "/";
  if (!mount->command.write) {
    // A read-only mount shows the archive as it is: the stage may be one a
    // --write mount is changing now, and only a --write mount takes a stage
    // up (and then writes it).
    if (Stage::HoldsChanges(mount->archivePath)) {
      mount->log.Say("changes to " + archive + " wait in " + stageShown +
                     ", not yet written into it; this read-only mount shows the archive as it is (a --write "
                     "mount takes them up)");
    }
    return true;
  }
  if (mount->command.keepMp3) {
    // Changes are taken from WAV files only: an .mp3 written in the mount
    // could not change its entry.
    *error = "--write cannot be used with --keep-mp3: changes to audio are taken from WAV files only";
    *exitCode = 255;
    return false;
  }
  // The stage and the rewritten archive are reached by their paths while
  // the mount is served: neither may lie inside the mount itself.
  std::error_code realError;
  const fs::path realArchive = fs::canonical(mount->archivePath, realError);
  if (InsideOf(realError ? mount->archivePath : realArchive.string(), mount->mountPoint)) {
    *error = "cannot mount " + archive + " for writing on " + mount->command.mountPoint +
             ": the archive and its stage folder would be inside the mount";
    *exitCode = EXIT_UNUSABLE;
    return false;
  }
  std::string why;
  switch (Stage::OpenForWriting(mount->archivePath, &g_stage, &why)) {
    case Stage::Opened::OK:
      break;
    case Stage::Opened::LOCKED:
      *error = "cannot mount " + archive + " for writing: it is mounted for writing already";
      *exitCode = EXIT_UNUSABLE;
      return false;
    case Stage::Opened::FAILED:
      *error = "cannot mount " + archive + " for writing: " + why;
      *exitCode = EXIT_UNUSABLE;
      return false;
  }
  if (g_stage->TookUp()) {
    mount->log.Say("taking up the changes left in " + stageShown +
                   " (a mount that ended before it wrote them into the archive)");
  }
  for (const std::string& folder : mount->archive->Folders()) g_baseFolders.insert(folder);
  return true;
}

void Started(MountContext* mount) {
  if (!g_stage) return;
  std::lock_guard<std::mutex> guard(g_lock);
  TakeUp(mount);
}

void Finish(MountContext* mount) {
  if (!g_stage) return;
  std::lock_guard<std::mutex> guard(g_lock);
  qrnmount::RewriteSettings settings;
  settings.threads = mount->command.threads;
  settings.workers = mount->workers;
  settings.shownArchive = mount->command.archive;
  const qrnmount::RewriteOutcome outcome = qrnmount::WriteStage(g_stage.get(), settings);
  if (!outcome.ok) g_failed = true;
  if (!outcome.message.empty()) mount->log.Say(outcome.message);
  g_stage.reset();
}

bool Failed() { return g_failed; }

int Open(const char* path, struct fuse_file_info* fi) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  if (node->folder) return -EISDIR;
  auto file = std::make_unique<WriteFile>();
  file->inode = node->inode;
  if ((fi->flags & O_TRUNC) != 0) {
    int made = EnsureFd(mount, file.get(), true);
    if (made == 0 && ::ftruncate(file->fd, 0) != 0) made = -errno;
    if (made != 0) return made;
  } else if ((fi->flags & O_ACCMODE) == O_RDWR) {
    // It may be read before it is written: its bytes are the staged file's.
    const int made = EnsureFd(mount, file.get());
    if (made != 0) return made;
  }
  fi->keep_cache = 0;
  fi->fh = reinterpret_cast<uint64_t>(static_cast<OpenFile*>(file.release()));
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  WriteFile* file = HandleOf(fi);
  if (file == nullptr) return -EBADF;
  const int made = EnsureFd(Mount(), file);
  if (made != 0) return made;
  const ssize_t got = ::pread(file->fd, buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Release(const char*, struct fuse_file_info* fi) {
  delete HandleOf(fi);
  return 0;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  if (!S_ISREG(mode) && (mode & S_IFMT) != 0) return -EPERM;
  const std::string rel = Rel(path);
  std::lock_guard<std::mutex> guard(g_lock);
  NodeInfo parent;
  if (const int bad = CheckNewPlace(mount, path, rel, &parent); bad != 0) return bad;
  if (const int made = MakeTreeFolders(ParentOf(rel)); made != 0) return made;
  const std::string staged = g_stage->TreePath(rel);
  const int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  const uint64_t inode = mount->tree.AddFile(parent.inode, LeafOf(rel), 0, NodeSource::Staged(staged));
  if (inode == 0) {
    ::close(fd);
    ::unlink(staged.c_str());
    return -EEXIST;
  }
  // A file made where an entry of the archive was removed changes that
  // entry (and is encoded as it was).
  const int64_t index = mount->archive->Find(rel);
  if (index >= 0 && g_stage->Changes().removedEntries.count(rel) != 0) {
    if (Record(mount, {{Kind::ENTRY_AT, rel, rel}}) != 0) {
      ::close(fd);
      ::unlink(staged.c_str());
      mount->tree.Remove(inode);
      return -EIO;
    }
    g_origin[inode] = static_cast<size_t>(index);
  }
  if (fi == nullptr) {
    ::close(fd);
    return 0;
  }
  auto file = std::make_unique<WriteFile>();
  file->inode = inode;
  file->fd = fd;
  fi->keep_cache = 0;
  fi->fh = reinterpret_cast<uint64_t>(static_cast<OpenFile*>(file.release()));
  return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t) {
  // Archives hold files and folders only.
  if (!S_ISREG(mode)) return -EPERM;
  return Create(path, mode, nullptr);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  MountContext* mount = Mount();
  WriteFile* file = HandleOf(fi);
  if (file == nullptr) return -EBADF;
  const int made = EnsureFd(mount, file);
  if (made != 0) return made;
  const ssize_t wrote = ::pwrite(file->fd, buffer, size, offset);
  if (wrote < 0) return -errno;
  struct stat st {};
  if (::fstat(file->fd, &st) == 0) mount->tree.SetSize(file->inode, st.st_size);
  return static_cast<int>(wrote);
}

int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  if (size < 0) return -EINVAL;
  if (WriteFile* file = HandleOf(fi)) {
    int made = EnsureFd(mount, file, size == 0);
    if (made == 0 && ::ftruncate(file->fd, size) != 0) made = -errno;
    if (made == 0) mount->tree.SetSize(file->inode, size);
    return made;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  if (node->folder) return -EISDIR;
  if (node->source.kind != NodeSource::Kind::STAGED) {
    if (const int made = Materialize(mount, node->inode, size == 0); made != 0) return made;
  }
  const std::optional<NodeInfo> staged = mount->tree.Get(node->inode);
  if (!staged || ::truncate(staged->source.stagedPath.c_str(), size) != 0) return -errno;
  mount->tree.SetSize(node->inode, size);
  return 0;
}

int Unlink(const char* path) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  std::lock_guard<std::mutex> guard(g_lock);
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  if (node->folder) return -EISDIR;
  std::vector<StageRecord> records;
  if (const int removed = RemoveFileEffects(mount, *node, &records); removed != 0) return removed;
  if (const int recorded = Record(mount, records); recorded != 0) return recorded;
  mount->tree.Remove(node->inode);
  g_origin.erase(node->inode);
  return 0;
}

int MakeFolder(const char* path, mode_t) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  const std::string rel = Rel(path);
  std::lock_guard<std::mutex> guard(g_lock);
  NodeInfo parent;
  if (const int bad = CheckNewPlace(mount, path, rel, &parent); bad != 0) return bad;
  if (const int made = MakeTreeFolders(rel); made != 0) return made;
  if (g_baseFolders.count(rel) != 0 && g_stage->Changes().removedFolders.count(rel) != 0) {
    if (const int recorded = Record(mount, {{Kind::FOLDER_BACK, rel, ""}}); recorded != 0) return recorded;
  }
  return mount->tree.AddFolder(parent.inode, LeafOf(rel)) != 0 ? 0 : -EEXIST;
}

int RemoveFolder(const char* path) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  const std::string rel = Rel(path);
  std::lock_guard<std::mutex> guard(g_lock);
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  if (!node->folder) return -ENOTDIR;
  if (node->inode == MountTree::ROOT) return -EBUSY;
  const auto children = mount->tree.Children(node->inode);
  if (children && !children->empty()) return -ENOTEMPTY;
  if (::rmdir(g_stage->TreePath(rel).c_str()) != 0 && errno != ENOENT) return -errno;
  if (BaseFolderStands(rel)) {
    if (const int recorded = Record(mount, {{Kind::FOLDER_REMOVED, rel, ""}}); recorded != 0) return recorded;
  }
  return mount->tree.Remove(node->inode) ? 0 : -ENOTEMPTY;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
  const std::string fromRel = Rel(from);
  const std::string toRel = Rel(to);
  std::lock_guard<std::mutex> guard(g_lock);
  const std::optional<NodeInfo> node = mount->tree.Lookup(from);
  if (!node) return -ENOENT;
  if (node->inode == MountTree::ROOT) return -EBUSY;
  NodeInfo parent;
  if (const int found = ParentFolder(mount, toRel, &parent); found != 0) return found;
  if (fromRel == toRel) return 0;
  if (node->folder && toRel.compare(0, fromRel.size() + 1, fromRel + "/") == 0) return -EINVAL;
  const std::optional<NodeInfo> target = mount->tree.Lookup(to);
  if (target) {
    if ((flags & RENAME_NOREPLACE) != 0) return -EEXIST;
    if (!node->folder && target->folder) return -EISDIR;
    if (node->folder && !target->folder) return -ENOTDIR;
    if (target->folder) {
      const auto children = mount->tree.Children(target->inode);
      if (children && !children->empty()) return -ENOTEMPTY;
    }
  }
  if (const int bad = CheckNewName(mount, parent.inode, toRel, node->inode, target ? target->inode : 0); bad != 0) {
    return bad;
  }

  std::vector<StageRecord> records;
  // What stands at the new name goes, as unlink or rmdir would take it.
  if (target && !target->folder) {
    if (const int removed = RemoveFileEffects(mount, *target, &records); removed != 0) return removed;
  } else if (target) {
    if (::rmdir(g_stage->TreePath(toRel).c_str()) != 0 && errno != ENOENT) return -errno;
    if (BaseFolderStands(toRel)) records.push_back({Kind::FOLDER_REMOVED, toRel, ""});
  }

  std::vector<Below> below;
  CollectBelow(mount, *node, fromRel, &below);
  // Entries keep their bytes under their new names (never encoded again);
  // the folder records of the old names go, and those of the new names
  // that the archive had stand again.
  for (const Below& item : below) {
    const std::string now = toRel + item.rel.substr(fromRel.size());
    if (item.node.folder) {
      if (BaseFolderStands(item.rel)) records.push_back({Kind::FOLDER_REMOVED, item.rel, ""});
      if (g_baseFolders.count(now) != 0 && g_stage->Changes().removedFolders.count(now) != 0) {
        records.push_back({Kind::FOLDER_BACK, now, ""});
      }
    } else if (const std::optional<size_t> origin = OriginOf(item.node)) {
      records.push_back({Kind::ENTRY_AT, EntryName(*mount, *origin), now});
    }
  }
  // Staged files and folders move in the stage's tree; every folder moved
  // stands there, so that an empty one is kept.
  const std::string fromStaged = g_stage->TreePath(fromRel);
  struct stat st {};
  const bool inTree = ::lstat(fromStaged.c_str(), &st) == 0;
  if (inTree || node->folder) {
    if (const int made = MakeTreeFolders(ParentOf(toRel)); made != 0) return made;
  }
  if (inTree && ::rename(fromStaged.c_str(), g_stage->TreePath(toRel).c_str()) != 0) return -errno;
  for (const Below& item : below) {
    if (item.node.folder) MakeTreeFolders(toRel + item.rel.substr(fromRel.size()));
  }
  if (const int recorded = Record(mount, records); recorded != 0) return recorded;

  if (!mount->tree.Move(node->inode, parent.inode, LeafOf(toRel))) return -EINVAL;
  if (target) g_origin.erase(target->inode);
  // A staged file of no entry that arrives where an entry of the archive was
  // removed changes that entry, as one made there does.
  if (!node->folder && !OriginOf(*node)) {
    const int64_t index = mount->archive->Find(toRel);
    if (index >= 0 && g_stage->Changes().removedEntries.count(toRel) != 0 &&
        Record(mount, {{Kind::ENTRY_AT, toRel, toRel}}) == 0) {
      g_origin[node->inode] = static_cast<size_t>(index);
    }
  }
  for (const Below& item : below) {
    if (item.node.source.kind == NodeSource::Kind::STAGED) {
      struct stat staged {};
      const std::string now = g_stage->TreePath(toRel + item.rel.substr(fromRel.size()));
      const int64_t size = ::stat(now.c_str(), &staged) == 0 ? staged.st_size : item.node.size;
      mount->tree.SetSource(item.node.inode, NodeSource::Staged(now), size);
    }
  }
  return 0;
}

int SetTimes(const char* path, const struct timespec times[2], struct fuse_file_info*) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  // A staged file keeps its own times; the archive's entries and the
  // folders show the archive's.
  if (node->source.kind == NodeSource::Kind::STAGED &&
      ::utimensat(AT_FDCWD, node->source.stagedPath.c_str(), times, 0) != 0) {
    return -errno;
  }
  return 0;
}

// The mount's modes stay 0644 and 0755: a change of mode is taken and has
// no effect, as on a file system without modes.
int ChangeMode(const char* path, mode_t, struct fuse_file_info*) {
  if (!g_stage) return -EROFS;
  return Mount()->tree.Lookup(path) ? 0 : -ENOENT;
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*) {
  MountContext* mount = Mount();
  if (!g_stage) return -EROFS;
  if (!mount->tree.Lookup(path)) return -ENOENT;
  const bool sameUser = uid == static_cast<uid_t>(-1) || uid == mount->uid;
  const bool sameGroup = gid == static_cast<gid_t>(-1) || gid == mount->gid;
  return sameUser && sameGroup ? 0 : -EPERM;
}

int Sync(const char*, int dataOnly, struct fuse_file_info* fi) {
  WriteFile* file = HandleOf(fi);
  if (file == nullptr) return 0;
  std::lock_guard<std::mutex> fdGuard(file->fdLock);
  if (file->fd < 0) return 0;  // nothing written through it
  const int done = dataOnly != 0 ? ::fdatasync(file->fd) : ::fsync(file->fd);
  return done != 0 ? -errno : 0;
}

int Flush(const char*, struct fuse_file_info*) { return 0; }

// Archives hold no links.
int Link(const char*, const char*) { return g_stage ? -EPERM : -EROFS; }
int SymbolicLink(const char*, const char*) { return g_stage ? -EPERM : -EROFS; }

}  // namespace write_ops
