// A file written under a name of its own and then put in place of another:
// made new (never an existing file), cut, put on disk, and renamed over the
// file it replaces. One header, a POSIX and a Win32 source chosen by the build.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Creates `path`, which must not exist, for reading and writing (binary).
// Null with *why when it cannot.
FILE* CreateNewFile(const std::string& path, std::string* why);

// Cuts the stream's file to `size` bytes.
bool TruncateStream(FILE* stream, int64_t size);

// Writes the stream's buffers and asks the system to put the file on disk.
bool SyncStream(FILE* stream);

// Moves `from` to `to`, replacing a file there. False with *why.
bool ReplaceWith(const std::string& from, const std::string& to, std::string* why);
