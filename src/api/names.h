// The library gives every name with '/' between its parts, on every
// platform; the core keeps an archive's own '\'.
#pragma once

#include <algorithm>
#include <string>

namespace qrn_api {

inline std::string Slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace qrn_api
