// The debug renderer with the embedded programs on the test window.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "render/render_gl_util.h"

namespace
{
    // The whole log line as CountLine compares it; the 10000 in it is the budget that
    // DebugRendererBudgetTest sets, so the two must change together.
    const char* const OUT_OF_VERTICES =
        "WARNING:RENDER: Out of debug vertex data (10000). Increase graphics.max_debug_vertices to avoid this warning.";

    // Row 32 of the window, across: y in clip space at that row's centre.
    const float ROW_Y = (32.5f / 32.0f) - 1.0f;

    // The flag is set in the constructor because gtest constructs the fixture before it calls
    // SetUp, so the value is already in place when the base fixture sets up.
    class DebugRendererTest : public tnTest::RenderGLTest
    {
    protected:
        DebugRendererTest()
        {
            m_DebugRenderer = true;
        }

        // Draws across the full width at the centre of pixel row 32: 32.5 / 32 - 1 = 0.015625. Row
        // 31 has its centre at -0.015625 and stays untouched. The points are meant as clip
        // coordinates, so this holds only while the view projection leaves them as they are.
        void AddLine(const tnVMath::Vector4& color)
        {
            tnRender::Line3D(m_Render, tnVMath::Point3(-1.0f, ROW_Y, 0.0f), tnVMath::Point3(1.0f, ROW_Y, 0.0f), color, color);
        }

        // Counts vertices, not primitives: a line adds two, a triangle three and a square six.
        uint32_t Count(tnRender::DebugBuffer buffer)
        {
            return m_Render->m_DebugRenderer.m_Buffers[buffer].m_RenderObject.m_VertexCount;
        }
    };

    // The constructor runs after the one of DebugRendererTest and still before SetUp, so the debug
    // renderer is on and its budget is known when set-up begins.
    class DebugRendererBudgetTest : public DebugRendererTest
    {
    protected:
        DebugRendererBudgetTest()
        {
            m_MaxDebugVertexCount = 10000;
        }
    };
}

TEST_F(DebugRendererTest, MaterialsAndPredicates)
{
    tnRender::DebugRenderer& debug = m_Render->m_DebugRenderer;
    ASSERT_EQ(m_Render, debug.m_RenderContext);
    ASSERT_NE(0u, debug.m_VertexProgram);
    ASSERT_NE(0xFFFFFFFFu, debug.m_FragmentProgram);
    // Asserted, not just expected, because the next line reads m_Tags[0].
    ASSERT_EQ(1u, debug.m_3dPredicate.m_TagCount);
    EXPECT_EQ(tnHashString64("_debug3d"), debug.m_3dPredicate.m_Tags[0]);
    EXPECT_EQ(tnHashString64("_debug2d"), debug.m_2dPredicate.m_Tags[0]);
    tnRender::MaterialTagList list;
    // Goes from the material to its tag list by key, to show that the material carries the same
    // tag as the predicate that has to select it.
    tnRender::GetMaterialTagList(m_Render, tnRender::GetMaterialTagListKey(debug.m_3dMaterial), &list);
    ASSERT_EQ(1u, list.m_Count);
    EXPECT_EQ(tnHashString64("_debug3d"), list.m_Tags[0]);
    // The type is what matters here: a view projection constant takes the matrix of the render
    // context, which SquaresIn2DUseTheViewProjection relies on when it sets only the projection.
    tnRender::Constant view_proj;
    ASSERT_TRUE(tnRender::GetMaterialProgramConstant(debug.m_2dMaterial, tnHashString64("view_proj"), view_proj));
    EXPECT_EQ(tnRender::CONSTANT_TYPE_VIEWPROJ, view_proj.m_Type);
    // Indexed by the buffer enum: the first two entries belong to the 3D material, the others to
    // the 2D one. The loop below runs to DEBUG_BUFFER_COUNT, so a new buffer needs an entry here
    // too.
    const tnGraphics::PrimitiveType primitives[] = {tnGraphics::PRIMITIVE_TRIANGLES, tnGraphics::PRIMITIVE_LINES, tnGraphics::PRIMITIVE_TRIANGLES,
                                                    tnGraphics::PRIMITIVE_LINES};
    for (uint32_t i = 0; i < tnRender::DEBUG_BUFFER_COUNT; ++i)
    {
        const tnRender::RenderObject& ro = debug.m_Buffers[i].m_RenderObject;
        EXPECT_EQ(primitives[i], ro.m_PrimitiveType) << i;
        EXPECT_EQ(i < 2 ? debug.m_3dMaterial : debug.m_2dMaterial, ro.m_Material) << i;
    }
}

TEST_F(DebugRendererBudgetTest, LinesFitBelowTheBudgetAndOneWarningCoversTheProcess)
{
    tnTest::LogCapture log;
    // 4999 lines of two vertices make 9998, the largest count of line vertices that the budget of
    // 10000 lets in.
    for (int i = 0; i < 4999; ++i)
        tnRender::Line3D(m_Render, tnVMath::Point3(0, 0, 0), tnVMath::Point3(1, 1, 0), tnVMath::Vector4(1), tnVMath::Vector4(1));
    EXPECT_EQ(9998u, Count(tnRender::DEBUG_BUFFER_LINES_3D));
    EXPECT_EQ(0u, log.Size());

    // This line would bring the count to exactly 10000 and is refused, so a buffer has to stay
    // below its budget and cannot reach it. The refused line leaves no single vertex behind, and
    // the count stays at 9998.
    tnRender::Line3D(m_Render, tnVMath::Point3(0, 0, 0), tnVMath::Point3(1, 1, 0), tnVMath::Vector4(1), tnVMath::Vector4(1));
    EXPECT_EQ(9998u, Count(tnRender::DEBUG_BUFFER_LINES_3D));
    EXPECT_EQ(1u, log.CountLine(OUT_OF_VERTICES));

    // Other buffers and later frames overflow without a word.
    for (int i = 0; i < 1700; ++i)
        tnRender::Square2d(m_Render, 0, 0, 1, 1, tnVMath::Vector4(1));
    // 1700 squares would need 10200 vertices. 1666 of them fit with 9996, and the next would end
    // at 10002. The budget holds for each buffer by itself, since the 3D lines already fill theirs
    // at this point.
    EXPECT_EQ(9996u, Count(tnRender::DEBUG_BUFFER_TRIANGLES_2D));
    tnRender::ClearRenderObjects(m_Render);
    EXPECT_EQ(0u, Count(tnRender::DEBUG_BUFFER_LINES_3D));
    // After the clear the lines start again from zero, and 5000 of them stop at 9998 as before.
    // The log still holds the one line from the first overflow.
    for (int i = 0; i < 5000; ++i)
        tnRender::Line2D(m_Render, 0, 0, 1, 1, tnVMath::Vector4(1), tnVMath::Vector4(1));
    EXPECT_EQ(9998u, Count(tnRender::DEBUG_BUFFER_LINES_2D));
    EXPECT_EQ(1u, log.Size());
}

TEST_F(DebugRendererTest, PrimitivesFillTheirBuffers)
{
    // The third point has a z of 2, so that a vertex that lost its depth would show.
    const tnVMath::Point3 points[3] = {tnVMath::Point3(0, 0, 0), tnVMath::Point3(1, 0, 0), tnVMath::Point3(0, 1, 2)};
    tnRender::Triangle3d(m_Render, points, tnVMath::Vector4(0.25f, 0.5f, 0.75f, 1.0f));
    tnRender::Square2d(m_Render, 1, 2, 3, 4, tnVMath::Vector4(1));
    tnRender::Line2D(m_Render, 5, 6, 7, 8, tnVMath::Vector4(1), tnVMath::Vector4(0));
    EXPECT_EQ(3u, Count(tnRender::DEBUG_BUFFER_TRIANGLES_3D));
    EXPECT_EQ(6u, Count(tnRender::DEBUG_BUFFER_TRIANGLES_2D));
    EXPECT_EQ(2u, Count(tnRender::DEBUG_BUFFER_LINES_2D));

    // The vertices are read from the client buffer in the order in which they were added, so no
    // draw is needed.
    const tnRender::DebugVertex* triangle = m_Render->m_DebugRenderer.m_Buffers[tnRender::DEBUG_BUFFER_TRIANGLES_3D].m_ClientBuffer;
    // A 3D vertex keeps its z and gets a w of 1. The one colour passed in is repeated for the
    // vertices, which the blue part of the middle vertex shows.
    EXPECT_EQ(2.0f, triangle[2].m_Position[2]);
    EXPECT_EQ(1.0f, triangle[2].m_Position[3]);
    EXPECT_EQ(0.75f, triangle[1].m_Color[2]);
    const tnRender::DebugVertex* square = m_Render->m_DebugRenderer.m_Buffers[tnRender::DEBUG_BUFFER_TRIANGLES_2D].m_ClientBuffer;
    // The square from (1, 2) to (3, 4) as two triangles that share the diagonal between (1, 4) and
    // (3, 2), hence six vertices for four corners.
    const float corners[6][2] = {{1, 2}, {1, 4}, {3, 2}, {3, 2}, {1, 4}, {3, 4}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(corners[i][0], square[i].m_Position[0]) << i;
        EXPECT_EQ(corners[i][1], square[i].m_Position[1]) << i;
        // Unlike the 3D vertices, which have a w of 1, these carry 0 in the fourth component.
        EXPECT_EQ(0.0f, square[i].m_Position[3]) << i;
    }
    const tnRender::DebugVertex* line = m_Render->m_DebugRenderer.m_Buffers[tnRender::DEBUG_BUFFER_LINES_2D].m_ClientBuffer;
    // The second vertex has the second end point (7, 8) and the second colour, which is all zero
    // here.
    EXPECT_EQ(8.0f, line[1].m_Position[1]);
    EXPECT_EQ(0.0f, line[1].m_Color[0]);
}

TEST_F(DebugRendererTest, LineIsDrawnByEveryMatchingDrawOfTheFrame)
{
    AddLine(tnVMath::Vector4(1, 0, 0, 1));

    Clear(tnTest::BLACK);
    ASSERT_EQ(tnRender::RESULT_OK, tnRender::DrawDebug3d(m_Render));
    TN_EXPECT_PIXEL(tnTest::RED, 10, 32);
    TN_EXPECT_PIXEL(tnTest::BLACK, 10, 31);

    // The window is cleared again, so the red pixel below can only come from the second draw.
    Clear(tnTest::BLACK);
    ASSERT_EQ(tnRender::RESULT_OK, tnRender::DrawDebug3d(m_Render));
    TN_EXPECT_PIXEL(tnTest::RED, 40, 32);
    // Two draws without a new line in between leave a single entry in the render list.
    EXPECT_EQ(1u, m_Render->m_RenderObjects.Size());

    // Any draw whose predicate carries the tag, and a draw without predicate.
    tnTest::PredicateOwner tagged({"_debug3d"});
    Clear(tnTest::BLACK);
    tnRender::DrawRenderList(m_Render, tagged.m_Predicate, 0);
    TN_EXPECT_PIXEL(tnTest::RED, 50, 32);
    Clear(tnTest::BLACK);
    tnRender::DrawRenderList(m_Render, 0, 0);
    TN_EXPECT_PIXEL(tnTest::RED, 50, 32);

    // The 2D draw and other predicates leave it out.
    tnTest::PredicateOwner other({"scene"});
    Clear(tnTest::BLACK);
    // Both draws follow a single clear, so one black pixel is enough to show that neither of them
    // touched the line.
    tnRender::DrawDebug2d(m_Render);
    tnRender::DrawRenderList(m_Render, other.m_Predicate, 0);
    TN_EXPECT_PIXEL(tnTest::BLACK, 10, 32);
}

TEST_F(DebugRendererTest, NothingIsDrawnAfterFrameEndWithoutNewAdditions)
{
    AddLine(tnVMath::Vector4(0, 1, 0, 1));
    Clear(tnTest::BLACK);
    tnRender::DrawDebug3d(m_Render);
    TN_EXPECT_PIXEL(tnTest::GREEN, 20, 32);

    // Ending a frame takes both calls here: the first resets the vertex counts of the debug
    // buffers, the second starts an empty render list.
    tnRender::ClearRenderObjects(m_Render);
    tnRender::RenderListBegin(m_Render);
    Clear(tnTest::BLACK);
    // Having nothing to draw is no error: the call returns RESULT_OK and adds no entry to the
    // list.
    EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawDebug3d(m_Render));
    TN_EXPECT_PIXEL(tnTest::BLACK, 20, 32);
    EXPECT_EQ(0u, m_Render->m_RenderObjects.Size());

    // Entries of the frame's earlier flushes stay in the list but draw nothing.
    AddLine(tnVMath::Vector4(0, 0, 1, 1));
    tnRender::DrawDebug3d(m_Render);
    tnRender::DrawDebug3d(m_Render);
    EXPECT_EQ(1u, m_Render->m_RenderObjects.Size());
    TN_EXPECT_PIXEL(tnTest::BLUE, 20, 32);
}

TEST_F(DebugRendererTest, SquaresIn2DUseTheViewProjection)
{
    // Pixels 8..24 of both axes in a 64-pixel orthographic view.
    tnRender::SetProjectionMatrix(m_Render, tnVMath::Matrix4::orthographic(0, 64, 0, 64, -1, 1));
    tnRender::Square2d(m_Render, 8, 8, 24, 24, tnVMath::Vector4(0, 0, 1, 1));
    Clear(tnTest::BLACK);
    EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawDebug2d(m_Render));
    // With one unit to a pixel, a pixel is filled when its centre lies inside the square. The
    // centres 8.5 and 23.5 are within 8..24, while 7.5 and 24.5 are outside, so these four pixels
    // pin both edges.
    TN_EXPECT_PIXEL(tnTest::BLUE, 8, 8);
    TN_EXPECT_PIXEL(tnTest::BLUE, 23, 23);
    TN_EXPECT_PIXEL(tnTest::BLACK, 24, 24);
    TN_EXPECT_PIXEL(tnTest::BLACK, 7, 7);
}

namespace
{
    // A length-delimited field that runs past the end of the data.
    const uint8_t BROKEN_SHADER_DESC[] = {0x0A, 0x40, 0x08};

    // Chooses which of the two shader descriptions is broken: the vertex one for true, the
    // fragment one for false.
    struct BrokenProgram
    {
        bool        m_Vertex;
        // Ends at the opening parenthesis, so what the log puts after it is not compared.
        const char* m_Warning;
    };

    class DebugRendererBrokenProgramTest : public DebugRendererTest, public ::testing::WithParamInterface<BrokenProgram>
    {
    protected:
        // The broken description has to be in place before the base SetUp runs, because the debug
        // renderer is created there. The other description keeps its default.
        void SetUp() override
        {
            if (GetParam().m_Vertex)
            {
                m_VertexShaderDesc = BROKEN_SHADER_DESC;
                m_VertexShaderDescSize = sizeof(BROKEN_SHADER_DESC);
            }
            else
            {
                m_FragmentShaderDesc = BROKEN_SHADER_DESC;
                m_FragmentShaderDescSize = sizeof(BROKEN_SHADER_DESC);
            }
            DebugRendererTest::SetUp();
        }

        // A member and not a local of the test, because the warning is logged during SetUp, before
        // the test body starts. It is constructed with the fixture and so already listens by then.
        tnTest::LogCapture m_Log;
    };
}

TEST_P(DebugRendererBrokenProgramTest, IsWarnedAndTheRendererKeepsGoing)
{
    EXPECT_EQ(1u, m_Log.Count(GetParam().m_Warning)) << m_Log.All();
    tnRender::DebugRenderer& debug = m_Render->m_DebugRenderer;
    EXPECT_EQ(m_Render, debug.m_RenderContext);
    // Holds for both parameters: when the vertex program fails, the fragment program is not there
    // either, although its description is intact.
    EXPECT_EQ(0xFFFFFFFFu, debug.m_FragmentProgram);
    // Compares two bools: the vertex program is missing exactly when its own description was the
    // broken one.
    EXPECT_EQ(GetParam().m_Vertex, debug.m_VertexProgram == 0xFFFFFFFFu);

    AddLine(tnVMath::Vector4(1, 0, 0, 1));
    Clear(tnTest::BLACK);
    // The draw reports success even though a program is missing.
    EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawDebug3d(m_Render));
    // Without a vertex program nothing links; a vertex program alone links and draws in an undefined colour.
    if (GetParam().m_Vertex)
    {
        EXPECT_EQ(0u, tnRender::GetMaterialProgram(debug.m_3dMaterial));
        TN_EXPECT_PIXEL(tnTest::BLACK, 10, 32);
    }
}

// Each warning has to name the shader that its flag breaks, since the test looks for the text
// belonging to its own parameter.
INSTANTIATE_TEST_SUITE_P(Programs, DebugRendererBrokenProgramTest,
                         ::testing::Values(BrokenProgram{true, "WARNING:RENDER: Failed to create DebugRenderer vertex shader ("},
                                           BrokenProgram{false, "WARNING:RENDER: Failed to create DebugRenderer fragment shader ("}));
