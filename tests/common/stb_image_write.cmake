# tn_stb_write_test(target): the stb_image_write encoder for a test that writes
# its own images. Its JPEG writer shifts negative ints (defined by g++, flagged
# by UBSan), so that one file is built without UBSan.
include_guard(GLOBAL)

set(TN_STB_WRITE_IMPL ${CMAKE_CURRENT_LIST_DIR}/stb_image_write_impl.cpp)
set_source_files_properties(${TN_STB_WRITE_IMPL} DIRECTORY ${PROJECT_SOURCE_DIR}/tests
  PROPERTIES COMPILE_OPTIONS -fno-sanitize=undefined)

function(tn_stb_write_test target)
  target_link_libraries(${target} PRIVATE tn_stb)
  target_sources(${target} PRIVATE ${TN_STB_WRITE_IMPL})
endfunction()
