// What the files of the windowing layer share: the GLFW window of the open
// window (null without one). Only files of this layer include it.
#ifndef TN_GRAPHICS_GLFW_WINDOWING_PRIVATE_H
#define TN_GRAPHICS_GLFW_WINDOWING_PRIVATE_H

struct GLFWwindow;

namespace tnWindowing
{
    GLFWwindow* GetGlfwWindow();
    // Gives a newly opened window its input callbacks and key table
    // (windowing_input_glfw.cpp).
    void AttachInput(GLFWwindow* window);
}

#endif
