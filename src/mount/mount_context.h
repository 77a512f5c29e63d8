// Everything one mount serves from: its options, the archive as it was
// opened, the tree, the decoded-audio cache and where messages go. Made
// once in main before the mount and alive until the process ends; the fs
// operations reach it through Mount().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mount/archive_watch.h"
#include "mount/entry_cache.h"
#include "mount/mount_log.h"
#include "mount/mount_options.h"
#include "mount/mount_tree.h"
#include "qrn/qrn.hpp"

struct MountContext {
  MountCommand command;
  std::string archivePath;  // absolute: the program leaves its folder when it daemonizes
  std::string mountPoint;   // absolute
  std::unique_ptr<qrn::Archive> archive;
  qrn::Workers workers;
  qrn::ReadOptions readOptions;  // the output forms the tree shows
  ArchiveWatch watch;
  MountTree tree;
  MountLog log;
  std::unique_ptr<EntryCache> cache;
  // Per entry: it cannot be given whole (known at mount). Such a file is
  // read past the kernel's cache, so that its readable bytes are given and
  // the rest is EIO, never a short end of file.
  std::vector<bool> damaged;
  // Called once the kernel has started the mount (FUSE's init): the
  // program that started in the foreground may return now.
  std::function<void()> onReady;
  // How many files after one opened are decoded ahead (0: none).
  size_t decodeAhead = 0;
  // Files are read without opens (set at FUSE's init, before any request):
  // the first open of a file answers ENOSYS, the kernel opens files itself
  // from then on, and reads find their file by path. Only a read-only mount
  // with no entry known damaged does this (a damaged entry is read past the
  // kernel's cache, which only an open can ask for).
  std::atomic<bool> readsWithoutOpens{false};
  uid_t uid = 0;
  gid_t gid = 0;
};

// The mount this process serves.
MountContext* Mount();
void SetMount(MountContext* context);
