// The lines a terminal program draws in place while it works: a spinner,
// what it is doing and the entry's name, then a bar for the file and one for
// the whole run. Both programs' terminal front ends draw these.
#pragma once

#include <string>
#include <vector>

// What the view shows at one moment.
struct ViewState {
  int frame = 0;                      // the spinner's step
  const char* action = "Extracting";  // what the program is doing
  std::string name;                   // the entry, as the run gave it ("" for none)
  int fileBar = 0;                    // 0 to 100
  int totalBar = 0;                   // 0 to 100
};

// The view's lines for a terminal `columns` wide; no line holds more than
// columns - 1 characters, so none wraps. Pure.
std::vector<std::string> RenderView(const ViewState& state, int columns);
