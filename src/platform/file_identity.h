// Which file an open file or a name is: device and inode on POSIX systems,
// volume serial number and file index on Windows.
#pragma once

#include <cstdint>

struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;

  bool SameAs(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && index == other.index;
  }
};
