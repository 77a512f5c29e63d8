// The mount's read side: attributes, listings, and the reads of files,
// with the FUSE operations' own signatures and return values (0 or a
// count, or -errno).
#pragma once

#include <fuse.h>

#include "mount/mount_context.h"
#include "mount/mount_tree.h"

namespace read_ops {

// The attributes a node shows: its kind and mode (read-only, or writable
// with --write), its size, the archive's times, the mounting user.
void FillStat(const MountContext& mount, const NodeInfo& node, struct stat* st);

int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi);
int OpenDir(const char* path, struct fuse_file_info* fi);
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
            struct fuse_file_info* fi, enum fuse_readdir_flags flags);
int ReleaseDir(const char* path, struct fuse_file_info* fi);
// Opens a file for reading (the write side opens files for writing).
int Open(const char* path, struct fuse_file_info* fi);
int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi);
int Release(const char* path, struct fuse_file_info* fi);
int StatFs(const char* path, struct statvfs* st);
int Access(const char* path, int mask);

}  // namespace read_ops
