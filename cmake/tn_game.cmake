# Build steps that compile folders of text game sources with tools/tngame.py.
#
# tn_game_folder(<out_var> SOURCE <dir>... OUT <dir> [NO_BUILTINS] [SKIP <relative path>...] [DEPENDS <files>...])
#   compiles the folders into OUT, a file of a later folder replacing the same
#   file of an earlier one, with the built-in content of builtins/ under the
#   game's own files (none with NO_BUILTINS); the stamp file of the step goes
#   to out_var.
include_guard(GLOBAL)

function(tn_game_folder out_var)
  cmake_parse_arguments(ARG "NO_BUILTINS" "OUT" "SOURCE;SKIP;DEPENDS" ${ARGN})
  set(sources)
  set(src_args)
  if(ARG_NO_BUILTINS)
    list(APPEND src_args --no-builtins)
  else()
    file(GLOB_RECURSE builtin_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/builtins/*)
    list(APPEND sources ${builtin_sources})
  endif()
  foreach(dir ${ARG_SOURCE})
    file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${dir}/*)
    list(APPEND sources ${dir_sources})
    list(APPEND src_args --src ${dir})
  endforeach()
  set(stamp ${ARG_OUT}.stamp)
  set(skip_args)
  foreach(skip ${ARG_SKIP})
    list(APPEND skip_args --skip ${skip})
  endforeach()
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ARG_OUT}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tngame.py --protoc ${PROTOC_EXECUTABLE}
            --proto-root ${PROJECT_SOURCE_DIR}/src ${src_args} --out ${ARG_OUT} --stamp ${stamp} ${skip_args}
            --texturec $<TARGET_FILE:texturec> --texturesetc $<TARGET_FILE:texturesetc>
    DEPENDS ${sources} ${ARG_DEPENDS} ${PROJECT_SOURCE_DIR}/tools/tngame.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py
            ${PROJECT_SOURCE_DIR}/tools/tnshader.py ${PROJECT_SOURCE_DIR}/tools/tdfgen.py ${PROJECT_SOURCE_DIR}/tools/tnimage.py
            ${PROJECT_SOURCE_DIR}/tools/wavgen.py
            texturec texturesetc
    COMMENT "Compiling game folder ${ARG_OUT}"
    VERBATIM)
  set(${out_var} ${stamp} PARENT_SCOPE)
endfunction()
