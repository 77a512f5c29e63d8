#include "platform/error_console.h"

// A line per step, whether standard error is the console or redirected:
// a log reads as the console showed it.
ErrorConsole::Style ErrorConsole::ProgressStyle() { return Style::LINES; }

int ErrorConsole::Columns() { return 80; }
