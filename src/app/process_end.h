// The one way the process ends once a run may be under way.
#pragma once

// Ends the process with exit. The worker and the user-interface thread may
// both come to an end at the same moment (the idle window closed just as the
// run returns); only the first gets to run the exit handlers, the other waits
// for the process to end.
[[noreturn]] void EndProcess(int exitCode);

// Ends the process at once with `exitCode`: no exit handlers, no flush of
// buffered output. For a user who asked twice: a stream that waits on a
// reader (a full pipe) must not hold the end.
[[noreturn]] void EndProcessAtOnce(int exitCode);
