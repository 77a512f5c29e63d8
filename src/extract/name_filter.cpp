/*
 * Decides by wildcard patterns whether a name is taken, and builds folded keys for comparing
 * names. NameFilter::Takes runs MatchesPattern on the name for its include and exclude lists and
 * sets a flag for each pattern that matched. UnusedPatterns reads those flags, so its answer is
 * final only after every name has gone through Takes.
 */
#include "extract/name_filter.h"

#include <utility>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameChar(char a, char b) {
  return (IsSeparator(a) && IsSeparator(b)) || Fold(a) == Fold(b);
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  const size_t p = pattern.size();
  const size_t n = name.size();
  // match[i][j]: pattern from i matches name from j. Filled backwards, so
  // every pattern and name costs at most p x n steps.
  std::vector<std::vector<char>> match(p + 1, std::vector<char>(n + 1, 0));
  // An exhausted pattern matches only an exhausted name; the rest of this row stays 0.
  match[p][n] = 1;
  for (size_t i = p; i-- > 0;) {
    const bool doubleStar = pattern[i] == '*' && i + 1 < p && pattern[i + 1] == '*';
    // Runs from the end of the name because a star reads match[i][j + 1] in its own row. Starting
    // at n lets a trailing star match nothing, so `a*` takes `a`.
    for (size_t j = n + 1; j-- > 0;) {
      bool m = false;
      if (pattern[i] == '*') {
        if (doubleStar) {
          // `**` then whatever follows it; `**\` may also stand for nothing.
          const size_t after = i + 2;
          m = match[after][j] || (j < n && match[i][j + 1]);
          if (!m && after < p && IsSeparator(pattern[after])) m = match[after + 1][j];
        } else if (i > 0 && pattern[i - 1] == '*') {
          m = match[i + 1][j];  // the second star of a pair: handled by the first
        } else {
          // The star ends here or takes one more character, but no separator: `*.wav` matches
          // `b.wav`, not `a\b.wav`.
          m = match[i + 1][j] || (j < n && !IsSeparator(name[j]) && match[i][j + 1]);
        }
      } else if (j < n) {
        if (pattern[i] == '?') {
          m = !IsSeparator(name[j]) && match[i + 1][j + 1];
        } else {
          m = SameChar(pattern[i], name[j]) && match[i + 1][j + 1];
        }
      }
      match[i][j] = m ? 1 : 0;
    }
  }
  return match[0][0] != 0;
}

// The flag vectors are sized from the members, which are declared first and so already filled.
NameFilter::NameFilter(std::vector<std::string> includePatterns,
                       std::vector<std::string> excludePatterns)
    : include(std::move(includePatterns)),
      exclude(std::move(excludePatterns)),
      includeUsed(include.size(), false),
      excludeUsed(exclude.size(), false) {}

bool NameFilter::Takes(const std::string& name) {
  bool included = include.empty();
  // No early exit on a match, or later patterns that also match would be listed as unused.
  for (size_t i = 0; i < include.size(); ++i) {
    if (MatchesPattern(include[i], name)) {
      includeUsed[i] = true;
      included = true;
    }
  }
  bool excluded = false;
  // Runs even for names not included, so such a name still marks an exclude pattern as used.
  for (size_t i = 0; i < exclude.size(); ++i) {
    if (MatchesPattern(exclude[i], name)) {
      excludeUsed[i] = true;
      excluded = true;
    }
  }
  return included && !excluded;
}

std::vector<std::string> NameFilter::UnusedPatterns() const {
  std::vector<std::string> unused;
  for (size_t i = 0; i < include.size(); ++i) {
    if (!includeUsed[i]) unused.push_back(include[i]);
  }
  for (size_t i = 0; i < exclude.size(); ++i) {
    if (!excludeUsed[i]) unused.push_back(exclude[i]);
  }
  return unused;
}

// `Music/Sub/` becomes `music\sub`; a name of separators alone becomes empty.
std::string NameKey(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    key.push_back(c);
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}
