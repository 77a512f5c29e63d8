# GoogleTest: Debian's prebuilt libgtest on Linux; on Windows the same sources
# (/usr/src/googletest, Debian's googletest package) compiled with the cross
# compiler and linked statically into each test.
if(WIN32)
  set(QRN_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  if(NOT EXISTS "${QRN_GTEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${QRN_GTEST_SOURCE} (apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)  # Win32 threads in gtest itself
  add_subdirectory("${QRN_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # Recent GoogleTest defines the GTest:: names itself.
  foreach(_lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# qrn_add_test(NAME SOURCES ... LIBS ... [LABELS ...]): one GoogleTest
# executable, run by ctest (under the cross-compiling emulator,
# cmake/wine-run.sh, in the Windows build).
#
# Every test gets labels from its folder under tests/: its kind, `e2e` for
# tests/e2e/* and `unit` for the rest, and the folder itself (`archive`,
# `wav`, `extract`, `app`, `platform`, `e2e`). LABELS adds more, such as
# `threads` for a test where two threads meet (the ThreadSanitizer step runs
# those). A folder that cannot pass LABELS itself may set
# QRN_TEST_LABELS_<NAME> before it is added. `ctest -L unit`, `-L e2e` and
# `-L threads` pick the groups; the test presets use them. OWN_MAIN: the
# test's sources define main (GoogleTest's is not linked). RUNNER: a command
# that runs the test executable (given to it as its first argument after
# the RUNNER's own words) instead of ctest and the emulator.
function(qrn_add_test name)
  cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LIBS;LABELS;RUNNER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(T_RUNNER)
    list(GET T_RUNNER 0 runner)
    list(REMOVE_AT T_RUNNER 0)
    add_test(NAME ${name} COMMAND ${runner} ${T_RUNNER})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()

  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  if(folder STREQUAL "" OR folder MATCHES "^\\.\\.")
    message(FATAL_ERROR "qrn_add_test(${name}): tests live in a folder under tests/")
  endif()
  if(folder STREQUAL "e2e")
    set(labels e2e)
  else()
    set(labels unit ${folder})
  endif()
  list(APPEND labels ${T_LABELS} ${QRN_TEST_LABELS_${name}})
  list(REMOVE_DUPLICATES labels)
  set_property(TEST ${name} APPEND PROPERTY LABELS ${labels})
endfunction()
