// A tree of files to read: every regular file under a folder and every
// subfolder, named with '\' between components, in one fixed order (each
// folder's entries sorted by their bytes, a folder's contents right after
// it). Links are never followed and special files never read: each is left
// out with a note, as is a name the caller's check refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/in_file.h"

struct TreeFile {
  std::string name;  // '\' between its components
  std::string path;  // on this system
  int64_t size = 0;
  FileIdentity identity;
};

struct TreeWalk {
  std::vector<TreeFile> files;
  std::vector<std::string> folders;  // names, each after its parent
  // Left out: "NAME: why", one per item.
  std::vector<std::string> leftOut;
};

// Why an item may not be taken: given its last component and its whole
// name; empty when it may.
using TreeNameCheck = std::function<std::string(const std::string& component, const std::string& name)>;

// Walks `root` (the user's own path: a link there is followed). False, with
// *problem ("cannot read the folder PATH: why"), when the root or a folder
// in it cannot be read.
bool WalkTree(const std::string& root, const TreeNameCheck& refused, TreeWalk* walk, std::string* problem);

// Opens a walked file, never through a link, and checks that it is still
// the file the walk saw. False with *why.
bool OpenTreeFile(const TreeFile& file, InFile* in, std::string* why);
