# tnengine and tnenginerun as processes on a private X server, with the test
# games, the window-close helper, xdotool and xwd.
include(${CMAKE_CURRENT_LIST_DIR}/games.cmake)
find_package(X11 REQUIRED)
if(NOT TARGET tn_close_window)
  add_executable(tn_close_window ${CMAKE_CURRENT_LIST_DIR}/helpers/close_window.cpp)
  target_compile_options(tn_close_window PRIVATE ${TN_WARNINGS})
  target_include_directories(tn_close_window PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(tn_close_window PRIVATE X11::X11)
endif()
tn_test(engine ${source} WINDOW)
tn_engine_test_games()
add_dependencies(${TN_LAST_TEST} tn_close_window)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_CLOSE_WINDOW="$<TARGET_FILE:tn_close_window>")
