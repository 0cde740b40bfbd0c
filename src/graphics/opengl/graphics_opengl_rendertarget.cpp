// Render targets of the OpenGL adapter: off-screen frame buffers with a colour
// texture and depth and stencil storage. Placeholder until render targets are
// built: no target is ever made.
#include "graphics/opengl/graphics_opengl_private.h"

namespace tnGraphics
{
    HRenderTarget OpenGLNewRenderTarget(HContext, uint32_t, const TextureCreationParams[MAX_BUFFER_TYPE_COUNT], const TextureParams[MAX_BUFFER_TYPE_COUNT])
    {
        return 0;
    }

    void OpenGLDeleteRenderTarget(HRenderTarget)
    {
    }

    void OpenGLSetRenderTarget(HContext, HRenderTarget, uint32_t)
    {
    }

    HTexture OpenGLGetRenderTargetTexture(HRenderTarget, BufferType)
    {
        return 0;
    }

    void OpenGLGetRenderTargetSize(HRenderTarget, BufferType, uint32_t& width, uint32_t& height)
    {
        width = 0;
        height = 0;
    }

    void OpenGLSetRenderTargetSize(HRenderTarget, uint32_t, uint32_t)
    {
    }

    int32_t GetBufferTypeIndex(BufferType buffer_type)
    {
        switch (buffer_type)
        {
        case BUFFER_TYPE_COLOR_BIT:   return 0;
        case BUFFER_TYPE_DEPTH_BIT:   return 1;
        case BUFFER_TYPE_STENCIL_BIT: return 2;
        default:                      return -1;
        }
    }

    void LogFrameBufferError(GLenum)
    {
    }
}
