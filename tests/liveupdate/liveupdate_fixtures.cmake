# What the live-update tests, the restart driver and the benchmarks need at
# run time: tnpack, openssl and the throwaway signing keys of the archive
# fixtures, Python and make_zip.py for zips made at test time.
include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/tests/resource/archive_fixtures.cmake)

set(TN_LIVEUPDATE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

# tn_liveupdate_test_setup(target)
function(tn_liveupdate_test_setup target)
  add_dependencies(${target} tn_resource_archive_fixtures tnpack)
  target_include_directories(${target} PRIVATE ${TN_LIVEUPDATE_TEST_DIR}/..)
  target_compile_definitions(${target} PRIVATE
    TN_TNPACK="$<TARGET_FILE:tnpack>"
    TN_OPENSSL="${TN_OPENSSL_EXECUTABLE}"
    TN_PYTHON="${Python3_EXECUTABLE}"
    TN_LIVEUPDATE_MAKE_ZIP="${TN_LIVEUPDATE_TEST_DIR}/make_zip.py"
    TN_LIVEUPDATE_KEYS="${TN_ARCHIVE_FIXTURE_DIR}/keys")
endfunction()
