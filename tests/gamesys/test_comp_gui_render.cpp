// The GUI node renderers: the vertices of boxes, nine-slice grids, texture-set
// geometry and pies, batching into render objects, text alignment, the order
// of scenes, stencil state, spine and particle-effect nodes, dynamic
// textures, and render records and vertex room that never run short.
#include "gamesys/gui_component_test_util.h"

#include <math.h>
#include <string.h>

#include "common/log_capture.h"
#include "gamesys/resources/res_textureset.h"
#include "render/render_private.h"
#include "rig/rig.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // A texture set built in memory: one animation "frame" of one frame over
    // the given texture, with the corners and the sprite geometry given.
    struct MemoryTextureSet
    {
        // Everything m_Resource refers to lives inside this object: m_Set points at m_Animation,
        // m_Corners and m_Geometry. It must therefore stay where it was built, neither copied nor
        // moved, and outlive the nodes that show it. With geometry_triangles at 0 the geometry
        // arrays stay zeroed, so the set has corners but no sprite geometry.
        MemoryTextureSet(tnGraphics::HTexture texture, const float corners[8], uint32_t geometry_triangles)
        {
            memcpy(m_Corners, corners, sizeof(m_Corners));
            // Zeroing comes before the fields below are filled in, so that each array left alone
            // reads as a null pointer with a count of 0.
            memset((void*)&m_Set, 0, sizeof(m_Set));
            memset((void*)&m_Animation, 0, sizeof(m_Animation));
            memset((void*)&m_Geometry, 0, sizeof(m_Geometry));
            m_Animation.m_Id = "frame";
            m_Animation.m_Start = 0;
            m_Animation.m_End = 1;
            m_Animation.m_Playback = tnGameSystemTDF::PLAYBACK_NONE;
            m_Set.m_Animations.m_Data = &m_Animation;
            m_Set.m_Animations.m_ArrayCount = 1;
            // The coordinates are stored as raw bytes, so the count is in bytes too: eight floats
            // make 32.
            m_Set.m_TexCoords.m_Data = (uint8_t*)m_Corners;
            m_Set.m_TexCoords.m_ArrayCount = sizeof(m_Corners);
            if (geometry_triangles)
            {
                // A fan of thin triangles over the unit square, three vertices each.
                for (uint32_t t = 0; t < geometry_triangles; ++t)
                {
                    // Triangle t covers the t-th vertical slice of the square. With 40 triangles
                    // the first runs from x = -0.5 to -0.475 and the last ends at 0.5.
                    const float x0 = -0.5f + (float)t / geometry_triangles, x1 = -0.5f + (float)(t + 1) / geometry_triangles;
                    const float xy[6] = {x0, -0.5f, x1, -0.5f, x1, 0.5f};
                    for (uint32_t k = 0; k < 3; ++k)
                    {
                        m_Vertices.push_back(xy[2 * k]);
                        m_Vertices.push_back(xy[2 * k + 1]);
                        // The square spans -0.5 to 0.5, so adding 0.5 to a position gives a
                        // texture coordinate between 0 and 1.
                        m_Uvs.push_back(xy[2 * k] + 0.5f);
                        m_Uvs.push_back(xy[2 * k + 1] + 0.5f);
                        // Triangles share no vertices, so the indices simply count up: triangle 2
                        // uses 6, 7 and 8.
                        m_Indices.push_back(3 * t + k);
                    }
                }
                // The pointers are taken after the loop because push_back may move a vector's
                // storage. The counts are of floats and indices, not of points: 40 triangles give
                // 240 floats of positions and 120 indices.
                m_Geometry.m_Vertices = {m_Vertices.data(), (uint32_t)m_Vertices.size()};
                m_Geometry.m_Uvs = {m_Uvs.data(), (uint32_t)m_Uvs.size()};
                m_Geometry.m_Indices = {m_Indices.data(), (uint32_t)m_Indices.size()};
                m_Set.m_Geometries = {&m_Geometry, 1};
                // One entry of value 0 maps the single frame to the single geometry.
                m_Set.m_FrameIndices = {&m_FrameIndex, 1};
            }
            m_Resource.m_AnimationIds.SetCapacity(1, 1);
            // The key hashes the same name as m_Animation.m_Id, and the value is that animation's
            // index in m_Animations. FrameNode plays the flipbook by this name.
            m_Resource.m_AnimationIds.Put(tnHashString64("frame"), 0);
            m_Resource.m_Texture = texture;
            m_Resource.m_TextureSet = &m_Set;
            m_Resource.m_HullSet = 0;
        }

        // Four (u, v) pairs for the frame's corners A, B, C and D, so index 1 is A's v and index 4
        // is C's u.
        float                           m_Corners[8];
        std::vector<float>              m_Vertices;
        std::vector<float>              m_Uvs;
        std::vector<uint32_t>           m_Indices;
        uint32_t                        m_FrameIndex = 0;
        tnGameSystemTDF::TextureSetAnimation m_Animation;
        tnGameSystemTDF::SpriteGeometry m_Geometry;
        tnGameSystemTDF::TextureSet     m_Set;
        TextureSetResource              m_Resource;
    };

    // A test usually calls Build to run a Lua setup, then Draw, and reads the result back through
    // Records, VertexOf and Text, or from the pixels. These read the GUI world's and the render
    // context's own buffers, so they show what the latest Draw left there.
    class GuiRenderTest : public tnTest::GuiComponentTest
    {
    protected:
        // Set in the constructor because gtest runs it before SetUp.
        GuiRenderTest() { m_MaxCharacters = 256; }

        void TearDown() override
        {
            // A stencil clipper's write uses a colour mask of 0. Turning all four channels back on
            // keeps a masked state from outlasting the test, and it happens before the base class
            // tears down. The check covers a fixture without a graphics context.
            if (m_Graphics)
                tnGraphics::SetColorMask(m_Graphics, true, true, true, true);
            tnTest::GuiComponentTest::TearDown();
        }

        // A builder whose init runs the setup; drawn after one frame.
        HInstance Build(const std::string& setup, const char* id = "/builder")
        {
            // The setup has to be in place before the spawn, since the builder's init runs it.
            Setup(setup);
            HInstance builder = Spawn("/gui_builder.goc", id);
            // Build returns a value, and gtest's ASSERT macros need a void function. EXPECT
            // records the failure and lets the function go on.
            EXPECT_NE(nullptr, builder);
            EXPECT_TRUE(Frame());
            return builder;
        }

        tnArray<GuiRenderObject>& Records() { return Guis()->m_GuiRenderObjects; }
        const BoxVertex* Vertices() { return Guis()->m_ClientVertexBuffer.Begin(); }
        const BoxVertex& VertexOf(uint32_t record, uint32_t i)
        {
            // Records share one vertex buffer, so i counts from the record's own start. If the
            // first record has 6 vertices, VertexOf(1, 0) is element 6 of the buffer.
            return Guis()->m_ClientVertexBuffer[Records()[record].m_RenderObject.m_VertexStart + i];
        }
        tnRender::TextContext& Texts() { return m_Render->m_TextContext; }

        // A box node showing the set's frame, the set in the scene under the name.
        tnGui::HNode FrameNode(tnGui::Scene* scene, const char* name, MemoryTextureSet* set, const tnVMath::Point3& position,
                               const tnVMath::Vector3& size)
        {
            // The texture has to be in the scene before a node can take it by name. Calling this
            // again with a name already added must also give RESULT_OK, as the geometry test does
            // for its five nodes. The 12 by 12 size is what slice margins are divided by to get
            // texture coordinates.
            EXPECT_EQ(tnGui::RESULT_OK, tnGui::AddTexture(scene, name, &set->m_Resource, tnGui::NODE_TEXTURE_TYPE_TEXTURE_SET, 12, 12));
            const tnGui::HNode node = tnGui::NewNode(scene, position, size, tnGui::NODE_TYPE_BOX);
            EXPECT_EQ(tnGui::RESULT_OK, tnGui::SetNodeTexture(scene, node, name));
            EXPECT_EQ(tnGui::RESULT_OK, tnGui::PlayNodeFlipbookAnim(scene, node, "frame", 0, 1, 0, 0, 0));
            return node;
        }

        // The queued text entry of that text, or null.
        const tnRender::TextEntry* Text(const char* text)
        {
            // The entries hold offsets into one shared character buffer, where each string ends in
            // a zero. The first match wins, and the result points into m_TextEntries, so use it
            // before the next Draw.
            for (const tnRender::TextEntry& entry : Texts().m_TextEntries)
            {
                if (strcmp(&Texts().m_TextBuffer[entry.m_StringOffset], text) == 0)
                    return &entry;
            }
            return 0;
        }
    };

    TEST_F(GuiRenderTest, BoxesWriteQuadsGridsAndGeometryOfTheirRealCounts)
    {
        struct Case { const char* setup; uint32_t vertices; bool white; };
        // A plain quad is two triangles, 6 vertices; a nine-slice grid is 9 cells of 6, 54
        // vertices. Slice margins without a texture still give a quad. For texture sets the count
        // depends on the animation played: 'still' gives a grid with no margins set, while 'whole'
        // gives 6.
        const Case cases[] = {
            {"gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0))", 6, true},
            {"local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0)); gui.set_texture(n, 'panel')", 6, false},
            {"local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(40, 40, 0)); gui.set_texture(n, 'panel');"
             "gui.set_slice9(n, vmath.vector4(10, 10, 10, 10))", 54, false},
            {"local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0)); gui.set_slice9(n, vmath.vector4(10, 10, 10, 10))",
             6, true},
            {"local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0)); gui.set_texture(n, 'frames');"
             "gui.play_flipbook(n, 'still')", 54, false},
            {"local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0)); gui.set_texture(n, 'trimmed');"
             "gui.play_flipbook(n, 'whole')", 6, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.setup);
            HInstance builder = Build(c.setup);
            Draw();
            ASSERT_EQ(1u, Records().Size());
            const tnRender::RenderObject& ro = Records()[0].m_RenderObject;
            EXPECT_EQ(c.vertices, ro.m_VertexCount);
            EXPECT_EQ(c.white, ro.m_Textures[0] == Guis()->m_WhiteTexture);
            EXPECT_EQ(tnGraphics::PRIMITIVE_TRIANGLES, ro.m_PrimitiveType);
            EXPECT_EQ(Get<tnRender::Material>("/gui.materialc"), ro.m_Material);
            // Gives back the reference that Get took for the comparison above.
            Release(ro.m_Material);
            // The next case spawns under the same id and expects a single record, so this builder
            // is deleted and a frame is run first.
            Delete(DefaultCollection(), builder, false);
            ASSERT_TRUE(Frame());
        }
    }

    TEST_F(GuiRenderTest, AQuadCoversItsNodeAndAGridKeepsItsMarginsInPixels)
    {
        Build("local n = gui.new_box_node(vmath.vector3(16, 16, 0), vmath.vector3(20, 20, 0)); gui.set_color(n, vmath.vector4(0, 0, 1, 1))\n"
              "local p = gui.new_box_node(vmath.vector3(44, 44, 0), vmath.vector3(36, 36, 0)); gui.set_texture(p, 'panel');"
              "gui.set_slice9(p, vmath.vector4(4, 4, 4, 4))");
        Draw();
        // The quad's first triangle starts at its bottom-left corner, texture (0, 0).
        const BoxVertex& v = VertexOf(0, 0);
        // The centre at 16 less half the width of 20 gives 6, and the same holds for y.
        EXPECT_FLOAT_EQ(6.0f, v.m_Position[0]);
        EXPECT_FLOAT_EQ(6.0f, v.m_Position[1]);
        EXPECT_FLOAT_EQ(0.0f, v.m_UV[0]);
        EXPECT_FLOAT_EQ(1.0f, v.m_Color[2]);
        TN_EXPECT_PIXEL(tnTest::BLUE, 16, 16);
        TN_EXPECT_PIXEL(tnTest::BLACK, 4, 16);
        // The panel from 26 to 62: a red border of 4 pixels, the green middle stretched.
        TN_EXPECT_PIXEL(tnTest::RED, 28, 44);
        // The left border covers 26 to 30, so 28 is still red and 31 is already green. On the far
        // side the border starts at 62 - 4 = 58, which puts 56 in the middle and 60 in the border.
        TN_EXPECT_PIXEL(tnTest::GREEN, 31, 44);
        TN_EXPECT_PIXEL(tnTest::GREEN, 56, 44);
        TN_EXPECT_PIXEL(tnTest::RED, 60, 44);
        TN_EXPECT_PIXEL(tnTest::RED, 44, 27);
        TN_EXPECT_PIXEL(tnTest::GREEN, 44, 31);
    }

    TEST_F(GuiRenderTest, ATinyWidthCollapsesTheGridsInnerColumns)
    {
        // The left and right margins add up to 4, far more than the width of 0.0005, so the
        // columns cannot keep their margins. The height of 20 has room for its own.
        Build("local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(0.0005, 20, 0)); gui.set_texture(n, 'panel');"
              "gui.set_slice9(n, vmath.vector4(2, 2, 2, 2))");
        Draw();
        ASSERT_EQ(54u, Records()[0].m_RenderObject.m_VertexCount);
        // The first cell's corners: columns 0 and 1 coincide, as do 2 and 3.
        const BoxVertex& c00 = VertexOf(0, 0);
        const BoxVertex& c01 = VertexOf(0, 1);
        // Each cell has 6 vertices, so number 7 is the second vertex of the second cell: row 0,
        // column 2. That column lies on the node's right edge, one full width from column 0.
        const BoxVertex& c02 = VertexOf(0, 7);
        EXPECT_FLOAT_EQ(c00.m_Position[0], c01.m_Position[0]);
        EXPECT_FLOAT_EQ(c00.m_Position[0] + 0.0005f, c02.m_Position[0]);
        EXPECT_NE(c00.m_Position[1], VertexOf(0, 2).m_Position[1]) << "the rows keep their margins";
    }

    TEST_F(GuiRenderTest, GridTexturesFollowRotatedAndFlippedFrames)
    {
        // An empty setup gives a scene that the test fills itself through the C++ interface.
        HInstance builder = Build("");
        tnGui::Scene* scene = SceneOf(builder);
        tnGraphics::HTexture panel = (tnGraphics::HTexture)Descriptor("/panel.texturec").m_Resource;
        // Corners A, B, C, D of a frame lying turned in the atlas: u runs along its height.
        const float rotated[8] = {0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f};
        MemoryTextureSet set(panel, rotated, 0);
        const tnGui::HNode node = FrameNode(scene, "turned", &set, tnVMath::Point3(32, 32, 0), tnVMath::Vector3(24, 24, 0));
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_SLICE9, tnVMath::Vector4(3, 3, 3, 3));
        Draw();
        ASSERT_EQ(1u, Records().Size());
        ASSERT_EQ(54u, Records()[0].m_RenderObject.m_VertexCount);
        // Corner (row 0, column 0) takes (us[0], vs[0]), (row 0, column 1) (us[0], vs[1]) with vs[1] = vA - left / H0.
        EXPECT_FLOAT_EQ(0.25f, VertexOf(0, 0).m_UV[0]);
        EXPECT_FLOAT_EQ(0.75f, VertexOf(0, 0).m_UV[1]);
        EXPECT_FLOAT_EQ(0.25f, VertexOf(0, 1).m_UV[0]);
        // The left margin of 3 over the texture's size of 12 is 0.25, so v goes from 0.75 down to
        // 0.5. The next check is the same sum on u for the bottom margin: 0.25 + 0.25 = 0.5.
        EXPECT_FLOAT_EQ(0.5f, VertexOf(0, 1).m_UV[1]);
        // Corner (row 1, column 1) of the first cell: (us[1], vs[1]) with us[1] = uA + bottom / W0.
        EXPECT_FLOAT_EQ(0.5f, VertexOf(0, 2).m_UV[0]);
        // The scene refers to the texture set on this function's stack, so the builder goes while
        // the set still exists.
        Delete(DefaultCollection(), builder, false);
        ASSERT_TRUE(Frame());

        // A horizontally flipped frame starts its first row at the frame's right edge.
        Build("local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0)); gui.set_texture(n, 'frames');"
              "gui.play_flipbook(n, 'flipped'); gui.set_slice9(n, vmath.vector4(1, 1, 1, 1))", "/flipped");
        Draw();
        const TextureSetResource* frames = (const TextureSetResource*)Descriptor("/frames.texturesetc").m_Resource;
        float uv[8];
        // The coordinates are a byte array, so the floats are copied out. These eight are the
        // corners of the set's first frame.
        memcpy(uv, frames->m_TextureSet->m_TexCoords.m_Data, sizeof(uv));
        // An unflipped frame would begin at A's u, uv[0]. Flipping swaps in the u of the opposite
        // side and leaves v as it was.
        EXPECT_FLOAT_EQ(uv[4], VertexOf(0, 0).m_UV[0]) << "uC";
        EXPECT_FLOAT_EQ(uv[1], VertexOf(0, 0).m_UV[1]) << "vA";
    }

    TEST_F(GuiRenderTest, TextureSetGeometryReservesEveryIndexItWrites)
    {
        HInstance builder = Build("");
        tnGui::Scene* scene = SceneOf(builder);
        tnGraphics::HTexture panel = (tnGraphics::HTexture)Descriptor("/panel.texturec").m_Resource;
        const float corners[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        // 40 triangles: 120 vertices a node, more than the 54 of a grid.
        MemoryTextureSet set(panel, corners, 40);
        // All five nodes show the same texture, so they end up in one record. Its vertex count and
        // the whole buffer's size must then agree at 600, with no room counted that no vertex
        // fills.
        for (int i = 0; i < 5; ++i)
            FrameNode(scene, "fan", &set, tnVMath::Point3(10.0f * i, 32, 0), tnVMath::Vector3(8, 8, 0));
        Draw();
        ASSERT_EQ(1u, Records().Size());
        EXPECT_EQ(5u * 120u, Records()[0].m_RenderObject.m_VertexCount);
        EXPECT_EQ(5u * 120u, Guis()->m_ClientVertexBuffer.Size());
        // Index k of the fan is vertex k: the first at the node's left edge.
        EXPECT_FLOAT_EQ(-4.0f, VertexOf(0, 0).m_Position[0]);
        EXPECT_FLOAT_EQ(0.0f, VertexOf(0, 0).m_UV[0]);
        Delete(DefaultCollection(), builder, false);
        ASSERT_TRUE(Frame());
    }

    TEST_F(GuiRenderTest, PiesWriteTheirStripsWithinTheirRequiredVertices)
    {
        struct Case { const char* setup; uint32_t vertices; };
        // Each step writes an inner and an outer vertex, and two more double the ends: 32
        // perimeter vertices make 33 steps, so 33 * 2 + 2 = 68. Rectangular bounds add 8, a pair
        // for each of the four corners. A pie of almost no width writes no vertices but still
        // leaves a record.
        const Case cases[] = {
            // Drawn as 4: five steps of a full turn, each inner and outer, the ends doubled.
            {"gui.set_perimeter_vertices(p, 3)", 12},
            {"gui.set_perimeter_vertices(p, 4)", 12},
            {"gui.set_perimeter_vertices(p, 32)", 68},
            {"gui.set_perimeter_vertices(p, 32); gui.set_outer_bounds(p, gui.PIEBOUNDS_RECTANGLE)", 76},
            // A quarter of 32: the steps at 0 to 8 of them.
            {"gui.set_perimeter_vertices(p, 32); gui.set_fill_angle(p, 90)", 2 * 9 + 2},
            {"gui.set_size(p, vmath.vector3(0.0009, 20, 0))", 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.setup);
            // The setup assigns p as a global, so the case's own code can go on using it. The last
            // line of the test clears it.
            HInstance builder = Build(std::string("p = gui.new_pie_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0)); ") + c.setup);
            Draw();
            ASSERT_EQ(1u, Records().Size());
            const tnRender::RenderObject& ro = Records()[0].m_RenderObject;
            EXPECT_EQ(c.vertices, ro.m_VertexCount);
            EXPECT_EQ(tnGraphics::PRIMITIVE_TRIANGLE_STRIP, ro.m_PrimitiveType);
            // No case asks for more than 32 perimeter vertices, so this one bound holds for them
            // all, and the rectangular pie reaches it exactly.
            EXPECT_LE(c.vertices, ComputeRequiredVertices(32));
            Delete(DefaultCollection(), builder, false);
            ASSERT_TRUE(Frame());
        }
        // As with drawing, 3 counts as 4: 5 steps of 2, the 2 doubled ends and 8 for the corners
        // make 20.
        EXPECT_EQ(20u, ComputeRequiredVertices(3));
        EXPECT_EQ(76u, ComputeRequiredVertices(32));
        // Drops the global left by the last case, whose node has been deleted; an empty string
        // means the code ran without an error.
        EXPECT_EQ("", Lua("p = nil"));
    }

    TEST_F(GuiRenderTest, ANegativeFillSweepsClockwise)
    {
        Build("local p = gui.new_pie_node(vmath.vector3(32, 32, 0), vmath.vector3(40, 40, 0)); gui.set_fill_angle(p, -90);"
              "gui.set_color(p, vmath.vector4(0, 1, 0, 1))");
        Draw();
        const tnRender::RenderObject& ro = Records()[0].m_RenderObject;
        // Without any vertices the loop below would check nothing and still pass.
        ASSERT_GT(ro.m_VertexCount, 0u);
        // From three o'clock down to six: every point right of and below the centre.
        for (uint32_t i = 0; i < ro.m_VertexCount; ++i)
        {
            // The small tolerance allows for rounding in the computed points on the quarter's
            // straight edges.
            EXPECT_GE(VertexOf(0, i).m_Position[0], 32.0f - 1e-3f) << i;
            EXPECT_LE(VertexOf(0, i).m_Position[1], 32.0f + 1e-3f) << i;
        }
        // Pixel rows count upwards, so (40, 24) is right of and below the centre, inside the swept
        // quarter. The other two lie above it and to its left, where an anticlockwise or longer
        // sweep would show.
        TN_EXPECT_PIXEL(tnTest::GREEN, 40, 24);
        TN_EXPECT_PIXEL(tnTest::BLACK, 40, 40);
        TN_EXPECT_PIXEL(tnTest::BLACK, 24, 24);
    }

    TEST_F(GuiRenderTest, NeighboursOfEqualStateShareARenderObjectThatATextSplitsAndABoneDoesNot)
    {
        const char* const boxes = "local function box(x) local n = gui.new_box_node(vmath.vector3(x, 32, 0), vmath.vector3(6, 6, 0));"
                                  "gui.set_texture(n, 'panel'); return n end\n";
        struct Case { std::string setup; uint32_t records; uint32_t texts; bool bone; };
        // Records are merged only between neighbours in drawing order. A text drawn between two
        // boxes keeps the second from joining the first, or it would slip beneath the text. A
        // middle box with another blend mode makes three records, as the outer two are no longer
        // neighbours.
        const Case cases[] = {
            {std::string(boxes) + "box(10); box(20)", 1, 0, false},
            {std::string(boxes) + "box(10); local t = gui.new_text_node(vmath.vector3(20, 32, 0), 'AB'); gui.set_font(t, 'sans'); box(30)", 2, 1,
             false},
            // The middle box becomes a bone, which draws nothing.
            {std::string(boxes) + "box(10); box(20); box(30)", 1, 0, true},
            {std::string(boxes) + "box(10); local n = box(20); gui.set_blend_mode(n, gui.BLEND_ADD); box(30)", 3, 0, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.setup);
            HInstance builder = Build(c.setup);
            if (c.bone)
            {
                tnGui::Scene* scene = SceneOf(builder);
                // The first child of the root is the first box, so the node after it is the middle
                // one.
                tnGui::SetNodeIsBone(scene, tnGui::GetNextNode(scene, tnGui::GetFirstChildNode(scene, 0)), true);
            }
            Draw();
            EXPECT_EQ(c.records, Records().Size());
            // The builder's game object has a label as well.
            EXPECT_EQ(c.texts + 1, Texts().m_TextEntries.Size());
            if (c.bone)
            {
                // One record alone would not show that the bone was left out: 12 vertices are two
                // boxes of 6, where three would give 18.
                EXPECT_EQ(12u, Records()[0].m_RenderObject.m_VertexCount);
            }
            Delete(DefaultCollection(), builder, false);
            ASSERT_TRUE(Frame());
        }
    }

    TEST_F(GuiRenderTest, TextsTakeTheirAlignmentFromThePivot)
    {
        // The first text sets its pivot to the south-west; the second keeps the default, which is
        // the centre.
        Build("local t = gui.new_text_node(vmath.vector3(20, 20, 0), 'AB'); gui.set_font(t, 'sans'); gui.set_pivot(t, gui.PIVOT_SW);"
              "gui.set_color(t, vmath.vector4(1, 0, 0, 0.5)); gui.set_outline(t, vmath.vector4(0, 1, 0, 1)); gui.set_size(t, vmath.vector3(30, 10, 0))\n"
              "local u = gui.new_text_node(vmath.vector3(20, 40, 0), 'BA'); gui.set_font(u, 'sans')");
        Draw();
        const tnRender::TextEntry* sw = Text("AB");
        const tnRender::TextEntry* centre = Text("BA");
        ASSERT_NE(nullptr, sw);
        ASSERT_NE(nullptr, centre);
        EXPECT_EQ(0u, sw->m_Align);
        EXPECT_EQ(2u, sw->m_VAlign);
        EXPECT_FLOAT_EQ(30.0f, sw->m_Width);
        // Alpha is the top byte and red the lowest. Half opacity is 0.5 * 255 = 127.5, cut to
        // 0x7f. The mask leaves green and blue out of the comparison.
        EXPECT_EQ(0x7f0000ffu, sw->m_FaceColor & 0xff0000ffu) << "red at the node's opacity";
        EXPECT_EQ(0x7fu, sw->m_OutlineColor >> 24) << "the outline's alpha times the opacity";
        // A text outside any clipper still carries stencil parameters of its own, with a
        // comparison that passes whatever the buffer holds.
        EXPECT_TRUE(sw->m_StencilTestParamsSet);
        EXPECT_EQ(tnGraphics::COMPARE_FUNC_ALWAYS, sw->m_StencilTestParams.m_FrontFace.m_Func);
        EXPECT_EQ(1u, centre->m_Align);
        EXPECT_EQ(1u, centre->m_VAlign);
        // Texts go to the text context as entries, so a scene of nothing but texts leaves no GUI
        // render record.
        EXPECT_EQ(0u, Records().Size());

        // A scene without fonts: its text node has nothing to draw with and is skipped.
        Setup("");
        HInstance layouts = Spawn("/gui_layouts.goc", "/layouts");
        ASSERT_NE(nullptr, layouts);
        tnGui::Scene* scene = SceneOf(layouts);
        const tnGui::HNode text = tnGui::NewNode(scene, tnVMath::Point3(10, 10, 0), tnVMath::Vector3(10, 10, 0), tnGui::NODE_TYPE_TEXT);
        tnGui::SetNodeText(scene, text, "BB");
        // The case depends on the node really having no font, so this is checked before drawing.
        ASSERT_EQ(nullptr, tnGui::GetNodeFont(scene, text));
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(nullptr, Text("BB"));
        // The first builder is still alive, so its text is queued again: skipping the node without
        // a font does not stop the others.
        EXPECT_NE(nullptr, Text("AB"));
    }

    TEST_F(GuiRenderTest, ScenesOfOneRenderOrderDrawInTheOrderOfTheirComponents)
    {
        Build("local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0)); gui.set_color(n, vmath.vector4(1, 0, 0, 1))",
              "/first");
        Build("local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(10, 10, 0)); gui.set_color(n, vmath.vector4(0, 0, 1, 1))",
              "/second");
        Draw();
        ASSERT_EQ(2u, Records().Size());
        EXPECT_LT(Records()[0].m_SortOrder, Records()[1].m_SortOrder);
        // The second box covers 27 to 37 and must lie on top at the shared centre. Pixel 25 is
        // within the first box, from 22 to 42, but outside the second.
        TN_EXPECT_PIXEL(tnTest::BLUE, 32, 32);
        TN_EXPECT_PIXEL(tnTest::RED, 25, 25);
        // Both scenes' vertices are in the one buffer, each object at its own start.
        EXPECT_EQ(0u, Records()[0].m_RenderObject.m_VertexStart);
        EXPECT_EQ(6u, Records()[1].m_RenderObject.m_VertexStart);
    }

    TEST_F(GuiRenderTest, ClippingDrawsTestTheStencilAndEachScenesFirstClearsIt)
    {
        // The clipper covers 22 to 42. The child's position is relative to it, so its centre is at
        // x = 42 and it spans 32 to 52, half of it beyond the clipper. The last box has no parent
        // and is not clipped.
        const char* const clipped =
            "local clip = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(20, 20, 0)); gui.set_clipping_mode(clip, gui.CLIPPING_MODE_STENCIL);"
            "gui.set_color(clip, vmath.vector4(0, 0, 1, 1))\n"
            "local child = gui.new_box_node(vmath.vector3(10, 0, 0), vmath.vector3(20, 8, 0)); gui.set_parent(child, clip);"
            "gui.set_color(child, vmath.vector4(0, 1, 0, 1))\n"
            "local after = gui.new_box_node(vmath.vector3(4, 4, 0), vmath.vector3(4, 4, 0)); gui.set_color(after, vmath.vector4(1, 0, 0, 1))";
        Build(clipped, "/first");
        Build(clipped, "/second");
        // The test state is switched on here for the clear and the draw, and off again afterwards
        // so that it does not carry over into later drawing.
        tnGraphics::EnableState(m_Graphics, tnGraphics::STATE_STENCIL_TEST);
        Clear(tnTest::BLACK, tnGraphics::BUFFER_TYPE_STENCIL_BIT);
        Draw();
        tnGraphics::DisableState(m_Graphics, tnGraphics::STATE_STENCIL_TEST);
        // Per scene: the clipper's stencil write, its visible draw, the child inside, the box after.
        ASSERT_EQ(8u, Records().Size());
        for (uint32_t scene = 0; scene < 2; ++scene)
        {
            SCOPED_TRACE(scene);
            // Each scene has four records in a row, so scene 1 starts at record 4. The size
            // asserted above keeps these indices in range.
            const tnRender::StencilTestParams& write = Records()[4 * scene + 0].m_RenderObject.m_StencilTestParams;
            const tnRender::StencilTestParams& visible = Records()[4 * scene + 1].m_RenderObject.m_StencilTestParams;
            const tnRender::StencilTestParams& inside = Records()[4 * scene + 2].m_RenderObject.m_StencilTestParams;
            EXPECT_TRUE(Records()[4 * scene].m_RenderObject.m_SetStencilTest);
            EXPECT_EQ(tnGraphics::COMPARE_FUNC_EQUAL, write.m_FrontFace.m_Func);
            EXPECT_EQ(tnGraphics::STENCIL_OP_KEEP, write.m_FrontFace.m_OpSFail);
            EXPECT_EQ(tnGraphics::STENCIL_OP_REPLACE, write.m_FrontFace.m_OpDPFail);
            EXPECT_EQ(tnGraphics::STENCIL_OP_REPLACE, write.m_FrontFace.m_OpDPPass);
            EXPECT_EQ(1u, write.m_Ref);
            // With a reference mask of 0 both sides of the EQUAL comparison become 0, so it passes
            // everywhere and the clipper's whole area is written with the reference 1. The colour
            // mask of 0 keeps this draw invisible.
            EXPECT_EQ(0u, write.m_RefMask);
            EXPECT_EQ(0xffu, write.m_BufferMask);
            EXPECT_EQ(0u, write.m_ColorBufferMask);
            // Both scenes use the reference 1, so what the first scene wrote must be cleared
            // before the second writes, or the second's children would also show in areas marked
            // by the first.
            EXPECT_EQ(1u, write.m_ClearBuffer) << "the scene's first scoped draw";
            // This draw only puts the clipper's colour on screen: it passes everywhere and keeps
            // the stencil values the child is about to be tested against.
            EXPECT_EQ(tnGraphics::COMPARE_FUNC_ALWAYS, visible.m_FrontFace.m_Func);
            EXPECT_EQ(tnGraphics::STENCIL_OP_KEEP, visible.m_FrontFace.m_OpDPPass);
            EXPECT_EQ(0xffu, visible.m_RefMask);
            EXPECT_EQ(0xffu, visible.m_BufferMask);
            EXPECT_EQ(0xfu, visible.m_ColorBufferMask);
            EXPECT_EQ(0u, visible.m_ClearBuffer);
            // The child passes where the lowest stencil bit equals 1, which is where the clipper
            // was written. Its buffer mask of 0 means it cannot change the stencil itself.
            EXPECT_EQ(tnGraphics::COMPARE_FUNC_EQUAL, inside.m_FrontFace.m_Func);
            EXPECT_EQ(1u, inside.m_Ref);
            EXPECT_EQ(1u, inside.m_RefMask);
            EXPECT_EQ(0u, inside.m_BufferMask);
            EXPECT_EQ(0xfu, inside.m_ColorBufferMask);
            EXPECT_EQ(0u, inside.m_ClearBuffer);
            EXPECT_EQ(0u, inside.m_SeparateFaceStates);
        }
        // The child shows inside the clipper only; the clear colour where it reaches beyond.
        TN_EXPECT_PIXEL(tnTest::GREEN, 40, 32);
        // x = 48 is within the child's 32 to 52 but past the clipper's edge at 42. The next pixel,
        // (26, 26), is in the clipper and below the child, which starts at y = 28.
        TN_EXPECT_PIXEL(tnTest::BLACK, 48, 32);
        TN_EXPECT_PIXEL(tnTest::BLUE, 26, 26);
        TN_EXPECT_PIXEL(tnTest::RED, 4, 4);
    }

    TEST_F(GuiRenderTest, ASpineNodeDrawsItsRigsVertices)
    {
        HInstance builder = Build("local n = gui.new_spine_node(vmath.vector3(32, 32, 0), 'hero'); gui.set_spine_skin(n, 'default')");
        Draw();
        tnGui::Scene* scene = SceneOf(builder);
        tnGui::HNode spine = tnGui::GetFirstChildNode(scene, 0);
        ASSERT_EQ(tnGui::NODE_TYPE_SPINE, tnGui::GetNodeType(scene, spine));
        tnRig::RigInstance* rig = tnGui::GetNodeRigInstance(scene, spine);
        ASSERT_NE(nullptr, rig);
        ASSERT_EQ(1u, Records().Size()) << "its bones draw nothing";
        // Checked first, since two counts of 0 would also be equal in the next line.
        EXPECT_GT(tnRig::GetVertexCount(rig), 0u);
        EXPECT_EQ(tnRig::GetVertexCount(rig), Records()[0].m_RenderObject.m_VertexCount);
        EXPECT_EQ(((TextureSetResource*)Descriptor("/tiles.texturesetc").m_Resource)->m_Texture, Records()[0].m_RenderObject.m_Textures[0]);
    }

    TEST_F(GuiRenderTest, ADynamicTextureDrawsItsPixelsAndTheirUpdates)
    {
        // Rows from the top: red, green; blue, white.
        Build("local pixels = string.char(255, 0, 0, 255,  0, 255, 0, 255,  0, 0, 255, 255,  255, 255, 255, 255)\n"
              "assert(gui.new_texture('dyn', 2, 2, 'rgba', pixels))\n"
              "local n = gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(40, 40, 0)); gui.set_texture(n, 'dyn')");
        Draw();
        TN_EXPECT_PIXEL(tnTest::RED, 20, 44);
        TN_EXPECT_PIXEL(tnTest::GREEN, 44, 44);
        TN_EXPECT_PIXEL(tnTest::BLUE, 20, 20);
        TN_EXPECT_PIXEL(tnTest::Rgba({255, 255, 255, 255}), 44, 20);
        HInstance builder = FindInstance(DefaultCollection(), tnHashString64("/builder"));
        // All four texels become green. The lower left pixel was blue before, so it is the one
        // that shows the update arrived; the upper right was green already.
        ASSERT_EQ("", RunGui(builder, "gui.set_texture_data('dyn', 2, 2, 'rgba', string.rep(string.char(0, 255, 0, 255), 4))"));
        Draw();
        TN_EXPECT_PIXEL(tnTest::GREEN, 20, 20);
        TN_EXPECT_PIXEL(tnTest::GREEN, 44, 44);
    }

    TEST_F(GuiRenderTest, ParticlesPastTheBudgetWarnAndTheRestOfTheBatchDraws)
    {
        m_GuiContext.m_MaxParticleCount = 4;
        tnTest::LogCapture log;
        Build("local n = gui.new_particlefx_node(vmath.vector3(32, 32, 0), 'burst'); gui.play_particlefx(n)");
        // The frames give the effect time to emit more particles than the budget of 4.
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(1u, log.CountLine("WARNING:PARTICLE: Maximum number of particles (4) exceeded, particles will not be rendered. Change "
                                    "\"gui.max_particle_count\" in the config file."))
            << log.All();
        ASSERT_EQ(1u, Records().Size());
        // Particles are quads of 6 vertices, so the 4 within the budget give 24. Going over it
        // shortens the batch but does not drop it.
        EXPECT_EQ(4u * 6u, Records()[0].m_RenderObject.m_VertexCount);
        EXPECT_EQ(4u * 6u * 36u, Guis()->m_RenderedParticlesSize);
    }

    TEST_F(GuiRenderTest, EveryEmitterHasARenderRecordThatStaysWhereTheRenderListHoldsIt)
    {
        tnTest::LogCapture log;
        const char* const many = "local n = gui.new_particlefx_node(vmath.vector3(32, 32, 0), 'many'); gui.play_particlefx(n)";
        Build(many, "/first");
        Build(many, "/second");
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(Frame());
        Draw();
        // Alternating blend modes: every emitter its own batch, in both scenes.
        ASSERT_EQ(16u, Records().Size());
        // The render list holds on to the records' addresses, so the array must have its full room
        // from the start: growing it in the middle of a draw would move records already listed.
        EXPECT_GE(Records().Capacity(), GuiRenderRecordCapacity(Guis()));
        // The division is on integers: 2 * 18 + 18 / 8 = 36 + 2 = 38, well above the 16 records
        // drawn here.
        EXPECT_EQ(2u * (2u + 2u * 8u) + (2u + 2u * 8u) / 8u, GuiRenderRecordCapacity(Guis()));
        EXPECT_EQ(0u, log.Count("Out of gui render objects")) << log.All();
        for (uint32_t i = 0; i < Records().Size(); ++i)
        {
            EXPECT_GT(Records()[i].m_RenderObject.m_VertexCount, 0u) << i;
            EXPECT_TRUE(Records()[i].m_RenderObject.m_SetBlendFactors);
            // Even and odd emitters differ in blend mode, so no two neighbours can be merged. Each
            // scene has 8 emitters, an even number, so the pattern carries on unbroken into the
            // second scene at record 8.
            EXPECT_EQ(i % 2 ? tnGraphics::BLEND_ONE : tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA, Records()[i].m_RenderObject.m_DestinationBlendFactor)
                << i;
        }
    }
}
