#include "extract/safe_path.h"

#include <cstring>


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

char* AdjustTrailingBackslash(char* path, bool add, bool inPlace) {
  if (path == nullptr) return nullptr;
  const size_t length = strlen(path);
  const bool endsWithBackslash = length > 0 && path[length - 1] == '\\';

  char* target = path;
  if (!inPlace) {
    target = new char[length + 2];
    memcpy(target, path, length + 1);
  }
  // An empty path stays empty: it stands for the current directory, and a
  // lone backslash would turn it into the root.
  if (add && length > 0 && !endsWithBackslash) {
    target[length] = '\\';
    target[length + 1] = '\0';
  } else if (!add && endsWithBackslash) {
    target[length - 1] = '\0';
  }
  return inPlace ? nullptr : target;
}
