// Which names qrnpack may store. A name goes into the archive as qrndec
// reads it back: components joined by '\', 8-bit text, created under the
// destination on Linux and on Windows. A name one of them would refuse or
// could not create is refused here, before anything is written.
#pragma once

#include <string>

// The longest name stored: qrndec on Windows writes paths of at most 259
// characters, a destination's own part included.
inline constexpr size_t MAX_STORED_NAME = 255;

// Why one component of a path (a file or folder name, no separator) cannot
// be stored; empty when it can.
std::string RefusedComponent(const std::string& component);

// Why a whole name ('\' between its components) cannot be stored; empty
// when it can.
std::string RefusedName(const std::string& name);
