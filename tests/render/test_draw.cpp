// Drawing through the render list on the test window: predicates, render
// targets, constants, textures, blending and stencil, read back as pixels.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>
#include "render/render_gl_util.h"

namespace
{
    using tnRender::Command;
    using tnTest::GLMaterial;
    using tnTest::PixelRect;
    using tnTest::QuadComponent;
    using tnTest::Rgba;

    // Command operands are 64-bit integers. Going through uintptr_t first widens a 32-bit pointer
    // with zeros.
    uint64_t Pointer(const void* p)
    {
        return (uint64_t)(uintptr_t)p;
    }

    // Red ends up in the lowest byte and alpha in the highest: {255, 255, 0, 255} becomes
    // 0xFF00FFFF. Each channel is widened before its shift, because a plain int would overflow
    // with 255 << 24.
    uint64_t ColorOperand(const Rgba& c)
    {
        return (uint64_t)c[0] | ((uint64_t)c[1] << 8) | ((uint64_t)c[2] << 16) | ((uint64_t)c[3] << 24);
    }

    // Passes the bits of the float, not its value: 1.0f becomes 0x3F800000, where a conversion
    // would give 1. memcpy does this without breaking the aliasing rules.
    uint64_t FloatOperand(float f)
    {
        uint32_t bits;
        memcpy(&bits, &f, sizeof(bits));
        return bits;
    }

    // Clears only the colour unless other flags are given, so a test that uses the stencil buffer
    // has to ask for it. The stencil value is then 0 by default.
    Command ClearCommand(const Rgba& color, uint32_t flags = tnGraphics::BUFFER_TYPE_COLOR_BIT, uint32_t stencil = 0)
    {
        return Command(tnRender::COMMAND_TYPE_CLEAR, flags, ColorOperand(color), FloatOperand(1.0f), stencil);
    }

    // The two failing outcomes both keep the stencil value, so only a fragment that passes can
    // change it, through the given operation.
    tnRender::StencilTestParams::FaceParams Face(tnGraphics::CompareFunc func, tnGraphics::StencilOp pass)
    {
        return {func, tnGraphics::STENCIL_OP_KEEP, tnGraphics::STENCIL_OP_KEEP, pass};
    }

    class RenderDrawTest : public tnTest::RenderGLTest
    {
    protected:
        // Runs the commands at once on the shared render context. State they set, such as an
        // enabled texture, outlives the call and is seen by the next one.
        void Run(const std::vector<Command>& commands)
        {
            tnRender::ParseCommands(m_Render, commands.data(), (uint32_t)commands.size());
        }
    };
}

TEST_F(RenderDrawTest, PredicatesIntoTheWindowAndIntoARenderTargetThatAThirdDrawSamples)
{
    // The two materials share the tag "scene" and list their tags in a different order, so each
    // single-tag predicate below has to find its material by one tag among several.
    GLMaterial red(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"scene", "red"});
    red.SetTint(tnVMath::Vector4(1, 0, 0, 1));
    GLMaterial green(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"green", "scene"});
    green.SetTint(tnVMath::Vector4(0, 1, 0, 1));
    GLMaterial composite(m_Render, tnTest::QUAD_VP, tnTest::TEXTURE_FP, {"composite"});
    // Binds the sampler "tex" to unit 0, the same unit that the texture command further down
    // fills.
    tnRender::SetMaterialSampler(composite.m_Material, tnHashString64("tex"), 0, tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                 tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, tnGraphics::TEXTURE_FILTER_DEFAULT, tnGraphics::TEXTURE_FILTER_DEFAULT);

    QuadComponent quads(*m_Quad);
    // Red takes the left half and green the right half over the full height. The composite quad
    // lies over the upper half of both, so the predicates alone decide what shows there.
    quads.Add(red.m_Material, PixelRect(0, 0, 32, 64));
    quads.Add(green.m_Material, PixelRect(32, 0, 64, 64));
    quads.Add(composite.m_Material, PixelRect(0, 32, 64, 64));
    quads.Submit(m_Render);

    tnGraphics::TextureCreationParams creation[3];
    tnGraphics::TextureParams params[3];
    for (int i = 0; i < 3; ++i)
    {
        // The target is as wide as the window, and nearest filtering keeps the edge between its
        // columns 31 and 32 sharp, which the pixel checks at the end depend on.
        creation[i].m_Width = params[i].m_Width = 64;
        creation[i].m_Height = params[i].m_Height = 64;
        params[i].m_MinFilter = tnGraphics::TEXTURE_FILTER_NEAREST;
        params[i].m_MagFilter = tnGraphics::TEXTURE_FILTER_NEAREST;
    }
    tnGraphics::HRenderTarget target = tnGraphics::NewRenderTarget(m_Graphics, tnGraphics::BUFFER_TYPE_COLOR_BIT, creation, params);
    ASSERT_NE(nullptr, target);
    // The texture belongs to the target, so it is not deleted separately and must not be used once
    // the target is gone.
    tnGraphics::HTexture target_texture = tnGraphics::GetRenderTargetTexture(target, tnGraphics::BUFFER_TYPE_COLOR_BIT);

    tnTest::PredicateOwner only_red({"red"});
    tnTest::PredicateOwner only_green({"green"});
    tnTest::PredicateOwner only_composite({"composite"});
    // The target is filled first: black with the red quad on the left. A render target of 0 then
    // switches back to the window, which gets blue, then the green quad, and last the composite
    // quad over its upper half, sampling the target. The texture is disabled at the end, before
    // the target is deleted.
    Run({
        Command(tnRender::COMMAND_TYPE_SET_RENDER_TARGET, Pointer(target), 0),
        ClearCommand(tnTest::BLACK),
        Command(tnRender::COMMAND_TYPE_DRAW, Pointer(only_red.m_Predicate), 0),
        Command(tnRender::COMMAND_TYPE_SET_RENDER_TARGET, 0, 0),
        ClearCommand(tnTest::BLUE),
        Command(tnRender::COMMAND_TYPE_DRAW, Pointer(only_green.m_Predicate), 0),
        Command(tnRender::COMMAND_TYPE_ENABLE_TEXTURE, 0, Pointer(target_texture)),
        Command(tnRender::COMMAND_TYPE_DRAW, Pointer(only_composite.m_Predicate), 0),
        Command(tnRender::COMMAND_TYPE_DISABLE_TEXTURE, 0),
    });

    // Bottom half: the window's own draw; top half: the render target's image.
    TN_EXPECT_PIXEL(tnTest::BLUE, 16, 16);
    // The green quad also reaches the upper half, but there the composite quad is drawn over it.
    TN_EXPECT_PIXEL(tnTest::GREEN, 48, 16);
    TN_EXPECT_PIXEL(tnTest::RED, 16, 48);
    // Black and not green: the green quad was kept out of the target, and the composite covered
    // the one in the window.
    TN_EXPECT_PIXEL(tnTest::BLACK, 48, 48);
    TN_EXPECT_PIXEL(tnTest::RED, 31, 63);
    TN_EXPECT_PIXEL(tnTest::BLACK, 32, 32);

    // Follows the last pixel check, and the texture unit was already released by the final
    // command.
    tnGraphics::DeleteRenderTarget(target);
}

TEST_F(RenderDrawTest, PredicateWithoutTagsDrawsNothingAndNoPredicateDrawsAll)
{
    GLMaterial red(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"red"});
    red.SetTint(tnVMath::Vector4(1, 0, 0, 1));
    QuadComponent quads(*m_Quad);
    quads.Add(red.m_Material, PixelRect(0, 0, 64, 64));
    quads.Submit(m_Render);

    // A predicate with an empty tag list is not the same as no predicate: the first matches
    // nothing, the second matches everything.
    tnTest::PredicateOwner none({});
    Clear(tnTest::BLUE);
    EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawRenderList(m_Render, none.m_Predicate, 0));
    // The object is in the list, so the blue pixel below comes from the predicate and not from an
    // empty list.
    EXPECT_EQ(1u, m_Render->m_RenderObjects.Size());
    TN_EXPECT_PIXEL(tnTest::BLUE, 32, 32);

    // No clear in between: the change from blue to red is the work of this draw alone.
    EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawRenderList(m_Render, 0, 0));
    TN_EXPECT_PIXEL(tnTest::RED, 32, 32);
}

TEST_F(RenderDrawTest, MaterialThenObjectThenConstantBuffer)
{
    struct Case { bool m_Object; bool m_Buffer; bool m_Override; Rgba m_Expected; };
    // From weakest to strongest: the tint of the material, the constant of the object, the
    // constant buffer of the draw. The fourth row shows that the buffer wins even when the object
    // has no constant of its own.
    const Case cases[] = {
        {false, false, false, tnTest::RED},
        {true, false, false, tnTest::GREEN},
        {true, true, false, tnTest::BLUE},
        {false, true, false, tnTest::BLUE},
        // The override's own tint, then the object's constant at the override's location.
        {false, false, true, {255, 255, 0, 255}},
        {true, false, true, tnTest::GREEN},
    };
    GLMaterial material(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"a"});
    material.SetTint(tnVMath::Vector4(1, 0, 0, 1));
    GLMaterial override_material(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"b"});
    override_material.SetTint(tnVMath::Vector4(1, 1, 0, 1));
    tnRender::NamedConstantBuffer* buffer = tnRender::NewNamedConstantBuffer();
    tnRender::SetNamedConstant(buffer, "tint", tnVMath::Vector4(0, 0, 1, 1));
    // The shader has no constant of this name; the entry is there to show that it does not disturb
    // the tint.
    tnRender::SetNamedConstant(buffer, "unknown", tnVMath::Vector4(1, 1, 1, 1));

    for (const Case& c : cases)
    {
        SCOPED_TRACE(tnTest::ToString(c.m_Expected));
        // The list keeps its entries after a draw, so without this the quads of earlier cases
        // would be drawn again.
        tnRender::RenderListBegin(m_Render);
        QuadComponent quads(*m_Quad);
        tnRender::RenderObject& ro = quads.Add(material.m_Material, PixelRect(0, 0, 64, 64));
        // Set on the object, which is new in each round, so the constant does not carry over to
        // the next case.
        if (c.m_Object)
            tnRender::EnableRenderObjectConstant(&ro, tnHashString64("tint"), tnVMath::Vector4(0, 1, 0, 1));
        quads.Submit(m_Render);
        Clear(tnTest::BLACK);
        // While this is set, the context draws with it in place of the material of each object; 0
        // means no override. It is reset right after the draw so that it affects nothing else.
        m_Render->m_Material = c.m_Override ? override_material.m_Material : 0;
        tnRender::DrawRenderList(m_Render, 0, c.m_Buffer ? buffer : 0);
        m_Render->m_Material = 0;
        TN_EXPECT_PIXEL(c.m_Expected, 32, 32);
    }
    tnRender::DeleteNamedConstantBuffer(buffer);
}

TEST_F(RenderDrawTest, ContextTextureReplacesTheObjectsTextureOfItsUnit)
{
    tnGraphics::HTexture red = tnTest::NewColorTexture(m_Graphics, tnTest::RED);
    tnGraphics::HTexture green = tnTest::NewColorTexture(m_Graphics, tnTest::GREEN);
    GLMaterial material(m_Render, tnTest::QUAD_VP, tnTest::TEXTURE_FP, {"a"});
    tnRender::SetMaterialSampler(material.m_Material, tnHashString64("tex"), 0, tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                 tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_NEAREST);
    QuadComponent quads(*m_Quad);
    // Both objects bring green in unit 0, so any red further down has to come from the context.
    quads.Add(material.m_Material, PixelRect(0, 0, 32, 64)).m_Textures[0] = green;
    quads.Add(material.m_Material, PixelRect(32, 0, 64, 64)).m_Textures[0] = green;
    quads.Submit(m_Render);

    // Enables red for unit 0 in the context, which wins over the textures of both objects.
    Run({ClearCommand(tnTest::BLACK), Command(tnRender::COMMAND_TYPE_ENABLE_TEXTURE, 0, Pointer(red)), Command(tnRender::COMMAND_TYPE_DRAW, 0, 0)});
    TN_EXPECT_PIXEL(tnTest::RED, 16, 32);
    TN_EXPECT_PIXEL(tnTest::RED, 48, 32);

    // Still in force for the next draw, until disabled.
    Run({ClearCommand(tnTest::BLACK), Command(tnRender::COMMAND_TYPE_DRAW, 0, 0)});
    TN_EXPECT_PIXEL(tnTest::RED, 48, 32);
    // There is no clear here, as the two quads cover the whole window and replace the red of the
    // previous draw.
    Run({Command(tnRender::COMMAND_TYPE_DISABLE_TEXTURE, 0), Command(tnRender::COMMAND_TYPE_DRAW, 0, 0)});
    TN_EXPECT_PIXEL(tnTest::GREEN, 16, 32);
    TN_EXPECT_PIXEL(tnTest::GREEN, 48, 32);

    // The textures can go now, since the context gave up its reference with the disable command
    // above.
    tnGraphics::DeleteTexture(red);
    tnGraphics::DeleteTexture(green);
}

TEST_F(RenderDrawTest, BlendFactorsApplyWithTheBlendState)
{
    struct Case { bool m_State; tnGraphics::BlendFactor m_Source; tnGraphics::BlendFactor m_Destination; Rgba m_Expected; };
    // The source is red and the window blue. One plus one adds them to {255, 0, 255, 255}, with
    // alpha capped at 255. Zero and one keep the blue. Source times destination leaves no colour,
    // as red and blue have no channel in common, but alpha stays 1. In the first row blending is
    // off, so the factors have no effect and red replaces blue.
    const Case cases[] = {
        {false, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE, tnTest::RED},
        {true, tnGraphics::BLEND_ONE, tnGraphics::BLEND_ONE, {255, 0, 255, 255}},
        {true, tnGraphics::BLEND_ZERO, tnGraphics::BLEND_ONE, tnTest::BLUE},
        {true, tnGraphics::BLEND_DST_COLOR, tnGraphics::BLEND_ZERO, tnTest::BLACK},
    };
    GLMaterial red(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"a"});
    red.SetTint(tnVMath::Vector4(1, 0, 0, 1));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(tnTest::ToString(c.m_Expected));
        tnRender::RenderListBegin(m_Render);
        QuadComponent quads(*m_Quad);
        tnRender::RenderObject& ro = quads.Add(red.m_Material, PixelRect(0, 0, 64, 64));
        // Marks the factors of this object as its own; the two fields below go with it.
        ro.m_SetBlendFactors = 1;
        ro.m_SourceBlendFactor = c.m_Source;
        ro.m_DestinationBlendFactor = c.m_Destination;
        quads.Submit(m_Render);
        // The blend state is set explicitly in each case, on or off, because it would otherwise
        // carry over from the case before.
        Run({ClearCommand(tnTest::BLUE),
             Command(c.m_State ? tnRender::COMMAND_TYPE_ENABLE_STATE : tnRender::COMMAND_TYPE_DISABLE_STATE, tnGraphics::STATE_BLEND),
             Command(tnRender::COMMAND_TYPE_DRAW, 0, 0)});
        TN_EXPECT_PIXEL(c.m_Expected, 32, 32);
    }
}

TEST_F(RenderDrawTest, StencilMaskAndColorMask)
{
    struct Case { tnGraphics::CompareFunc m_Func; uint8_t m_ColorMask; Rgba m_Inside; Rgba m_Outside; };
    // The writer leaves 1 in the middle and 0 elsewhere, and the reader compares with 1: EQUAL
    // draws only the middle, NOTEQUAL only the rest, ALWAYS both. In the last row white may change
    // only red and alpha, so blue turns into {255, 0, 255, 255} in the middle.
    const Case cases[] = {
        {tnGraphics::COMPARE_FUNC_EQUAL, 0xF, tnTest::GREEN, tnTest::BLUE},
        {tnGraphics::COMPARE_FUNC_NOTEQUAL, 0xF, tnTest::BLUE, tnTest::GREEN},
        {tnGraphics::COMPARE_FUNC_ALWAYS, 0xF, tnTest::GREEN, tnTest::GREEN},
        // Red and alpha only (bits 3 and 0) of white over blue.
        {tnGraphics::COMPARE_FUNC_EQUAL, 0x9, {255, 0, 255, 255}, tnTest::BLUE},
    };
    GLMaterial white(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"a"});
    GLMaterial mask(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"a"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Func);
        // White has all channels set, so a channel that the mask should hold back would show. The
        // full mask uses green, which differs from the blue background.
        white.SetTint(c.m_ColorMask == 0xF ? tnVMath::Vector4(0, 1, 0, 1) : tnVMath::Vector4(1, 1, 1, 1));
        tnRender::RenderListBegin(m_Render);
        QuadComponent quads(*m_Quad);
        // Writes 1 into the stencil buffer over the middle, no colour.
        tnRender::RenderObject& writer = quads.Add(mask.m_Material, PixelRect(16, 16, 48, 48));
        // REPLACE stores m_Ref, so the quad marks its area with 1. The writer has to be drawn
        // before the reader, which tests against these marks.
        writer.m_SetStencilTest = 1;
        // Init comes first, so that the fields not assigned below have defined values and the
        // later assignments are kept.
        writer.m_StencilTestParams.Init();
        writer.m_StencilTestParams.m_FrontFace = Face(tnGraphics::COMPARE_FUNC_ALWAYS, tnGraphics::STENCIL_OP_REPLACE);
        writer.m_StencilTestParams.m_Ref = 1;
        writer.m_StencilTestParams.m_ColorBufferMask = 0;
        tnRender::RenderObject& reader = quads.Add(white.m_Material, PixelRect(0, 0, 64, 64));
        reader.m_SetStencilTest = 1;
        reader.m_StencilTestParams.Init();
        // KEEP leaves the marks as they are, so the stencil checks at the end hold in each case.
        reader.m_StencilTestParams.m_FrontFace = Face(c.m_Func, tnGraphics::STENCIL_OP_KEEP);
        reader.m_StencilTestParams.m_Ref = 1;
        reader.m_StencilTestParams.m_ColorBufferMask = c.m_ColorMask;
        quads.Submit(m_Render);
        // The stencil buffer is cleared to 0 along with the colour, or the marks of the previous
        // case would still be there.
        Run({ClearCommand(tnTest::BLUE, tnGraphics::BUFFER_TYPE_COLOR_BIT | tnGraphics::BUFFER_TYPE_STENCIL_BIT),
             Command(tnRender::COMMAND_TYPE_ENABLE_STATE, tnGraphics::STATE_STENCIL_TEST),
             Command(tnRender::COMMAND_TYPE_DRAW, 0, 0)});
        // (32, 32) lies within the marked square 16..48 and (4, 4) outside it.
        TN_EXPECT_PIXEL(c.m_Inside, 32, 32);
        TN_EXPECT_PIXEL(c.m_Outside, 4, 4);
        EXPECT_EQ(1, tnTest::ReadStencil(32, 32));
        EXPECT_EQ(0, tnTest::ReadStencil(4, 4));
    }
}

TEST_F(RenderDrawTest, SeparateFaceStencilUsesEachFacesFunction)
{
    GLMaterial green(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"a"});
    green.SetTint(tnVMath::Vector4(0, 1, 0, 1));
    QuadComponent quads(*m_Quad);
    // The left quad faces front, the right one is mirrored and faces back.
    tnRender::RenderObject* objects[2] = {&quads.Add(green.m_Material, PixelRect(0, 0, 32, 64)),
                                          &quads.Add(green.m_Material, PixelRect(64, 0, 32, 64))};
    for (tnRender::RenderObject* ro : objects)
    {
        ro->m_SetStencilTest = 1;
        ro->m_StencilTestParams.Init();
        // With this set, back faces use m_BackFace; both quads get the same parameters, so only
        // their facing can make them differ.
        ro->m_StencilTestParams.m_SeparateFaceStates = 1;
        ro->m_StencilTestParams.m_FrontFace = Face(tnGraphics::COMPARE_FUNC_ALWAYS, tnGraphics::STENCIL_OP_KEEP);
        ro->m_StencilTestParams.m_BackFace = Face(tnGraphics::COMPARE_FUNC_NEVER, tnGraphics::STENCIL_OP_KEEP);
    }
    quads.Submit(m_Render);
    Run({ClearCommand(tnTest::BLUE, tnGraphics::BUFFER_TYPE_COLOR_BIT | tnGraphics::BUFFER_TYPE_STENCIL_BIT),
         Command(tnRender::COMMAND_TYPE_ENABLE_STATE, tnGraphics::STATE_STENCIL_TEST), Command(tnRender::COMMAND_TYPE_DRAW, 0, 0)});
    // The front face passes with ALWAYS and turns green. The mirrored quad fails with NEVER and
    // leaves the blue of the clear; with the front function for both it would be green too.
    TN_EXPECT_PIXEL(tnTest::GREEN, 16, 32);
    TN_EXPECT_PIXEL(tnTest::BLUE, 48, 32);
}
