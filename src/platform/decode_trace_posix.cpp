/*
 * Each call opens the trace file, appends one line and closes it again; a failure is dropped
 * silently, so tracing never stops a decode.
 */
#include "platform/decode_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void TraceDecodeStart() {
  const char* path = std::getenv("QRN_DECODE_TRACE");
  // An empty value counts as unset.
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[40];
  const int length = std::snprintf(line, sizeof line, "decode %ld\n", static_cast<long>(getpid()));
  // One write of the whole line, which O_APPEND keeps whole.
  if (length > 0) (void)!write(fd, line, static_cast<size_t>(length));
  close(fd);
}
