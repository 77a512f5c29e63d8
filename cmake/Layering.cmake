# The one-way dependencies between the program's libraries, enforced by the
# build: a library's headers are reached as "<folder>/name.h" only by the
# library itself and by what links it. Each folder of src/ gets an include
# root of its own in the build tree that holds just that folder (a link),
# so an include that runs against the dependencies does not compile.
#
#   qrn_headers(<target> <folder of src/>)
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
endfunction()
