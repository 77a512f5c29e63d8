// The process's exit codes, the same on every platform.
#pragma once

// The run ended: it finished, or the idle window was closed.
inline constexpr int EXIT_RUN_ENDED = 0;
// No run could start, or the user chose to quit (Cancel in an error box).
inline constexpr int EXIT_QUIT = -1;
