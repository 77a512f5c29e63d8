#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

std::string ErrorText(DWORD code) {
#ifdef _WIN32
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text, nullptr);
  std::string result(text, length);
  // The system's texts end with a full stop and a line break.
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  if (!result.empty()) return result;
#else
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "No such file";
    case ERROR_PATH_NOT_FOUND: return "No such folder";
    case ERROR_ACCESS_DENIED: return "Access denied";
    case ERROR_INVALID_HANDLE: return "Invalid handle";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory";
    case ERROR_INVALID_PARAMETER: return "Invalid parameter";
    case ERROR_ALREADY_EXISTS: return "It already exists";
    case ERROR_FILENAME_EXCED_RANGE: return "The name is too long";
    default: break;
  }
#endif
  return "system error " + std::to_string(code);
}

std::string ErrnoText() {
  const int code = errno;
  if (code == 0) return "unknown error";
  return std::strerror(code);
}

std::string SystemErrorText() {
#ifdef _WIN32
  return ErrorText(GetLastError());
#else
  return ErrnoText();
#endif
}
