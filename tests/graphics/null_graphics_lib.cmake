# The reading null graphics adapter (null_graphics.h), for tests and fuzz targets.
include_guard(GLOBAL)
add_library(tn_null_graphics STATIC ${CMAKE_CURRENT_LIST_DIR}/null_graphics.cpp)
target_compile_options(tn_null_graphics PRIVATE ${TN_WARNINGS})
target_include_directories(tn_null_graphics PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tn_null_graphics PUBLIC graphics_api)
