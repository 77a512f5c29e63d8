// What a program that replaces a file asks the system before it writes: what
// stands at a path now (without opening it, so a pipe or a device is never
// waited on), the mode and owner a replacement should carry, whether the
// process that left a file behind still runs, and a folder's names. One
// header, a POSIX and a Win32 source chosen by the build.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PathFacts {
  enum class Kind { MISSING, REGULAR, FOLDER, OTHER, UNKNOWN };
  Kind kind = Kind::MISSING;
  // POSIX only: the permission bits, owner and group.
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  std::string error;  // UNKNOWN: why the system could not tell
};

// What stands at `path`, a link followed (the user's own path); never opens it.
PathFacts FactsOfPath(const std::string& path);

// Gives the file open as `stream` the mode of `facts` and, when this process
// may (it runs as root), its owner and group. True where the system has no
// such thing. False with *why.
bool TakeModeAndOwner(FILE* stream, const PathFacts& facts, std::string* why);

// This process's id, for names of its own.
unsigned long ProcessNumber();

// Whether a process of this id runs. In doubt (not ours to ask, an id the
// system cannot hold): true.
bool ProcessIsRunning(unsigned long id);

// The names in `folder` ("." and ".." left out). False with *why.
bool NamesInFolder(const std::string& folder, std::vector<std::string>* names, std::string* why);

// Removes the file at `path`. False with *why.
bool RemoveFile(const std::string& path, std::string* why);
