# LAME's libmp3lame (decoder and encoder). On Linux it comes from Debian's
# libmp3lame-dev; the Windows build links a static libmp3lame that
# scripts/build-lame-mingw.sh cross-compiles from Debian's lame source package
# into QRN_LAME_PREFIX.
if(WIN32)
  set(QRN_LAME_PREFIX "" CACHE PATH "Install prefix of the cross-built static libmp3lame")
  if(NOT QRN_LAME_PREFIX)
    message(FATAL_ERROR "QRN_LAME_PREFIX is not set; build LAME with scripts/build-lame-mingw.sh")
  endif()
  if(EXISTS "${QRN_LAME_PREFIX}/include/lame/lame.h" AND EXISTS "${QRN_LAME_PREFIX}/lib/libmp3lame.a")
    set(LAME_INCLUDE_DIR "${QRN_LAME_PREFIX}/include")
    set(LAME_LIBRARY "${QRN_LAME_PREFIX}/lib/libmp3lame.a")
  endif()
else()
  find_path(LAME_INCLUDE_DIR lame/lame.h)
  find_library(LAME_LIBRARY NAMES mp3lame)
endif()

if(NOT LAME_INCLUDE_DIR OR NOT LAME_LIBRARY)
  message(FATAL_ERROR "libmp3lame not found (Linux: apt-get install libmp3lame-dev)")
endif()

add_library(Lame::mp3lame UNKNOWN IMPORTED)
set_target_properties(Lame::mp3lame PROPERTIES
  IMPORTED_LOCATION "${LAME_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${LAME_INCLUDE_DIR}")
if(NOT WIN32)
  set_property(TARGET Lame::mp3lame APPEND PROPERTY INTERFACE_LINK_LIBRARIES m)
endif()
