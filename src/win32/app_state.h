// Process-wide state of the Windows program, written by start-up on the
// user-interface thread before the worker thread exists (destinationFolder
// excepted).
#pragma once

#include "app/options.h"
#include "extract/launch_args.h"
#include "platform/win32.h"

class DialogProgressSink;
class DialogView;
class Extractor;

extern HINSTANCE g_instance;
extern HWND g_mainWindow;
extern HWND g_dialog;
extern DialogView* g_view;
extern DialogProgressSink* g_sink;
extern Extractor* g_extractor;
extern LaunchArgs g_launchArgs;
extern Options g_options;
