// Which names qrnpack may store. A name goes into the archive as qrndec
// reads it back: components joined by '\', 8-bit text, created under the
// destination on Linux and on Windows. A name one of them would refuse or
// could not create is refused here, before anything is written.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// The longest name stored: qrndec on Windows writes paths of at most 259
// characters, a destination's own part included.
inline constexpr size_t MAX_STORED_NAME = 255;

// Why one component of a path (a file or folder name, no separator) cannot
// be stored; empty when it can.
std::string RefusedComponent(const std::string& component);

// Why a whole name ('\' between its components) cannot be stored; empty
// when it can.
std::string RefusedName(const std::string& name);

// A name as Windows compares names: its ASCII letters in one case.
std::string FoldedCase(std::string name);

// Names that Windows takes for one, as they differ only in case: of each
// such set, one is kept (a preferred one, else the first in byte order) and
// every other left out.
struct CaseTwins {
  // Each name left out, with the kept name it folds to.
  std::vector<std::pair<std::string, std::string>> named;
  std::set<std::string> out;
  // Whether `name` is left out: itself, or inside a folder left out.
  bool LeavesOut(const std::string& name) const;
};
// `names`: the archive names of a tree's files and folders ('\' between
// components; every folder of a name among them). `preferred`: names kept
// over their twins (an update keeps the names its base archive has).
CaseTwins FindCaseTwins(const std::vector<std::string>& names, const std::set<std::string>& preferred = {});
