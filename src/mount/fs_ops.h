// The FUSE operations of a mount: one table that sends each operation to
// the read side (read_ops) or the write side (write_ops), and the mount's
// settings (timeouts, caching, inode numbers).
#pragma once

#include <fuse.h>

// The table for a read-only mount, or for one with --write.
const struct fuse_operations* MountOperations(bool write);
