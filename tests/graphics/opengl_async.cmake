# The worker thread meets the main thread here: also run under TSan.
include(${CMAKE_CURRENT_LIST_DIR}/graphics_test.cmake)
tn_graphics_test(${source} LABELS threads)
# The race the thread check must still report runs under the project's suppressions.
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tools/tsan.supp")
