# Common flags and helpers for the engine's targets.

set(TN_WARNINGS -Wall -Wextra)
if(TN_WERROR)
  list(APPEND TN_WARNINGS -Werror)
endif()

if(TN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TN_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# tn_library(name SOURCES ... DEPS ...): one subsystem library.
function(tn_library name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_OBJECT)
    add_library(${name} OBJECT ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_compile_options(${name} PRIVATE ${TN_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Generated sources (data-definition headers) land here; it is an include root.
set(TN_GEN_DIR ${PROJECT_BINARY_DIR}/gen)
find_program(PROTOC_EXECUTABLE protoc REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# tn_tdf_schema(target PROTOS <src-relative .proto>... [DEPS <schema targets>...])
# Generates <name>_tdf.h/.cpp for every schema into TN_GEN_DIR and builds them
# into a library whose registrations survive linking (whole archive).
function(tn_tdf_schema target)
  cmake_parse_arguments(ARG "" "ROOT" "PROTOS;DEPS" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT ${PROJECT_SOURCE_DIR}/src)
  endif()
  set(sources)
  foreach(proto ${ARG_PROTOS})
    string(REGEX REPLACE "\\.proto$" "" stem ${proto})
    get_filename_component(dir ${stem} DIRECTORY)
    set(out_h ${TN_GEN_DIR}/${stem}_tdf.h)
    set(out_cpp ${TN_GEN_DIR}/${stem}_tdf.cpp)
    set(desc ${TN_GEN_DIR}/${stem}.desc)
    file(MAKE_DIRECTORY ${TN_GEN_DIR}/${dir})
    add_custom_command(
      OUTPUT ${out_h} ${out_cpp}
      COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src -I${ARG_ROOT}
              --include_imports --descriptor_set_out=${desc}
              --dependency_out=${desc}.d ${ARG_ROOT}/${proto}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tdfgen.py
              --descriptor-set ${desc} --proto ${proto} --header ${stem}_tdf.h
              --out-header ${out_h} --out-source ${out_cpp}
      DEPENDS ${ARG_ROOT}/${proto} ${PROJECT_SOURCE_DIR}/tools/tdfgen.py
      DEPFILE ${desc}.d
      COMMENT "Generating ${stem}_tdf"
      VERBATIM)
    list(APPEND sources ${out_cpp})
  endforeach()
  add_library(${target}_objects STATIC ${sources})
  target_compile_options(${target}_objects PRIVATE ${TN_WARNINGS})
  target_include_directories(${target}_objects PUBLIC ${TN_GEN_DIR})
  target_link_libraries(${target}_objects PUBLIC tdf ${ARG_DEPS})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}_objects>")
endfunction()
