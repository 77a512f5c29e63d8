/*
 * Turns SIGINT, SIGTERM and SIGHUP into a store to the caller's flag.
 */
#include "platform/stop_request.h"

#include <csignal>

namespace {

std::atomic<bool>* routed = nullptr;

void OnSignal(int) {
  if (routed != nullptr) routed->store(true);
}

}  // namespace

void StopRequest::RouteInto(std::atomic<bool>* flag) {
  // Set before the handlers, so the first signal finds it.
  routed = flag;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}
