// Short descriptions of system errors, for messages that tell the user why
// an archive, a folder or a file could not be used.
#pragma once

#include <string>

// The C library's text for errno as it stands, for a failed stream call
// (a write, a close) or a POSIX call.
std::string ErrnoText();

// The error of the system call that failed last on this thread: errno on
// POSIX systems, GetLastError on Windows. Taken right after the failure.
std::string SystemErrorText();

#ifdef _WIN32
// The system's text for a Win32 error code.
std::string ErrorText(unsigned long code);
#endif
