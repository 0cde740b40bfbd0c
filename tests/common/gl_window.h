// One 64 x 64 window with an OpenGL context per test program, opened on first
// use and closed at exit, and exact pixel reads of the current frame buffer.
// Programs link the graphics adapter and OpenGL::GL.
#ifndef TN_TESTS_COMMON_GL_WINDOW_H
#define TN_TESTS_COMMON_GL_WINDOW_H

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <stdlib.h>
#include <string.h>
#include <array>
#include <string>
#include "graphics/graphics.h"

namespace tnTest
{
    enum { GL_WINDOW_SIZE = 64 };

    typedef std::array<uint8_t, 4> Rgba;

    namespace gl_window_detail
    {
        inline tnGraphics::HContext& Context()
        {
            static tnGraphics::HContext context = 0;
            return context;
        }

        inline void Close()
        {
            tnGraphics::HContext context = Context();
            tnGraphics::CloseWindow(context);
            tnGraphics::DeleteContext(context);
            tnGraphics::Finalize();
        }
    }

    // Null when no window opens (no display).
    inline tnGraphics::HContext GLWindow()
    {
        tnGraphics::HContext& context = gl_window_detail::Context();
        if (context)
            return context;
        if (!tnGraphics::Initialize())
            return 0;
        tnGraphics::ContextParams params;
        context = tnGraphics::NewContext(params);
        if (!context)
            return 0;
        tnGraphics::WindowParams window;
        window.m_FocusCallback = 0;
        window.m_FocusCallbackUserData = 0;
        window.m_IconifyCallback = 0;
        window.m_IconifyCallbackUserData = 0;
        window.m_Width = GL_WINDOW_SIZE;
        window.m_Height = GL_WINDOW_SIZE;
        window.m_Title = "tnengine test";
        if (tnGraphics::OpenWindow(context, window) != tnGraphics::WINDOW_RESULT_OK)
        {
            tnGraphics::DeleteContext(context);
            context = 0;
            return 0;
        }
        atexit(gl_window_detail::Close);
        return context;
    }

    // One pixel of the current read frame buffer; y counts from the bottom.
    inline Rgba ReadPixel(int x, int y)
    {
        Rgba pixel = {0, 0, 0, 0};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }

    inline uint8_t ReadStencil(int x, int y)
    {
        uint8_t value = 0;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &value);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return value;
    }

    inline std::string ToString(const Rgba& c)
    {
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]);
    }

    // A GLSL shader entry whose source the caller keeps alive.
    inline tnGraphicsTDF::Shader GLSLShader(const char* source)
    {
        tnGraphicsTDF::Shader shader;
        memset((void*)&shader, 0, sizeof(shader));
        shader.m_Language = (tnGraphicsTDF::ShaderShaderLanguage)tnGraphics::SHADER_LANGUAGE_GLSL;
        shader.m_Source.m_Data = (uint8_t*)source;
        shader.m_Source.m_ArrayCount = (uint32_t)strlen(source);
        return shader;
    }
}

// Fails the test when no window opens (DISPLAY must name an X server).
#define TN_REQUIRE_GL_WINDOW(context)                             \
    do {                                                          \
        context = ::tnTest::GLWindow();                           \
        ASSERT_NE(nullptr, context) << "no OpenGL window opened"; \
    } while (0)

#endif
