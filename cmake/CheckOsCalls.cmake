# The library layers name no OS call: no OS header and no _WIN32 (__linux__,
# __APPLE__, ...) conditional appears in their sources outside src/platform,
# where the wrappers keep one header per class and one source per OS. Front
# ends may call the OS; they are not scanned.
#
#   cmake -DQRN_SOURCE_DIR=<the source tree> -P cmake/CheckOsCalls.cmake
#
# Prints "file:line: what" for each finding and fails.

cmake_minimum_required(VERSION 3.20)

if(NOT QRN_SOURCE_DIR)
  message(FATAL_ERROR "CheckOsCalls.cmake: set QRN_SOURCE_DIR")
endif()

# The library layers: every folder below a front end, but platform.
set(layers archive wav decoders encoders extract pack api capi progress)

# Files of other work in progress that still hold OS code, each to be
# cleaned by its owner and then taken off this list. A listed file is not
# scanned at all.
set(allowed_files
)

# Each pattern matches one line, with the newline before it (a file's text
# is scanned with a newline put in front). OS headers (POSIX, Linux, Win32,
# and the platform layer's own Win32 one):
set(os_header
  "\n[ \t]*#[ \t]*include[ \t]*[<\"](windows\\.h|winsock2?\\.h|ws2tcpip\\.h|winbase\\.h|shlobj\\.h|shellapi\\.h|commctrl\\.h|io\\.h|direct\\.h|process\\.h|unistd\\.h|fcntl\\.h|sys/[^>\"\n]*|poll\\.h|signal\\.h|csignal|dlfcn\\.h|dirent\\.h|spawn\\.h|termios\\.h|pthread\\.h|semaphore\\.h|linux/[^>\"\n]*|platform/win32\\.h)[>\"]")
# Conditionals on the system:
set(os_conditional
  "\n[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)[ \t(!][^\n]*(_WIN32|_WIN64|__WIN32__|__MINGW32__|__MINGW64__|__CYGWIN__|__linux__|__linux|__unix__|__unix|__APPLE__|__MACH__|__FreeBSD__|_POSIX_VERSION)")

set(findings "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources RELATIVE "${QRN_SOURCE_DIR}"
    "${QRN_SOURCE_DIR}/src/${layer}/*.h" "${QRN_SOURCE_DIR}/src/${layer}/*.cpp"
    "${QRN_SOURCE_DIR}/src/${layer}/*.c" "${QRN_SOURCE_DIR}/src/${layer}/*.hpp")
  list(SORT sources)
  foreach(source IN LISTS sources)
    if(source IN_LIST allowed_files)
      continue()
    endif()
    file(READ "${QRN_SOURCE_DIR}/${source}" text)
    foreach(pattern os_header os_conditional)
      # `base`: the line the rest begins on (0: before the first line).
      set(rest "\n${text}")
      set(base 0)
      while(rest MATCHES "${${pattern}}")
        if(pattern STREQUAL "os_header")
          set(what "OS header <${CMAKE_MATCH_1}> in a library layer")
        else()
          set(what "#${CMAKE_MATCH_1} on the system (${CMAKE_MATCH_2}) in a library layer")
        endif()
        string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
        string(SUBSTRING "${rest}" 0 ${at} before)
        string(REGEX MATCHALL "\n" breaks "${before}")
        list(LENGTH breaks count)
        math(EXPR line "${base} + ${count} + 1")
        list(APPEND findings "${source}:${line}: ${what}")
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${rest}" ${at} -1 rest)
        set(base ${line})
      endwhile()
    endforeach()
  endforeach()
endforeach()

if(findings)
  list(JOIN findings "\n" findings)
  # Unformatted, one finding a line, for editors and CI logs.
  message(NOTICE "${findings}")
  message(FATAL_ERROR
    "OS code outside src/platform (listed above). Move it into src/platform "
    "(one header per class, one source per OS, as FolderHandle is), or test a "
    "rule of platform/system_rules.h.")
endif()
message(STATUS "No OS calls outside src/platform in: ${layers}")
