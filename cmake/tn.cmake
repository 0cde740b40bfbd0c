# Common flags and helpers for the engine's targets.

set(TN_WARNINGS -Wall -Wextra)
if(TN_WERROR)
  list(APPEND TN_WARNINGS -Werror)
endif()

# Position independent for the one shared library that links the others;
# nothing interposes their functions, so calls within a file may be inlined
# as they are in an executable.
add_compile_options(-fno-semantic-interposition)

if(TN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TN_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The fuzz build: every library carries libFuzzer's coverage and ASan+UBSan;
# only the fuzz targets (tests/fuzz) link libFuzzer itself.
if(TN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TN_FUZZ builds with clang: -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tn_library(name SOURCES ... DEPS ... [WHOLE_ARCHIVE]): one subsystem library.
# WHOLE_ARCHIVE keeps every object file at link time, for libraries whose
# static initialisers register types: `name` is then an interface over the
# archive `name_objects`.
function(tn_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(archive ${name})
  if(ARG_WHOLE_ARCHIVE)
    set(archive ${name}_objects)
  endif()
  add_library(${archive} STATIC ${ARG_SOURCES})
  target_compile_options(${archive} PRIVATE ${TN_WARNINGS})
  target_include_directories(${archive} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${archive} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_WHOLE_ARCHIVE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
  endif()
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
      OUTPUT ${desc} ${out_h} ${out_cpp}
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

# tn_write_layering_manifest(path): lists every target of the build with its
# folder, sources and link libraries, one fact a line, for
# tools/check_layering.py:
#   target <name> <type> <source dir>
#   source <name> <path>        (as the target lists it)
#   link <name> <item>          (LINK_LIBRARIES)
#   ilink <name> <item>         (INTERFACE_LINK_LIBRARIES)
function(tn_write_layering_manifest path)
  set(lines "")
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(source_dir ${target} SOURCE_DIR)
      string(APPEND lines "target ${target} ${type} ${source_dir}\n")
      foreach(property SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(items ${target} ${property})
        if(NOT items)
          continue()
        endif()
        set(kind source)
        if(property STREQUAL "LINK_LIBRARIES")
          set(kind link)
        elseif(property STREQUAL "INTERFACE_LINK_LIBRARIES")
          set(kind ilink)
        endif()
        foreach(item ${items})
          string(APPEND lines "${kind} ${target} ${item}\n")
        endforeach()
      endforeach()
    endforeach()
  endwhile()
  file(WRITE ${path} "${lines}")
endfunction()
