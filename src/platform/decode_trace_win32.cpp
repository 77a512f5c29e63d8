/*
 * Each call opens the file, appends one line and closes it, ignoring failures.
 */
#include "platform/decode_trace.h"

#include <cstdio>

#include "platform/win32.h"

void TraceDecodeStart() {
  wchar_t path[32768];
  const DWORD size = GetEnvironmentVariableW(L"QRN_DECODE_TRACE", path, 32768);
  // Zero means unset or empty; 32768 or more means the value did not fit.
  if (size == 0 || size >= 32768) return;
  // Append access alone puts each write at the file's end, even while other processes write to it.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[40];
  const int length = std::snprintf(line, sizeof line, "decode %lu\n",
                                   static_cast<unsigned long>(GetCurrentProcessId()));
  DWORD written = 0;
  if (length > 0) WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}
