// Process-wide state of the Windows program, written by start-up on the
// user-interface thread before the worker thread exists (destinationFolder
// excepted).
#pragma once

#include "app/options.h"
#include "app/launch_args.h"
#include "platform/win32.h"

class DialogProgressSink;
class DialogView;
class RunStop;

extern HINSTANCE g_instance;
extern HWND g_mainWindow;
extern HWND g_dialog;
extern DialogView* g_view;
extern DialogProgressSink* g_sink;
// The run's busy state and the stop the close confirmation asks for.
extern RunStop* g_run;
extern LaunchArgs g_launchArgs;
extern Options g_options;
