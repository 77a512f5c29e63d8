// Output paths under the destination folder: bounded to the 1000-byte path
// buffers, and never leaving the destination.
#pragma once

#include <cstddef>

#include "archive/safe_name.h"

inline constexpr size_t PATH_BUFFER_SIZE = 1000;

// With add and inPlace: appends a backslash to a path that lacks one, in the
// caller's buffer, and returns null. Without inPlace it works on a new copy,
// which the caller releases with delete[]; without add it strips one
// trailing backslash.
char* AdjustTrailingBackslash(char* path, bool add, bool inPlace);

// The destination with a trailing backslash, in a buffer of PATH_BUFFER_SIZE
// bytes. False when it does not fit.
bool MakePrefix(const char* destination, char* prefix);

// prefix followed by name, in a buffer of PATH_BUFFER_SIZE bytes. False when
// the name is not safe or the path does not fit.
bool JoinSafePath(const char* prefix, const char* name, char* path);
