include(${CMAKE_CURRENT_LIST_DIR}/script_test_schema.cmake)
tn_test(script ${source} LIBS script_test_schema vmath_tdf)
