# cmake --install and cpack: qrndec, qrnpack, qrnmount (Linux) and their
# manual pages, and the library with its C header; a .deb on Linux (one package with everything
# installed, whatever its component); for Windows a .zip with qrndec.exe,
# qrnpack.exe and an sdk/ folder, and a setup program (NSIS) of the same
# files beside it, named like it, which also associates .qrn archives with
# qrndec (cmake/association.nsh).
include(GNUInstallDirs)

if(WIN32)
  # At the top of the folder, as Windows programs are installed.
  install(TARGETS qrndec qrnpack RUNTIME DESTINATION .)
else()
  install(TARGETS qrndec qrnpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The mount: Linux only (there is no FUSE for MinGW).
if(TARGET qrnmount)
  install(TARGETS qrnmount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The C interface: its header, the shared library (with qrn-worker beside it,
# installed with the worker's own folder), and the C example as source. On
# Windows all of it goes into sdk/: include/qrn/qrn.h, bin/qrn.dll with
# bin/qrn-worker.exe beside it, lib/libqrn.dll.a, examples/qrn_cat.c.
if(WIN32)
  install(TARGETS qrn
    RUNTIME DESTINATION sdk/bin
    ARCHIVE DESTINATION sdk/lib)
  install(TARGETS qrn-worker RUNTIME DESTINATION sdk/bin)
  install(FILES include/qrn/qrn.h DESTINATION sdk/include/qrn)
  install(FILES examples/qrn_cat.c DESTINATION sdk/examples)
else()
  install(TARGETS qrn
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES include/qrn/qrn.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qrn)
  install(FILES examples/qrn_cat.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # pkg-config --cflags --libs qrn; its prefix is found from where the file
  # lies, so that it holds for any install prefix (the .deb's /usr too).
  string(REGEX REPLACE "[^/]+" ".." QRN_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  configure_file(cmake/qrn.pc.in "${CMAKE_BINARY_DIR}/qrn.pc" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/qrn.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
if(WIN32)
  install(FILES README.md DESTINATION . RENAME README.txt)
  # The programs hold LAME's decoder and encoder (linked statically), under
  # the GNU LGPL version 2: its text goes with them.
  set(QRN_LICENSE_TEXT "/usr/share/common-licenses/LGPL-2" CACHE FILEPATH
      "The license text shipped with the Windows programs")
  configure_file(cmake/LICENSE.txt.in "${CMAKE_BINARY_DIR}/LICENSE.txt" @ONLY)
  file(READ "${QRN_LICENSE_TEXT}" _lgpl)
  file(APPEND "${CMAKE_BINARY_DIR}/LICENSE.txt" "${_lgpl}")
  install(FILES "${CMAKE_BINARY_DIR}/LICENSE.txt" DESTINATION .)
else()
  install(FILES docs/qrndec.1 docs/qrnpack.1 docs/qrnmount.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME qrndec)
set(CPACK_PACKAGE_VENDOR "qrndec developers")
set(CPACK_PACKAGE_CONTACT "qrndec developers <dev@qrndec.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Extracts and builds QRNXMP3PACK archives, restoring their audio as WAV files")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake")
  # The setup program: 64-bit (a 32-bit one would write the 32-bit views of
  # the registry and of Program Files), into Program Files\qrndec, one
  # uninstall entry whatever the version, so that a newer setup upgrades an
  # older install in place. It runs silently with /S, /D=PATH choosing the
  # folder.
  set(CPACK_NSIS_EXECUTABLE makensis)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY qrndec)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY qrndec)
  set(CPACK_NSIS_PACKAGE_NAME qrndec)
  set(CPACK_NSIS_DISPLAY_NAME "qrndec ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_INSTALLED_ICON_NAME qrndec.exe)
  set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_BINARY_DIR}/LICENSE.txt")
  # The Start menu folder: qrndec (a bare start, which asks for the archive
  # and the destination with its dialogs) and the uninstaller.
  set(CPACK_PACKAGE_EXECUTABLES qrndec qrndec)
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
  configure_file(cmake/association.nsh "${CMAKE_BINARY_DIR}/association.nsh" @ONLY)
  set(CPACK_NSIS_DEFINES "Target amd64-unicode\n!include '${CMAKE_BINARY_DIR}/association.nsh'")
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro QrnAssociate")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro QrnDisassociate")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The programs and the library link LAME's shared library and the C++
  # runtime; qrnmount links libfuse 3 and needs fusermount3 (fuse3) to mount.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmp3lame0, libstdc++6, libgcc-s1, libc6, libfuse3-3, fuse3")
  # A shlibs file for libqrn.so.0, and ldconfig run when it is installed.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()
include(CPack)
