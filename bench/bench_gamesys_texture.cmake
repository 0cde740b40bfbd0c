# The OpenGL adapter, and OpenGL for the baseline's finish.
target_link_libraries(tn_${stem} PRIVATE graphics OpenGL::GL)
