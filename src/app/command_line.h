// The two paths of the one run, taken from the program's command line.
#pragma once

#include <cstddef>

#include "extract/launch_args.h"

// Takes the first two closed, non-empty quoted strings of the argument text.
// True when archivePath is set. A quoted string longer than 999 characters
// makes the whole command line invalid.
bool ParseCommandLine(const char* argumentText, LaunchArgs* launchArgs);

// The folder that holds the program's own executable (from GetCommandLineA),
// else the current directory. True when buffer holds a folder.
bool FindDefaultDestination(char* buffer, size_t capacity);
