# Test images are written by stb_image_write inside the test.
include(${PROJECT_SOURCE_DIR}/tests/common/stb_image_write.cmake)
tn_test(script ${source})
tn_stb_write_test(${TN_LAST_TEST})
