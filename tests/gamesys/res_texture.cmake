include(${CMAKE_CURRENT_LIST_DIR}/gamesys_test.cmake)
# Uploads meet the graphics worker: also run under TSan.
tn_gamesys_test(${source} LABELS threads)
