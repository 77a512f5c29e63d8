/*
 * Asks Windows which loaded module holds the address, takes that module's file path, cuts the file
 * name and converts the folder; a step that fails gives "".
 */
#include "platform/module_path.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

std::string FolderOfCodeAt(const void* address) {
  HMODULE module = nullptr;
  // The flags make the second argument an address instead of a name, and leave the module's
  // reference count alone, so nothing has to be released.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return std::string();
  }
  std::vector<wchar_t> wide(32768);
  const DWORD length = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
  // A path that does not fit is cut and reported as the full buffer size.
  if (length == 0 || length >= wide.size()) return std::string();
  std::wstring path(wide.data(), length);
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::string();
  path.resize(slash);
  // The program's paths are in the system's ANSI code page, as the rest of
  // it hands them to the system.
  const int size = WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &narrow[0], size,
                      nullptr, nullptr);
  return narrow;
}
