/*
 * Raises the caller's flag on console control events.
 */
#include "platform/stop_request.h"

#include <windows.h>

namespace {

std::atomic<bool>* routed = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  if (routed != nullptr) routed->store(true);
  // Ends the handler chain, so Ctrl-C skips the default exit.
  return TRUE;
}

}  // namespace

void StopRequest::RouteInto(std::atomic<bool>* flag) {
  routed = flag;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}
