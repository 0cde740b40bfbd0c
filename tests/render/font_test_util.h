// A small font built in memory for text tests: lower-case letters of advance
// 10 with 8-pixel images one pixel from the pen, a space of advance 4 without
// image, optionally '~'; line height 10 (ascent 7, descent 3). Every image is
// the same raw 1-channel block of coverage 255.
#ifndef TN_TESTS_RENDER_FONT_TEST_UTIL_H
#define TN_TESTS_RENDER_FONT_TEST_UTIL_H

#include <stdlib.h>
#include <string.h>
#include <vector>
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "render/font_tdf.h"

namespace tnTest
{
    // Builds font map parameters for tests along two routes that end in the same structure. One
    // turns a list of glyph metrics into glyph records that share a single heap block of pixels;
    // the other copies a loaded font message field by field, glyph data included. The glyph list
    // comes first, then the parameters filled from it, then a font map made from those, which the
    // last helper does without a graphics context. Both fillers push glyphs onto the array and
    // allocate the pixel block with malloc, so they expect freshly constructed parameters.
    struct TestGlyph
    {
        uint32_t m_Character;
        uint32_t m_Width;
        float    m_Advance;
        float    m_LeftBearing;
    };

    // Ascent and descent must stay whole numbers, since they are also cast to integers for the
    // glyph records, and their sum must match the cell height of 10 used below.
    const float TEST_FONT_ASCENT = 7.0f;
    const float TEST_FONT_DESCENT = 3.0f;

    inline std::vector<TestGlyph> TestFontGlyphs(bool with_tilde)
    {
        std::vector<TestGlyph> glyphs;
        // With the pen at 0 a letter's image covers x 1 to 9 and the next one starts at 11, which
        // leaves a gap of 2 pixels between letters.
        for (uint32_t c = 'a'; c <= 'z'; ++c)
            glyphs.push_back({c, 8, 10.0f, 1.0f});
        // The space follows the letters, so the list is not in character code order.
        glyphs.push_back({' ', 0, 4.0f, 0.0f});
        if (with_tilde)
            glyphs.push_back({'~', 5, 6.0f, 0.0f});
        return glyphs;
    }

    // Glyph images of width x (7 + 3) pixels plus padding, all sharing one raw block.
    inline void FillTestFontParams(tnRender::FontMapParams& params, const std::vector<TestGlyph>& glyphs, uint32_t cache_width = 64,
                                   uint32_t cache_height = 64)
    {
        const uint32_t cell_width = 10, cell_height = 10;
        const uint32_t image_size = cell_width * cell_height;
        // Shadow, distance field, padding and layer fields are not touched here and keep the
        // values the caller's parameters came with.
        params.m_MaxAscent = TEST_FONT_ASCENT;
        params.m_MaxDescent = TEST_FONT_DESCENT;
        // With the default 64 x 64 cache, 6 whole cells of 10 pixels fit each way, 36 in all, more
        // than the 28 glyphs of the full list. A smaller cache makes glyphs compete for cells.
        params.m_CacheWidth = cache_width;
        params.m_CacheHeight = cache_height;
        params.m_CacheCellWidth = cell_width;
        params.m_CacheCellHeight = cell_height;
        params.m_CacheCellMaxAscent = (uint32_t)TEST_FONT_ASCENT;
        params.m_GlyphChannels = 1;
        params.m_Alpha = params.m_OutlineAlpha = params.m_ShadowAlpha = 1.0f;
        // One leading byte plus 10 * 10 coverage bytes gives 101. The widest glyph needs 8 * 10 =
        // 80 of them, so the block is large enough for each image.
        params.m_GlyphDataSize = 1 + image_size;
        uint8_t* data = (uint8_t*)malloc(params.m_GlyphDataSize);
        data[0] = 0;
        memset(data + 1, 255, image_size);
        params.m_GlyphData = data;
        params.m_Glyphs.SetCapacity((uint32_t)glyphs.size());
        for (const TestGlyph& g : glyphs)
        {
            tnRender::Glyph glyph = {};
            glyph.m_Character = g.m_Character;
            glyph.m_Width = g.m_Width;
            glyph.m_Advance = g.m_Advance;
            glyph.m_LeftBearing = g.m_LeftBearing;
            glyph.m_Ascent = (uint32_t)TEST_FONT_ASCENT;
            glyph.m_Descent = (uint32_t)TEST_FONT_DESCENT;
            // Each record points at the whole block, the space included; its width of 0 is what
            // tells it apart.
            glyph.m_GlyphDataOffset = 0;
            glyph.m_GlyphDataSize = params.m_GlyphDataSize;
            params.m_Glyphs.Push(glyph);
        }
    }

    // What the font resource hands the font map for a compiled font.
    inline void FontMapParamsFromMessage(const tnRenderTDF::FontMap* message, tnRender::FontMapParams& params)
    {
        // The capacity is the exact number of glyphs pushed below.
        params.m_Glyphs.SetCapacity(message->m_Glyphs.m_ArrayCount);
        for (uint32_t i = 0; i < message->m_Glyphs.m_ArrayCount; ++i)
        {
            const tnRenderTDF::Glyph& g = message->m_Glyphs[i];
            tnRender::Glyph glyph = {};
            glyph.m_Character = g.m_Character;
            glyph.m_Width = g.m_Width;
            glyph.m_Advance = g.m_Advance;
            glyph.m_LeftBearing = g.m_LeftBearing;
            glyph.m_Ascent = g.m_Ascent;
            glyph.m_Descent = g.m_Descent;
            // Offsets are taken over unchanged, which works because the data block is copied whole
            // from its start further down.
            glyph.m_GlyphDataOffset = g.m_GlyphDataOffset;
            glyph.m_GlyphDataSize = g.m_GlyphDataSize;
            params.m_Glyphs.Push(glyph);
        }
        params.m_ShadowX = message->m_ShadowX;
        params.m_ShadowY = message->m_ShadowY;
        params.m_MaxAscent = message->m_MaxAscent;
        params.m_MaxDescent = message->m_MaxDescent;
        params.m_SdfSpread = message->m_SdfSpread;
        params.m_SdfOffset = message->m_SdfOffset;
        params.m_SdfOutline = message->m_SdfOutline;
        params.m_SdfShadow = message->m_SdfShadow;
        params.m_Alpha = message->m_Alpha;
        params.m_OutlineAlpha = message->m_OutlineAlpha;
        params.m_ShadowAlpha = message->m_ShadowAlpha;
        params.m_CacheWidth = message->m_CacheWidth;
        params.m_CacheHeight = message->m_CacheHeight;
        params.m_GlyphChannels = (uint8_t)message->m_GlyphChannels;
        params.m_GlyphDataSize = message->m_GlyphData.m_ArrayCount;
        // The parameters get their own copy, so the message can be freed right after this call or
        // converted a second time. An empty font still allocates 1 byte, as malloc(0) may return
        // null, while the recorded size stays 0.
        params.m_GlyphData = malloc(params.m_GlyphDataSize ? params.m_GlyphDataSize : 1);
        if (params.m_GlyphDataSize)
            memcpy(params.m_GlyphData, message->m_GlyphData.m_Data, params.m_GlyphDataSize);
        params.m_CacheCellWidth = message->m_CacheCellWidth;
        params.m_CacheCellHeight = message->m_CacheCellHeight;
        params.m_CacheCellMaxAscent = message->m_CacheCellMaxAscent;
        params.m_GlyphPadding = (uint8_t)message->m_GlyphPadding;
        params.m_LayerMask = (uint8_t)message->m_LayerMask;
        params.m_ImageFormat = (uint32_t)message->m_ImageFormat;
    }

    // A font map without cache texture: enough for layout and metrics.
    inline tnRender::FontMap* NewTestFontMapWithoutTexture(bool with_tilde = true)
    {
        tnRender::FontMapParams params;
        FillTestFontParams(params, TestFontGlyphs(with_tilde));
        tnRender::FontMap* font_map = new tnRender::FontMap();
        // Only the glyphs and metrics are set up. On failure the new map is deleted and the caller
        // gets 0, so the result needs a check before use.
        if (!tnRender::SetFontMapGlyphs(font_map, params))
        {
            delete font_map;
            return 0;
        }
        return font_map;
    }
}

#endif
