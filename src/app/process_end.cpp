/*
 * Ends the process, with exit handlers or without them.
 */
#include "app/process_end.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

void EndProcess(int exitCode) {
  static std::atomic<bool> ending{false};
  // The atomic exchange lets exactly one caller see false and reach exit.
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  exit(exitCode);
}

void EndProcessAtOnce(int exitCode) { std::_Exit(exitCode); }
