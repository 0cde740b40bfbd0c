# Child processes that crash with the handler installed; the child exports
# its symbols so that its record can name the faulting function.
add_executable(crash_child ${CMAKE_CURRENT_LIST_DIR}/helpers/crash_child.cpp)
target_compile_options(crash_child PRIVATE ${TN_WARNINGS})
target_link_libraries(crash_child PRIVATE crash)
set_target_properties(crash_child PROPERTIES ENABLE_EXPORTS ON)

tn_test(crash ${CMAKE_CURRENT_LIST_DIR}/test_crash_process.cpp)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_CRASH_CHILD="$<TARGET_FILE:crash_child>")
add_dependencies(${TN_LAST_TEST} crash_child)
