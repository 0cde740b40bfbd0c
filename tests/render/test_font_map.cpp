/*
 * Checks what SetFontMapGlyphs accepts and what it sets up on a font map without a texture: the
 * cell grid, the ring of cells, the decode buffer size and the glyph table with its '~' fallback.
 * Tests start from the parameters of FillTestFontParams, change a few values, apply them and
 * compare the resulting map or the log. An invalid font must be refused before the map changes, so
 * a failed reload leaves the old glyphs and data in use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include "common/log_capture.h"
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "render/font_test_util.h"

namespace
{
    // Applies params changed by edit to a texture-less font map.
    bool Accepts(const std::function<void(tnRender::FontMapParams&)>& edit, std::string* log_text = 0)
    {
        // The parameters are valid before edit runs, so a refusal comes from the edit alone.
        tnRender::FontMapParams params;
        tnTest::FillTestFontParams(params, tnTest::TestFontGlyphs(true));
        edit(params);
        // Capturing starts here, so log_text holds just what SetFontMapGlyphs wrote.
        tnTest::LogCapture log;
        tnRender::FontMap* font_map = new tnRender::FontMap();
        const bool accepted = tnRender::SetFontMapGlyphs(font_map, params);
        if (log_text)
            *log_text = log.All();
        // The map is deleted after a refusal too, so DeleteFontMap must cope with one that was
        // never filled.
        tnRender::DeleteFontMap(font_map);
        return accepted;
    }

    // Returns a reference into params, so an edit through it changes the font to be applied. A
    // character that the list lacks yields the first glyph, and the list must not be empty.
    tnRender::Glyph& GlyphOf(tnRender::FontMapParams& params, uint32_t c)
    {
        for (uint32_t i = 0; i < params.m_Glyphs.Size(); ++i)
            if (params.m_Glyphs[i].m_Character == c)
                return params.m_Glyphs[i];
        return params.m_Glyphs[0];
    }
}

TEST(FontMap, RefusesFontsThatBreakItsInvariants)
{
    struct Case
    {
        const char*                                   m_Name;
        std::function<void(tnRender::FontMapParams&)> m_Edit;
        const char*                                   m_Log;
    };
    // Glyphs are named in hexadecimal, so 62 is 'b'. The letters are 8 x 10 images, 80 bytes and a
    // flag byte when raw, so 50 bytes are too few. A descent of 4 or an ascent of 8 makes the
    // image 11 rows high in a cell of 10. With an offset of ~0, the sum of offset and size would
    // wrap round in 64 bits and look small, so a check must not rely on that sum.
    const Case kCases[] = {
        {"two channels", [](tnRender::FontMapParams& p) { p.m_GlyphChannels = 2; }, "ERROR:RENDER: Invalid channel count for glyph data!\n"},
        {"cell width 0", [](tnRender::FontMapParams& p) { p.m_CacheCellWidth = 0; }, "ERROR:RENDER: Invalid font cache cell size 0x10.\n"},
        {"cell height 0", [](tnRender::FontMapParams& p) { p.m_CacheCellHeight = 0; }, "ERROR:RENDER: Invalid font cache cell size 10x0.\n"},
        {"cache narrower than a cell", [](tnRender::FontMapParams& p) { p.m_CacheWidth = 9; },
         "ERROR:RENDER: Invalid font cache size 9x64 for cells of 10x10.\n"},
        {"cache past 16 bits", [](tnRender::FontMapParams& p) { p.m_CacheHeight = 65536; },
         "ERROR:RENDER: Invalid font cache size 64x65536 for cells of 10x10.\n"},
        {"no glyphs", [](tnRender::FontMapParams& p) { p.m_Glyphs.SetSize(0); }, "ERROR:RENDER: The font has no glyphs.\n"},
        {"data past the end", [](tnRender::FontMapParams& p) { GlyphOf(p, 'b').m_GlyphDataOffset = 1; },
         "ERROR:RENDER: Glyph 62 does not fit the font's cache cell or glyph data.\n"},
        {"offset far past the end", [](tnRender::FontMapParams& p) { GlyphOf(p, 'b').m_GlyphDataOffset = ~0ull; },
         "ERROR:RENDER: Glyph 62 does not fit the font's cache cell or glyph data.\n"},
        {"no data", [](tnRender::FontMapParams& p) { GlyphOf(p, 'c').m_GlyphDataSize = 0; },
         "ERROR:RENDER: Glyph 63 does not fit the font's cache cell or glyph data.\n"},
        {"raw image larger than its data", [](tnRender::FontMapParams& p) { GlyphOf(p, 'd').m_GlyphDataSize = 50; },
         "ERROR:RENDER: Glyph 64 does not fit the font's cache cell or glyph data.\n"},
        {"image wider than the cell", [](tnRender::FontMapParams& p) { GlyphOf(p, 'e').m_Width = 11; },
         "ERROR:RENDER: Glyph 65 does not fit the font's cache cell or glyph data.\n"},
        {"image below the cell", [](tnRender::FontMapParams& p) { GlyphOf(p, 'f').m_Descent = 4; },
         "ERROR:RENDER: Glyph 66 does not fit the font's cache cell or glyph data.\n"},
        {"image above the cell's baseline", [](tnRender::FontMapParams& p) { GlyphOf(p, 'g').m_Ascent = 8; },
         "ERROR:RENDER: Glyph 67 does not fit the font's cache cell or glyph data.\n"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        std::string log;
        EXPECT_FALSE(Accepts(c.m_Edit, &log));
        // Compares the whole log, so a refusal must stop at one message.
        EXPECT_EQ(c.m_Log, log);
    }
    // A glyph without image (the space) needs no data and may have any height.
    EXPECT_TRUE(Accepts([](tnRender::FontMapParams& p) {
        GlyphOf(p, ' ').m_GlyphDataSize = 0;
        GlyphOf(p, ' ').m_Descent = 100;
    }));
}

TEST(FontMap, CutsTheCacheIntoCells)
{
    tnRender::FontMapParams params;
    tnTest::FillTestFontParams(params, tnTest::TestFontGlyphs(true), 1024, 64);
    params.m_CacheCellWidth = 12;
    params.m_CacheCellHeight = 18;
    tnRender::FontMap* font_map = new tnRender::FontMap();
    ASSERT_TRUE(tnRender::SetFontMapGlyphs(font_map, params));
    // 1024 / 12 gives 85 whole columns and 64 / 18 gives 3 whole rows; the remainders at the edges
    // hold no cells.
    EXPECT_EQ(85u, font_map->m_CacheColumns);
    EXPECT_EQ(3u, font_map->m_CacheRows);
    // Four bytes for each texel of a cell, 864 in all, which is enough for an image of four
    // channels.
    EXPECT_EQ(12u * 18u * 4u, font_map->m_DecodeBufferSize);
    // Of the 255 cells the ring uses one more than the glyphs: never more
    // glyphs than that can be cached, so the rest would stay empty.
    EXPECT_EQ(params.m_Glyphs.Size() + 1, font_map->m_CacheCellCount);
    for (uint32_t i = 0; i < font_map->m_CacheCellCount; ++i)
        ASSERT_EQ(nullptr, font_map->m_CacheCells[i]);
    tnRender::DeleteFontMap(font_map);
}

// The sizes a few bytes of font may ask for are bounded before anything is
// allocated: the cache by the device's maximum texture size, products in 64
// bits; the cell table by the glyphs it can hold.
TEST(FontMap, BoundsTheCacheByTheDeviceAndTheCellsByTheGlyphs)
{
    struct Case
    {
        const char* m_Name;
        uint32_t    m_CacheWidth, m_CacheHeight, m_CellWidth, m_CellHeight, m_Channels, m_MaxSide;
        bool        m_Accepted;
        const char* m_Log;
    };
    // The device's limit is inclusive: a side of 2048 passes with a maximum of 2048 while 2049
    // does not. In the last case the grid has 32768 * 32768 = 2^30 cells, but the table gets only
    // one entry more than there are glyphs.
    const Case kCases[] = {
        {"wider than the device", 4096, 64, 10, 10, 1, 2048, false,
         "ERROR:RENDER: Font cache size 4096x64 exceeds the maximum texture size (2048x2048).\n"},
        {"higher than the device", 64, 2049, 10, 10, 1, 2048, false,
         "ERROR:RENDER: Font cache size 64x2049 exceeds the maximum texture size (2048x2048).\n"},
        // 32768 x 32768 x 4 is 0 in 32 bits, which an upload's size must hold.
        {"an image of 4 GiB", 32768, 32768, 10, 10, 4, 32768, false,
         "ERROR:RENDER: Font cache of 32768x32768 in 4 channels passes 4 GiB.\n"},
        {"the device's size", 2048, 2048, 10, 10, 4, 2048, true, ""},
        // 2^30 cells of one pixel: a table of 8 GiB if every cell got its entry.
        {"cells of one pixel", 32768, 32768, 1, 1, 1, 32768, true, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        tnRender::FontMapParams params;
        tnTest::FillTestFontParams(params, tnTest::TestFontGlyphs(true), c.m_CacheWidth, c.m_CacheHeight);
        params.m_CacheCellWidth = c.m_CellWidth;
        params.m_CacheCellHeight = c.m_CellHeight;
        // An ascent of 0 fits even the case whose cells are one texel high.
        params.m_CacheCellMaxAscent = 0;
        params.m_GlyphChannels = (uint8_t)c.m_Channels;
        for (uint32_t i = 0; i < params.m_Glyphs.Size(); ++i)
            params.m_Glyphs[i].m_Width = 0; // never cached, so any cell fits
        // Read before the call, so the expectation does not depend on what SetFontMapGlyphs does
        // with the list.
        const uint32_t glyph_count = params.m_Glyphs.Size();
        tnTest::LogCapture log;
        tnRender::FontMap* font_map = new tnRender::FontMap();
        EXPECT_EQ(c.m_Accepted, tnRender::SetFontMapGlyphs(font_map, params, c.m_MaxSide));
        EXPECT_EQ(c.m_Log, log.All());
        if (c.m_Accepted)
        {
            EXPECT_EQ(glyph_count + 1, font_map->m_CacheCellCount);
        }
        tnRender::DeleteFontMap(font_map);
    }
}

TEST(FontMap, LooksGlyphsUpWithTheTildeFallback)
{
    std::vector<tnTest::TestGlyph> glyphs = tnTest::TestFontGlyphs(true);
    glyphs.push_back({'a', 4, 7.0f, 0.0f}); // a later glyph of a character wins
    tnRender::FontMapParams params;
    tnTest::FillTestFontParams(params, glyphs);
    tnRender::FontMap* font_map = new tnRender::FontMap();
    ASSERT_TRUE(tnRender::SetFontMapGlyphs(font_map, params));
    // The second 'a' replaces the first instead of adding an entry, so 29 glyphs given make 28.
    EXPECT_EQ(28u, font_map->m_Glyphs.Size());

    tnTest::LogCapture log;
    EXPECT_FLOAT_EQ(7.0f, tnRender::GetGlyph(font_map, 'a')->m_Advance);
    EXPECT_EQ((uint32_t)'~', tnRender::GetGlyph(font_map, 0x20AC)->m_Character);
    // Falling back to '~' is silent; the warning is for a font that lacks '~' as well.
    EXPECT_EQ(0u, log.Size());
    tnRender::DeleteFontMap(font_map);

    font_map = tnTest::NewTestFontMapWithoutTexture(false);
    EXPECT_EQ(nullptr, tnRender::GetGlyph(font_map, 0x20AC));
    EXPECT_EQ(1u, log.CountLine("WARNING:RENDER: Character code 20ac not supported by font, nor is fallback '~'"));
    tnRender::DeleteFontMap(font_map);
}

TEST(FontMap, RefusedReloadKeepsTheFontMap)
{
    tnRender::FontMap* font_map = tnTest::NewTestFontMapWithoutTexture();
    ASSERT_NE(nullptr, font_map);
    // Kept to show after the refusal that the map still points to the same data block.
    uint8_t* data = font_map->m_GlyphData;
    tnRender::FontMapParams params;
    tnTest::FillTestFontParams(params, tnTest::TestFontGlyphs(false));
    // The new list has no '~' and the channel count makes the font invalid, so finding '~'
    // afterwards shows that the old glyph table is still in place.
    params.m_GlyphChannels = 2;
    tnTest::LogCapture log;
    EXPECT_FALSE(tnRender::SetFontMapGlyphs(font_map, params));
    EXPECT_EQ(data, font_map->m_GlyphData);
    EXPECT_NE(nullptr, tnRender::GetGlyph(font_map, '~'));
    tnRender::DeleteFontMap(font_map);
}

TEST(FontMap, ReloadToFewerCellsKeepsTheCursorInside)
{
    tnRender::FontMap* font_map = tnTest::NewTestFontMapWithoutTexture();
    ASSERT_NE(nullptr, font_map);
    // Set by hand to a place the smaller grid lacks: 20 x 20 gives 2 x 2 cells, and 30 % 4 moves
    // the cursor to 2, inside them.
    font_map->m_CacheCursor = 30; // of 36 cells
    tnRender::FontMapParams params;
    tnTest::FillTestFontParams(params, tnTest::TestFontGlyphs(true), 20, 20);
    ASSERT_TRUE(tnRender::SetFontMapGlyphs(font_map, params));
    EXPECT_EQ(4u, font_map->m_CacheColumns * font_map->m_CacheRows);
    EXPECT_EQ(30u % 4u, font_map->m_CacheCursor);
    tnRender::DeleteFontMap(font_map);
}
