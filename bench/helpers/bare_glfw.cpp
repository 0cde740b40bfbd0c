// The baseline of the start-up benchmark: a window with a 3.3 core context,
// one clear, one swap, "presented" and the processor seconds used so far on
// stdout, exit.
#include <stdio.h>
#include <time.h>

#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>

int main()
{
    if (!glfwInit())
        return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(960, 640, "bare", 0, 0);
    if (!window)
        return 1;
    glfwMakeContextCurrent(window);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    printf("presented %.6f\n", (double)clock() / CLOCKS_PER_SEC);
    fflush(stdout);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
