if(NOT TARGET tn_bench_graphics_shaders)
  tn_shader_desc(tn_bench_graphics_shaders PREFIX SHADER_ SHADERS
    ${PROJECT_SOURCE_DIR}/tests/graphics/shaders/position.vp
    ${PROJECT_SOURCE_DIR}/tests/graphics/shaders/vertex_color.vp
    ${PROJECT_SOURCE_DIR}/tests/graphics/shaders/tint.fp)
endif()
target_link_libraries(tn_${stem} PRIVATE tn_bench_graphics_shaders graphics_tdf OpenGL::GL)
