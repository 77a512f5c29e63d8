// Whether a name can go into an archive, by the packer's own rules.
#include <string>

#include "pack/pack_names.h"
#include "qrn/qrn.hpp"

namespace qrn {

std::string UnstorableName(const std::string& name) {
  // Each part on its own first: a '\' inside a part is refused there,
  // not taken for a separator.
  std::string stored;
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find('/', begin);
    const std::string part = name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::string why = RefusedComponent(part);
    if (!why.empty()) return why;
    stored += part;
    if (end == std::string::npos) break;
    stored += '\\';
    begin = end + 1;
  }
  return RefusedName(stored);
}

}  // namespace qrn
