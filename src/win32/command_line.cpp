// The options and the two paths of the one run, taken from the command line;
// and the default destination when none is given.
#include "win32/command_line.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

// The longest path a quoted string may give: a work buffer of 1000 bytes
// holds it with its NUL.
constexpr size_t MAX_QUOTED = 999;
// How much of an unclosed quoted string a usage error shows.
constexpr size_t SHOWN_TEXT = 60;

char* CopyToHeap(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// True when `path` opens for reading as a file. A folder is not a file,
// whatever the C runtime makes of opening one.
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

bool SplitCommandLine(const char* argumentText, CommandLineWords* split, std::string* error) {
  *split = CommandLineWords();
  if (argumentText == nullptr) return true;
  std::string word;
  const char* p = argumentText;
  for (;; ++p) {
    const char c = *p;
    if (c == '"') {
      if (!word.empty()) split->words.push_back(word);
      word.clear();
      const char* close = std::strchr(p + 1, '"');
      if (close == nullptr) {
        // Taken as it is, the unclosed text would become a path of its own,
        // or leave the destination out: the files would go elsewhere.
        const std::string rest(p + 1, std::min<size_t>(std::strlen(p + 1), SHOWN_TEXT));
        *error = "a quoted path has no closing quote: \"" + rest +
                 (std::strlen(p + 1) > SHOWN_TEXT ? "..." : "");
        return false;
      }
      const size_t length = static_cast<size_t>(close - (p + 1));
      if (length == 0) {
        *error = "an empty pair of quotes is not a path";
        return false;
      }
      if (length > MAX_QUOTED) {
        // A shortened path would name another file.
        *error = "a quoted path is longer than " + std::to_string(MAX_QUOTED) + " characters";
        return false;
      }
      split->quoted.emplace_back(p + 1, length);
      p = close;
      continue;
    }
    if (c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) split->words.push_back(word);
      word.clear();
      if (c == '\0') break;
      continue;
    }
    word.push_back(c);
  }
  return true;
}

bool IsBareStart(const char* argumentText) {
  if (argumentText == nullptr) return true;
  for (const char* p = argumentText; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

bool ParseCommandLine(const char* argumentText, LaunchArgs* launchArgs, Options* options,
                      std::string* error) {
  if (launchArgs == nullptr || options == nullptr || error == nullptr) return false;
  CommandLineWords split;
  if (!SplitCommandLine(argumentText, &split, error)) return false;
  if (split.quoted.size() > 2) split.quoted.resize(2);
  ParsedArguments parsed;
  if (!ParseOptionWords(split.words, split.quoted, &parsed)) {
    *error = parsed.error;
    return false;
  }
  *options = parsed.options;
  if (!parsed.paths.empty()) launchArgs->archivePath = CopyToHeap(parsed.paths[0]);
  if (parsed.paths.size() > 1) launchArgs->destinationFolder = CopyToHeap(parsed.paths[1]);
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
