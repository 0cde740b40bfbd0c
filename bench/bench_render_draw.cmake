# Draws on a window: the OpenGL adapter and direct OpenGL calls for the baseline.
target_link_libraries(tn_bench_render_draw PRIVATE graphics OpenGL::GL)
