# The C example against the program: every entry that qrn_cat writes to
# standard output equals the file qrndec extracts, in each output form, for
# a generated archive (packed by qrnpack from a small tree) and the demo
# archive; a name the archive does not hold gives exit code 2 and a message.
#
#   cmake -DQRN_CAT=... -DQRNDEC=... -DQRNPACK=... -DWAVE=<a WAV file>
#         -DDEMO=<demo.qrn> -DWORK=<scratch folder> [-DWINE_RUN=<wine-run.sh>]
#         -P check_qrn_cat.cmake
cmake_minimum_required(VERSION 3.20)

# A path as the programs take it: under Wine, the Z: drive's form.
function(native out path)
  if(WINE_RUN)
    string(REPLACE "/" "\\" path "${path}")
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(run)
  cmake_parse_arguments(R "" "OUTPUT_FILE;RESULT;ERROR" "COMMAND" ${ARGN})
  set(command ${R_COMMAND})
  if(WINE_RUN)
    set(command bash "${WINE_RUN}" ${command})
  endif()
  if(R_OUTPUT_FILE)
    execute_process(COMMAND ${command} OUTPUT_FILE "${R_OUTPUT_FILE}" ERROR_VARIABLE err
      RESULT_VARIABLE rc)
  else()
    execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  endif()
  set(${R_RESULT} "${rc}" PARENT_SCOPE)
  if(R_ERROR)
    set(${R_ERROR} "${out}${err}" PARENT_SCOPE)
  endif()
endfunction()

# The scratch folder's name has a blank, so that every path in it is one
# argument in double quotes when Wine makes the Windows command line: the
# Windows qrndec takes its paths only so.
if(NOT WORK MATCHES " ")
  message(FATAL_ERROR "WORK must name a folder with a blank in its name")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tree/sub dir" "${WORK}/tree/music")
file(COPY_FILE "${DEMO}" "${WORK}/demo.qrn")
file(WRITE "${WORK}/tree/notes.txt" "notes for the C example\r\nsecond line\n")
file(WRITE "${WORK}/tree/sub dir/two words.txt" "a name with a space\n")
file(COPY_FILE "${WAVE}" "${WORK}/tree/music/tone.wav")

native(tree "${WORK}/tree")
native(generated "${WORK}/generated.qrn")
run(COMMAND "${QRNPACK}" "${tree}" "${generated}" RESULT rc ERROR text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qrnpack failed (${rc}): ${text}")
endif()

set(failures 0)
set(checked 0)
foreach(archive "${WORK}/generated.qrn" "${WORK}/demo.qrn")
  native(archive_arg "${archive}")
  get_filename_component(stem "${archive}" NAME_WE)
  foreach(form default --exact-length --keep-mp3)
    set(out "${WORK}/${stem}${form}")
    native(out_arg "${out}")
    set(options "")
    set(cat_options "")
    if(NOT form STREQUAL "default")
      set(options "${form}")
      set(cat_options "${form}")
    endif()
    run(COMMAND "${QRNDEC}" ${options} "${archive_arg}" "${out_arg}" RESULT rc ERROR text)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "qrndec ${options} ${archive} failed (${rc}): ${text}")
    endif()
    # The entries are the default form's files; --keep-mp3 names an audio
    # entry's stream NAME.mp3.
    file(GLOB_RECURSE names RELATIVE "${WORK}/${stem}default" "${WORK}/${stem}default/*")
    foreach(name IN LISTS names)
      set(file "${out}/${name}")
      if(form STREQUAL "--keep-mp3" AND name MATCHES "\\.wav$")
        string(REGEX REPLACE "\\.wav$" ".mp3" mp3 "${name}")
        if(EXISTS "${out}/${mp3}")
          set(file "${out}/${mp3}")
        endif()
      endif()
      run(COMMAND "${QRN_CAT}" ${cat_options} "${archive_arg}" "${name}"
          OUTPUT_FILE "${WORK}/cat.out" RESULT rc)
      math(EXPR checked "${checked} + 1")
      if(NOT rc EQUAL 0)
        message(SEND_ERROR "qrn_cat ${cat_options} ${archive} ${name}: exit code ${rc}")
        math(EXPR failures "${failures} + 1")
        continue()
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/cat.out" "${file}"
        RESULT_VARIABLE differ)
      if(NOT differ EQUAL 0)
        message(SEND_ERROR "qrn_cat ${cat_options} ${archive} ${name} differs from ${file}")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
message(STATUS "${checked} entries compared")
if(checked LESS 10)
  message(FATAL_ERROR "too few entries were compared: ${checked}")
endif()

run(COMMAND "${QRN_CAT}" "${generated}" "no/such/entry" OUTPUT_FILE "${WORK}/none.out"
    RESULT rc ERROR text)
if(NOT rc EQUAL 2 OR NOT text MATCHES "no entry named no/such/entry")
  message(SEND_ERROR "qrn_cat with an unknown entry: exit code ${rc}, message '${text}'")
  math(EXPR failures "${failures} + 1")
endif()
native(missing "${WORK}/missing.qrn")
run(COMMAND "${QRN_CAT}" "${missing}" "notes.txt" OUTPUT_FILE "${WORK}/none.out"
    RESULT rc ERROR text)
if(NOT rc EQUAL 2 OR NOT text MATCHES "missing.qrn")
  message(SEND_ERROR "qrn_cat with a missing archive: exit code ${rc}, message '${text}'")
  math(EXPR failures "${failures} + 1")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} checks of qrn_cat failed")
endif()
file(REMOVE_RECURSE "${WORK}")
