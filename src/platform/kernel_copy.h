// Copies bytes from a file to an output stream inside the kernel, where the
// system offers it (copy_file_range on Linux): no byte passes through the
// program. Elsewhere, or where the call fails, the copy is not usable and the
// caller copies the ordinary way.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/read_ahead_file.h"

class KernelCopy {
 public:
  // From `input`'s position, to `output`'s position after its buffer is
  // flushed.
  KernelCopy(ReadAheadFile* input, FILE* output);

  bool Usable() const { return usable; }

  // Up to `wanted` bytes; fewer at the end of the input, or where the call
  // fails (then the copy is no longer usable).
  int64_t Copy(int64_t wanted);

  // Puts both positions where a read and a write of the same bytes would
  // have left them; false when that cannot be done.
  bool Sync();

 private:
  ReadAheadFile* input;
  FILE* output;
  int from = -1;
  int to = -1;
  int64_t fromPosition = 0;
  int64_t toPosition = 0;
  bool usable = false;
  bool movedAny = false;
};
