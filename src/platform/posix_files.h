// Files, folders and the command line of the POSIX platform layer.
// Paths are taken as they are: '/' separates, a backslash is part of a name.
#pragma once

#include "platform/posix_types.h"

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(-1))
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))
#define MAX_PATH 260

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define NO_ERROR 0
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_HANDLE_EOF 38
#define ERROR_INVALID_PARAMETER 87
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

DWORD GetLastError();
void SetLastError(DWORD error);

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh,
                     DWORD moveMethod);
BOOL CloseHandle(HANDLE object);
// The descriptor behind a file handle of this layer, or -1. The handle keeps
// owning it.
int PosixDescriptorOf(HANDLE file);

// The descriptor a file handle wraps, for a system call the layer has no
// wrapper for (a copy inside the kernel); -1 for any other handle. A read
// through it at an explicit offset leaves the handle's file pointer as it
// was; a move of the descriptor's own offset must not be made.
int DescriptorOf(HANDLE file);

// A second handle for reading the file that `file` has open, never by its
// path: it has a file pointer of its own, and reads at explicit offsets, so
// neither handle moves the other. Access must be GENERIC_READ; share mode
// and flags are taken as under Windows and change nothing here.
HANDLE ReOpenFile(HANDLE file, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes);

// A reading handle over a descriptor another process handed over: reads at
// explicit offsets from a file pointer of the handle's own, never moving
// the descriptor's offset, which that process shares. The handle owns the
// descriptor from then on (also on failure, INVALID_HANDLE_VALUE, it is
// left open for the caller to close).
HANDLE AdoptDescriptorForReading(int fd);

// One name only: no wildcards. The handle is closed with FindClose.
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindClose(HANDLE findFile);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
DWORD GetFileAttributesA(LPCSTR fileName);
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);

// The full command line: the program's name in double quotes, then the
// argument text. Set once by main from its arguments.
LPSTR GetCommandLineA();
void SetCommandLineForPosix(const char* commandLine);

