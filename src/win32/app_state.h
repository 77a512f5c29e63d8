// Process-wide state of the shell, written by start-up on the user-interface
// thread before the worker thread exists (destinationFolder excepted).
#pragma once

#include "app/command_line.h"
#include "platform/win32.h"

class DialogProgressSink;
class Extractor;

extern HINSTANCE g_instance;
extern HWND g_mainWindow;
extern HWND g_dialog;
extern DialogProgressSink* g_sink;
extern Extractor* g_extractor;
extern LaunchArgs g_launchArgs;

// Ends the process with exit. The worker and the user-interface thread may
// both come to an end at the same moment (the idle dialog closed just as the
// run returns); only the first gets to run the exit handlers, the other waits
// for the process to end.
[[noreturn]] void EndProcess(int exitCode);
