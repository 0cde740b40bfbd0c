# tn_shader_desc(<target> SHADERS <GLSL files>... [PREFIX <symbol prefix>])
#   Wraps every GLSL text file into a `shader_desc` message with one language-2
#   entry ("#version 140" is put in front of a source without a version line),
#   encoded by protoc against graphics/graphics.proto. Makes the static library
#   <target> holding the messages as byte arrays, declared in the generated
#   header "<target>.h" on its include path: for "solid.vp" the symbols are
#   <PREFIX>SOLID_VP and <PREFIX>SOLID_VP_SIZE (PREFIX defaults to the target
#   name in upper case followed by "_"). The encoded messages are also written
#   beside it as <target>/<file name>c (solid.vpc), listed in
#   <target>_SHADER_FILES in the caller's scope.
function(tn_shader_desc target)
  cmake_parse_arguments(ARG "" "PREFIX" "SHADERS" ${ARGN})
  if(NOT DEFINED ARG_PREFIX)
    string(TOUPPER "${target}_" ARG_PREFIX)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(sources)
  set(outputs)
  foreach(shader ${ARG_SHADERS})
    get_filename_component(path ${shader} ABSOLUTE)
    get_filename_component(name ${shader} NAME)
    list(APPEND sources ${path})
    list(APPEND outputs ${dir}/${name}c)
  endforeach()
  add_custom_command(
    OUTPUT ${dir}/${target}.cpp ${dir}/${target}.h ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tnshader.py
            --protoc ${PROTOC_EXECUTABLE} --proto-root ${PROJECT_SOURCE_DIR}/src --out-dir ${dir}
            --cpp ${dir}/${target}.cpp --header ${dir}/${target}.h --prefix "${ARG_PREFIX}" ${sources}
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/tools/tnshader.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py
            ${PROJECT_SOURCE_DIR}/src/graphics/graphics.proto
    COMMENT "Wrapping shaders of ${target}"
    VERBATIM)
  add_library(${target} STATIC ${dir}/${target}.cpp)
  target_include_directories(${target} PUBLIC ${dir})
  set(${target}_SHADER_FILES ${outputs} PARENT_SCOPE)
endfunction()
