// The signals the terminal front end acts on. Their handlers only write the
// signal's number to a pipe; the interface thread reads it from there and
// decides (RunControl). SIGPIPE is ignored: a write error on standard error
// is no reason to end.
#pragma once

#include <vector>

// Installs the handlers for SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE.
// Returns the pipe's read end, or -1 when it could not be made (the signals
// then keep their ordinary meaning).
int InstallSignalPipe();

// The signals that have arrived since the last call, oldest first. Does not
// wait.
std::vector<int> TakeSignals(int fd);

// Blocks (true) or unblocks the handled signals in the calling thread, so
// that a thread started meanwhile never runs a handler.
void BlockHandledSignals(bool block);
