// The mount's write side: every operation that changes the tree or a
// file's bytes, with the FUSE operations' own signatures (0 or a count, or
// -errno), and the hooks of a writable mount's life. Without --write the
// mount is read-only and each of these answers EROFS.
#pragma once

#include <fuse.h>

#include <string>

#include "mount/mount_context.h"

namespace write_ops {

// Before the mount: with --write, takes what a writable mount needs (the
// archive's lock, the stage folder, and what a stage left behind holds);
// without, says when changes wait in a stage. False with the message and
// the exit code to end with when it cannot.
bool Prepare(MountContext* mount, std::string* error, int* exitCode);
// The mount is served from now on (after the program has daemonized): the
// tree shows what the stage holds.
void Started(MountContext* mount);
// At unmount (FUSE's destroy): the archive rewritten with the stage.
void Finish(MountContext* mount);
// Whether that rewrite failed (the archive and the stage are kept): the
// program ends with a failure.
bool Failed();

// A file opened with write access (or O_TRUNC), by open.
int Open(const char* path, struct fuse_file_info* fi);
// Reads, releases, flushes and syncs of files the write side opened.
int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi);
int Release(const char* path, struct fuse_file_info* fi);

int Create(const char* path, mode_t mode, struct fuse_file_info* fi);
int MakeNode(const char* path, mode_t mode, dev_t device);
int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi);
// truncate, and ftruncate (fi set).
int Truncate(const char* path, off_t size, struct fuse_file_info* fi);
int Unlink(const char* path);
int MakeFolder(const char* path, mode_t mode);
int RemoveFolder(const char* path);
int Rename(const char* from, const char* to, unsigned int flags);
int SetTimes(const char* path, const struct timespec times[2], struct fuse_file_info* fi);
int ChangeMode(const char* path, mode_t mode, struct fuse_file_info* fi);
int ChangeOwner(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi);
int Sync(const char* path, int dataOnly, struct fuse_file_info* fi);
int Flush(const char* path, struct fuse_file_info* fi);
int Link(const char* from, const char* to);
int SymbolicLink(const char* target, const char* path);

}  // namespace write_ops
