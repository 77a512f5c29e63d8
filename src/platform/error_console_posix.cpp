/*
 * Both answers come from standard error alone, wherever standard output goes.
 */
#include "platform/error_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

ErrorConsole::Style ErrorConsole::ProgressStyle() {
  return isatty(STDERR_FILENO) == 1 ? Style::IN_PLACE : Style::NONE;
}

int ErrorConsole::Columns() {
  winsize size{};
  // A terminal can report zero columns, which counts as unknown.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}
