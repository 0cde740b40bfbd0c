# Draws on a window: the OpenGL adapter, its programs as shader descriptions
# and direct OpenGL calls for the baseline.
tn_shader_desc(tn_bench_render_shaders SHADERS ${CMAKE_CURRENT_LIST_DIR}/shaders/bench_quad.vp ${CMAKE_CURRENT_LIST_DIR}/shaders/bench_quad.fp
               PREFIX BENCH_)
target_link_libraries(tn_bench_render_draw PRIVATE graphics OpenGL::GL tn_bench_render_shaders graphics_tdf)
