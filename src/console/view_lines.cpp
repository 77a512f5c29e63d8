/*
 * Builds a head line and two bars from one state snapshot, cutting each to a shared width once
 * assembled; of the head's parts, only the entry's name is masked.
 */
#include "console/view_lines.h"

#include <algorithm>
#include <cstdio>

#include "console/terminal_text.h"

namespace {

std::string BarLine(const char* label, int position, int width) {
  const int percent = std::clamp(position, 0, 100);
  std::string paddedLabel = label;
  paddedLabel.resize(5, ' ');
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  // "  label [####----] 100%": 2 + 5 + 2 + bar + 2 + 4 characters.
  const int cells = std::clamp(width - 15, 0, 50);
  // Rounds down, so a bar with cells fills completely only at 100: width 40 leaves 25 cells, and
  // 50 percent fills 12. At width 15 or less there are no cells.
  const int filled = percent * cells / 100;
  std::string line = "  ";
  line += paddedLabel;
  line += " [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(cells - filled), '-');
  line += "] ";
  line += number;
  return CutToColumns(line, width);
}

}  // namespace

std::vector<std::string> RenderView(const ViewState& state, int columns) {
  static const char SPINNER[] = {'|', '/', '-', '\\'};
  const int width = std::max(columns - 1, 1);
  // The unsigned cast keeps the index within 0 to 3 even for a negative frame.
  std::string head(1, SPINNER[static_cast<unsigned>(state.frame) % 4]);
  head += ' ';
  head += state.action;
  if (!state.name.empty()) {
    head += ' ';
    head += SanitizeForTerminal(state.name, false);
  }
  return {CutToColumns(head, width), BarLine("file", state.fileBar, width),
          BarLine("total", state.totalBar, width)};
}
