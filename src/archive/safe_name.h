// Which archive names qrndec writes below its destination: one rule for
// the extractor's destination and for qrnpack, which takes no base archive
// that qrndec could not extract.
#pragma once

#include <string>

// True when name is a relative path that stays below the folder it is
// appended to: not empty-rooted ("\x", "/x"), no drive ("C:") or UNC prefix,
// and no ".." component with either separator (nor "...", ".. ", which
// Windows reads as "..").
bool IsSafeRelativeName(const char* name);

// A component Windows would not create under its own name: a device (CON,
// NUL, COM1, ... with any extension) or one it changes (a trailing dot or
// blank). The destination refuses such names on Windows.
bool IsUnusableOnWindows(const std::string& component);
