# The graphics benchmarks' window (and their shaders), and the OpenGL adapter.
include(${CMAKE_CURRENT_LIST_DIR}/bench_graphics_upload.cmake)
target_link_libraries(tn_${stem} PRIVATE graphics)
