# The factory on a "tmanif" source and with a built-in archive of its own,
# packed from archive/builtins and compiled in as byte arrays.
include(${CMAKE_CURRENT_LIST_DIR}/archive_fixtures.cmake)
tn_test(resource ${source})
tn_archive_test_setup(${TN_LAST_TEST})
tn_embed_archive(${TN_LAST_TEST} SYMBOL tn_test_builtins FOLDER ${TN_ARCHIVE_SOURCE_DIR}/builtins
  ARGS --resource-hash sha1 --project builtins)
