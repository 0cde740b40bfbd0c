include(${CMAKE_CURRENT_LIST_DIR}/gamesys_test.cmake)
tn_gamesys_test(${source} LIBS texture_set_tdf)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_TEXTURESETC="$<TARGET_FILE:texturesetc>")
add_dependencies(${TN_LAST_TEST} texturesetc)
