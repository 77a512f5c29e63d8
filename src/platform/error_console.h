// What standard error is, for a console program's progress view: a terminal
// it may redraw in place (Linux), a console it writes a line per step to
// (Windows), or neither (a file or a pipe on Linux: nothing is drawn).
#pragma once

class ErrorConsole {
 public:
  enum class Style { IN_PLACE, LINES, NONE };
  static Style ProgressStyle();
  // The width of the terminal in columns; 80 when it cannot be told.
  static int Columns();
};
