// The Win32 subset qrndec uses. On Windows these are the real <windows.h>
// and <commctrl.h>; elsewhere our own small file layer provides the file and
// folder calls the core uses.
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

// Opens a standard stream on a path in the program's Windows form
// (backslash separators), the form in which the command line names the
// program itself: used to probe for the program's own executable. Same
// arguments and result as fopen, except that a folder never opens. Output
// files are opened by the destination (extract/destination.h), which takes
// the user's paths as they are.
FILE* OpenStream(const char* path, const char* mode);

// 64-bit positions in standard streams (ftell/fseek with files above 2 GiB).
int64_t StreamTell(FILE* stream);
int StreamSeek(FILE* stream, int64_t offset, int origin);
