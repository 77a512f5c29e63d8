// Standard output for --stdout, as a stream whose writes a stop can end. A
// reader that stops reading (a pager left open, a program that hangs) fills
// the pipe, and a plain write would then wait for it for ever: the stop
// would never be seen, and the end of the process would wait again to flush
// what the stream holds. Here a write waits for room and for the stop at
// once; from the stop on, every write fails at once.
#pragma once

#include <atomic>
#include <cstdio>

class StoppableOutput {
 public:
  StoppableOutput() = default;
  ~StoppableOutput() = default;
  StoppableOutput(const StoppableOutput&) = delete;
  StoppableOutput& operator=(const StoppableOutput&) = delete;

  // A stream over descriptor `fd`, alive until the process ends (it is
  // never closed); null when it cannot be made.
  FILE* Open(int fd);
  // From any thread, a signal handler too: a write waiting for room ends
  // now, and every later one fails (ECANCELED).
  void Stop();

 private:
  static ssize_t Write(void* cookie, const char* data, size_t size);

  int fd = -1;
  bool waits = false;  // a pipe or a socket, where a write may wait on its reader
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<bool> stopped{false};
};
