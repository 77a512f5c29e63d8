#include "terminal/stoppable_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

FILE* StoppableOutput::Open(int descriptor) {
  fd = descriptor;
  struct stat info;
  // A file or a device takes what it is given; a pipe, a FIFO or a socket
  // takes it only as its reader reads.
  waits = fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  wakeRead = wake[0];
  wakeWrite = wake[1];
  cookie_io_functions_t functions = {};
  functions.write = &StoppableOutput::Write;
  return fopencookie(this, "w", functions);
}

void StoppableOutput::Stop() {
  stopped.store(true);
  const char byte = 0;
  const ssize_t n = write(wakeWrite, &byte, 1);
  (void)n;  // a byte is there already, or there is no stream
}

ssize_t StoppableOutput::Write(void* cookie, const char* data, size_t size) {
  // Fewer bytes than asked for is a failure to the stream (errno tells
  // why); it never takes a negative count.
  StoppableOutput* self = static_cast<StoppableOutput*>(cookie);
  size_t done = 0;
  while (done < size) {
    if (self->stopped.load()) {
      errno = ECANCELED;
      break;
    }
    size_t chunk = size - done;
    if (self->waits) {
      pollfd fds[2] = {{self->fd, POLLOUT, 0}, {self->wakeRead, POLLIN, 0}};
      const int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if ((fds[1].revents & POLLIN) != 0) continue;  // the stop: seen above
      // Room for this much is there once the pipe says it can be written:
      // a write of at most PIPE_BUF bytes then never waits.
      chunk = std::min<size_t>(chunk, PIPE_BUF);
    }
    const ssize_t n = write(self->fd, data + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}
