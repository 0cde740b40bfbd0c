include(${CMAKE_CURRENT_LIST_DIR}/rig_fixtures.cmake)
tn_gui_rig_test(${source})
