/*
 * Gives the shared globals their single definition; handles and pointers start null.
 */
#include "win32/app_state.h"

HINSTANCE g_instance = nullptr;
HWND g_mainWindow = nullptr;
HWND g_dialog = nullptr;
DialogView* g_view = nullptr;
DialogProgressSink* g_sink = nullptr;
RunStop* g_run = nullptr;
LaunchArgs g_launchArgs;
Options g_options;
