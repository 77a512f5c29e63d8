// The tree qrnpack packs: the platform's walk of a folder (every regular
// file and subfolder, named as the archive names them, '\' between
// components, in one fixed order; links and special files left out with a
// note), with the names qrndec could not write left out as well.
#pragma once

#include <string>

#include "platform/system_rules.h"
#include "platform/tree_walk.h"

// Walks `root` (the user's own path: a link there is followed). False, with
// *problem ("cannot read the folder PATH: why"), when the root or a folder
// in it cannot be read.
bool WalkTree(const std::string& root, TreeWalk* walk, std::string* problem);

// The separator of this system's paths.
inline constexpr char PATH_SEPARATOR = system_rules::PATH_SEPARATOR;
