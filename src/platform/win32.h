// The Win32 subset qrndec uses. On Windows these are the real <windows.h>
// and <commctrl.h>; elsewhere our own small file layer provides the file,
// folder and command-line calls the core and the command line use.
#pragma once

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#else
#include "platform/posix_types.h"
#include "platform/posix_files.h"
#endif

#include "platform/streams.h"
