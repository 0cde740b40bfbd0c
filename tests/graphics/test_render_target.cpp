// Render targets of the OpenGL adapter: which buffers a target gets, their
// sizes, completeness, resizing and the discarding of transient buffers.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>
#include "common/log_capture.h"
#include "graphics/graphics_test_util.h"

namespace
{
    using tnGraphics::BUFFER_TYPE_COLOR_BIT;
    using tnGraphics::BUFFER_TYPE_DEPTH_BIT;
    using tnGraphics::BUFFER_TYPE_STENCIL_BIT;

    // One recorded call. The attachments are copied, because the caller's array need not outlive
    // the call.
    struct Discard
    {
        GLenum              m_Target;
        std::vector<GLenum> m_Attachments;
    };

    // Kept outside the fixture because the hook is a plain function without a context argument.
    // TearDown empties it for the next test.
    std::vector<Discard> g_Discards;
    // Holds the driver's function while the hook is in place. A value other than null also tells
    // TearDown that there is something to put back.
    PFNGLINVALIDATEFRAMEBUFFERPROC g_RealDiscard = 0;

    // Stands in for the driver's entry point: notes the target and the attachments, then passes
    // the call on, so the driver still acts as usual. RecordDiscards has to store the real pointer
    // before this can run.
    void GLAPIENTRY RecordDiscard(GLenum target, GLsizei count, const GLenum* attachments)
    {
        g_Discards.push_back({target, std::vector<GLenum>(attachments, attachments + count)});
        g_RealDiscard(target, count, attachments);
    }

    // Indexed by buffer type: 0 is colour, 1 is depth and 2 is stencil, the same numbers that
    // GetBufferTypeIndex gives.
    struct BufferSizes
    {
        uint16_t m_Width[3];
        uint16_t m_Height[3];
    };

    // Colour 64 x 64, depth 32 x 16, stencil 8 x 4.
    const BufferSizes SIZES = {{64, 32, 8}, {64, 16, 4}};

    // Reads the size or the bits of the device's storage, not the values stored in the render
    // target. The initial -1 stands for a query that wrote nothing. It leaves no renderbuffer
    // bound.
    GLint RenderbufferParameter(GLuint buffer, GLenum name)
    {
        GLint value = -1;
        glBindRenderbuffer(GL_RENDERBUFFER, buffer);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, name, &value);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        return value;
    }

    // Asks for the attachment's type first and for its name only if something is attached.
    // Otherwise it returns 0, which matches the handle of a buffer that the target does not have.
    // It leaves the window's frame buffer bound, so it must not be called where a bound target is
    // still needed.
    GLint AttachedName(GLuint frame_buffer, GLenum attachment)
    {
        GLint type = GL_NONE;
        GLint name = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        if (type != GL_NONE)
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return name;
    }

    class RenderTargetTest : public tnGraphicsTest::GraphicsTest
    {
    protected:
        void SetUp() override
        {
            GraphicsTest::SetUp();
            // A skip in the base set-up returns to this method, which would otherwise go on, so it
            // has to leave by itself.
            if (IsSkipped())
                return;
            m_Packed = tnGraphics::HasContextFlag(tnGraphics::g_Context, tnGraphics::CONTEXT_FLAG_PACKED_DEPTH_STENCIL);
        }

        void TearDown() override
        {
            // The flag and the function table are shared by the tests of the process, so both are
            // put back before the base class ends its part.
            if (m_Context)
                SetPacked(m_Packed);
            if (g_RealDiscard)
                tnGraphics::g_GL.glDiscardFramebuffer = g_RealDiscard;
            g_RealDiscard = 0;
            g_Discards.clear();
            GraphicsTest::TearDown();
        }

        // Overrides what the device reported, so one driver can run both branches. It has to come
        // before New, because the buffers are chosen when the target is made.
        void SetPacked(bool packed)
        {
            tnGraphics::SetContextFlag(tnGraphics::g_Context, tnGraphics::CONTEXT_FLAG_PACKED_DEPTH_STENCIL, packed);
        }

        // Gives each buffer the same size in its creation and its upload parameters; the other
        // fields keep their defaults. The arrays live on the stack and end with this call.
        tnGraphics::HRenderTarget New(uint32_t flags, const BufferSizes& sizes = SIZES)
        {
            tnGraphics::TextureCreationParams creation[3];
            tnGraphics::TextureParams params[3];
            for (int i = 0; i < 3; ++i)
            {
                creation[i].m_Width = params[i].m_Width = sizes.m_Width[i];
                creation[i].m_Height = params[i].m_Height = sizes.m_Height[i];
            }
            return tnGraphics::NewRenderTarget(m_Context, flags, creation, params);
        }

        void RecordDiscards()
        {
            // Checked before anything is stored, so a driver without the function leaves
            // g_RealDiscard null and TearDown leaves the table alone.
            ASSERT_NE(nullptr, tnGraphics::g_GL.glDiscardFramebuffer);
            g_RealDiscard = tnGraphics::g_GL.glDiscardFramebuffer;
            tnGraphics::g_GL.glDiscardFramebuffer = RecordDiscard;
        }

        // The device's own setting, read in SetUp and restored in TearDown.
        bool m_Packed = false;
    };
}

TEST_F(RenderTargetTest, BuffersFollowThePackedDepthStencilRule)
{
    // This driver refuses separate depth and stencil buffers as unsupported; that is logged.
    tnTest::LogCapture log;
    struct Case
    {
        uint32_t m_Flags;
        bool     m_Packed;
        bool     m_DepthStencil, m_Depth, m_Stencil;
        int      m_SizeOf; // the buffer params the storage is sized from
    };
    const uint32_t cds = BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT;
    const uint32_t cd = BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT;
    // A stencil on its own still brings a depth buffer with it, or a packed one, and is then sized
    // from the stencil entry, 8 x 4. With depth requested, both take the depth size, 32 x 16.
    // Colour with depth gets a plain depth buffer even on a packed device.
    const Case cases[] = {
        {cds, true, true, false, false, 1},
        {cds, false, false, true, true, 1},
        {BUFFER_TYPE_STENCIL_BIT, false, false, true, true, 2},
        {BUFFER_TYPE_STENCIL_BIT, true, true, false, false, 2},
        {cd, true, false, true, false, 1},
        {cd, false, false, true, false, 1},
        {BUFFER_TYPE_COLOR_BIT, true, false, false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Flags) + (c.m_Packed ? " packed" : " separate"));
        SetPacked(c.m_Packed);
        tnGraphics::HRenderTarget rt = New(c.m_Flags);
        ASSERT_NE(nullptr, rt);
        EXPECT_EQ(c.m_DepthStencil, rt->m_DepthStencilBuffer != 0);
        EXPECT_EQ(c.m_Depth, rt->m_DepthBuffer != 0);
        EXPECT_EQ(c.m_Stencil, rt->m_StencilBuffer != 0);
        EXPECT_EQ(c.m_Flags, rt->m_BufferTypeFlags);
        EXPECT_EQ((c.m_Flags & BUFFER_TYPE_COLOR_BIT) != 0, rt->m_ColorBufferTexture != nullptr);

        // In the packed case one renderbuffer serves both attachment points, so the same name is
        // expected twice. For a buffer that was not made the name is 0, which AttachedName also
        // returns for an empty point.
        const GLuint depth = c.m_DepthStencil ? rt->m_DepthStencilBuffer : rt->m_DepthBuffer;
        const GLuint stencil = c.m_DepthStencil ? rt->m_DepthStencilBuffer : rt->m_StencilBuffer;
        EXPECT_EQ((GLint)depth, AttachedName(rt->m_Id, GL_DEPTH_ATTACHMENT));
        EXPECT_EQ((GLint)stencil, AttachedName(rt->m_Id, GL_STENCIL_ATTACHMENT));
        for (GLuint buffer : {depth, stencil})
        {
            if (buffer == 0)
                continue;
            EXPECT_EQ(SIZES.m_Width[c.m_SizeOf], RenderbufferParameter(buffer, GL_RENDERBUFFER_WIDTH));
            EXPECT_EQ(SIZES.m_Height[c.m_SizeOf], RenderbufferParameter(buffer, GL_RENDERBUFFER_HEIGHT));
        }
        if (c.m_DepthStencil)
        {
            // The number of depth bits is left to the driver; what matters is that the packed
            // buffer has both parts.
            EXPECT_LT(0, RenderbufferParameter(depth, GL_RENDERBUFFER_DEPTH_SIZE));
            EXPECT_LT(0, RenderbufferParameter(depth, GL_RENDERBUFFER_STENCIL_SIZE));
        }
        if (c.m_Stencil)
        {
            EXPECT_EQ(8, RenderbufferParameter(stencil, GL_RENDERBUFFER_STENCIL_SIZE));
        }
        tnGraphics::DeleteRenderTarget(rt);
    }
}

TEST_F(RenderTargetTest, DepthOnlyDrawsIntoNoColourAndIsComplete)
{
    tnTest::LogCapture log;
    for (bool packed : {false, true})
    {
        SCOPED_TRACE(packed);
        SetPacked(packed);
        tnGraphics::HRenderTarget rt = New(BUFFER_TYPE_DEPTH_BIT);
        tnGraphics::SetRenderTarget(m_Context, rt, 0);
        // GL_NONE is 0, so starting at -1 keeps a query that wrote nothing from passing.
        GLint draw = -1, read = -1;
        glGetIntegerv(GL_DRAW_BUFFER, &draw);
        glGetIntegerv(GL_READ_BUFFER, &read);
        EXPECT_EQ(GL_NONE, draw);
        EXPECT_EQ(GL_NONE, read);
        EXPECT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, glCheckFramebufferStatus(GL_FRAMEBUFFER));
        EXPECT_EQ(nullptr, tnGraphics::GetRenderTargetTexture(rt, BUFFER_TYPE_COLOR_BIT));
        // The target is unbound before it is deleted, so the next round starts from the window.
        tnGraphics::SetRenderTarget(m_Context, 0, 0);
        tnGraphics::DeleteRenderTarget(rt);
    }
    // Completeness errors are logged when a target is made, so an empty log covers both ways of
    // creating the depth buffer.
    EXPECT_EQ(0u, log.Size()) << log.All();
}

TEST_F(RenderTargetTest, OnlyTheColourBufferIsATexture)
{
    tnGraphics::HRenderTarget rt = New(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT);
    tnGraphics::HTexture color = tnGraphics::GetRenderTargetTexture(rt, BUFFER_TYPE_COLOR_BIT);
    ASSERT_NE(nullptr, color);
    EXPECT_EQ(64, tnGraphics::GetTextureWidth(color));
    // The depth buffer exists but is a renderbuffer, which cannot be given out as a texture, so
    // the answer is null just as for the stencil that was not requested. Attachment index 0 is the
    // colour texture and index 1 has none.
    EXPECT_EQ(nullptr, tnGraphics::GetRenderTargetTexture(rt, BUFFER_TYPE_DEPTH_BIT));
    EXPECT_EQ(nullptr, tnGraphics::GetRenderTargetTexture(rt, BUFFER_TYPE_STENCIL_BIT));
    EXPECT_EQ(color, tnGraphics::GetRenderTargetAttachment(rt, 0));
    EXPECT_EQ(nullptr, tnGraphics::GetRenderTargetAttachment(rt, 1));
    // The buffer params keep their sizes but not the caller's data.
    EXPECT_EQ(nullptr, rt->m_BufferTextureParams[0].m_Data);
    tnGraphics::DeleteRenderTarget(rt);
}

TEST_F(RenderTargetTest, ResizingReallocatesEveryBuffer)
{
    tnTest::LogCapture log;
    for (bool packed : {false, true})
    {
        SCOPED_TRACE(packed);
        SetPacked(packed);
        tnGraphics::HRenderTarget rt = New(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT);
        // 40 x 24 differs from each size in SIZES in both directions, so a buffer left at its old
        // size is noticed.
        tnGraphics::SetRenderTargetSize(rt, 40, 24);
        tnGraphics::HTexture color = tnGraphics::GetRenderTargetTexture(rt, BUFFER_TYPE_COLOR_BIT);
        EXPECT_EQ(40, tnGraphics::GetTextureWidth(color));
        EXPECT_EQ(24, tnGraphics::GetTextureHeight(color));
        for (tnGraphics::BufferType type : {BUFFER_TYPE_COLOR_BIT, BUFFER_TYPE_DEPTH_BIT, BUFFER_TYPE_STENCIL_BIT})
        {
            uint32_t width = 0, height = 0;
            // These sizes are the stored ones; the queries after the loop ask the device whether
            // the storage followed. In the packed case the one buffer covers depth and stencil.
            tnGraphics::GetRenderTargetSize(rt, type, width, height);
            EXPECT_EQ(40u, width) << type;
            EXPECT_EQ(24u, height) << type;
        }
        const GLuint depth = packed ? rt->m_DepthStencilBuffer : rt->m_DepthBuffer;
        EXPECT_EQ(40, RenderbufferParameter(depth, GL_RENDERBUFFER_WIDTH));
        EXPECT_EQ(24, RenderbufferParameter(depth, GL_RENDERBUFFER_HEIGHT));
        if (!packed)
        {
            EXPECT_EQ(24, RenderbufferParameter(rt->m_StencilBuffer, GL_RENDERBUFFER_HEIGHT));
        }
        // Names and attachments stay.
        EXPECT_EQ((GLint)depth, AttachedName(rt->m_Id, GL_DEPTH_ATTACHMENT));
        tnGraphics::DeleteRenderTarget(rt);
    }
}

TEST_F(RenderTargetTest, DrawingIntoATargetLeavesTheWindowAlone)
{
    tnGraphics::HRenderTarget rt = New(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT);
    // The window becomes blue first and the target red, so each colour shows where a clear went.
    tnGraphics::Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 255, 255, 1.0f, 0);
    tnGraphics::SetRenderTarget(m_Context, rt, 0);
    EXPECT_TRUE(tnGraphics::HasContextFlag(tnGraphics::g_Context, tnGraphics::CONTEXT_FLAG_RENDER_TARGET_BOUND));
    tnGraphics::Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 255, 0, 0, 255, 1.0f, 0);
    uint8_t pixel[4] = {0, 0, 0, 0};
    // Reads from the frame buffer that is bound, here the target: red at full value and blue at 0.
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(255, pixel[0]);
    EXPECT_EQ(0, pixel[2]);
    tnGraphics::SetRenderTarget(m_Context, 0, 0);
    EXPECT_FALSE(tnGraphics::HasContextFlag(tnGraphics::g_Context, tnGraphics::CONTEXT_FLAG_RENDER_TARGET_BOUND));
    // Back on the window, the pixel at the same position still has the blue from before the target
    // was bound.
    EXPECT_EQ(tnGraphicsTest::BGRA_BLUE, PixelAt(5, 5));
    tnGraphics::DeleteRenderTarget(rt);
}

TEST_F(RenderTargetTest, TransientBuffersAreDiscardedWhenTheTargetIsLeft)
{
    RecordDiscards();
    struct Case { bool m_Packed; std::vector<GLenum> m_Discarded; };
    // Packed devices keep their depth and stencil.
    const Case cases[] = {{false, {GL_DEPTH_ATTACHMENT}}, {true, {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Packed);
        SetPacked(c.m_Packed);
        tnGraphics::HRenderTarget rt = New(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT);
        g_Discards.clear();
        // The transient flags belong to the target being bound and take effect when it is left.
        // Binding it must therefore record nothing, and the next SetRenderTarget makes the call.
        tnGraphics::SetRenderTarget(m_Context, rt, BUFFER_TYPE_DEPTH_BIT);
        EXPECT_TRUE(g_Discards.empty());
        tnGraphics::SetRenderTarget(m_Context, 0, 0);
        if (c.m_Discarded.empty())
        {
            EXPECT_TRUE(g_Discards.empty());
        }
        else
        {
            ASSERT_EQ(1u, g_Discards.size());
            EXPECT_EQ((GLenum)GL_FRAMEBUFFER, g_Discards[0].m_Target);
            EXPECT_EQ(c.m_Discarded, g_Discards[0].m_Attachments);
        }
        // Bound again without transient buffers: nothing the next time.
        g_Discards.clear();
        // Passing 0 replaces the flags of the earlier binding; if they were kept, leaving the
        // target would discard its depth again.
        tnGraphics::SetRenderTarget(m_Context, rt, 0);
        tnGraphics::SetRenderTarget(m_Context, 0, 0);
        EXPECT_TRUE(g_Discards.empty());
        tnGraphics::DeleteRenderTarget(rt);
    }
}

TEST_F(RenderTargetTest, TransientWindowBuffersUseTheDefaultFrameBufferNames)
{
    RecordDiscards();
    // With packed buffers depth and stencil would be kept and the list for the window would be
    // shorter.
    SetPacked(false);
    tnGraphics::HRenderTarget rt = New(BUFFER_TYPE_COLOR_BIT);
    // The window is already bound, so this call just marks its buffers as transient. They are
    // discarded by the next call, which binds the target, and the target's colour by the one after
    // it, which makes two records in that order.
    tnGraphics::SetRenderTarget(m_Context, 0, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT);
    tnGraphics::SetRenderTarget(m_Context, rt, BUFFER_TYPE_COLOR_BIT);
    tnGraphics::SetRenderTarget(m_Context, 0, 0);
    ASSERT_EQ(2u, g_Discards.size());
    // GL names the buffers of the default frame buffer GL_COLOR, GL_DEPTH and GL_STENCIL; the
    // attachment names are for frame buffer objects.
    const std::vector<GLenum> window = {GL_COLOR, GL_DEPTH, GL_STENCIL};
    const std::vector<GLenum> target = {GL_COLOR_ATTACHMENT0};
    EXPECT_EQ(window, g_Discards[0].m_Attachments);
    EXPECT_EQ(target, g_Discards[1].m_Attachments);
    tnGraphics::DeleteRenderTarget(rt);
}

TEST_F(RenderTargetTest, IncompleteFrameBuffersAreLoggedAndStillMade)
{
    tnTest::LogCapture log;
    // A colour image of size 0 x 0 makes the attachment incomplete, which is status 36054 or
    // 0x8CD6.
    const BufferSizes empty = {{0, 0, 0}, {0, 0, 0}};
    tnGraphics::HRenderTarget rt = New(BUFFER_TYPE_COLOR_BIT, empty);
    ASSERT_NE(nullptr, rt);
    // Asks for at least one such line and does not fix how often the status is logged. The target
    // is returned all the same, and the caller has to delete it.
    EXPECT_LE(1u, log.CountLine("ERROR:GRAPHICS: gl error 36054: GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"));
    tnGraphics::DeleteRenderTarget(rt);
}

TEST_F(RenderTargetTest, StatusesOutsideTheNamedOnesAreLoggedAsUnknown)
{
    tnTest::LogCapture log;
    // glCheckFramebufferStatus answers 0 when it fails itself.
    tnGraphics::LogFrameBufferError(0);
    // The status is logged in decimal, so 0x1234 appears as 4660. The named status after it checks
    // that known values still get their names.
    tnGraphics::LogFrameBufferError(0x1234);
    tnGraphics::LogFrameBufferError(GL_FRAMEBUFFER_UNSUPPORTED);
    EXPECT_EQ(1u, log.CountLine("ERROR:GRAPHICS: gl error 0: unknown frame buffer status"));
    EXPECT_EQ(1u, log.CountLine("ERROR:GRAPHICS: gl error 4660: unknown frame buffer status"));
    EXPECT_EQ(1u, log.CountLine("ERROR:GRAPHICS: gl error 36061: GL_FRAMEBUFFER_UNSUPPORTED"));
}

TEST_F(RenderTargetTest, BufferTypeIndices)
{
    EXPECT_EQ(0, tnGraphics::GetBufferTypeIndex(BUFFER_TYPE_COLOR_BIT));
    EXPECT_EQ(1, tnGraphics::GetBufferTypeIndex(BUFFER_TYPE_DEPTH_BIT));
    EXPECT_EQ(2, tnGraphics::GetBufferTypeIndex(BUFFER_TYPE_STENCIL_BIT));
    // An index stands for a single buffer, so a mask with two bits has none and answers -1. A
    // caller that uses the result for an array has to pass one bit at a time.
    EXPECT_EQ(-1, tnGraphics::GetBufferTypeIndex((tnGraphics::BufferType)(BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT)));
}
