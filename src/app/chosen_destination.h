// The destinations an extraction chooses from the archive's own path
// (--here, --named-folder): the folder that holds the archive, or a folder
// beside it named after it. Both front ends make and check them the same
// way before the run starts, so that a destination that cannot take a file
// ends the program at once, with the reason, instead of failing entry by
// entry.
#pragma once

#include <string>
#include <string_view>

#include "app/options.h"

// How the platform writes paths: the characters that separate folders
// ("/" on Linux; "\\/" on Windows) and the one it puts between two parts.
struct PathStyle {
  std::string_view separators;
  char joiner;
  bool drives;  // "C:" begins a path (Windows)
};

// The folder that holds `archive`, as its path names it: "music/a.qrn" gives
// "music", "a.qrn" gives "." (the current folder), "/a.qrn" gives "/";
// with drives, "C:\a.qrn" gives "C:\" and "C:a.qrn" gives "C:." .
std::string FolderOfArchive(const std::string& archive, const PathStyle& style);

// The archive's file name without its last extension: "a/game.v2.qrn" gives
// "game.v2"; a name that starts with its only dot keeps it (".qrn").
std::string StemOfArchive(const std::string& archive, const PathStyle& style);

// `folder` and `name` with one joiner between them.
std::string JoinPath(const std::string& folder, const std::string& name, const PathStyle& style);

// The destination that `choice` (HERE or NAMED_FOLDER) gives for `archive`,
// made when it is the named folder and missing, and checked by making (and
// removing) a file in it. False with `problem` saying which folder and why
// ("the destination D cannot be written: ..."); the run must not start then
// (the archive could not be used: exit code 2). When `archive` is not a
// file, nothing is made or checked: the run reports the archive itself.
bool PrepareChosenDestination(DestinationChoice choice, const std::string& archive,
                              const PathStyle& style, std::string* destination,
                              std::string* problem);

// A file can be made in `folder`: made exclusively under a name of its own,
// then removed. False with `why` in the system's words.
bool FolderTakesFiles(const std::string& folder, std::string* why);
