#include "mount/fs_ops.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "mount/mount_context.h"
#include "mount/open_file.h"
#include "mount/read_ops.h"
#include "mount/write_ops.h"

namespace {

bool OfWriteSide(const struct fuse_file_info* fi) {
  return fi != nullptr && fi->fh != 0 && reinterpret_cast<const OpenFile*>(fi->fh)->writeSide;
}

void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  MountContext* mount = Mount();
  // The mount's own inode numbers, stable for its life.
  cfg->use_ino = 1;
  cfg->readdir_ino = 1;
  cfg->nullpath_ok = 0;
  if (!mount->command.write) {
    // Nothing changes under a read-only mount: the kernel may keep names,
    // attributes and pages for as long as it likes.
    cfg->entry_timeout = 3600;
    cfg->attr_timeout = 3600;
    cfg->negative_timeout = 3600;
    cfg->kernel_cache = 1;
  } else {
    // Changes come through the mount itself; short timeouts still let the
    // write side's own changes show at once.
    cfg->entry_timeout = 1;
    cfg->attr_timeout = 1;
    cfg->negative_timeout = 0;
  }
  // Large reads: fewer requests for a file read from start to end.
  conn->max_readahead = 1 << 20;
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  // A read-only mount whose entries can all be given whole needs nothing
  // of an open: the kernel may skip the open and release of every file (a
  // round trip each), once the first open answers that there is none.
  // What an open set is the kernel's default then: pages kept from one
  // open to the next, reads through the cache.
  const bool anyDamaged = std::find(mount->damaged.begin(), mount->damaged.end(), true) != mount->damaged.end();
  if (!mount->command.write && !anyDamaged && (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT)) {
    conn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
    mount->readsWithoutOpens = true;
    if (mount->cache) mount->cache->ReadersWithoutOpens();
  }
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // A max_read given with -o must be the one init asks for too (libfuse
  // ends the mount when the two differ).
  for (const std::string& given : mount->command.fuseOptions) {
    for (size_t at = 0;;) {
      const size_t end = given.find(',', at);
      const std::string option = given.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (option.rfind("max_read=", 0) == 0) {
        conn->max_read = static_cast<unsigned>(std::strtoul(option.c_str() + 9, nullptr, 10));
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  if (mount->onReady) mount->onReady();
  return mount;
}

void Destroy(void* /*data*/) { write_ops::Finish(Mount()); }

int Open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) return write_ops::Open(path, fi);
  return read_ops::Open(path, fi);
}

int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  if (OfWriteSide(fi)) return write_ops::Read(path, buffer, size, offset, fi);
  return read_ops::Read(path, buffer, size, offset, fi);
}

int Release(const char* path, struct fuse_file_info* fi) {
  if (OfWriteSide(fi)) return write_ops::Release(path, fi);
  return read_ops::Release(path, fi);
}

// Only files the write side opened have anything to flush or sync.
int Flush(const char* path, struct fuse_file_info* fi) {
  return OfWriteSide(fi) ? write_ops::Flush(path, fi) : 0;
}

int Sync(const char* path, int dataOnly, struct fuse_file_info* fi) {
  return OfWriteSide(fi) ? write_ops::Sync(path, dataOnly, fi) : 0;
}

struct fuse_operations MakeOperations(bool write) {
  struct fuse_operations ops = {};
  ops.init = Init;
  ops.destroy = Destroy;
  ops.getattr = read_ops::GetAttr;
  ops.opendir = read_ops::OpenDir;
  ops.readdir = read_ops::ReadDir;
  ops.releasedir = read_ops::ReleaseDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.statfs = read_ops::StatFs;
  ops.access = read_ops::Access;
  ops.create = write_ops::Create;
  ops.mknod = write_ops::MakeNode;
  ops.write = write_ops::Write;
  ops.truncate = write_ops::Truncate;
  ops.unlink = write_ops::Unlink;
  ops.mkdir = write_ops::MakeFolder;
  ops.rmdir = write_ops::RemoveFolder;
  ops.rename = write_ops::Rename;
  ops.utimens = write_ops::SetTimes;
  ops.chmod = write_ops::ChangeMode;
  ops.chown = write_ops::ChangeOwner;
  ops.fsync = Sync;
  // A read-only mount has nothing to flush: without the operation the
  // kernel stops asking at each close.
  ops.flush = write ? Flush : nullptr;
  ops.link = write_ops::Link;
  ops.symlink = write_ops::SymbolicLink;
  return ops;
}

const struct fuse_operations READ_ONLY = MakeOperations(false);
const struct fuse_operations WRITABLE = MakeOperations(true);

}  // namespace

const struct fuse_operations* MountOperations(bool write) { return write ? &WRITABLE : &READ_ONLY; }
