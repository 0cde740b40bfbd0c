# Build steps that compile folders of text game sources with tools/tngame.py.
#
# tn_game_folder(<out_var> SOURCE <dir> OUT <dir> [SKIP <relative path>...] [DEPENDS <files>...])
#   compiles the folder into OUT; the stamp file of the step goes to out_var.
include_guard(GLOBAL)

function(tn_game_folder out_var)
  cmake_parse_arguments(ARG "" "SOURCE;OUT" "SKIP;DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_SOURCE}/*)
  set(stamp ${ARG_OUT}.stamp)
  set(skip_args)
  foreach(skip ${ARG_SKIP})
    list(APPEND skip_args --skip ${skip})
  endforeach()
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ARG_OUT}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tngame.py --protoc ${PROTOC_EXECUTABLE}
            --proto-root ${PROJECT_SOURCE_DIR}/src --src ${ARG_SOURCE} --out ${ARG_OUT} --stamp ${stamp} ${skip_args}
    DEPENDS ${sources} ${ARG_DEPENDS} ${PROJECT_SOURCE_DIR}/tools/tngame.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py
            ${PROJECT_SOURCE_DIR}/tools/tnshader.py ${PROJECT_SOURCE_DIR}/tools/tdfgen.py
    COMMENT "Compiling game folder ${ARG_OUT}"
    VERBATIM)
  set(${out_var} ${stamp} PARENT_SCOPE)
endfunction()
