# The buffer module and the buffer functions of the resource module, in a
# script context over a factory of a temp folder that holds copies of the
# compiled buffer fixtures: no window needed.
include(${CMAKE_CURRENT_LIST_DIR}/gamesys_test.cmake)
tn_test(gamesys ${source})
add_dependencies(${TN_LAST_TEST} tn_gamesys_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_GAMESYS_FIXTURE_DIR="${TN_GAMESYS_FIXTURE_DIR}")
