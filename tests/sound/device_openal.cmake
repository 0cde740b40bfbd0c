include(${CMAKE_CURRENT_LIST_DIR}/fixtures.cmake)
tn_sound_test(${source} ENVIRONMENT "ALSOFT_DRIVERS=null")
# The test pauses the OpenAL device under the back end.
target_link_libraries(${TN_LAST_TEST} PRIVATE OpenAL::OpenAL)
