# cmake --install and cpack: qrndec, qrnpack and their manual pages; a .deb on Linux, a
# .zip with qrndec.exe and qrnpack.exe for Windows.
include(GNUInstallDirs)

install(TARGETS qrndec qrnpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  install(FILES README.md DESTINATION . RENAME README.txt)
else()
  install(FILES docs/qrndec.1 docs/qrnpack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
  # The program links LAME's shared library and the C++ runtime.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmp3lame0, libstdc++6, libc6")
endif()
include(CPack)
