// The few file operations qrnpack needs beyond the platform layer: a new
// file that did not exist before, truncation, and the final rename.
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

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

// This process's id, for names of its own.
unsigned long ProcessNumber();
