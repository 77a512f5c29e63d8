// Which entries a run takes, by name patterns (--include, --exclude).
//
// In a pattern `*` matches within one folder level, `**` across levels (and
// `**\` also matches no folder at all), `?` one character other than a
// separator. Matching ignores ASCII case, as names on Windows do, and `/` and
// `\` both separate.
#pragma once

#include <string>
#include <vector>

bool MatchesPattern(const std::string& pattern, const std::string& name);

// A name for comparing entry and folder names as the patterns do: lower-case
// ASCII, backslash separators, no separator at the end.
std::string NameKey(const std::string& name);

class NameFilter {
 public:
  NameFilter() = default;
  NameFilter(std::vector<std::string> include, std::vector<std::string> exclude);

  // True when no pattern was given: every entry is taken.
  bool TakesAll() const { return include.empty() && exclude.empty(); }
  // Matches an include pattern (or none were given) and no exclude pattern.
  // Remembers which patterns matched.
  bool Takes(const std::string& name);
  // The patterns that have matched no name so far.
  std::vector<std::string> UnusedPatterns() const;

 private:
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::vector<bool> includeUsed;
  std::vector<bool> excludeUsed;
};
