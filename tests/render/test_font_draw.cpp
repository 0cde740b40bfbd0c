/*
 * Follows texts from the queue to vertices, render objects and window pixels. A queued text
 * becomes an entry in the text context; drawing caches its glyphs and writes six vertices per
 * visible glyph and layer, and entries with equal batch keys share one render object. EndFrame
 * starts the next frame with no entries and a vertex index of zero, so results are read before it
 * is called. Several tests push a store past its end, such as text entries, cache cells or
 * vertices, and check what is dropped and what is logged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "common/log_capture.h"
#include "render/font_gl_util.h"
#include "tlib/codec/zlib.h"

namespace
{
    using tnTest::FontGLTest;

    const char* const CELLS_FULL = "ERROR:RENDER: Out of available cache cells! Consider increasing cache_width or cache_height for the font.";

    // The vertices written this frame.
    std::vector<tnRender::GlyphVertex> Vertices(tnRender::TextContext& tc)
    {
        // Copies only the first m_VertexIndex vertices, the part of the buffer in use. Call it
        // before EndFrame, after which the index counts from zero again.
        return std::vector<tnRender::GlyphVertex>(tc.m_ClientBuffer, tc.m_ClientBuffer + tc.m_VertexIndex);
    }

    bool Append(void* user_data, const void* bytes, uint32_t count)
    {
        std::vector<uint8_t>* out = (std::vector<uint8_t>*)user_data;
        out->insert(out->end(), (const uint8_t*)bytes, (const uint8_t*)bytes + count);
        return true;
    }
}

TEST_F(FontGLTest, StorageIsSizedFromTheMaximumCharacterCount)
{
    EXPECT_EQ(1024u, Text().m_TextEntries.Capacity());
    EXPECT_EQ(8192u, Text().m_TextBuffer.Capacity());
    // 8192 characters times 6 vertices, two triangles for each.
    EXPECT_EQ(49152u, Text().m_MaxVertexCount);
    EXPECT_EQ(128u, Text().m_RenderObjects.Size());
    EXPECT_EQ(0u, (uintptr_t)Text().m_ClientBuffer % 16);
}

TEST_F(FontGLTest, TextLimitsDropTextsWithAWarning)
{
    tnRender::FontMap* font_map = TestFont();
    ASSERT_NE(nullptr, font_map);
    tnTest::LogCapture log;
    // The texts take 2 bytes each with their NUL, 2050 in all of the buffer's 8192, so it is the
    // entry limit that stops the last one.
    for (int i = 0; i < 1025; ++i)
        Queue(font_map, "a");
    EXPECT_EQ(1024u, Text().m_TextEntries.Size());
    EXPECT_EQ(1u, log.CountLine("WARNING:RENDER: Out of text-render entries: 1024"));

    EndFrame();
    log.Clear();
    const std::string long_text(4095, 'a');
    Queue(font_map, long_text.c_str());
    Queue(font_map, long_text.c_str());
    Queue(font_map, "ab"); // 8192 bytes with the NULs: no room for these three
    EXPECT_EQ(2u, Text().m_TextEntries.Size());
    EXPECT_EQ(1u, log.CountLine("WARNING:RENDER: Out of text-render buffer 8192. Modify the graphics.max_characters in game.project."));
}

TEST_F(FontGLTest, KnownStringReadsBackItsCoverage)
{
    tnRender::FontMap* font_map = LoadFont("sans16.fontc");
    ASSERT_NE(nullptr, font_map);
    Clear(tnTest::BLACK);
    // Over black, blending leaves a pixel's red equal to the glyph's coverage, which is what the
    // comparison below reads.
    tnGraphics::EnableState(m_Graphics, tnGraphics::STATE_BLEND);
    const int pen_x = 4, pen_y = 20;
    const float line_height = font_map->m_MaxAscent + font_map->m_MaxDescent;
    // Takes the baseline from the layout functions themselves: one line, leading 1, top alignment
    // in a box of height 0, which puts it about one ascent below pen_y.
    const int baseline = pen_y + tnRender::LayoutLineBaseline(
        tnRender::LayoutFirstBaseline(0, 0.0f, font_map->m_MaxAscent, font_map->m_MaxDescent, 1.0f, 1), 0, line_height);
    Queue(font_map, "Hi", (float)pen_x, (float)pen_y);
    DrawAll();
    tnGraphics::DisableState(m_Graphics, tnGraphics::STATE_BLEND);

    // Each texel of a glyph's image lands on one window pixel: compare them all.
    uint32_t covered = 0;
    float x = (float)pen_x;
    for (char c : std::string("Hi"))
    {
        tnRender::Glyph* g = tnRender::GetGlyph(font_map, (uint32_t)c);
        const uint8_t* data = font_map->m_GlyphData + g->m_GlyphDataOffset;
        std::vector<uint8_t> image;
        // The first byte tells how the image is stored; the code below can only undo the deflated
        // form, so it must be 1.
        ASSERT_EQ(1, data[0]);
        ASSERT_EQ(tnZlib::RESULT_OK, tnZlib::InflateBuffer(data + 1, (uint32_t)g->m_GlyphDataSize - 1, &image, Append));
        uint8_t sum = 0;
        // Undoes the differences with a running sum that wraps at 256: 250 followed by a
        // difference of 10 gives 4.
        for (uint8_t& b : image)
            b = sum = (uint8_t)(sum + b);
        // Rows of the stored image have a border texel at each side, and a border row lies above
        // the glyph. A glyph 8 wide thus has rows of 10, and its first inner texel is at index 1 *
        // 10 + 0 + 1 = 11.
        const uint32_t w = g->m_Width + 2, h = g->m_Ascent + g->m_Descent;
        const int left = (int)(x + g->m_LeftBearing);
        for (uint32_t row = 0; row < h; ++row)
        {
            for (uint32_t col = 0; col < g->m_Width; ++col)
            {
                const uint8_t expected = image[(row + 1) * w + col + 1];
                // Image rows run downwards while window y runs upwards. With an ascent of 7, row 0
                // lies at baseline + 6 and row 7 at baseline - 1.
                const int px = left + (int)col, py = baseline + (int)g->m_Ascent - 1 - (int)row;
                const tnTest::Rgba pixel = tnTest::ReadPixel(px, py);
                ASSERT_NEAR(expected, pixel[0], 1) << c << " at " << px << "," << py;
                // Counts well covered texels, so that the test cannot pass by comparing blank with
                // blank.
                covered += expected > 200;
            }
        }
        // The pen moves by whole pixels; keeping the fraction of the advance here would let the
        // expected place of later letters drift from the drawn one.
        x += (int)g->m_Advance;
    }
    EXPECT_GT(covered, 10u);
    TN_EXPECT_PIXEL(tnTest::BLACK, 2, baseline + 2);
    TN_EXPECT_PIXEL(tnTest::BLACK, 40, baseline + 2);
}

TEST_F(FontGLTest, SpacesWriteNoVerticesButAdvanceThePen)
{
    tnRender::FontMap* font_map = TestFont();
    Queue(font_map, "a b", 0.0f, 0.0f);
    DrawAll();
    std::vector<tnRender::GlyphVertex> v = Vertices(Text());
    ASSERT_EQ(12u, v.size());
    // Bottom-left corners: a at 0 + 1, b after a (10) and the space (4).
    EXPECT_FLOAT_EQ(1.0f, v[0].m_Position[0]);
    EXPECT_FLOAT_EQ(15.0f, v[6].m_Position[0]);
    // Top alignment in a box of height 0: the baseline is (int)(0.5 - ascent) = -6.
    EXPECT_FLOAT_EQ(-9.0f, v[0].m_Position[1]); // baseline - descent
    EXPECT_FLOAT_EQ(1.0f, v[1].m_Position[1]);  // top-left: baseline + ascent
    EXPECT_FLOAT_EQ(9.0f, v[2].m_Position[0]);  // bottom-right: left + width
    EXPECT_EQ(1u, m_Render->m_RenderObjects.Size());
    EXPECT_EQ(12u, m_Render->m_RenderObjects[0]->m_VertexCount);
}

TEST_F(FontGLTest, QuadCornersSampleTheGlyphsCell)
{
    tnRender::FontMap* font_map = TestFont();
    Queue(font_map, "ab", 0.0f, 20.0f);
    DrawAll();
    std::vector<tnRender::GlyphVertex> v = Vertices(Text());
    ASSERT_EQ(12u, v.size());
    const tnRender::Glyph* b = tnRender::GetGlyph(font_map, 'b');
    EXPECT_EQ(10, b->m_X);
    const float w = 1.0f / 64.0f;
    struct Corner { uint32_t m_Index; float m_U; float m_V; };
    // Corners of 'b' in the order bottom-left, top-left, bottom-right, bottom-right, top-left,
    // top-right. Its image starts at texel 10 and is 8 wide and 10 high, so u runs from 10/64 to
    // 18/64, while v is 0 at the top of the image.
    const Corner corners[] = {{6, 10 * w, 10 * w}, {7, 10 * w, 0}, {8, 18 * w, 10 * w}, {9, 18 * w, 10 * w}, {10, 10 * w, 0}, {11, 18 * w, 0}};
    for (const Corner& c : corners)
    {
        SCOPED_TRACE(c.m_Index);
        EXPECT_FLOAT_EQ(c.m_U, v[c.m_Index].m_UV[0]);
        EXPECT_FLOAT_EQ(c.m_V, v[c.m_Index].m_UV[1]);
    }
    // Colours, distance-field parameters and the single-layer mask.
    EXPECT_FLOAT_EQ(1.0f, v[0].m_FaceColor[3]);
    EXPECT_FLOAT_EQ(0.75f, v[0].m_SdfParams[0]);
    EXPECT_FLOAT_EQ(0.25f, v[0].m_SdfParams[2]);
    EXPECT_FLOAT_EQ(1.0f, v[0].m_LayerMask[0]);
    EXPECT_FLOAT_EQ(1.0f, v[0].m_LayerMask[1]);
    EXPECT_FLOAT_EQ(1.0f, v[0].m_LayerMask[2]);
    // texture_size_recip on the render object.
    const tnRender::RenderObject* ro = m_Render->m_RenderObjects[0];
    EXPECT_EQ(tnRender::TEXTURE_SIZE_RECIP, ro->m_Constants[0].m_NameHash);
    EXPECT_FLOAT_EQ(w, ro->m_Constants[0].m_Value.getX());
    EXPECT_FLOAT_EQ(10 * w, ro->m_Constants[0].m_Value.getZ());
    EXPECT_EQ(font_map->m_Texture, ro->m_Textures[0]);
}

TEST_F(FontGLTest, LayersPutShadowThenOutlineThenFace)
{
    // The mask is a sum of bits: 1 face, 2 outline, 4 shadow. The shadow comes first in the buffer
    // so that the outline and then the face are drawn over it.
    struct Case { uint8_t m_Mask; std::vector<int> m_Blocks; };
    // Blocks of 12 vertices (two glyphs) in buffer order; -1 face, 1 outline, 2 shadow.
    const Case kCases[] = {
        {3, {1, -1}},
        {5, {2, -1}},
        {7, {2, 1, -1}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Mask);
        tnRender::FontMap* font_map = TestFont([&](tnRender::FontMapParams& p) {
            p.m_LayerMask = c.m_Mask;
            p.m_ShadowX = 2.0f;
            p.m_ShadowY = -1.0f;
        });
        Queue(font_map, "ab", 0.0f, 20.0f);
        DrawAll();
        std::vector<tnRender::GlyphVertex> v = Vertices(Text());
        ASSERT_EQ(12u * c.m_Blocks.size(), v.size());
        for (size_t block = 0; block < c.m_Blocks.size(); ++block)
        {
            const tnRender::GlyphVertex& first = v[block * 12];
            const int kind = c.m_Blocks[block];
            EXPECT_FLOAT_EQ(kind == -1 ? 1.0f : 0.0f, first.m_LayerMask[0]);
            EXPECT_FLOAT_EQ(kind == 1 ? 1.0f : 0.0f, first.m_LayerMask[1]);
            EXPECT_FLOAT_EQ(kind == 2 ? 1.0f : 0.0f, first.m_LayerMask[2]);
            // The block's second glyph is 'b'; a shadow is moved by its offset.
            EXPECT_FLOAT_EQ(kind == 2 ? 13.0f : 11.0f, v[block * 12 + 6].m_Position[0]);
            // Unshifted, 'b' has its left edge at 10 + 1 = 11 and its lower edge at 20 - 6 - 3 =
            // 11; the shadow offset of (2, -1) makes that 13 and 10.
            EXPECT_FLOAT_EQ(kind == 2 ? 10.0f : 11.0f, v[block * 12 + 6].m_Position[1]);
        }
        // Without a new frame the next font's vertices would follow these, and block 0 would show
        // the old ones.
        EndFrame();
    }
}

TEST_F(FontGLTest, InvalidLayerMaskDrawsNothing)
{
    // Mask 2 asks for an outline without a face. The error comes when the text is drawn, not when
    // the font is made.
    tnRender::FontMap* font_map = TestFont([](tnRender::FontMapParams& p) { p.m_LayerMask = 2; });
    tnTest::LogCapture log;
    Queue(font_map, "ab");
    DrawAll();
    EXPECT_EQ(0u, Text().m_VertexIndex);
    EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: Encountered invalid layer mask when rendering font!"));
}

TEST_F(FontGLTest, EqualTextsShareOneRenderObject)
{
    tnRender::FontMap* font_map = TestFont();
    tnRender::FontMap* other_font = TestFont();
    // The positions differ on purpose: they go into the vertices and not into the batch key.
    Queue(font_map, "a", 0.0f, 10.0f);
    Queue(font_map, "b", 20.0f, 10.0f);
    DrawAll();
    ASSERT_EQ(1u, m_Render->m_RenderObjects.Size());
    EXPECT_EQ(12u, m_Render->m_RenderObjects[0]->m_VertexCount);
    EXPECT_EQ(Text().m_TextEntries[0].m_BatchKey, Text().m_TextEntries[1].m_BatchKey);
    EndFrame();

    // Another font, another render order or a stencil state change the key.
    tnRender::DrawTextParams params;
    params.m_Text = "a";
    tnRender::DrawText(m_Render, font_map, 0, 0, params);
    tnRender::DrawText(m_Render, other_font, 0, 0, params);
    params.m_RenderOrder = 1;
    tnRender::DrawText(m_Render, font_map, 0, 0, params);
    // The order goes back to 0 so that entries 3 and 4 differ from entry 0 in the stencil state
    // alone.
    params.m_RenderOrder = 0;
    params.m_StencilTestParamsSet = true;
    tnRender::DrawText(m_Render, font_map, 0, 0, params);
    tnRender::DrawText(m_Render, font_map, 0, 0, params);
    std::vector<uint64_t> keys;
    for (uint32_t i = 0; i < 5; ++i)
        keys.push_back(Text().m_TextEntries[i].m_BatchKey);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[0], keys[2]);
    EXPECT_NE(keys[0], keys[3]);
    EXPECT_EQ(keys[3], keys[4]);
    DrawAll();
    EXPECT_EQ(4u, m_Render->m_RenderObjects.Size());
}

TEST_F(FontGLTest, The129thBatchOfAFrameIsNotDrawn)
{
    tnRender::FontMap* font_map = TestFont();
    tnTest::LogCapture log;
    // The changing last argument gives each text a batch of its own; with equal values they would
    // merge into one render object and never reach the limit.
    for (uint64_t i = 1; i <= 129; ++i)
        Queue(font_map, "a", 0.0f, 0.0f, i);
    DrawAll();
    EXPECT_EQ(128u, m_Render->m_RenderObjects.Size());
    EXPECT_EQ(128u * 6u, Text().m_VertexIndex);
    EXPECT_EQ(1u, log.CountLine("WARNING:RENDER: Fontrenderer: Render object count reached limit (128)"));
}

TEST_F(FontGLTest, MissingCharactersDrawTheTildeOrNothing)
{
    tnRender::FontMap* with_tilde = TestFont();
    Queue(with_tilde, "a?");
    DrawAll();
    std::vector<tnRender::GlyphVertex> v = Vertices(Text());
    ASSERT_EQ(12u, v.size());
    const tnRender::Glyph* tilde = tnRender::GetGlyph(with_tilde, '~');
    EXPECT_EQ(1, tilde->m_InCache);
    EXPECT_FLOAT_EQ(5.0f, v[8].m_Position[0] - v[6].m_Position[0]); // the '~' image is 5 wide
    EndFrame();

    tnRender::FontMap* without = TestFont(false);
    tnTest::LogCapture log;
    Queue(without, "a?");
    DrawAll();
    EXPECT_EQ(6u, Text().m_VertexIndex);
    // Only a lower bound, since measuring a line looks the character up as well as drawing it.
    EXPECT_LE(1u, log.CountLine("WARNING:RENDER: Character code 3f not supported by font, nor is fallback '~'"));
}

TEST_F(FontGLTest, FourCellsDrawFourOfFiveCharactersAndTheNextFrameEvicts)
{
    tnRender::FontMap* font_map = TestFont([](tnRender::FontMapParams& p) { p.m_CacheWidth = p.m_CacheHeight = 20; });
    tnTest::LogCapture log;
    Queue(font_map, "abcde");
    DrawAll();
    // Four quads of six vertices; 'e' finds the cells taken by letters of its own frame and is
    // left out.
    EXPECT_EQ(24u, Text().m_VertexIndex);
    EXPECT_EQ(1u, log.CountLine(CELLS_FULL));
    EXPECT_EQ(0, tnRender::GetGlyph(font_map, 'e')->m_InCache);

    EndFrame();
    log.Clear();
    // The ring is back at its start, so 'e' and 'f' take the cells of 'a' and 'b', which the new
    // frame has not used.
    Queue(font_map, "ef");
    DrawAll();
    EXPECT_EQ(12u, Text().m_VertexIndex);
    EXPECT_EQ(0u, log.Count("cache cells"));
    EXPECT_EQ(0, tnRender::GetGlyph(font_map, 'a')->m_InCache);
    EXPECT_EQ(0, tnRender::GetGlyph(font_map, 'b')->m_InCache);
}

TEST_F(FontGLTest, LayeredGlyphsCountedForAnEntryKeepTheirCells)
{
    // Four cells, two layers, "abcd" cached in an earlier frame: caching 'e'
    // must not evict a glyph already counted for the layer blocks.
    tnRender::FontMap* font_map = TestFont([](tnRender::FontMapParams& p) {
        p.m_CacheWidth = p.m_CacheHeight = 20;
        p.m_LayerMask = 3;
    });
    Queue(font_map, "abcd");
    DrawAll();
    // The letters now belong to an earlier frame, so their cells can be taken unless counting the
    // glyphs marks them as used again.
    EndFrame();
    tnTest::LogCapture log;
    Queue(font_map, "abcde");
    DrawAll();
    EXPECT_EQ(48u, Text().m_VertexIndex);
    EXPECT_EQ(0, tnRender::GetGlyph(font_map, 'e')->m_InCache);
    EXPECT_EQ(2u, log.CountLine(CELLS_FULL)); // counting, then drawing
    std::vector<tnRender::GlyphVertex> v = Vertices(Text());
    // The outline block, then the face block, each with the four glyphs in order.
    for (uint32_t g = 0; g < 4; ++g)
    {
        SCOPED_TRACE(g);
        EXPECT_FLOAT_EQ(1.0f + 10.0f * g, v[g * 6].m_Position[0]);
        EXPECT_FLOAT_EQ(0.0f, v[g * 6].m_LayerMask[0]);
        EXPECT_FLOAT_EQ(1.0f + 10.0f * g, v[24 + g * 6].m_Position[0]);
        EXPECT_FLOAT_EQ(1.0f, v[24 + g * 6].m_LayerMask[0]);
    }
}

TEST_F(FontGLTest, ExhaustedVertexBudgetCutsTheEntry)
{
    m_Render->m_TextContext.m_MaxVertexCount = 96; // 16 glyphs of one layer
    tnRender::FontMap* font_map = TestFont([](tnRender::FontMapParams& p) {
        p.m_CacheWidth = p.m_CacheHeight = 60;
        p.m_LayerMask = 3;
    });
    tnTest::LogCapture log;
    // Fifteen letters in two layers need 180 vertices against 96. The cache has room for the
    // letters, so only the vertex budget can cut the text.
    Queue(font_map, "abcdefghijklmno");
    DrawAll();
    EXPECT_EQ(96u, Text().m_VertexIndex);
    EXPECT_EQ(1u, log.CountLine("WARNING:RENDER: Character buffer exceeded (size: 16), increase the \"graphics.max_characters\" property in your game.project file."));
}

TEST_F(FontGLTest, FlushesWithoutADrawDoNotHideTheNextFramesTexts)
{
    tnRender::FontMap* font_map = TestFont();
    Queue(font_map, "a");
    Queue(font_map, "b");
    Queue(font_map, "c");
    // Flushes the three texts into the render list without drawing them. If a flushed count of 3
    // were carried into the next frame, 'd' at index 0 would look already flushed.
    tnRender::RenderListEnd(m_Render);
    EndFrame();

    Queue(font_map, "d");
    DrawAll();
    EXPECT_EQ(6u, Text().m_VertexIndex);
    EXPECT_EQ(1u, m_Render->m_RenderObjects.Size());
}

TEST_F(FontGLTest, TwoFlushesUnderTwoDispatchesDrawEveryText)
{
    tnRender::FontMap* font_map = TestFont();
    Queue(font_map, "a", 0.0f, 0.0f, 1);
    // Turns the texts queued so far into a render list entry. The second flush must take only 'b',
    // so that the list ends with two entries and not three.
    tnRender::FlushTexts(m_Render, tnRender::RENDER_ORDER_WORLD, 0);
    Queue(font_map, "b", 0.0f, 0.0f, 2);
    tnRender::FlushTexts(m_Render, tnRender::RENDER_ORDER_AFTER_WORLD, 5);
    EXPECT_EQ(2u, m_Render->m_RenderListDispatch.Size());
    EXPECT_EQ(2u, m_Render->m_RenderList.Size());
    EXPECT_EQ((uint32_t)tnRender::RENDER_ORDER_AFTER_WORLD, m_Render->m_RenderList[1].m_MajorOrder);
    EXPECT_EQ(5u, m_Render->m_RenderList[1].m_Order);
    // The key ties the entry to the material's tags, by which the "text" predicate below picks it.
    EXPECT_EQ(tnRender::GetMaterialTagListKey(m_Material->m_Material), m_Render->m_RenderList[0].m_TagListKey);
    tnTest::PredicateOwner text({"text"});
    EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawRenderList(m_Render, text.m_Predicate, 0));
    EXPECT_EQ(2u, m_Render->m_RenderObjects.Size());
    EXPECT_EQ(12u, Text().m_VerticesFlushed);
}
