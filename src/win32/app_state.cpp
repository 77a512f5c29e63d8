#include "app/app_state.h"

#include <atomic>
#include <cstdlib>

HINSTANCE g_instance = nullptr;
HWND g_mainWindow = nullptr;
HWND g_dialog = nullptr;
DialogProgressSink* g_sink = nullptr;
Extractor* g_extractor = nullptr;
LaunchArgs g_launchArgs;

void EndProcess(int exitCode) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) Sleep(1000);
  }
  exit(exitCode);
}
