# cmake --install and cpack: qrndec, qrnpack, qrnmount (Linux) and their manual pages, and the
# library with its C header; a .deb on Linux (one package with everything
# installed, whatever its component), a .zip with qrndec.exe, qrnpack.exe and
# an sdk/ folder for Windows.
include(GNUInstallDirs)

install(TARGETS qrndec qrnpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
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
