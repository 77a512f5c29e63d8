// The process's exit codes, the same on every platform: what a run's
// outcome comes to, for the core that reports it and the front ends that
// end with it.
#pragma once

// Every entry was extracted (or listed, or tested); also the idle window
// closed, and --help or --version.
inline constexpr int EXIT_ALL_DONE = 0;
// The run ended, but at least one entry was not extracted or is incomplete.
inline constexpr int EXIT_INCOMPLETE = 1;
// The archive could not be used: missing, unreadable, not this format, a
// damaged folder list, or a folder that could not be created.
inline constexpr int EXIT_UNUSABLE = 2;
// No run could start (a bad command line), Cancel in an error box, or the
// user stopped the run. 255 as Linux reports it.
inline constexpr int EXIT_QUIT = -1;

// The run ended: it finished, or the idle window was closed.
inline constexpr int EXIT_RUN_ENDED = EXIT_ALL_DONE;
