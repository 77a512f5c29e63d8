/*
 * Puts the calling thread's last error, or on Windows a given system code, into words; ask before
 * another call overwrites that error.
 */
#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include "platform/win32.h"
#endif

#ifdef _WIN32
std::string ErrorText(unsigned long code) {
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text, nullptr);
  // A failed lookup returns length 0, so the result is empty and the bare number is reported
  // below.
  std::string result(text, length);
  // The system's texts end with a full stop and a line break.
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  if (!result.empty()) return result;
  return "system error " + std::to_string(code);
}
#endif

std::string ErrnoText() {
  const int code = errno;
  if (code == 0) return "unknown error";
  return std::strerror(code);
}

std::string SystemErrorText() {
#ifdef _WIN32
  // The code is read before FormatMessageA runs, which may set a new one.
  return ErrorText(GetLastError());
#else
  return ErrnoText();
#endif
}
