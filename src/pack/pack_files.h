// The few file operations qrnpack needs beyond the platform layer: a new
// file that did not exist before, truncation, and the final rename.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/in_file.h"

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

// Exactly `count` bytes of `file` from `offset`; false when fewer came.
bool ReadAtExactly(const InFile& file, int64_t offset, void* buffer, size_t count);

// This process's id, for names of its own.
unsigned long ProcessNumber();
