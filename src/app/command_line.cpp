// The archive path and the destination folder of the one run, taken from the
// command line; and the default destination when none is given.
#include "app/command_line.h"

#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

constexpr size_t SCRATCH_SIZE = 1000;

char* CopyToHeap(const char* text, size_t count) {
  char* copy = new char[count + 1];
  std::memcpy(copy, text, count);
  copy[count] = '\0';
  return copy;
}

// True when `path` opens for reading as a file. A folder is not a file:
// Windows refuses to open one, and other systems must answer the same way.
bool OpensAsFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  FILE* probe = OpenStream(path, "rb");
  if (probe == nullptr) return false;
  fclose(probe);
  return true;
}

bool CurrentDirectoryInto(char* buffer, size_t capacity) {
  const DWORD length = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(capacity);
  const DWORD result = GetCurrentDirectoryA(length, buffer);
  // A result of the buffer's size or more is the size it would need: the
  // buffer holds nothing then.
  return result != 0 && result < length;
}

}  // namespace

bool ParseCommandLine(const char* argumentText, LaunchArgs* launchArgs) {
  if (argumentText == nullptr || launchArgs == nullptr) return false;

  char scratch[SCRATCH_SIZE];
  size_t count = 0;
  bool inQuotes = false;
  bool tooLong = false;
  char* found[2] = {nullptr, nullptr};
  int foundCount = 0;

  for (const char* p = argumentText; *p != '\0' && foundCount < 2; ++p) {
    if (*p == '"') {
      if (!inQuotes) {
        inQuotes = true;
        count = 0;
        tooLong = false;
        continue;
      }
      inQuotes = false;
      if (tooLong) {
        // A path that does not fit the work buffer makes the command line
        // invalid: taking a shortened path would name another file.
        delete[] found[0];
        return false;
      }
      if (count > 0) found[foundCount++] = CopyToHeap(scratch, count);
      continue;
    }
    if (!inQuotes) continue;
    if (count < SCRATCH_SIZE - 1) {
      scratch[count++] = *p;
    } else {
      tooLong = true;
    }
  }
  // A quoted string that is never closed is dropped, however long it is.

  if (found[0] == nullptr) return false;
  launchArgs->archivePath = found[0];
  if (found[1] != nullptr) launchArgs->destinationFolder = found[1];
  return true;
}

bool FindDefaultDestination(char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;

  const char* commandLine = GetCommandLineA();
  if (commandLine != nullptr && commandLine[0] != '\0') {
    const char* name = commandLine[0] == '"' ? commandLine + 1 : commandLine;
    const size_t n = std::strlen(name);
    // The program's name ends at the first blank or quote behind which the
    // text so far opens as a file; that is how an unquoted name holding
    // blanks is told from the arguments after it.
    size_t end = 0;
    bool opened = false;
    std::string candidate;
    for (size_t i = 0; i < n; ++i) {
      if (i >= capacity) break;
      if (name[i] != ' ' && name[i] != '"') continue;
      candidate.assign(name, i);
      if (OpensAsFile(candidate.c_str())) {
        end = i;
        opened = true;
        break;
      }
    }
    if (opened) {
      for (size_t j = end; j >= 2; --j) {
        if (name[j] == '\\') {
          // j < capacity: the folder and its NUL fit.
          std::memcpy(buffer, name, j);
          buffer[j] = '\0';
          return true;
        }
      }
    }
  }
  return CurrentDirectoryInto(buffer, capacity);
}
