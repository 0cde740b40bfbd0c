# Child processes that crash with the handler installed; the child exports
# its symbols so that its record can name the faulting function.
add_executable(crash_child ${CMAKE_CURRENT_LIST_DIR}/helpers/crash_child.cpp)
target_compile_options(crash_child PRIVATE ${TN_WARNINGS})
target_link_libraries(crash_child PRIVATE crash)
set_target_properties(crash_child PROPERTIES ENABLE_EXPORTS ON)

tn_test(crash ${CMAKE_CURRENT_LIST_DIR}/test_crash_process.cpp)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_CRASH_CHILD="$<TARGET_FILE:crash_child>")
add_dependencies(${TN_LAST_TEST} crash_child)

# More small shared objects than a record's module list holds, all built from
# one object file, for the child to load before it installs the handler.
set(TN_CRASH_MODULE_COUNT 130)
set(TN_CRASH_MODULE_DIR ${CMAKE_CURRENT_BINARY_DIR}/crash_modules)
add_library(crash_module_object OBJECT ${CMAKE_CURRENT_LIST_DIR}/helpers/crash_module.cpp)
target_compile_options(crash_module_object PRIVATE ${TN_WARNINGS})
set_target_properties(crash_module_object PROPERTIES POSITION_INDEPENDENT_CODE ON)
math(EXPR tn_last_module "${TN_CRASH_MODULE_COUNT} - 1")
foreach(i RANGE ${tn_last_module})
  set(number "00${i}")
  string(LENGTH "${number}" length)
  math(EXPR start "${length} - 3")
  string(SUBSTRING "${number}" ${start} 3 number)
  add_library(crash_module_${number} MODULE $<TARGET_OBJECTS:crash_module_object>)
  set_target_properties(crash_module_${number} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${TN_CRASH_MODULE_DIR})
  add_dependencies(${TN_LAST_TEST} crash_module_${number})
endforeach()
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_CRASH_MODULE_DIR="${TN_CRASH_MODULE_DIR}"
                           TN_CRASH_MODULE_COUNT=${TN_CRASH_MODULE_COUNT})
