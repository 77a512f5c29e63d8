// The user's request to stop a console program that has no question to
// ask: Ctrl-C, the end of the session or a kill (SIGINT, SIGTERM, SIGHUP on
// Linux; the console's control events on Windows) sets a flag that the run
// checks. SIGPIPE is ignored on Linux: a closed pipe on a standard stream is
// a write error, not the end of the program.
#pragma once

#include <atomic>

class StopRequest {
 public:
  // Starts routing the requests into `flag`, for the rest of the process.
  // The flag must live as long as the process.
  static void RouteInto(std::atomic<bool>* flag);
};
