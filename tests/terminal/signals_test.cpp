// The signal pipe: handled signals arrive on it in order, and SIGPIPE no
// longer ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "terminal/signals.h"

namespace {

TEST(SignalPipe, HandledSignalsArriveInOrderAndSigpipeIsIgnored) {
  const int fd = InstallSignalPipe();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TakeSignals(fd), std::vector<int>{});
  raise(SIGTERM);
  raise(SIGHUP);
  raise(SIGINT);
  EXPECT_EQ(TakeSignals(fd), (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
  EXPECT_EQ(TakeSignals(fd), std::vector<int>{});

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

TEST(SignalPipe, ABlockedThreadLeavesTheSignalToOthers) {
  const int fd = InstallSignalPipe();
  ASSERT_GE(fd, 0);
  BlockHandledSignals(true);
  raise(SIGTERM);  // pending: this thread may not take it now
  EXPECT_EQ(TakeSignals(fd), std::vector<int>{});
  BlockHandledSignals(false);
  EXPECT_EQ(TakeSignals(fd), std::vector<int>{SIGTERM});
}

}  // namespace
