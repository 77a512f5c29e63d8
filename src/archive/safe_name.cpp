#include "archive/safe_name.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "..", and the spellings Windows reads as ".." because it drops trailing
// dots and blanks from a path component ("...", ".. ").
bool IsParentReference(const char* component, const char* end) {
  int dots = 0;
  for (const char* p = component; p < end; ++p) {
    if (*p == '.') {
      ++dots;
    } else if (*p != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

}  // namespace

bool IsSafeRelativeName(const char* name) {
  if (name == nullptr) return false;
  if (IsSeparator(name[0])) return false;              // rooted, or a UNC path
  if (name[0] != '\0' && name[1] == ':') return false;  // a drive
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (IsParentReference(component, p)) return false;
      if (*p == '\0') break;
      component = p + 1;
    }
  }
  return true;
}

bool IsUnusableOnWindows(const std::string& component) {
  if (component.empty()) return false;
  const char last = component.back();
  if (last == '.' || last == ' ') return true;
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device) return true;
  }
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
    // Digits 1-9, and the superscript digits that Windows also accepts.
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}
