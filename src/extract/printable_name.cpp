/*
 * Makes names displayable byte by byte, keeping length and bytes from 0x80 up.
 */
#include "extract/printable_name.h"

std::string PrintableName(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return shown;
}
