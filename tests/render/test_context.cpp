// The render context and render objects, and the render commands that need
// no graphics device.
#include <gtest/gtest.h>

#include <string.h>
#include "common/log_capture.h"
#include "common/vmath_expect.h"
#include "render/render_test_util.h"

namespace
{
    // Includes the severity and domain in front of the message, so it has to follow the renderer's
    // wording exactly.
    const char* const OUT_OF_RESOURCES = "WARNING:RENDER: Renderer is out of resources, some objects will not be rendered.";
}

TEST(RenderContext, ParamsDefaults)
{
    // DeviceFreeContext builds on these defaults: it sets only the number of render objects and
    // relies on null shader descriptions to get no debug renderer.
    tnRender::RenderContextParams params;
    EXPECT_EQ(1024u, params.m_CommandBufferSize);
    EXPECT_EQ(0u, params.m_MaxRenderObjects);
    EXPECT_EQ(0u, params.m_MaxDebugVertexCount);
    EXPECT_EQ(nullptr, params.m_ScriptContext);
    EXPECT_EQ(nullptr, params.m_VertexShaderDesc);
}

TEST(RenderContext, NullContext)
{
    // Deleting a null context is harmless, which ViewProjectionInEitherOrder needs when it clears
    // the pointer of its first context.
    EXPECT_EQ(tnRender::RESULT_INVALID_CONTEXT, tnRender::DeleteRenderContext(0));
    tnRender::RenderObject ro;
    EXPECT_EQ(tnRender::RESULT_INVALID_CONTEXT, tnRender::AddToRender(0, &ro));
    EXPECT_EQ(tnRender::RESULT_INVALID_CONTEXT, tnRender::Draw(0, 0, 0));
}

TEST(RenderContext, ResetStateOfRenderObjectsAndStencilParams)
{
    // Dirties a count, a nested stencil field, a constant slot and a matrix, so the checks below
    // can tell a reset by Init from values left by the constructor.
    tnRender::RenderObject ro;
    ro.m_VertexCount = 5;
    ro.m_StencilTestParams.m_RefMask = 3;
    ro.m_Constants[4].m_Location = 2;
    ro.m_WorldTransform = tnVMath::Matrix4::translation(tnVMath::Vector3(1, 2, 3));
    ro.Init();
    // Inside a render object the stencil parameters are reset to NEVER and empty masks, unlike the
    // standalone struct further down, which starts with ALWAYS and full masks. Code that turns on
    // m_SetStencilTest has to fill them in first.
    const tnRender::StencilTestParams& s = ro.m_StencilTestParams;
    EXPECT_EQ(tnGraphics::COMPARE_FUNC_NEVER, s.m_FrontFace.m_Func);
    EXPECT_EQ(tnGraphics::COMPARE_FUNC_NEVER, s.m_BackFace.m_Func);
    EXPECT_EQ(0, s.m_Ref);
    EXPECT_EQ(0, s.m_RefMask);
    EXPECT_EQ(0, s.m_BufferMask);
    EXPECT_EQ(0, s.m_ColorBufferMask);
    EXPECT_EQ(0u, ro.m_VertexCount);
    EXPECT_EQ(nullptr, ro.m_Material);
    // -1 marks a free slot. Zero would not do, since 0 is a valid uniform location.
    for (uint32_t i = 0; i < tnRender::MAX_CONSTANT_COUNT; ++i)
        EXPECT_EQ(-1, ro.m_Constants[i].m_Location) << i;
    tnTest::ExpectNear(tnVMath::Matrix4::identity(), ro.m_WorldTransform);
    tnTest::ExpectNear(tnVMath::Matrix4::identity(), ro.m_TextureTransform);

    // Built on its own, the struct lets each pixel pass and leaves the stencil buffer unchanged.
    tnRender::StencilTestParams standalone;
    for (const tnRender::StencilTestParams::FaceParams* face : {&standalone.m_FrontFace, &standalone.m_BackFace})
    {
        EXPECT_EQ(tnGraphics::COMPARE_FUNC_ALWAYS, face->m_Func);
        EXPECT_EQ(tnGraphics::STENCIL_OP_KEEP, face->m_OpSFail);
        EXPECT_EQ(tnGraphics::STENCIL_OP_KEEP, face->m_OpDPFail);
        EXPECT_EQ(tnGraphics::STENCIL_OP_KEEP, face->m_OpDPPass);
    }
    EXPECT_EQ(0, standalone.m_Ref);
    EXPECT_EQ(0xFF, standalone.m_RefMask);
    EXPECT_EQ(0xFF, standalone.m_BufferMask);
    // One bit for each of the four colour channels, while the two masks above cover eight stencil
    // bits.
    EXPECT_EQ(0xF, standalone.m_ColorBufferMask);
    EXPECT_EQ(0, standalone.m_ClearBuffer);
    EXPECT_EQ(0, standalone.m_SeparateFaceStates);
}

TEST(RenderContext, FullDrawListWarnsOncePerContext)
{
    // Lives outside the loop, so the count runs on over both contexts: 1 after the first pass and
    // 2 after the second.
    tnTest::LogCapture log;
    tnRender::RenderObject objects[3];
    for (int pass = 0; pass < 2; ++pass)
    {
        // Room for a single object. The context ends with each pass, which the next one needs, as
        // only one may exist at a time.
        tnTest::DeviceFreeContext device(1);
        // Each context refuses four objects over its two frames yet warns once, so emptying the
        // list does not bring the warning back.
        for (int frame = 0; frame < 2; ++frame)
        {
            EXPECT_EQ(tnRender::RESULT_OK, tnRender::AddToRender(device.m_Context, &objects[0]));
            EXPECT_EQ(tnRender::RESULT_OUT_OF_RESOURCES, tnRender::AddToRender(device.m_Context, &objects[1]));
            EXPECT_EQ(tnRender::RESULT_OUT_OF_RESOURCES, tnRender::AddToRender(device.m_Context, &objects[2]));
            // Refused objects leave the list as it was.
            EXPECT_EQ(1u, device.m_Context->m_RenderObjects.Size());
            EXPECT_EQ(tnRender::RESULT_OK, tnRender::ClearRenderObjects(device.m_Context));
        }
        // A new context warns again.
        EXPECT_EQ((size_t)pass + 1, log.CountLine(OUT_OF_RESOURCES));
    }
}

TEST(RenderContext, ViewProjectionInEitherOrder)
{
    const tnVMath::Matrix4 view = tnVMath::Matrix4::lookAt(tnVMath::Point3(1, 2, 5), tnVMath::Point3(0, 0, 0), tnVMath::Vector3(0, 1, 0));
    const tnVMath::Matrix4 projection = tnVMath::Matrix4::perspective(0.8f, 1.5f, 0.1f, 100.0f);
    tnTest::DeviceFreeContext first;
    tnRender::SetViewMatrix(first.m_Context, view);
    tnRender::SetProjectionMatrix(first.m_Context, projection);
    // Kept as a copy, because the context it came from is deleted before the comparison.
    const tnVMath::Matrix4 view_then_projection = tnRender::GetViewProjectionMatrix(first.m_Context);
    // The first context has to go before the second is created. Setting the pointer to null
    // afterwards turns the destructor's own delete into a call that only returns
    // RESULT_INVALID_CONTEXT.
    tnRender::DeleteRenderContext(first.m_Context);
    first.m_Context = 0;

    tnTest::DeviceFreeContext second;
    tnRender::SetProjectionMatrix(second.m_Context, projection);
    tnRender::SetViewMatrix(second.m_Context, view);
    // A tolerance of 0: both orders must end in the very same product, not just a close one.
    tnTest::ExpectNear(view_then_projection, tnRender::GetViewProjectionMatrix(second.m_Context), 0.0f);
    // The projection stands on the left, so a point is transformed by the view first.
    tnTest::ExpectNear(projection * view, view_then_projection, 0.0f);
}

TEST(RenderContext, NoDebugRendererWithoutItsPrograms)
{
    tnTest::DeviceFreeContext device;
    EXPECT_EQ(nullptr, device.m_Context->m_DebugRenderer.m_RenderContext);
    // These two calls return nothing; without a debug renderer they have to do nothing. The draws
    // below report the missing renderer through their result.
    tnRender::Line3D(device.m_Context, tnVMath::Point3(0, 0, 0), tnVMath::Point3(1, 1, 1), tnVMath::Vector4(1), tnVMath::Vector4(1));
    tnRender::Square2d(device.m_Context, 0, 0, 1, 1, tnVMath::Vector4(1));
    EXPECT_EQ(tnRender::RESULT_INVALID_CONTEXT, tnRender::DrawDebug3d(device.m_Context));
    EXPECT_EQ(tnRender::RESULT_INVALID_CONTEXT, tnRender::DrawDebug2d(device.m_Context));
    // The failed debug draws must not leave entries in the render list either.
    EXPECT_EQ(0u, device.m_Context->m_RenderList.Size());
}

// Googletest runs suites whose name ends in DeathTest before the others.
TEST(RenderContextDeathTest, OneContextPerProcess)
{
    tnTest::DeviceFreeContext device;
    // The statement runs in a child process, where the first context exists too. The expected text
    // is the condition of the assertion that fails while the second one is created.
    EXPECT_DEATH(tnTest::DeviceFreeContext second, "r == tnMessage::RESULT_OK");
}

TEST(RenderContext, SocketLivesWithTheContext)
{
    tnMessage::SocketId socket;
    {
        // The inner scope ends the context's life, so the lookup after it must fail.
        tnTest::DeviceFreeContext device;
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::GetSocket("@render", &socket));
        // The id is the hash of the name.
        EXPECT_EQ(tnHashString64("@render"), socket);
    }
    EXPECT_NE(tnMessage::RESULT_OK, tnMessage::GetSocket("@render", &socket));
}

TEST(RenderCommands, SetViewAndProjectionFreeTheirMatrices)
{
    tnTest::DeviceFreeContext device;
    const tnVMath::Matrix4 last = tnVMath::Matrix4::translation(tnVMath::Vector3(0, 0, -3));
    const tnVMath::Matrix4 projection = tnVMath::Matrix4::orthographic(-1, 1, -1, 1, -1, 1);
    // Leaks here fail the sanitizer build.
    const tnRender::Command commands[] = {
        tnRender::Command(tnRender::COMMAND_TYPE_SET_VIEW, (uint64_t)(uintptr_t)new tnVMath::Matrix4(tnVMath::Matrix4::identity())),
        tnRender::Command(tnRender::COMMAND_TYPE_SET_VIEW, (uint64_t)(uintptr_t)new tnVMath::Matrix4(last)),
        tnRender::Command(tnRender::COMMAND_TYPE_SET_PROJECTION, (uint64_t)(uintptr_t)new tnVMath::Matrix4(projection)),
    };
    // Parsing takes over the matrices behind the operands: it copies their values and deletes
    // them. Such a command can therefore be parsed only once.
    tnRender::ParseCommands(device.m_Context, commands, 3);
    // The later of the two view commands wins, and the combined matrix below follows it.
    tnTest::ExpectNear(last, device.m_Context->m_View);
    tnTest::ExpectNear(projection * last, tnRender::GetViewProjectionMatrix(device.m_Context));
}

TEST(RenderCommands, UnknownTypeIsLoggedAndTheNextCommandRuns)
{
    tnTest::LogCapture log;
    tnTest::DeviceFreeContext device;
    // An empty material on the stack is enough, since the command only stores its address and does
    // not take ownership.
    tnRender::Material material{};
    // 23 is no known command type. Its operands are skipped with it, so the command after it is
    // read correctly.
    tnRender::Command commands[] = {
        tnRender::Command((tnRender::CommandType)23, 1, 2, 3, 4),
        tnRender::Command(tnRender::COMMAND_TYPE_ENABLE_MATERIAL, (uint64_t)(uintptr_t)&material),
    };
    tnRender::ParseCommands(device.m_Context, commands, 2);
    EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: No such render command (23)."));
    EXPECT_EQ(&material, device.m_Context->m_Material);

    const tnRender::Command disable(tnRender::COMMAND_TYPE_DISABLE_MATERIAL);
    tnRender::ParseCommands(device.m_Context, &disable, 1);
    EXPECT_EQ(nullptr, device.m_Context->m_Material);
}

TEST(RenderCommands, TextureUnitsPastTheSlotsAreRefused)
{
    tnTest::LogCapture log;
    tnTest::DeviceFreeContext device;
    // A made-up handle that must not be dereferenced; the commands here only store and compare it.
    tnGraphics::HTexture texture = (tnGraphics::HTexture)(uintptr_t)0x1000;
    // 7 is the last slot and 8 the first value past it. 0x100000000 cut to 32 bits would turn into
    // unit 0 and slip through; the loop below, which includes slot 0, shows that it does not.
    const tnRender::Command enable[] = {
        tnRender::Command(tnRender::COMMAND_TYPE_ENABLE_TEXTURE, 7, (uint64_t)(uintptr_t)texture),
        tnRender::Command(tnRender::COMMAND_TYPE_ENABLE_TEXTURE, 8, (uint64_t)(uintptr_t)texture),
        tnRender::Command(tnRender::COMMAND_TYPE_ENABLE_TEXTURE, 0x100000000ull, (uint64_t)(uintptr_t)texture),
    };
    tnRender::ParseCommands(device.m_Context, enable, 3);
    EXPECT_EQ(texture, device.m_Context->m_Textures[7]);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(nullptr, device.m_Context->m_Textures[i]) << i;
    // Two refused units, 8 and 0x100000000, with one error each.
    EXPECT_EQ(2u, log.Count("ERROR:RENDER: Texture unit"));

    // The refused unit comes first, to show that the command behind it still empties slot 7. The
    // error count grows from 2 to 3.
    const tnRender::Command disable[] = {
        tnRender::Command(tnRender::COMMAND_TYPE_DISABLE_TEXTURE, 8),
        tnRender::Command(tnRender::COMMAND_TYPE_DISABLE_TEXTURE, 7),
    };
    tnRender::ParseCommands(device.m_Context, disable, 2);
    EXPECT_EQ(nullptr, device.m_Context->m_Textures[7]);
    EXPECT_EQ(3u, log.Count("ERROR:RENDER: Texture unit"));
}
