# Archive reads against packed fixtures. malloc is wrapped so a test can see
# which reads allocate a temporary buffer.
include(${CMAKE_CURRENT_LIST_DIR}/archive_fixtures.cmake)
tn_test(resource ${source})
tn_archive_test_setup(${TN_LAST_TEST})
target_link_options(${TN_LAST_TEST} PRIVATE -Wl,--wrap=malloc)
