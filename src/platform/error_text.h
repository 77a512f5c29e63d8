// A short description of a system error code (GetLastError), for messages
// that tell the user why an archive or a folder could not be used.
#pragma once

#include <string>

#include "platform/win32.h"

std::string ErrorText(DWORD code);

// The C library's text for errno as it stands, for a failed stream call
// (a write, a close) or a POSIX call.
std::string ErrnoText();

// The error of the system call that failed last on this thread: errno on
// POSIX systems, GetLastError on Windows. Taken right after the failure.
std::string SystemErrorText();
