# The worker thread meets the main thread here: also run under TSan.
include(${CMAKE_CURRENT_LIST_DIR}/graphics_test.cmake)
tn_graphics_test(${source} LABELS threads)
