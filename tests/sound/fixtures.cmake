# Sound fixtures: every fixtures/<name>.txt describes a WAV file that
# tools/wavgen.py writes at build time; those named ogg_* are also encoded to
# Ogg Vorbis with a fixed stream serial, so every build gives the same bytes.
# crafted_ogg.py adds crafted_*.ogg: headers that claim more than they hold.
include_guard(GLOBAL)

find_program(OGGENC_EXECUTABLE oggenc REQUIRED)
set(TN_SOUND_FIXTURE_DIR ${CMAKE_BINARY_DIR}/test-data/sound CACHE INTERNAL "Folder of the generated sound fixtures")
file(MAKE_DIRECTORY ${TN_SOUND_FIXTURE_DIR})

file(GLOB tn_sound_descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/*.txt)
set(tn_sound_outputs)
foreach(description ${tn_sound_descriptions})
  get_filename_component(name ${description} NAME_WE)
  set(wav ${TN_SOUND_FIXTURE_DIR}/${name}.wav)
  add_custom_command(
    OUTPUT ${wav}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/wavgen.py ${description} ${wav}
    DEPENDS ${description} ${PROJECT_SOURCE_DIR}/tools/wavgen.py
    COMMENT "Writing sound fixture ${name}.wav"
    VERBATIM)
  list(APPEND tn_sound_outputs ${wav})
  if(name MATCHES "^ogg_")
    set(ogg ${TN_SOUND_FIXTURE_DIR}/${name}.ogg)
    add_custom_command(
      OUTPUT ${ogg}
      COMMAND ${OGGENC_EXECUTABLE} --quiet --serial 1 -o ${ogg} ${wav}
      DEPENDS ${wav}
      COMMENT "Encoding sound fixture ${name}.ogg"
      VERBATIM)
    list(APPEND tn_sound_outputs ${ogg})
  endif()
endforeach()
set(tn_sound_crafted_stamp ${TN_SOUND_FIXTURE_DIR}/crafted.stamp)
add_custom_command(
  OUTPUT ${tn_sound_crafted_stamp}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/crafted_ogg.py ${TN_SOUND_FIXTURE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${tn_sound_crafted_stamp}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/crafted_ogg.py
  COMMENT "Writing the crafted Ogg Vorbis sound fixtures"
  VERBATIM)
list(APPEND tn_sound_outputs ${tn_sound_crafted_stamp})
add_custom_target(tn_sound_fixtures DEPENDS ${tn_sound_outputs})

# tn_sound_test(source [LABELS ...] [ENVIRONMENT VAR=value]): a sound test with
# the recording device and the fixtures.
function(tn_sound_test source)
  cmake_parse_arguments(ARG "" "ENVIRONMENT" "LABELS" ${ARGN})
  tn_test(sound ${source} LIBS sound_record LABELS ${ARG_LABELS} ENVIRONMENT "${ARG_ENVIRONMENT}")
  add_dependencies(${TN_LAST_TEST} tn_sound_fixtures)
  target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_SOUND_FIXTURE_DIR="${TN_SOUND_FIXTURE_DIR}")
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()
