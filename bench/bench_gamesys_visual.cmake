# The graphics benchmarks' window, the OpenGL adapter and the game-system test
# resources (compiled by the tests' fixture step, defined here when the tests
# are not built).
include(${CMAKE_CURRENT_LIST_DIR}/bench_graphics_upload.cmake)
if(TARGET tn_gamesys_fixtures)
  # Made by the tests, or by an earlier benchmark here (which set the folder).
  if(NOT DEFINED TN_GAMESYS_FIXTURE_DIR)
    set(TN_GAMESYS_FIXTURE_DIR ${PROJECT_BINARY_DIR}/tests/gamesys_fixtures)
  endif()
else()
  include(${PROJECT_SOURCE_DIR}/tests/gamesys/gamesys_test.cmake)
endif()
target_link_libraries(tn_${stem} PRIVATE graphics)
add_dependencies(tn_${stem} tn_gamesys_fixtures)
target_compile_definitions(tn_${stem} PRIVATE TN_GAMESYS_FIXTURE_DIR="${TN_GAMESYS_FIXTURE_DIR}")
