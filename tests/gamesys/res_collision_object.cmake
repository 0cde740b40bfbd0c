# No window: only the compiled test resources, so that the leak check of the
# sanitizer run sees shapes a failed build leaves behind.
include(${CMAKE_CURRENT_LIST_DIR}/gamesys_test.cmake)
tn_test(gamesys ${source})
add_dependencies(${TN_LAST_TEST} tn_gamesys_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_GAMESYS_FIXTURE_DIR="${TN_GAMESYS_FIXTURE_DIR}")
