# Rig fixtures: every fixtures/<name>.txt is the text form of one rig-data
# message, encoded by protoc into <name>.rigdata.
include_guard(GLOBAL)

set(TN_RIG_FIXTURE_DIR ${CMAKE_BINARY_DIR}/test-data/rig CACHE INTERNAL "Folder of the encoded rig fixtures")
file(MAKE_DIRECTORY ${TN_RIG_FIXTURE_DIR})

file(GLOB tn_rig_texts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/*.txt)
set(tn_rig_outputs)
foreach(text ${tn_rig_texts})
  get_filename_component(name ${text} NAME_WE)
  set(out ${TN_RIG_FIXTURE_DIR}/${name}.rigdata)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/encode_rig.py --protoc ${PROTOC_EXECUTABLE}
            --proto-root ${PROJECT_SOURCE_DIR}/src --text ${text} --out ${out}
    DEPENDS ${text} ${CMAKE_CURRENT_LIST_DIR}/encode_rig.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py
            ${PROJECT_SOURCE_DIR}/src/rig/rig.proto ${PROJECT_SOURCE_DIR}/src/tdf/vmath.proto
    COMMENT "Encoding rig fixture ${name}"
    VERBATIM)
  list(APPEND tn_rig_outputs ${out})
endforeach()
add_custom_target(tn_rig_fixtures DEPENDS ${tn_rig_outputs})

# tn_rig_test(source): a rig test with the fixtures.
function(tn_rig_test source)
  tn_test(rig ${source})
  add_dependencies(${TN_LAST_TEST} tn_rig_fixtures)
  target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RIG_FIXTURE_DIR="${TN_RIG_FIXTURE_DIR}")
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()
