// The command line of the Linux program: `qrndec [OPTIONS] ARCHIVE [DEST]`.
#pragma once

#include <string>

#include "app/options.h"
#include "app/launch_args.h"

// Reads the options and the run's two paths from main()'s arguments; DEST
// defaults to the current folder, as tar and unzip have it (--here and
// --named-folder choose theirs later: PrepareChosenDestination). False when
// no run can start, with the reason in `error` (--ask among them: there is
// no folder picker here). The paths are made on the heap
// and live as long as the process.
bool LaunchFromArguments(int argc, char** argv, Options* options, LaunchArgs* launchArgs,
                         std::string* error);
