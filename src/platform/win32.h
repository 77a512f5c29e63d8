// The Win32 headers, for the Windows front end and the platform layer's
// Windows sources only.
#pragma once

#include <cstdint>
#include <cstdio>

#ifndef _WIN32
#error "platform/win32.h is for Windows builds only"
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>

#include "platform/streams.h"
