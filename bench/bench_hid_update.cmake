# The baseline calls the windowing library directly.
target_link_libraries(tn_bench_hid_update PRIVATE glfw)
