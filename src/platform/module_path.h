// Where the code of this process comes from: the folder of the program or
// shared library that holds a given function, so that a library finds the
// files installed beside it (its worker program) wherever it was installed.
// One header, a POSIX and a Win32 source chosen by the build.
#pragma once

#include <string>

// The folder (without a trailing separator) of the binary whose code holds
// `address`, in the system's own form of a path; "" when it cannot be told.
std::string FolderOfCodeAt(const void* address);
