// Names as this system's users read and type them. The archive keeps '\'
// between the components of a name; on Windows that is how names are shown,
// elsewhere the files on disk are named with '/', and so are the names in
// listings and messages.
#pragma once

#include <string>

#include "platform/system_rules.h"

inline std::string ShownName(std::string name) {
  if constexpr (system_rules::PATH_SEPARATOR != '\\') {
    for (char& c : name) {
      if (c == '\\') c = system_rules::PATH_SEPARATOR;
    }
  }
  return name;
}
