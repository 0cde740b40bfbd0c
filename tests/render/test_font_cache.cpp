/*
 * Checks how glyph images get from a font's data block into its cache texture, and how cache cells
 * are claimed, reused and emptied. The tests call AddGlyphToCache directly with a frame number of
 * their choice, then read back the texture, the glyph's cache fields and the captured log. A small
 * crafted font carries data blocks built byte by byte, so raw, deflated and broken data can be
 * tried. The ring position and the frame kept on a glyph last between calls, so the ring test
 * depends on its order of calls.
 */
#include <gtest/gtest.h>

#include <vector>
#include "common/log_capture.h"
#include "render/font_gl_util.h"
#include "tlib/codec/zlib.h"

namespace
{
    using tnTest::FontGLTest;

    // Output sink for the deflater. It adds to the end rather than assigning, so output delivered
    // in several pieces stays whole; user_data must point to a byte vector.
    bool Append(void* user_data, const void* bytes, uint32_t count)
    {
        std::vector<uint8_t>* out = (std::vector<uint8_t>*)user_data;
        out->insert(out->end(), (const uint8_t*)bytes, (const uint8_t*)bytes + count);
        return true;
    }

    std::vector<uint8_t> Deflate(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> out;
        // EXPECT is used because an ASSERT macro returns without a value and so cannot stand in a
        // function that returns a vector.
        EXPECT_EQ(tnZlib::RESULT_OK, tnZlib::DeflateBuffer(bytes.data(), (uint32_t)bytes.size(), 9, &out, Append));
        return out;
    }

    // One glyph per data block, each a 3 x 1 image (ascent 1, no padding) in 4 x 2 cells.
    struct CraftedFont
    {
        void Add(uint32_t c, const std::vector<uint8_t>& data)
        {
            tnRender::Glyph g = {};
            g.m_Character = c;
            g.m_Width = 3;
            g.m_Advance = 4.0f;
            g.m_Ascent = 1;
            // The offset is the size before the insert below, so blocks lie end to end: after a
            // first block of 4 bytes the next glyph starts at 4.
            g.m_GlyphDataOffset = m_Data.size();
            g.m_GlyphDataSize = data.size();
            m_Glyphs.push_back(g);
            m_Data.insert(m_Data.end(), data.begin(), data.end());
        }

        // Replaces the ascent, the cache layout, the glyph list and the glyph data; the rest of
        // params keeps its values. The caller must first free the old data and empty the glyph
        // list, or the old block leaks and old glyphs point into the new data.
        void Fill(tnRender::FontMapParams& params) const
        {
            params.m_MaxAscent = 1.0f;
            params.m_CacheWidth = 16;
            params.m_CacheHeight = 2;
            params.m_CacheCellWidth = 4;
            params.m_CacheCellHeight = 2;
            params.m_CacheCellMaxAscent = 1;
            params.m_Glyphs.SetCapacity((uint32_t)m_Glyphs.size());
            for (const tnRender::Glyph& g : m_Glyphs)
                params.m_Glyphs.Push(g);
            params.m_GlyphDataSize = (uint32_t)m_Data.size();
            // malloc matches the free with which the tests release the block that this one
            // replaces.
            params.m_GlyphData = malloc(m_Data.size());
            memcpy(params.m_GlyphData, m_Data.data(), m_Data.size());
        }

        std::vector<tnRender::Glyph> m_Glyphs;
        std::vector<uint8_t>         m_Data;
    };

    std::vector<uint8_t> Flagged(uint8_t flag, const std::vector<uint8_t>& bytes)
    {
        // Fills the whole vector with the flag, then overwrites what follows the first byte: flag
        // 0 and {10, 12, 12} give {0, 10, 12, 12}.
        std::vector<uint8_t> out(bytes.size() + 1, flag);
        for (size_t i = 0; i < bytes.size(); ++i)
            out[i + 1] = bytes[i];
        return out;
    }
}

TEST_F(FontGLTest, RawAndDeltaDeflatedGlyphsUploadTheSamePixels)
{
    CraftedFont crafted;
    crafted.Add('a', Flagged(0, {10, 12, 12}));
    // Flag 1 marks deflated data whose bytes are differences from the byte before: 10, 10 + 2 =
    // 12, 12 + 0 = 12, the same image that 'a' stores raw.
    crafted.Add('b', Flagged(1, Deflate({10, 2, 0})));
    tnRender::FontMap* font_map = TestFont([&](tnRender::FontMapParams& p) {
        free(p.m_GlyphData);
        p.m_Glyphs.SetSize(0);
        crafted.Fill(p);
    });
    ASSERT_NE(nullptr, font_map);
    tnRender::AddGlyphToCache(font_map, 0, tnRender::GetGlyph(font_map, 'a'), 0);
    tnRender::AddGlyphToCache(font_map, 0, tnRender::GetGlyph(font_map, 'b'), 0);
    // Cells 0 and 1 of the 16 x 2 cache; the second row stays empty.
    const std::vector<uint8_t> expected = {10, 12, 12, 0, 10, 12, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0,  0,  0,  0, 0,  0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, CachePixels(font_map));
}

TEST_F(FontGLTest, UndecodableGlyphDataIsADecompressionFailure)
{
    struct Case { const char* m_Name; std::vector<uint8_t> m_Data; };
    // The 3 x 1 image needs 3 bytes. The last case inflates without an error but yields only 2,
    // and the second holds 1000 bytes against a buffer of 32.
    const Case kCases[] = {
        {"not deflate", Flagged(1, {1, 2, 3, 4})},
        // 4 x 2 cells give a decode buffer of 32 bytes: inflating stops at its end.
        {"inflates past the decode buffer", Flagged(1, Deflate(std::vector<uint8_t>(1000, 7)))},
        {"inflates to less than the image", Flagged(1, Deflate({10, 2}))},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        CraftedFont crafted;
        crafted.Add('z', c.m_Data);
        tnRender::FontMap* font_map = TestFont([&](tnRender::FontMapParams& p) {
            free(p.m_GlyphData);
            p.m_Glyphs.SetSize(0);
            crafted.Fill(p);
        });
        ASSERT_NE(nullptr, font_map);
        tnTest::LogCapture log;
        tnRender::Glyph* glyph = tnRender::GetGlyph(font_map, 'z');
        tnRender::AddGlyphToCache(font_map, 0, glyph, 0);
        EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: Failed to decompress glyph (z)"));
        // The cache has 16 x 2 texels of one byte; no part of a failed decode may reach it.
        EXPECT_EQ(std::vector<uint8_t>(32, 0), CachePixels(font_map));
        EXPECT_EQ(1, glyph->m_InCache); // the cell shows stale pixels
    }
}

TEST_F(FontGLTest, CellsAreHandedOutInRingOrderAndReusedInLaterFrames)
{
    // A 20 x 20 cache of 10 x 10 cells: four cells.
    tnRender::FontMap* font_map = TestFont([](tnRender::FontMapParams& p) { p.m_CacheWidth = p.m_CacheHeight = 20; });
    ASSERT_NE(nullptr, font_map);
    auto glyph = [&](char c) { return tnRender::GetGlyph(font_map, (uint32_t)c); };
    tnTest::LogCapture log;

    struct Cell { int32_t m_X; int32_t m_Y; };
    const Cell cells[] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    const char first[] = "abcd";
    for (int i = 0; i < 4; ++i)
    {
        tnRender::AddGlyphToCache(font_map, 0, glyph(first[i]), 0);
        EXPECT_EQ(1, glyph(first[i])->m_InCache);
        EXPECT_EQ(cells[i].m_X, glyph(first[i])->m_X);
        EXPECT_EQ(cells[i].m_Y, glyph(first[i])->m_Y);
    }
    EXPECT_EQ(0u, log.Size());

    // A fifth glyph in the same frame finds every cell in use.
    tnRender::AddGlyphToCache(font_map, 0, glyph('e'), 0);
    EXPECT_EQ(0, glyph('e')->m_InCache);
    EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: Out of available cache cells! Consider increasing cache_width or cache_height for the font."));

    // Next frame: 'a' was just used again, so the ring moves on to 'b''s cell.
    glyph('a')->m_Frame = 1;
    tnRender::AddGlyphToCache(font_map, 1, glyph('e'), 0);
    EXPECT_EQ(1, glyph('e')->m_InCache);
    EXPECT_EQ(10, glyph('e')->m_X);
    EXPECT_EQ(0, glyph('b')->m_InCache);
    EXPECT_EQ(1, glyph('a')->m_InCache);
    // The ring stands behind the cell just given to 'e', so 'f' evicts 'c' at (0, 10) rather than
    // starting again from the first cell.
    tnRender::AddGlyphToCache(font_map, 1, glyph('f'), 0);
    EXPECT_EQ(0, glyph('f')->m_X);
    EXPECT_EQ(10, glyph('f')->m_Y);
    EXPECT_EQ(0, glyph('c')->m_InCache);
}

TEST_F(FontGLTest, CacheTextureAndFiltersFollowTheFont)
{
    tnRender::FontMap* bitmap = TestFont();
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(64, tnGraphics::GetTextureWidth(bitmap->m_Texture));
    EXPECT_EQ(64, tnGraphics::GetTextureHeight(bitmap->m_Texture));
    EXPECT_EQ(std::vector<uint8_t>(64 * 64, 0), CachePixels(bitmap));
    // The context's default minification filter without its mipmaps.
    EXPECT_EQ((uint32_t)tnGraphics::TEXTURE_FILTER_LINEAR, bitmap->m_MinFilter);
    EXPECT_EQ((uint32_t)tnGraphics::TEXTURE_FILTER_LINEAR, bitmap->m_MagFilter);
    EXPECT_EQ((uint32_t)tnGraphics::TEXTURE_FORMAT_LUMINANCE, bitmap->m_TextureFormat);
    // The glyph table counts with its capacity at 68 bytes a slot, so unused slots weigh as much
    // as used ones.
    EXPECT_EQ(tnGraphics::GetTextureResourceSize(bitmap->m_Texture) + 68 * bitmap->m_Glyphs.Capacity() + 192, tnRender::GetFontMapResourceSize(bitmap));

    tnRender::FontMap* rgba = LoadFont("sans16_rgba.fontc");
    ASSERT_NE(nullptr, rgba);
    EXPECT_EQ((uint32_t)tnGraphics::TEXTURE_FORMAT_RGBA, rgba->m_TextureFormat);
    tnRender::FontMap* sdf = LoadFont("sans24_sdf.fontc");
    ASSERT_NE(nullptr, sdf);
    EXPECT_EQ((uint32_t)tnGraphics::TEXTURE_FILTER_LINEAR, sdf->m_MinFilter);
}

TEST_F(FontGLTest, NewFontMapRefusesAnInvalidChannelCount)
{
    tnTest::LogCapture log;
    EXPECT_EQ(nullptr, TestFont([](tnRender::FontMapParams& p) { p.m_GlyphChannels = 2; }));
    EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: Invalid channel count for glyph data!"));
}

TEST_F(FontGLTest, ReloadKeepsTheTextureAndEmptiesTheCache)
{
    tnRender::FontMap* font_map = TestFont();
    ASSERT_NE(nullptr, font_map);
    tnGraphics::HTexture texture = font_map->m_Texture;
    tnRender::AddGlyphToCache(font_map, 0, tnRender::GetGlyph(font_map, 'a'), 0);
    // Shows that a glyph really was in the texture, without which the zeros after the reload would
    // prove nothing.
    EXPECT_EQ(255, CachePixels(font_map)[0]);

    tnRender::FontMapParams params;
    tnTest::FillTestFontParams(params, tnTest::TestFontGlyphs(false), 32, 32);
    ASSERT_TRUE(tnRender::SetFontMap(font_map, params));
    EXPECT_EQ(texture, font_map->m_Texture);
    EXPECT_EQ(32, tnGraphics::GetTextureWidth(texture));
    EXPECT_EQ(std::vector<uint8_t>(32 * 32, 0), CachePixels(font_map));
    EXPECT_EQ(0, tnRender::GetGlyph(font_map, 'a')->m_InCache);
    // 32 / 10 gives 3 columns and 3 rows, so there are nine cells, and none may still point to a
    // glyph cached before the reload.
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(nullptr, font_map->m_CacheCells[i]);
}
