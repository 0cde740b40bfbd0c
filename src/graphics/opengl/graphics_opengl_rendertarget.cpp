// Render targets: a frame buffer with a colour texture and depth and stencil
// render buffers, resizing, and the discarding of transient buffers when the
// bound target is left.
#include <string.h>

#include "graphics/glfw/windowing.h"
#include "graphics/opengl/graphics_opengl_private.h"
#include "tlib/diag/log.h"

namespace tnGraphics
{
    namespace
    {
        void CheckFrameBufferStatus()
        {
            const GLenum status = g_GL.glCheckFramebufferStatus(GL_FRAMEBUFFER);
            TN_CHECK_GL_ERROR();
            if (status != GL_FRAMEBUFFER_COMPLETE)
                LogFrameBufferError(status);
        }

        // Allocates storage for one render buffer; 'attach' also attaches it to the bound frame buffer.
        void StoreRenderBuffer(GLuint buffer, GLenum format, GLenum attachment, GLsizei width, GLsizei height, bool attach)
        {
            g_GL.glBindRenderbuffer(GL_RENDERBUFFER, buffer);
            TN_CHECK_GL_ERROR();
            g_GL.glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
            TN_CHECK_GL_ERROR();
            if (attach)
            {
                g_GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
                TN_CHECK_GL_ERROR();
            }
            g_GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
            TN_CHECK_GL_ERROR();
        }

        // Allocates the render buffers' storage at the depth size (the stencil
        // size without depth); 'attach' also attaches them to the bound frame buffer.
        void SetRenderBufferStorage(RenderTarget* rt, bool attach)
        {
            const uint32_t index = (rt->m_BufferTypeFlags & BUFFER_TYPE_DEPTH_BIT) ? GetBufferTypeIndex(BUFFER_TYPE_DEPTH_BIT)
                                                                                   : GetBufferTypeIndex(BUFFER_TYPE_STENCIL_BIT);
            const GLsizei width = rt->m_BufferTextureParams[index].m_Width;
            const GLsizei height = rt->m_BufferTextureParams[index].m_Height;
            if (rt->m_DepthStencilBuffer)
            {
                StoreRenderBuffer(rt->m_DepthStencilBuffer, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL_ATTACHMENT, width, height, attach);
                return;
            }
            if (rt->m_DepthBuffer)
            {
                const GLenum format = rt->m_DepthBufferBits == 16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT;
                StoreRenderBuffer(rt->m_DepthBuffer, format, GL_DEPTH_ATTACHMENT, width, height, attach);
            }
            if (rt->m_StencilBuffer)
                StoreRenderBuffer(rt->m_StencilBuffer, GL_STENCIL_INDEX8, GL_STENCIL_ATTACHMENT, width, height, attach);
        }

        GLuint NewRenderBuffer()
        {
            GLuint buffer = 0;
            g_GL.glGenRenderbuffers(1, &buffer);
            TN_CHECK_GL_ERROR();
            return buffer;
        }

        void DeleteRenderBuffer(GLuint buffer)
        {
            if (buffer == 0)
                return;
            g_GL.glDeleteRenderbuffers(1, &buffer);
            TN_CHECK_GL_ERROR();
        }
    }

    int32_t GetBufferTypeIndex(BufferType buffer_type)
    {
        switch (buffer_type)
        {
        case BUFFER_TYPE_COLOR_BIT: return 0;
        case BUFFER_TYPE_DEPTH_BIT: return 1;
        case BUFFER_TYPE_STENCIL_BIT: return 2;
        default: return -1;
        }
    }

    void LogFrameBufferError(GLenum status)
    {
        const char* name;
        switch (status)
        {
        case GL_FRAMEBUFFER_UNDEFINED: name = "GL_FRAMEBUFFER_UNDEFINED"; break;
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: name = "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"; break;
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: name = "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"; break;
        case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER: name = "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER"; break;
        case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER: name = "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER"; break;
        case GL_FRAMEBUFFER_UNSUPPORTED: name = "GL_FRAMEBUFFER_UNSUPPORTED"; break;
        case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: name = "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE"; break;
        case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS_EXT: name = "GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS_EXT"; break;
        // glCheckFramebufferStatus answers 0 when it raises an error itself.
        default: name = "unknown frame buffer status"; break;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "gl error %d: %s", (int)status, name);
    }

    HRenderTarget OpenGLNewRenderTarget(HContext context, uint32_t buffer_type_flags, const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                                        const TextureParams params[MAX_BUFFER_TYPE_COUNT])
    {
        RenderTarget* rt = new RenderTarget();
        memset((void*)rt, 0, sizeof(*rt));
        rt->m_BufferTypeFlags = buffer_type_flags;
        rt->m_DepthBufferBits = context->m_DepthBufferBits;

        g_GL.glGenFramebuffers(1, &rt->m_Id);
        TN_CHECK_GL_ERROR();
        g_GL.glBindFramebuffer(GL_FRAMEBUFFER, rt->m_Id);
        TN_CHECK_GL_ERROR();

        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            rt->m_BufferTextureParams[i] = params[i];
            rt->m_BufferTextureParams[i].m_Data = 0;
            rt->m_BufferTextureParams[i].m_DataSize = 0;
        }

        if (buffer_type_flags & BUFFER_TYPE_COLOR_BIT)
        {
            rt->m_ColorBufferTexture = OpenGLNewTexture(context, creation_params[0]);
            OpenGLSetTexture(rt->m_ColorBufferTexture, params[0]);
            g_GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rt->m_ColorBufferTexture->m_Texture, 0);
            TN_CHECK_GL_ERROR();
        }

        if (buffer_type_flags & (BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT))
        {
            if (!(buffer_type_flags & BUFFER_TYPE_STENCIL_BIT))
            {
                rt->m_DepthBuffer = NewRenderBuffer();
            }
            else if (HasContextFlag(context, CONTEXT_FLAG_PACKED_DEPTH_STENCIL))
            {
                rt->m_DepthStencilBuffer = NewRenderBuffer();
            }
            else
            {
                // A depth buffer even when only stencil was asked for.
                rt->m_DepthBuffer = NewRenderBuffer();
                rt->m_StencilBuffer = NewRenderBuffer();
            }
            SetRenderBufferStorage(rt, true);
            CheckFrameBufferStatus();
        }

        if (!(buffer_type_flags & BUFFER_TYPE_COLOR_BIT))
        {
            glDrawBuffer(GL_NONE);
            TN_CHECK_GL_ERROR();
            glReadBuffer(GL_NONE);
            TN_CHECK_GL_ERROR();
        }

        CheckFrameBufferStatus();
        g_GL.glBindFramebuffer(GL_FRAMEBUFFER, tnWindowing::GetDefaultFramebuffer());
        TN_CHECK_GL_ERROR();
        return rt;
    }

    void OpenGLDeleteRenderTarget(HRenderTarget render_target)
    {
        g_GL.glDeleteFramebuffers(1, &render_target->m_Id);
        TN_CHECK_GL_ERROR();
        if (render_target->m_ColorBufferTexture)
            OpenGLDeleteTexture(render_target->m_ColorBufferTexture);
        DeleteRenderBuffer(render_target->m_DepthStencilBuffer);
        DeleteRenderBuffer(render_target->m_DepthBuffer);
        DeleteRenderBuffer(render_target->m_StencilBuffer);
        delete render_target;
    }

    void OpenGLSetRenderTarget(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types)
    {
        if (g_GL.glDiscardFramebuffer)
        {
            uint32_t discard = context->m_FrameBufferInvalidateBits;
            if (discard)
            {
                if (HasContextFlag(context, CONTEXT_FLAG_PACKED_DEPTH_STENCIL))
                    discard &= ~(uint32_t)(BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT);
                const bool target_bound = HasContextFlag(context, CONTEXT_FLAG_RENDER_TARGET_BOUND);
                GLenum attachments[MAX_BUFFER_TYPE_COUNT];
                GLsizei count = 0;
                if (discard & BUFFER_TYPE_COLOR_BIT)
                    attachments[count++] = target_bound ? GL_COLOR_ATTACHMENT0 : GL_COLOR;
                if (discard & BUFFER_TYPE_DEPTH_BIT)
                    attachments[count++] = target_bound ? GL_DEPTH_ATTACHMENT : GL_DEPTH;
                if (discard & BUFFER_TYPE_STENCIL_BIT)
                    attachments[count++] = target_bound ? GL_STENCIL_ATTACHMENT : GL_STENCIL;
                if (count > 0)
                {
                    g_GL.glDiscardFramebuffer(GL_FRAMEBUFFER, count, attachments);
                    TN_CHECK_GL_ERROR();
                }
            }
            SetContextFlag(context, CONTEXT_FLAG_RENDER_TARGET_BOUND, render_target != 0);
            context->m_FrameBufferInvalidateBits = transient_buffer_types;
        }

        g_GL.glBindFramebuffer(GL_FRAMEBUFFER, render_target ? render_target->m_Id : tnWindowing::GetDefaultFramebuffer());
        TN_CHECK_GL_ERROR();
        CheckFrameBufferStatus();
    }

    HTexture OpenGLGetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type)
    {
        if (buffer_type != BUFFER_TYPE_COLOR_BIT)
            return 0;
        return render_target->m_ColorBufferTexture;
    }

    void OpenGLGetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t& width, uint32_t& height)
    {
        const uint32_t i = (uint32_t)GetBufferTypeIndex(buffer_type);
        TN_ASSERT(i < MAX_BUFFER_TYPE_COUNT);
        width = render_target->m_BufferTextureParams[i].m_Width;
        height = render_target->m_BufferTextureParams[i].m_Height;
    }

    void OpenGLSetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height)
    {
        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            render_target->m_BufferTextureParams[i].m_Width = (uint16_t)width;
            render_target->m_BufferTextureParams[i].m_Height = (uint16_t)height;
        }
        // Level 0 is reallocated at the new size; its contents are lost.
        if (render_target->m_ColorBufferTexture)
            OpenGLSetTexture(render_target->m_ColorBufferTexture, render_target->m_BufferTextureParams[0]);
        SetRenderBufferStorage(render_target, false);
    }
}
