/*
 * Decides which names go into an archive. RefusedName cuts a name at its backslashes and passes
 * each component to RefusedComponent; both answer with a reason, or with an empty string when the
 * name can be stored. FindCaseTwins groups names by folded form, keeps one of each group and
 * records the others in a CaseTwins, whose LeavesOut also covers what lies inside a left-out
 * folder.
 */
#include "pack/pack_names.h"

#include <algorithm>
#include <map>

#include <cctype>

namespace {

// Windows opens a device, not a file, for these names, with or without an
// extension and in any case.
bool IsDeviceName(const std::string& component) {
  // Only the part before the first dot counts: "nul.tar.gz" is refused as NUL, while "console.txt"
  // passes.
  std::string stem = component.substr(0, component.find('.'));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string RefusedComponent(const std::string& component) {
  if (component.empty()) return "it has an empty component";
  if (component == "." || component == "..") return "it has a '" + component + "' component";
  for (unsigned char c : component) {
    if (c < 32 || c == 127) return "it holds a control character";
    switch (c) {
      case '\\':
        return "it holds a backslash, which the archive takes for a separator";
      case '<': case '>': case ':': case '"': case '/': case '|': case '?': case '*':
        return std::string("it holds '") + static_cast<char>(c) + "', which Windows does not allow";
      default:
        break;
    }
  }
  const char lastChar = component.back();
  if (lastChar == '.' || lastChar == ' ') {
    return lastChar == '.' ? "it ends in a dot, which Windows drops" : "it ends in a blank, which Windows drops";
  }
  if (IsDeviceName(component)) return "'" + component + "' is a device name on Windows";
  return "";
}

std::string RefusedName(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (name.size() > MAX_STORED_NAME) {
    return "it is " + std::to_string(name.size()) + " bytes long; qrndec writes names of at most " +
           std::to_string(MAX_STORED_NAME);
  }
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find('\\', begin);
    const std::string reason =
        RefusedComponent(name.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (!reason.empty()) return reason;
    if (end == std::string::npos) return "";
    // A name that ends in a backslash comes round once more with nothing left: "a\" gives "a",
    // then an empty component, which is refused.
    begin = end + 1;
  }
}

std::string FoldedCase(std::string name) {
  for (char& c : name) {
    // Bytes outside A to Z stay as they are, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

bool CaseTwins::LeavesOut(const std::string& name) const {
  if (out.empty()) return false;
  if (out.count(name) != 0) return true;
  // Each part that ends before a backslash is a folder of the name: "a\b\c" is tried as "a" and as
  // "a\b".
  for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
    if (out.count(name.substr(0, at)) != 0) return true;
  }
  return false;
}

CaseTwins FindCaseTwins(const std::vector<std::string>& names, const std::set<std::string>& preferred) {
  // Names that fold to one, by depth: a folder's fate is known before its
  // contents are looked at.
  std::map<std::pair<size_t, std::string>, std::vector<std::string>> groups;
  for (const std::string& name : names) {
    const size_t depth = static_cast<size_t>(std::count(name.begin(), name.end(), '\\'));
    groups[{depth, FoldedCase(name)}].push_back(name);
  }
  CaseTwins twins;
  // The map's order puts shallow names first. With "Data", "data", "Data\x" and "data\X", depth 0
  // leaves out "data"; at depth 1 "data\X" is then no candidate, so "Data\x" stands alone and
  // stays.
  for (auto& [key, group] : groups) {
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end());
    // A name given twice is no twin of itself.
    group.erase(std::unique(group.begin(), group.end()), group.end());
    std::vector<std::string> candidates;
    for (const std::string& name : group) {
      if (!twins.LeavesOut(name)) candidates.push_back(name);
    }
    if (candidates.size() < 2) continue;
    // The candidates are sorted, so of several preferred names the first in byte order is kept and
    // the others are still left out.
    auto kept = std::find_if(candidates.begin(), candidates.end(),
                             [&](const std::string& name) { return preferred.count(name) != 0; });
    if (kept == candidates.end()) kept = candidates.begin();
    const std::string keptName = *kept;
    for (const std::string& name : candidates) {
      if (name == keptName) continue;
      twins.named.emplace_back(name, keptName);
      twins.out.insert(name);
    }
  }
  return twins;
}
