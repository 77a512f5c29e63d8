// The names of the files a qrnpack run keeps beside its archive, and the
// file operations it uses (a new file, truncation, the final rename, its
// process id: the platform layer's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/in_file.h"
#include "platform/new_file.h"
#include "platform/path_facts.h"

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

// The path of `name` in the folder of `path`, written as `path` writes it.
std::string BesidePath(const std::string& path, const std::string& name);

// Exactly `count` bytes of `file` from `offset`; false when fewer came.
bool ReadAtExactly(const InFile& file, int64_t offset, void* buffer, size_t count);

// The files a run keeps beside its archive, in the archive's folder, are
// named "PREFIX.PID.qrnpack-tmp" (the archive being written) and
// "PREFIX.PID.qrnpack-scratchN" (a worker's scratch file). PREFIX is the
// archive's own name, or for a long one "qrnpack-" and a hash of it, so that
// the name always fits where the archive's does.
std::string RunFilePath(const std::string& archive, unsigned long process, const std::string& kind);

// Whether `name` (a name in a folder, no separator) is one that RunFilePath
// gives, of any archive and kind; *process: the id in it.
bool IsRunFileName(const std::string& name, unsigned long* process);
