// The tree qrnpack packs: every regular file under a folder and every
// subfolder, named as the archive names them ('\' between components), in
// one fixed order (each folder's entries sorted by their bytes, a folder's
// contents right after it). Links are never followed and special files never
// read: each is left out with a note, as is a name qrndec could not write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/in_file.h"

struct TreeFile {
  std::string name;  // in the archive
  std::string path;  // on this system
  int64_t size = 0;
  FileIdentity identity;
};

struct TreeWalk {
  std::vector<TreeFile> files;
  std::vector<std::string> folders;  // archive names, each after its parent
  // Left out: "NAME: why", one per item.
  std::vector<std::string> leftOut;
};

// Walks `root` (the user's own path: a link there is followed). False, with
// *problem ("cannot read the folder PATH: why"), when the root or a folder
// in it cannot be read.
bool WalkTree(const std::string& root, TreeWalk* walk, std::string* problem);

// Opens a walked file, never through a link, and checks that it is still
// the file the walk saw. False with *why.
bool OpenTreeFile(const TreeFile& file, InFile* in, std::string* why);

// The separator of this system's paths.
#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif
