#include "mount/read_ops.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mount/open_file.h"

namespace {

MountContext* g_mount = nullptr;

// A file opened by the read side: an archive entry's bytes, or a staged
// file's.
struct ReadFile : OpenFile {
  ReadFile() : OpenFile(false) {}
  ~ReadFile() override {
    if (fd >= 0) close(fd);
  }
  NodeSource source;
  int64_t size = 0;
  bool damaged = false;  // read without the kernel's cache
  int fd = -1;  // STAGED
};

// Reads give EIO once the archive is not the one the mount shows.
bool ArchiveStillThere(MountContext* mount) {
  if (mount->watch.Unchanged()) return true;
  mount->log.SayOnce("archive changed",
                     "the archive " + mount->archivePath +
                         " changed on disk; reads of its entries give EIO until it is mounted again");
  return false;
}

int ReadEntry(MountContext* mount, const ReadFile& file, char* buffer, size_t size, off_t offset) {
  if (!ArchiveStillThere(mount)) return -EIO;
  const size_t entry = file.source.entry;
  if (offset >= file.size) return 0;
  size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), file.size - offset));
  if (!mount->archive->StoredAsWritten(entry)) {
    const int64_t got = mount->cache->Read(entry, file.size, offset, buffer, size, file.damaged);
    return static_cast<int>(got);
  }
  // Stored bytes are read in place, at their offset.
  qrn::Status status;
  size_t given = 0;
  while (given < size) {
    const int64_t got = mount->archive->ReadAt(entry, offset + static_cast<int64_t>(given),
                                               buffer + given, size - given, &status);
    if (got <= 0) {
      const std::string why = got < 0 ? status.message : "it is shorter than its size";
      mount->log.SayOnce("entry " + std::to_string(entry),
                         mount->archive->OutputName(entry, mount->readOptions) + ": only the first " +
                             std::to_string(offset + static_cast<int64_t>(given)) +
                             " bytes can be read (" + why + "); reads past them give EIO");
      break;
    }
    given += static_cast<size_t>(got);
  }
  if (given < size && (given == 0 || !file.damaged)) return -EIO;
  return static_cast<int>(given);
}

// A folder's audio is often read file after file: the files after one that
// is opened are decoded ahead while slots are free.
void DecodeFilesAfter(MountContext* mount, const NodeInfo& node) {
  for (const NodeInfo& next : mount->tree.FilesAfter(node.inode, mount->decodeAhead)) {
    if (next.source.kind != NodeSource::Kind::ENTRY) continue;
    const size_t entry = next.source.entry;
    if (mount->archive->StoredAsWritten(entry) || (entry < mount->damaged.size() && mount->damaged[entry])) continue;
    mount->cache->DecodeAhead(entry, next.size);
  }
}

// A read of a file that was not opened (the kernel opens files itself):
// the file is found by its path, and what an open would have done is done
// here. Reading from the start, as a file read through does, decodes the
// files after it ahead. The archive is checked by every read of an entry.
int ReadByPath(MountContext* mount, const char* path, char* buffer, size_t size, off_t offset) {
  if (path == nullptr) return -EBADF;
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  if (node->folder) return -EISDIR;
  ReadFile file;
  file.inode = node->inode;
  file.source = node->source;
  file.size = node->size;
  switch (node->source.kind) {
    case NodeSource::Kind::ENTRY: {
      const size_t entry = node->source.entry;
      file.damaged = entry < mount->damaged.size() && mount->damaged[entry];
      if (offset == 0 && !mount->archive->StoredAsWritten(entry)) DecodeFilesAfter(mount, *node);
      return ReadEntry(mount, file, buffer, size, offset);
    }
    case NodeSource::Kind::STAGED: {
      file.fd = open(node->source.stagedPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (file.fd < 0) return -errno;
      const ssize_t got = pread(file.fd, buffer, size, offset);
      return got < 0 ? -errno : static_cast<int>(got);
    }
    case NodeSource::Kind::NONE:
      break;
  }
  return 0;
}

}  // namespace

MountContext* Mount() { return g_mount; }
void SetMount(MountContext* context) { g_mount = context; }

namespace read_ops {

void FillStat(const MountContext& mount, const NodeInfo& node, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  const bool write = mount.command.write;
  st->st_ino = node.inode;
  if (node.folder) {
    st->st_mode = S_IFDIR | (write ? 0755 : 0555);
    st->st_nlink = 2 + node.folderCount;
  } else {
    st->st_mode = S_IFREG | (write ? 0644 : 0444);
    st->st_nlink = 1;
    st->st_size = node.size;
    st->st_blocks = (node.size + 511) / 512;
  }
  st->st_blksize = 64 * 1024;
  st->st_uid = mount.uid;
  st->st_gid = mount.gid;
  const struct stat& archive = mount.watch.Facts();
  st->st_mtim = archive.st_mtim;
  st->st_ctim = archive.st_mtim;
  st->st_atim = archive.st_mtim;
  // A staged file shows its real size and its own times.
  struct stat staged = {};
  if (node.source.kind == NodeSource::Kind::STAGED && stat(node.source.stagedPath.c_str(), &staged) == 0) {
    st->st_size = staged.st_size;
    st->st_blocks = (staged.st_size + 511) / 512;
    st->st_mtim = staged.st_mtim;
    st->st_ctim = staged.st_ctim;
    st->st_atim = staged.st_mtim;
  }
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info* /*fi*/) {
  MountContext* mount = Mount();
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  FillStat(*mount, *node, st);
  return 0;
}

int OpenDir(const char* path, struct fuse_file_info* fi) {
  const std::optional<NodeInfo> node = Mount()->tree.Lookup(path);
  if (!node) return -ENOENT;
  if (!node->folder) return -ENOTDIR;
  fi->fh = node->inode;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
            struct fuse_file_info* fi, enum fuse_readdir_flags /*flags*/) {
  MountContext* mount = Mount();
  const std::optional<NodeInfo> self = fi != nullptr && fi->fh != 0 ? mount->tree.Get(fi->fh) : mount->tree.Lookup(path);
  if (!self) return -ENOENT;
  const std::optional<std::vector<NodeInfo>> children = mount->tree.Children(self->inode);
  if (!children) return -ENOTDIR;
  // Every name with its attributes, so that a listing with sizes needs no
  // lookup per name; each at its own offset (its place + 1), so that the
  // kernel takes the names with their nodes, a buffer at a time.
  struct stat st;
  const off_t count = static_cast<off_t>(children->size()) + 2;
  for (off_t at = std::max<off_t>(offset, 0); at < count; ++at) {
    const char* name = nullptr;
    if (at == 0) {
      FillStat(*mount, *self, &st);
      name = ".";
    } else if (at == 1) {
      const std::optional<NodeInfo> parent = mount->tree.Get(self->parent);
      FillStat(*mount, parent ? *parent : *self, &st);
      name = "..";
    } else {
      const NodeInfo& child = (*children)[static_cast<size_t>(at - 2)];
      FillStat(*mount, child, &st);
      name = child.name.c_str();
    }
    if (fill(buffer, name, &st, at + 1, FUSE_FILL_DIR_PLUS) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char* /*path*/, struct fuse_file_info* /*fi*/) { return 0; }

int Open(const char* path, struct fuse_file_info* fi) {
  MountContext* mount = Mount();
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  if (node->folder) return -EISDIR;
  // No open is needed: the kernel remembers, and sends no more opens.
  if (mount->readsWithoutOpens) return -ENOSYS;
  auto file = std::make_unique<ReadFile>();
  file->inode = node->inode;
  file->source = node->source;
  file->size = node->size;
  if (node->source.kind == NodeSource::Kind::STAGED) {
    file->fd = open(node->source.stagedPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) return -errno;
  } else if (node->source.kind == NodeSource::Kind::ENTRY) {
    if (!ArchiveStillThere(mount)) return -EIO;
    mount->cache->Opened(node->source.entry);
    file->damaged = node->source.entry < mount->damaged.size() && mount->damaged[node->source.entry];
    if (!mount->archive->StoredAsWritten(node->source.entry)) DecodeFilesAfter(mount, *node);
  }
  // The archive never changes under a mount, so what the kernel keeps of a
  // file stays valid: it may keep its pages from one open to the next. A
  // damaged entry is read past the cache: a short read is no end of file.
  fi->keep_cache = node->source.kind == NodeSource::Kind::ENTRY && !file->damaged ? 1 : 0;
  fi->direct_io = file->damaged ? 1 : 0;
  fi->fh = reinterpret_cast<uint64_t>(static_cast<OpenFile*>(file.release()));
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  MountContext* mount = Mount();
  if (offset < 0) return -EINVAL;
  if (fi == nullptr || fi->fh == 0) return ReadByPath(mount, path, buffer, size, offset);
  const auto* file = static_cast<const ReadFile*>(reinterpret_cast<OpenFile*>(fi->fh));
  switch (file->source.kind) {
    case NodeSource::Kind::ENTRY:
      return ReadEntry(mount, *file, buffer, size, offset);
    case NodeSource::Kind::STAGED: {
      const ssize_t got = pread(file->fd, buffer, size, offset);
      return got < 0 ? -errno : static_cast<int>(got);
    }
    case NodeSource::Kind::NONE:
      break;
  }
  return 0;
}

int Release(const char* /*path*/, struct fuse_file_info* fi) {
  if (fi == nullptr || fi->fh == 0) return 0;  // read without an open
  auto* file = static_cast<ReadFile*>(reinterpret_cast<OpenFile*>(fi->fh));
  if (file->source.kind == NodeSource::Kind::ENTRY) Mount()->cache->Closed(file->source.entry);
  delete file;
  return 0;
}

int StatFs(const char* /*path*/, struct statvfs* st) {
  MountContext* mount = Mount();
  std::memset(st, 0, sizeof *st);
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  st->f_blocks = static_cast<fsblkcnt_t>((mount->tree.TotalBytes() + 4095) / 4096);
  st->f_files = mount->tree.NodeCount();
  st->f_namemax = 255;
  return 0;
}

int Access(const char* path, int mask) {
  MountContext* mount = Mount();
  const std::optional<NodeInfo> node = mount->tree.Lookup(path);
  if (!node) return -ENOENT;
  if ((mask & W_OK) != 0 && !mount->command.write) return -EROFS;
  return 0;
}

}  // namespace read_ops
