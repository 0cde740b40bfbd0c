include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
tn_rig_test(${source})
