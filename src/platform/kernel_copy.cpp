/*
 * Moves bytes between two descriptors while tracking both positions itself, beside those of the
 * input and the stream. The constructor must find a regular input and two known positions before
 * Copy does anything, and Sync has to follow the copying before either side is used the ordinary
 * way.
 */
#include "platform/kernel_copy.h"

#if defined(__linux__)
#include <errno.h>
#include <unistd.h>
#endif

#include "platform/streams.h"

KernelCopy::KernelCopy(ReadAheadFile* input, FILE* output) : input(input), output(output) {
#if defined(__linux__)
  if (input == nullptr || output == nullptr || !input->File().IsRegular()) return;
  from = static_cast<int>(input->File().NativeHandle());
  to = fileno(output);
  // Bytes still buffered must reach the file first, or the position taken below would not count
  // them.
  if (from < 0 || to < 0 || fflush(output) != 0) return;
  fromPosition = input->Position();
  toPosition = StreamTell(output);
  usable = fromPosition >= 0 && toPosition >= 0;
#endif
}

int64_t KernelCopy::Copy(int64_t wanted) {
  int64_t moved = 0;
#if defined(__linux__)
  while (usable && moved < wanted) {
    loff_t inOffset = fromPosition;
    loff_t outOffset = toPosition;
    const ssize_t n = copy_file_range(from, &inOffset, to, &outOffset,
                                      static_cast<size_t>(wanted - moved), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes moved by earlier rounds stay counted, so the caller continues after them.
      usable = false;
      break;
    }
    if (n == 0) break;  // the input ends here
    fromPosition += n;
    toPosition += n;
    moved += n;
    movedAny = true;
  }
#else
  (void)wanted;
#endif
  return moved;
}

bool KernelCopy::Sync() {
  if (!movedAny) return true;
  movedAny = false;
  return input->Seek(fromPosition) && StreamSeek(output, toPosition, SEEK_SET) == 0;
}
