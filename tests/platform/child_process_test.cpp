// A parent never waits for ever on a child that has gone silent: a read
// that brings nothing and a write that the child takes nothing of give up
// after the silence limit (set short by this program's main, before any
// child starts), and the child, stopped or not, is then ended and reaped.
// KillAll ends every child and starts none after it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace {

constexpr char kSilenceMs[] = "50";

// A child that is started and then keeps silent in each of the ways a
// worker can: reading its input without answering (cat, sent nothing),
// reading nothing at all (sleep), stopped by a signal.
TEST(ChildProcessSilence, AWaitOnASilentChildGivesUp) {
  ASSERT_EQ(WorkerSilenceLimitMs(), std::atoi(kSilenceMs));
  // A shell that stops itself (SIGSTOP) at once: from then on it is a
  // stopped process, and before it writes and reads nothing either.
  const std::vector<std::string> stopped = {"/bin/sh", "-c", "kill -STOP $$; exec cat"};
  struct Case {
    const char* what;
    std::vector<std::string> command;
    bool write;  // the parent writes more than a pipe holds, else reads
  };
  const Case cases[] = {
      {"read, the child waits for input", {"/bin/cat"}, false},
      {"read, the child is stopped", stopped, false},
      {"write, the child reads nothing", {"/bin/sleep", "3600"}, true},
      {"write, the child is stopped", stopped, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess child;
    const std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
    ASSERT_TRUE(child.Start(c.command[0], arguments));
    ASSERT_TRUE(child.Answered());
    bool ok;
    if (c.write) {
      const std::vector<char> lots(8u << 20, 'x');
      ok = WriteAll(child.Input(), lots.data(), lots.size());
    } else {
      char byte;
      ok = ReadAll(child.Output(), &byte, 1);
    }
    EXPECT_FALSE(ok);
    // Ended and reaped, stopped or not.
    child.Stop();
    EXPECT_FALSE(child.Started());
  }
}

// The stop of a process: every child is ended (a read from it ends), none
// starts after. Runs in a process of its own: it is for good.
TEST(ChildProcessSilenceDeathTest, KillAllEndsEveryChildAndStartsNoneAfter) {
  EXPECT_EXIT(
      {
        ChildProcess first;
        ChildProcess second;
        const bool started = first.Start("/bin/cat", {}) && second.Start("/bin/cat", {}) &&
                             first.Answered() && second.Answered();
        ChildProcess::KillAll();
        // Ended, not silent: the pipe ends (0). A wait that the silence
        // limit cut short (the system slow to end them) is waited again.
        auto ends = [](const ChildProcess& child) {
          char byte;
          for (int waits = 0; waits < 1200; ++waits) {
            const long n = ChannelRead(child.Output(), &byte, 1);
            if (n >= 0 || errno != ETIMEDOUT) return n == 0;
          }
          return false;
        };
        const bool ended = ends(first) && ends(second);
        ChildProcess later;
        const bool refused = !later.Start("/bin/cat", {});
        std::exit(started && ended && refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

int main(int argc, char** argv) {
  // Before any child starts: the limit is read once.
  setenv("QRN_WORKER_TIMEOUT_MS", kSilenceMs, 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
