// Basic Win32 types and constants for the POSIX file layer.
#pragma once

#include <cstddef>
#include <cstdint>

// Maps Win32 type names onto standard C++ types so that code keeps its Win32 integer widths on
// POSIX.
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed at 32 bits, because plain long is 64 bits on LP64 systems.
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef intptr_t LONG_PTR;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;

// Untyped, so the compiler accepts any non-const object pointer as a handle.
typedef void* HANDLE;

#define WINAPI

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
