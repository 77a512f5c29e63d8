/*
 * Defines the program's global handles, object pointers and launch arguments.
 */
#include "app/app_state.h"

HINSTANCE g_instance = nullptr;
HWND g_mainWindow = nullptr;
HWND g_dialog = nullptr;
DialogProgressSink* g_sink = nullptr;
Extractor* g_extractor = nullptr;
LaunchArgs g_launchArgs;
