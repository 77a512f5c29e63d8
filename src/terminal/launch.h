// The run's two paths from main()'s arguments.
#pragma once

#include "extract/launch_args.h"

// The arguments are put together into the Windows form of the command line
// (every argument in double quotes) and read the way the Windows program
// reads its own: the first two non-empty quoted strings are the archive and
// the destination. Without a destination, the folder of the program's own
// executable when it was started by a path, else the current folder. False
// when no run can start: no archive, an argument holding a double quote, a
// path that is too long.
bool LaunchFromArguments(int argc, char** argv, LaunchArgs* launchArgs);
