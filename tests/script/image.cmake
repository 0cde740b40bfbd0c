# Test images are written by stb_image_write inside the test. Its JPEG writer
# shifts negative ints (defined by g++, flagged by UBSan), so that one file is
# built without UBSan.
set(TN_STB_WRITE_IMPL ${CMAKE_CURRENT_LIST_DIR}/support/stb_image_write_impl.cpp)
set_source_files_properties(${TN_STB_WRITE_IMPL} PROPERTIES COMPILE_OPTIONS -fno-sanitize=undefined)
tn_test(script ${source} LIBS tn_stb)
target_sources(${TN_LAST_TEST} PRIVATE ${TN_STB_WRITE_IMPL})
