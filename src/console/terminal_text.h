// Text for the terminal: what may be shown of a name, how much fits on a
// line, and writing it out whole.
#pragma once

#include <string>
#include <string_view>

// Makes text safe to print on a terminal: control characters (C0, DEL, C1)
// and invalid UTF-8 become '?'; line feeds stay when `keepLineFeeds`.
std::string SanitizeForTerminal(std::string_view text, bool keepLineFeeds);

// Cuts sanitized UTF-8 text to at most `columns` characters.
std::string CutToColumns(std::string_view text, int columns);

// Writes all of `text` to a descriptor, going on after interruptions; gives
// up quietly on an error (a terminal that went away, a closed pipe).
void WriteAll(int fd, std::string_view text);
