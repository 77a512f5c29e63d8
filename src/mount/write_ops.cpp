// The read-only form of the write side: nothing can be changed.
#include "mount/write_ops.h"

#include <cerrno>

namespace write_ops {

bool Prepare(MountContext* /*mount*/, std::string* /*error*/, int* /*exitCode*/) { return true; }
void Started(MountContext* /*mount*/) {}
void Finish(MountContext* /*mount*/) {}

int Open(const char*, struct fuse_file_info*) { return -EROFS; }
int Read(const char*, char*, size_t, off_t, struct fuse_file_info*) { return -EBADF; }
int Release(const char*, struct fuse_file_info*) { return 0; }
int Create(const char*, mode_t, struct fuse_file_info*) { return -EROFS; }
int MakeNode(const char*, mode_t, dev_t) { return -EROFS; }
int Write(const char*, const char*, size_t, off_t, struct fuse_file_info*) { return -EROFS; }
int Truncate(const char*, off_t, struct fuse_file_info*) { return -EROFS; }
int Unlink(const char*) { return -EROFS; }
int MakeFolder(const char*, mode_t) { return -EROFS; }
int RemoveFolder(const char*) { return -EROFS; }
int Rename(const char*, const char*, unsigned int) { return -EROFS; }
int SetTimes(const char*, const struct timespec[2], struct fuse_file_info*) { return -EROFS; }
int ChangeMode(const char*, mode_t, struct fuse_file_info*) { return -EROFS; }
int ChangeOwner(const char*, uid_t, gid_t, struct fuse_file_info*) { return -EROFS; }
// Nothing written, nothing to sync or flush.
int Sync(const char*, int, struct fuse_file_info*) { return 0; }
int Flush(const char*, struct fuse_file_info*) { return 0; }
int Link(const char*, const char*) { return -EROFS; }
int SymbolicLink(const char*, const char*) { return -EROFS; }

}  // namespace write_ops
