# The one-way dependencies between the program's libraries, enforced by the
# build.
#
# Every folder of src/ is one layer. Dependencies point one way:
#
#   front ends -> public API -> (extract, pack) -> (decoders, encoders)
#     -> (archive, wav) -> (progress, platform)
#
# and pack never reaches into extract's run. Three checks hold the build to
# it:
# - Headers: a library's headers are reached as "<folder>/name.h" only by
#   the library itself and by what links it (qrn_headers below). No target
#   may put src/ or a folder of it on its include path, so an include that
#   runs against the dependencies does not compile.
# - Links: at the end of configure every target_link_libraries edge between
#   the project's own targets is checked against QRN_LAYER_DEPENDS; an edge
#   against the table fails configure, naming both ends. Tests are held to
#   it too: a test under tests/<folder>/ links only that folder's layer, what
#   that layer may link, and the test support libraries.
# - OS calls: no library layer names an OS header or a _WIN32 (__linux__,
#   ...) conditional outside src/platform (cmake/CheckOsCalls.cmake, run at
#   configure and as the ctest test layering_os_calls).

#   qrn_headers(<target> <folder of src/>)
#
# Each folder of src/ gets an include root of its own in the build tree that
# holds just that folder (a link); the target's users get that root. It also
# names the target's layer: the folder.
function(qrn_headers target folder)
  set(root "${CMAKE_BINARY_DIR}/include/${folder}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT EXISTS "${root}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
  set_property(TARGET ${target} PROPERTY QRN_LAYER ${folder})
endfunction()

# --- The table: each layer and the layers it may link directly ---------------

set(_qrn_core platform progress)
set(_qrn_records archive wav ${_qrn_core})
set(_qrn_workers decoders encoders ${_qrn_records})

set(QRN_LAYER_DEPENDS_platform "")
set(QRN_LAYER_DEPENDS_progress "")
set(QRN_LAYER_DEPENDS_archive ${_qrn_core})
set(QRN_LAYER_DEPENDS_wav archive ${_qrn_core})
set(QRN_LAYER_DEPENDS_decoders ${_qrn_records})
set(QRN_LAYER_DEPENDS_encoders ${_qrn_records})
set(QRN_LAYER_DEPENDS_extract ${_qrn_workers})
# Packing shares the archive and audio layers with extraction, not its run.
set(QRN_LAYER_DEPENDS_pack ${_qrn_workers})
set(QRN_LAYER_DEPENDS_api extract pack ${_qrn_workers})
set(QRN_LAYER_DEPENDS_capi api)

# The front ends: each over the public API, with what front ends share (app,
# console, the Windows resources) and the platform's wrappers for the OS work
# that is theirs. "qrnpack" is the packer's program, wherever its main lives.
set(QRN_FRONT_ENDS app cli console res terminal win32 qrnpack worker python mount)
foreach(front IN LISTS QRN_FRONT_ENDS)
  set(QRN_LAYER_DEPENDS_${front} ${QRN_FRONT_ENDS} capi api ${_qrn_core})
endforeach()

# Front ends that still reach below the public API, until they are moved onto
# it. Each line goes once its front end is over src/api. (None is left.)
set(QRN_LAYERING_PENDING "")

# Tests: a test under tests/<folder>/ is held to <folder>'s layer. These
# libraries of tests/support may be linked by any test; they themselves see
# only the bottom layers.
set(QRN_TEST_SUPPORT_LIBRARIES qrn_test_support qrn_test_tones qrn_audio_fixtures)
set(QRN_LAYER_DEPENDS_support ${_qrn_core})
# End-to-end tests drive the built programs and may reach every layer.
set(QRN_TEST_ANY_LAYER e2e)

# Tests that still reach a layer they do not test, each until its test links
# only what its layer may (none now).
set(QRN_LAYERING_PENDING_TESTS)

# --- The checks ---------------------------------------------------------------

# The layer of a target, or "" for one that is no part of the layering (tools,
# benchmarks, fuzz targets, GoogleTest). *kind is "src" or "test".
function(_qrn_layer_of target out_layer out_kind)
  set(layer "")
  set(kind "")
  get_target_property(imported ${target} IMPORTED)
  get_target_property(alias ${target} ALIASED_TARGET)
  if(NOT imported AND NOT alias)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(named ${target} QRN_LAYER)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${source_dir}")
    if(rel MATCHES "^src/([^/]+)")
      set(kind src)
      set(layer ${CMAKE_MATCH_1})
    elseif(rel MATCHES "^tests/([^/]+)")
      set(kind test)
      set(layer ${CMAKE_MATCH_1})
    endif()
    if(named AND kind STREQUAL "src")
      set(layer ${named})
    endif()
  endif()
  set(${out_layer} "${layer}" PARENT_SCOPE)
  set(${out_kind} "${kind}" PARENT_SCOPE)
endfunction()

function(_qrn_targets_in dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qrn_targets_in("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# May a target of `layer` (of `kind`) link `dep`, a project target of
# `dep_layer` (of `dep_kind`)? *why says what the table allows when not.
function(_qrn_edge_allowed kind layer dep dep_kind dep_layer out)
  set(ok FALSE)
  if(kind STREQUAL "src")
    if(dep_kind STREQUAL "src")
      if(dep_layer STREQUAL layer)
        set(ok TRUE)
      elseif(NOT DEFINED QRN_LAYER_DEPENDS_${layer})
        set(ok FALSE)
      elseif(dep_layer IN_LIST QRN_LAYER_DEPENDS_${layer} OR "${layer} -> ${dep_layer}" IN_LIST QRN_LAYERING_PENDING)
        set(ok TRUE)
      endif()
    endif()
  elseif(layer STREQUAL "support")
    # Support libraries link each other and the bottom layers.
    if(dep_kind STREQUAL "test" AND dep_layer STREQUAL "support")
      set(ok TRUE)
    elseif(dep_kind STREQUAL "src" AND dep_layer IN_LIST QRN_LAYER_DEPENDS_support)
      set(ok TRUE)
    endif()
  else()
    if(dep IN_LIST QRN_TEST_SUPPORT_LIBRARIES)
      set(ok TRUE)
    elseif(dep_kind STREQUAL "src")
      if(layer IN_LIST QRN_TEST_ANY_LAYER OR dep_layer STREQUAL layer OR
         "${layer} -> ${dep_layer}" IN_LIST QRN_LAYERING_PENDING_TESTS)
        set(ok TRUE)
      elseif(DEFINED QRN_LAYER_DEPENDS_${layer} AND dep_layer IN_LIST QRN_LAYER_DEPENDS_${layer})
        set(ok TRUE)
      endif()
    elseif(dep_kind STREQUAL "test" AND dep_layer STREQUAL layer)
      set(ok TRUE)  # a folder's own test helpers
    endif()
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

function(qrn_check_layering)
  _qrn_targets_in("${PROJECT_SOURCE_DIR}" targets)
  set(problems "")
  set(src_root "${PROJECT_SOURCE_DIR}/src")
  set(include_roots "${CMAKE_BINARY_DIR}/include")
  foreach(target IN LISTS targets)
    _qrn_layer_of(${target} layer kind)
    # No target sees all of src/, or a folder of it, past qrn_headers.
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(dirs ${target} ${property})
      if(dirs)
        foreach(dir IN LISTS dirs)
          if(dir STREQUAL src_root OR dir MATCHES "^${src_root}/")
            string(APPEND problems "\n  ${target}: includes ${dir}; link the library whose headers it needs instead")
          endif()
          # A layer's include root is its own library's, handed on by linking.
          if(dir MATCHES "^${include_roots}/([^/]+)$")
            get_target_property(own ${target} QRN_LAYER)
            if(NOT own STREQUAL CMAKE_MATCH_1)
              string(APPEND problems "\n  ${target}: includes ${dir}; link the library whose headers it needs instead")
            endif()
          endif()
        endforeach()
      endif()
    endforeach()
    if(layer STREQUAL "")
      continue()
    endif()
    if(kind STREQUAL "src" AND NOT DEFINED QRN_LAYER_DEPENDS_${layer})
      string(APPEND problems "\n  ${target}: src/${layer} is a folder with no layer in cmake/Layering.cmake; add it to the table")
      continue()
    endif()
    if(kind STREQUAL "test" AND NOT layer STREQUAL "support" AND NOT layer IN_LIST QRN_TEST_ANY_LAYER AND
       NOT DEFINED QRN_LAYER_DEPENDS_${layer})
      string(APPEND problems "\n  ${target}: tests/${layer} names no layer of src/; a test folder is named after the layer it tests")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    set(deps "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND deps ${direct})
      endif()
    endif()
    get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND deps ${iface})
    endif()
    # A private link of a static library shows as $<LINK_ONLY:x>: taken as x.
    list(TRANSFORM deps REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
    list(REMOVE_DUPLICATES deps)
    foreach(dep IN LISTS deps)
      if(NOT TARGET ${dep})
        continue()  # a system library
      endif()
      _qrn_layer_of(${dep} dep_layer dep_kind)
      if(dep_layer STREQUAL "")
        continue()  # GoogleTest, LAME, threads: outside the layering
      endif()
      _qrn_edge_allowed("${kind}" "${layer}" "${dep}" "${dep_kind}" "${dep_layer}" ok)
      if(NOT ok)
        if(kind STREQUAL "src")
          set(where "src/${layer}")
          set(allowed "${QRN_LAYER_DEPENDS_${layer}}")
        else()
          set(where "a test of tests/${layer}")
          set(allowed "${layer};${QRN_LAYER_DEPENDS_${layer}}")
        endif()
        if(dep_kind STREQUAL "src")
          set(to "src/${dep_layer}")
        else()
          set(to "tests/${dep_layer}")
        endif()
        string(REPLACE ";" ", " allowed "${allowed}")
        string(APPEND problems
          "\n  ${target} (${where}) links ${dep} (${to}), against the layering; ${where} may link: ${allowed}")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Layering (cmake/Layering.cmake):${problems}")
  endif()
endfunction()

# The link check runs once every folder has added its targets; the scan of
# OS calls runs now, and again as a test.
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL qrn_check_layering)

set(QRN_CHECK_OS_CALLS "${CMAKE_CURRENT_LIST_DIR}/CheckOsCalls.cmake")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DQRN_SOURCE_DIR=${PROJECT_SOURCE_DIR} -P "${QRN_CHECK_OS_CALLS}"
  RESULT_VARIABLE _qrn_os_scan
  OUTPUT_VARIABLE _qrn_os_scan_output
  ERROR_VARIABLE _qrn_os_scan_output)
if(NOT _qrn_os_scan EQUAL 0)
  message(FATAL_ERROR "${_qrn_os_scan_output}")
endif()
# And at build time, whenever a source of src/ changes.
file(GLOB_RECURSE _qrn_scanned CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/src/*.h" "${PROJECT_SOURCE_DIR}/src/*.cpp")
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/os_call_scan.stamp"
  COMMAND "${CMAKE_COMMAND}" -DQRN_SOURCE_DIR=${PROJECT_SOURCE_DIR} -P "${QRN_CHECK_OS_CALLS}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/os_call_scan.stamp"
  DEPENDS "${QRN_CHECK_OS_CALLS}" ${_qrn_scanned}
  COMMENT "Looking for OS calls outside src/platform"
  VERBATIM)
add_custom_target(qrn_os_call_scan ALL DEPENDS "${CMAKE_BINARY_DIR}/os_call_scan.stamp")
