# The OpenGL adapter.
target_link_libraries(tn_${stem} PRIVATE graphics)
