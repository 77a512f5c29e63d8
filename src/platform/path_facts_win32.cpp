/*
 * Answers the same questions through the Win32 API, with no state kept between calls. Kinds come
 * from file attributes, backed by a handle check for device names, and mode, owner and group stay
 * 0 because nothing here uses them. Error codes are read right after the failing call, before a
 * cleanup call can replace them.
 */
#include "platform/path_facts.h"

#include "platform/error_text.h"
#include "platform/win32.h"

PathFacts FactsOfPath(const std::string& path) {
  PathFacts facts;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A missing folder on the way counts as MISSING too; other errors leave the kind UNKNOWN, with
    // their text.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      facts.kind = PathFacts::Kind::MISSING;
    } else {
      facts.kind = PathFacts::Kind::UNKNOWN;
      facts.error = ErrorText(error);
    }
    return facts;
  }
  if (attributes & FILE_ATTRIBUTE_DEVICE) {
    facts.kind = PathFacts::Kind::OTHER;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = PathFacts::Kind::FOLDER;
  } else {
    facts.kind = PathFacts::Kind::REGULAR;
    // A device name (NUL, COM1) has attributes too: asked without any access,
    // which neither waits nor reads, the handle tells what it is.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // If the open fails, the answer stays REGULAR, as the attributes gave it.
    if (handle != INVALID_HANDLE_VALUE) {
      if (GetFileType(handle) != FILE_TYPE_DISK) facts.kind = PathFacts::Kind::OTHER;
      CloseHandle(handle);
    }
  }
  return facts;
}

// A new file takes its folder's permissions; there is no mode to carry over.
bool TakeModeAndOwner(FILE*, const PathFacts&, std::string*) { return true; }

unsigned long ProcessNumber() { return static_cast<unsigned long>(GetCurrentProcessId()); }

bool ProcessIsRunning(unsigned long id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  // OpenProcess reports an id that no process has as an invalid parameter; other failures, such as
  // access denied, count as running.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code
  // decides. If the code cannot be read, the answer is true.
  const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

bool NamesInFolder(const std::string& folder, std::vector<std::string>* names, std::string* why) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // No match at all means an empty listing, as in an empty drive root, which has no "." entry.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    *why = SystemErrorText();
    return false;
  }
  // FindFirstFileA has already filled in the first entry, so the body runs before the next one is
  // fetched.
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileA(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  // The loop ends on any failure, and just this code means that the listing is complete; otherwise
  // the names gathered so far stay in the vector.
  if (error != ERROR_NO_MORE_FILES) {
    *why = ErrorText(error);
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, std::string* why) {
  if (DeleteFileA(path.c_str())) return true;
  *why = SystemErrorText();
  return false;
}
