#include "extract/safe_path.h"

#include <cstring>

#include "extract/extractor.h"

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

bool MakePrefix(const char* destination, char* prefix) {
  if (destination == nullptr) return false;
  const size_t length = strlen(destination);
  // Room for the backslash that may be added and the terminator.
  if (length + 2 > PATH_BUFFER_SIZE) return false;
  memcpy(prefix, destination, length + 1);
  AdjustTrailingBackslash(prefix, true, true);
  return true;
}

bool JoinSafePath(const char* prefix, const char* name, char* path) {
  if (prefix == nullptr || !IsSafeRelativeName(name)) return false;
  const size_t prefixLength = strlen(prefix);
  const size_t nameLength = strlen(name);
  if (prefixLength + nameLength + 1 > PATH_BUFFER_SIZE) return false;
  memcpy(path, prefix, prefixLength);
  memcpy(path + prefixLength, name, nameLength + 1);
  return true;
}
