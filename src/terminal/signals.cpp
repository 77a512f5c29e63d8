/*
 * Carries signals from their handler to ordinary code through a pipe, one byte for each signal
 * number, so that the decisions are made outside the handler.
 */
#include "terminal/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP};

int g_signalWrite = -1;  // set before any handler is installed

void OnSignal(int number) {
  // The handler can interrupt code that is about to look at errno, so write must not leave its own
  // value there.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  const ssize_t n = write(g_signalWrite, &byte, 1);
  (void)n;  // a full pipe holds enough unread signals already
  errno = saved;
}

}  // namespace

int InstallSignalPipe() {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  // Non-blocking at both ends: the handler cannot hang on a full pipe, and the loop in TakeSignals
  // ends once the pipe is empty.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_signalWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : HANDLED) sigaction(number, &action, nullptr);
  return fds[0];
}

std::vector<int> TakeSignals(int fd) {
  std::vector<int> numbers;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    numbers.insert(numbers.end(), buffer, buffer + n);
  }
  return numbers;
}

void BlockHandledSignals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : HANDLED) sigaddset(&set, number);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}
