// Names from an archive (and paths from the command line) as the front ends
// show them: the library's own rule (qrn::PrintableName).
#pragma once

#include <string>

#include "platform/system_rules.h"
#include "qrn/qrn.hpp"

using qrn::PrintableName;

// A name the library gives with '/' as this system's users read it (with
// '\' on Windows), as the programs have always shown their entries.
inline std::string NameAsShown(std::string name) {
  if constexpr (system_rules::PATH_SEPARATOR != '/') {
    for (char& c : name) {
      if (c == '/') c = system_rules::PATH_SEPARATOR;
    }
  }
  return name;
}
