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

// The path of `name` in the folder of `path`, written as `path` writes it.
std::string BesidePath(const std::string& path, const std::string& name);

// Exactly `count` bytes of `file` from `offset`; false when fewer came.
bool ReadAtExactly(const InFile& file, int64_t offset, void* buffer, size_t count);

// This process's id, for names of its own.
unsigned long ProcessNumber();

// The files a run keeps beside its archive, in the archive's folder, are
// named "PREFIX.PID.qrnpack-tmp" (the archive being written) and
// "PREFIX.PID.qrnpack-scratchN" (a worker's scratch file). PREFIX is the
// archive's own name, or for a long one "qrnpack-" and a hash of it, so that
// the name always fits where the archive's does.
std::string RunFilePath(const std::string& archive, unsigned long process, const std::string& kind);

// Whether `name` (a name in a folder, no separator) is one that RunFilePath
// gives, of any archive and kind; *process: the id in it.
bool IsRunFileName(const std::string& name, unsigned long* process);
