# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE): the .zip
# holds one top folder, qrndec-VERSION-win64; the setup program installs the
# files themselves into the folder the user chooses.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
