// The process's exit codes (progress/exit_codes.h, the one place they are
// named), and the code a library report gives as the process's.
#pragma once

#include "progress/exit_codes.h"

// The process's exit code for a library report's (which gives a stop as 255).
inline int ProcessExitCode(int reportCode) { return reportCode == 255 ? EXIT_QUIT : reportCode; }
