# tnengine's dynamic symbol table, as nm reads it.
tn_test(engine ${source})
add_dependencies(${TN_LAST_TEST} tnengine)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TNENGINE="$<TARGET_FILE:tnengine>")
