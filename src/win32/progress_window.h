// The progress dialog: centring, the guarded close request, and the
// animation that the worker starts when the run begins.
#pragma once

#include "app/progress_view.h"
#include "platform/win32.h"

// Frame size of the animation clip.
inline constexpr int CLIP_WIDTH = 272;
inline constexpr int CLIP_HEIGHT = 60;
// Height of the total bar once the run starts.
inline constexpr int TOTAL_BAR_HEIGHT = 6;

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Creates the animation control over the placeholder, makes the total bar
// 6 pixels high and plays the clip for ever. Called on the worker thread.
HWND StartAnimation(HWND dialog);

// Position that centres a window rectangle on the desktop's right and bottom
// edges (the left and top edges of the desktop are not used).
POINT CentredPosition(const RECT& desktop, const RECT& dialog);
