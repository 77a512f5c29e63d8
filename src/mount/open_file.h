// What an open file's handle (fuse_file_info::fh) points to. The read side
// and the write side each keep their own kind; `writeSide` says whose it
// is, so that reads and releases go to the side that opened it.
#pragma once

#include <cstdint>

struct OpenFile {
  explicit OpenFile(bool writeSide) : writeSide(writeSide) {}
  virtual ~OpenFile() = default;
  const bool writeSide;
  uint64_t inode = 0;
};
