// The name a one-piece audio entry's MPEG stream is written under (qrndec's
// --keep-mp3, and what qrnpack looks for to match it): ".wav" (any case)
// replaced by ".mp3", or ".mp3" appended.
#pragma once

#include <string>

// Whether a name ends in ".wav", in any case.
inline bool HasWavExtension(const std::string& name) {
  const size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'w' && (name[n - 2] | 0x20) == 'a' &&
         (name[n - 1] | 0x20) == 'v';
}

inline std::string Mp3NameFor(const std::string& name) {
  std::string result = name;
  if (HasWavExtension(result)) result.resize(result.size() - 4);
  return result + ".mp3";
}
