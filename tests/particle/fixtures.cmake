# Particle fixtures: every fixtures/<name>.txt is a particle-effect text
# encoded by protoc into <name>.particlefxc; spawn_model.py turns shapes.txt
# into golden spawn values. The C interface is tested through ctypes against
# libtnparticle.so.
include_guard(GLOBAL)

set(TN_PARTICLE_FIXTURE_DIR ${CMAKE_BINARY_DIR}/test-data/particle CACHE INTERNAL "Folder of the encoded particle fixtures")
file(MAKE_DIRECTORY ${TN_PARTICLE_FIXTURE_DIR})

file(GLOB tn_particle_texts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/*.txt)
set(tn_particle_outputs)
foreach(text ${tn_particle_texts})
  get_filename_component(name ${text} NAME_WE)
  set(out ${TN_PARTICLE_FIXTURE_DIR}/${name}.particlefxc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/encode_effect.py --protoc ${PROTOC_EXECUTABLE}
            --proto-root ${PROJECT_SOURCE_DIR}/src --text ${text} --out ${out}
    DEPENDS ${text} ${CMAKE_CURRENT_LIST_DIR}/encode_effect.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py
            ${PROJECT_SOURCE_DIR}/src/particle/particle.proto ${PROJECT_SOURCE_DIR}/src/tdf/vmath.proto
    COMMENT "Encoding particle fixture ${name}"
    VERBATIM)
  list(APPEND tn_particle_outputs ${out})
endforeach()

set(TN_PARTICLE_GOLDEN ${TN_PARTICLE_FIXTURE_DIR}/spawn_golden.h)
add_custom_command(
  OUTPUT ${TN_PARTICLE_GOLDEN}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/spawn_model.py
          --fixture ${CMAKE_CURRENT_LIST_DIR}/fixtures/shapes.txt --out ${TN_PARTICLE_GOLDEN}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/spawn_model.py ${CMAKE_CURRENT_LIST_DIR}/fixtures/shapes.txt
  COMMENT "Modelling particle spawns"
  VERBATIM)
add_custom_target(tn_particle_fixtures DEPENDS ${tn_particle_outputs} ${TN_PARTICLE_GOLDEN})

# tn_particle_test(source): a particle test with the fixtures.
function(tn_particle_test source)
  tn_test(particle ${source})
  add_dependencies(${TN_LAST_TEST} tn_particle_fixtures)
  target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_PARTICLE_FIXTURE_DIR="${TN_PARTICLE_FIXTURE_DIR}")
  target_include_directories(${TN_LAST_TEST} PRIVATE ${TN_PARTICLE_FIXTURE_DIR})
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()

# The exported functions through ctypes. Under the sanitizers the
# interpreter is not instrumented, so the runtime is preloaded into it (the
# interpreter itself, not a launcher script in front of it). The script looks
# for the library's leaks itself before the interpreter exits, with every
# Python object in the C heap where the checker sees the pointers it holds.
set(tn_particle_c_env "")
set(tn_particle_python ${Python3_EXECUTABLE})
if(TN_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE tn_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE tn_ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE tn_particle_python OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(tn_particle_c_env "LD_PRELOAD=${tn_asan}:${tn_ubsan};PYTHONMALLOC=malloc")
endif()
add_test(NAME particle_c_interface
  COMMAND ${tn_particle_python} ${CMAKE_CURRENT_LIST_DIR}/test_exports.py
          --library $<TARGET_FILE:tnparticle> --fixtures ${TN_PARTICLE_FIXTURE_DIR} --nm ${CMAKE_NM})
set_tests_properties(particle_c_interface PROPERTIES LABELS particle TIMEOUT 120 ENVIRONMENT "${tn_particle_c_env}")
