// Render commands against the graphics device of the test window.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>
#include "render/render_gl_util.h"

namespace
{
    using tnRender::Command;

    // The bit pattern of the float in the low 32 bits, with the upper half zero: 1.0f becomes
    // 0x3F800000. A plain conversion would give 1 instead and lose fractions such as 0.25f.
    uint64_t FloatOperand(float f)
    {
        uint32_t bits;
        memcpy(&bits, &f, sizeof(bits));
        return bits;
    }

    // What the render module records for a colour: each component times 255, truncated.
    uint64_t ColorOperand(float r, float g, float b, float a)
    {
        // Red sits in the lowest byte and alpha in bits 24 to 31. (1, 0.5, 0, 1) gives 255, 127
        // (from 127.5), 0 and 255, so 0xFF007FFF. Components must lie in 0..1, because converting
        // a larger product to uint8_t is undefined.
        return (uint64_t)(uint8_t)(r * 255.0f) | ((uint64_t)(uint8_t)(g * 255.0f) << 8) | ((uint64_t)(uint8_t)(b * 255.0f) << 16) |
               ((uint64_t)(uint8_t)(a * 255.0f) << 24);
    }

    class RenderCommandsTest : public tnTest::RenderGLTest
    {
    };
}

TEST_F(RenderCommandsTest, ClearColorReachesTheDeviceAsBytes)
{
    // The operands of a clear are the buffer bits, the packed colour, the bits of the depth value
    // and the stencil value.
    const Command clear(tnRender::COMMAND_TYPE_CLEAR, tnGraphics::BUFFER_TYPE_COLOR_BIT, ColorOperand(1.0f, 0.5f, 0.0f, 1.0f), FloatOperand(1.0f), 0);
    tnRender::ParseCommands(m_Render, &clear, 1);
    float value[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, value);
    EXPECT_EQ(1.0f, value[0]);
    // 0.5 arrives as 127/255, about 0.498, because the colour was truncated to bytes on the way.
    EXPECT_EQ(127.0f / 255.0f, value[1]);
    EXPECT_EQ(0.0f, value[2]);
    EXPECT_EQ(1.0f, value[3]);
    const tnTest::Rgba expected = {255, 127, 0, 255};
    // The state above only shows the clear value; the pixel shows that the clear itself ran.
    TN_EXPECT_PIXEL(expected, 10, 50);
}

TEST_F(RenderCommandsTest, ClearDepthAndStencilOperands)
{
    // The colour operand is 0 and has no effect, as the colour bit is not among the buffers.
    const Command clear(tnRender::COMMAND_TYPE_CLEAR, tnGraphics::BUFFER_TYPE_DEPTH_BIT | tnGraphics::BUFFER_TYPE_STENCIL_BIT, 0,
                        FloatOperand(0.25f), 0x5A);
    tnRender::ParseCommands(m_Render, &clear, 1);
    float depth = 0.0f;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
    // 0.25 has an exact float representation, so it can be compared without a tolerance.
    EXPECT_EQ(0.25f, depth);
    EXPECT_EQ(0x5A, tnTest::ReadStencil(3, 3));
    // The clear command leaves this flag set, and the next object that wants to clear the stencil
    // buffer reads it.
    EXPECT_EQ(1u, m_Render->m_StencilBufferCleared);
}

TEST_F(RenderCommandsTest, ClearWithoutStencilLetsTheNextStencilClearingObjectClear)
{
    tnTest::GLMaterial material(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"a"});
    tnTest::QuadComponent quads(*m_Quad);
    // Draws nothing anywhere; only its stencil clear counts.
    tnRender::RenderObject& ro = quads.Add(material.m_Material, tnTest::PixelRect(0, 0, 64, 64));
    ro.m_SetStencilTest = 1;
    // Init comes before the two settings below, as it would reset them.
    ro.m_StencilTestParams.Init();
    ro.m_StencilTestParams.m_ClearBuffer = 1;
    // No pixel passes, and the stencil operations stay at keep, so the values read later come from
    // clears alone.
    ro.m_StencilTestParams.m_FrontFace.m_Func = tnGraphics::COMPARE_FUNC_NEVER;
    // Submitted once; the draws below all use this same entry.
    quads.Submit(m_Render);

    struct Case { bool m_ClearWithoutStencil; uint8_t m_Stencil; };
    // After a stencil clear the object skips its own clear; a clear of colour and depth in between resets that.
    const Case cases[] = {{false, 7}, {true, 0}};
    // In the first case the clear to 7 sets the flag, the object finds it and skips its own clear,
    // and 7 remains. In the second the colour and depth clear resets the flag, so the object
    // clears to 0. Each round starts with its own stencil clear and does not depend on the one
    // before.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_ClearWithoutStencil);
        std::vector<Command> commands;
        commands.push_back(Command(tnRender::COMMAND_TYPE_CLEAR, tnGraphics::BUFFER_TYPE_STENCIL_BIT, 0, FloatOperand(1.0f), 7));
        if (c.m_ClearWithoutStencil)
            commands.push_back(Command(tnRender::COMMAND_TYPE_CLEAR, tnGraphics::BUFFER_TYPE_COLOR_BIT | tnGraphics::BUFFER_TYPE_DEPTH_BIT, 0,
                                       FloatOperand(1.0f), 0));
        // GL applies the stencil function only while this state is enabled. It stays on for the
        // draws after the loop.
        commands.push_back(Command(tnRender::COMMAND_TYPE_ENABLE_STATE, tnGraphics::STATE_STENCIL_TEST));
        commands.push_back(Command(tnRender::COMMAND_TYPE_DRAW, 0, 0));
        tnRender::ParseCommands(m_Render, commands.data(), (uint32_t)commands.size());
        EXPECT_EQ(c.m_Stencil, tnTest::ReadStencil(20, 20));
        // Zero either way: the draw used the flag up or found it already reset.
        EXPECT_EQ(0u, m_Render->m_StencilBufferCleared);
    }
    // The flag was used up: the next draw clears.
    const Command draw(tnRender::COMMAND_TYPE_DRAW, 0, 0);
    const Command stencil_clear(tnRender::COMMAND_TYPE_CLEAR, tnGraphics::BUFFER_TYPE_STENCIL_BIT, 0, FloatOperand(1.0f), 9);
    tnRender::ParseCommands(m_Render, &stencil_clear, 1);
    // Clear and draws go through separate calls, so the flag has to live in the context and not in
    // one command list. This draw keeps the 9 and uses the flag up; the one after it clears to 0.
    tnRender::ParseCommands(m_Render, &draw, 1);
    EXPECT_EQ(9, tnTest::ReadStencil(20, 20));
    tnRender::ParseCommands(m_Render, &draw, 1);
    EXPECT_EQ(0, tnTest::ReadStencil(20, 20));
}

TEST_F(RenderCommandsTest, StateCommandsReachTheDevice)
{
    // 0x100000000 has only bit 32 set. Cut to 32 bits or fewer it would be 0 and switch the mask
    // off, so the expected GL_TRUE values show that the full 64-bit operand is tested for being
    // nonzero.
    const Command commands[] = {
        Command(tnRender::COMMAND_TYPE_SET_POLYGON_OFFSET, FloatOperand(-1.0f), FloatOperand(-2.0f)),
        Command(tnRender::COMMAND_TYPE_ENABLE_STATE, tnGraphics::STATE_POLYGON_OFFSET_FILL),
        Command(tnRender::COMMAND_TYPE_SET_VIEWPORT, 1, 2, 30, 40),
        Command(tnRender::COMMAND_TYPE_SET_DEPTH_FUNC, tnGraphics::COMPARE_FUNC_GEQUAL),
        Command(tnRender::COMMAND_TYPE_SET_DEPTH_MASK, 0x100000000ull),
        Command(tnRender::COMMAND_TYPE_SET_COLOR_MASK, 1, 0, 0x100000000ull, 0),
        Command(tnRender::COMMAND_TYPE_SET_STENCIL_MASK, 0x3C),
        Command(tnRender::COMMAND_TYPE_SET_STENCIL_FUNC, tnGraphics::COMPARE_FUNC_LESS, 3, 0x0F),
        Command(tnRender::COMMAND_TYPE_SET_STENCIL_OP, tnGraphics::STENCIL_OP_ZERO, tnGraphics::STENCIL_OP_INVERT, tnGraphics::STENCIL_OP_INCR_WRAP),
        Command(tnRender::COMMAND_TYPE_SET_CULL_FACE, tnGraphics::FACE_FRONT),
        Command(tnRender::COMMAND_TYPE_SET_BLEND_FUNC, tnGraphics::BLEND_SRC_ALPHA, tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA),
    };
    tnRender::ParseCommands(m_Render, commands, sizeof(commands) / sizeof(commands[0]));

    float offset[2];
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offset[0]);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offset[1]);
    EXPECT_EQ(-1.0f, offset[0]);
    EXPECT_EQ(-2.0f, offset[1]);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));

    struct Query { GLenum m_Name; GLint m_Expected; };
    // The stencil names without BACK report the state of the front face.
    const Query queries[] = {
        {GL_DEPTH_FUNC, GL_GEQUAL}, {GL_DEPTH_WRITEMASK, GL_TRUE}, {GL_STENCIL_WRITEMASK, 0x3C},
        {GL_STENCIL_FUNC, GL_LESS}, {GL_STENCIL_REF, 3}, {GL_STENCIL_VALUE_MASK, 0x0F},
        {GL_STENCIL_FAIL, GL_ZERO}, {GL_STENCIL_PASS_DEPTH_FAIL, GL_INVERT}, {GL_STENCIL_PASS_DEPTH_PASS, GL_INCR_WRAP},
        {GL_CULL_FACE_MODE, GL_FRONT}, {GL_BLEND_SRC_RGB, GL_SRC_ALPHA}, {GL_BLEND_DST_RGB, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const Query& q : queries)
    {
        // -1 equals none of the expected values, so a query that writes nothing fails the
        // comparison.
        GLint value = -1;
        glGetIntegerv(q.m_Name, &value);
        // Printed in hex, the way the GL headers list these names.
        EXPECT_EQ(q.m_Expected, value) << std::hex << q.m_Name;
    }
    // The viewport and the colour mask return four values each, so they cannot go through the loop
    // above, which has room for one.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(1, viewport[0]);
    EXPECT_EQ(2, viewport[1]);
    EXPECT_EQ(30, viewport[2]);
    EXPECT_EQ(40, viewport[3]);
    GLboolean color_mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, color_mask);
    // The operands were 1, 0, 0x100000000 and 0, so red and blue are writable and green and alpha
    // are not.
    EXPECT_EQ(GL_TRUE, color_mask[0]);
    EXPECT_EQ(GL_FALSE, color_mask[1]);
    EXPECT_EQ(GL_TRUE, color_mask[2]);
    EXPECT_EQ(GL_FALSE, color_mask[3]);

    // The zero operands of the polygon offset need no FloatOperand, as the bit pattern of 0.0f is
    // 0.
    const Command restore[] = {
        Command(tnRender::COMMAND_TYPE_DISABLE_STATE, tnGraphics::STATE_POLYGON_OFFSET_FILL),
        Command(tnRender::COMMAND_TYPE_SET_POLYGON_OFFSET, 0, 0),
        Command(tnRender::COMMAND_TYPE_SET_DEPTH_FUNC, tnGraphics::COMPARE_FUNC_LESS),
        Command(tnRender::COMMAND_TYPE_SET_CULL_FACE, tnGraphics::FACE_BACK),
        Command(tnRender::COMMAND_TYPE_SET_STENCIL_FUNC, tnGraphics::COMPARE_FUNC_ALWAYS, 0, 0xFF),
        Command(tnRender::COMMAND_TYPE_SET_STENCIL_OP, tnGraphics::STENCIL_OP_KEEP, tnGraphics::STENCIL_OP_KEEP, tnGraphics::STENCIL_OP_KEEP),
    };
    tnRender::ParseCommands(m_Render, restore, sizeof(restore) / sizeof(restore[0]));
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
}
