/*
 * Checks compiled font files by loading them as font map messages and comparing their metrics,
 * glyph records and glyph images with known values and with one another. LoadedFont owns the
 * message: a test looks up a glyph by character, works out how many bytes its image should have
 * and decodes it, all against that one message. Glyph pointers therefore stay valid only while
 * their LoadedFont lives. The last test hands the same messages to the renderer's font map and
 * checks that it takes them.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "render/font_tdf.h"
#include "render/font_test_util.h"
#include "tdf/tdf.h"
#include "tlib/codec/zlib.h"

namespace
{
    struct LoadedFont
    {
        // A failed load only records a test failure here, since the ASSERT macros return from the
        // function and cannot be used in a constructor. m_Message may then be null, and Find,
        // ImageSize and Image dereference it without a check.
        explicit LoadedFont(const char* name)
        {
            const std::string path = std::string(TN_RENDER_FONT_DIR) + "/" + name;
            EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessageFromFile(path.c_str(), tnRenderTDF::FontMap::m_TDFDescriptor, (void**)&m_Message)) << path;
        }
        ~LoadedFont() { tnTDF::FreeLoadedMessage(m_Message); }

        // Scans the glyphs in order and returns null when the character is not in the font. The
        // pointer leads into the message.
        const tnRenderTDF::Glyph* Find(uint32_t c) const
        {
            for (uint32_t i = 0; i < m_Message->m_Glyphs.m_ArrayCount; ++i)
                if (m_Message->m_Glyphs[i].m_Character == c)
                    return &m_Message->m_Glyphs[i];
            return 0;
        }

        // Padding counts on both sides of each axis. A one-channel glyph of width 10, ascent 12
        // and descent 0 with padding 1 gives (10 + 2) * (12 + 0 + 2) = 168 bytes.
        uint32_t ImageSize(const tnRenderTDF::Glyph& g) const
        {
            const uint32_t p = (uint32_t)m_Message->m_GlyphPadding;
            return (g.m_Width + 2 * p) * (g.m_Ascent + g.m_Descent + 2 * p) * m_Message->m_GlyphChannels;
        }

        // The padded image, decoded here without the runtime's decoder.
        std::vector<uint8_t> Image(const tnRenderTDF::Glyph& g) const
        {
            // The first byte of a glyph's data tells how the rest is stored: 0 means plain bytes,
            // otherwise a zlib stream follows. m_GlyphDataSize includes that byte, hence the - 1
            // for the stream.
            const uint8_t* data = m_Message->m_GlyphData.m_Data + g.m_GlyphDataOffset;
            std::vector<uint8_t> image;
            if (data[0] == 0)
                return std::vector<uint8_t>(data + 1, data + g.m_GlyphDataSize);
            EXPECT_EQ(tnZlib::RESULT_OK, tnZlib::InflateBuffer(data + 1, (uint32_t)g.m_GlyphDataSize - 1, &image, Append));
            // The inflated bytes are differences from the byte before, so a running sum modulo 256
            // restores them: 10, 5, 250 becomes 10, 15, 9. The sum runs on across rows and
            // channels without a reset.
            uint8_t sum = 0;
            for (uint8_t& b : image)
                b = sum = (uint8_t)(sum + b);
            return image;
        }

        // Output callback for InflateBuffer. It appends, so the image comes out whole however many
        // pieces the output arrives in.
        static bool Append(void* user_data, const void* bytes, uint32_t count)
        {
            std::vector<uint8_t>* out = (std::vector<uint8_t>*)user_data;
            out->insert(out->end(), (const uint8_t*)bytes, (const uint8_t*)bytes + count);
            return true;
        }

        tnRenderTDF::FontMap* m_Message = 0;
    };
}

TEST(Fontc, CompilesPrintableAsciiWithItsMetrics)
{
    LoadedFont font("sans16.fontc");
    ASSERT_NE(nullptr, font.m_Message);
    const tnRenderTDF::FontMap* m = font.m_Message;
    // The printable ASCII characters run from 32 to 126, which makes 95.
    EXPECT_EQ(95u, m->m_Glyphs.m_ArrayCount);
    EXPECT_STREQ("/fonts/font.materialc", m->m_Material);
    EXPECT_NEAR(16.0f, m->m_MaxAscent + m->m_MaxDescent, 0.01f);
    EXPECT_EQ(1u, m->m_GlyphChannels);
    EXPECT_EQ(1u, m->m_GlyphPadding);
    EXPECT_EQ(1u, m->m_LayerMask);
    EXPECT_EQ(tnRenderTDF::TYPE_BITMAP, m->m_ImageFormat);
    EXPECT_EQ(1024u, m->m_CacheWidth);

    const tnRenderTDF::Glyph* space = font.Find(' ');
    ASSERT_NE(nullptr, space);
    EXPECT_EQ(0u, space->m_Width);
    EXPECT_GT(space->m_Advance, 0.0f);
    ASSERT_NE(nullptr, font.Find('~'));

    // 'A' stands on the baseline and is fully covered somewhere.
    const tnRenderTDF::Glyph* a = font.Find('A');
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0u, a->m_Descent);
    EXPECT_GT(a->m_Ascent, 8u);
    // With one channel and a padding of 1, a row of this image is m_Width + 2 bytes long, the span
    // tested for the top row below.
    std::vector<uint8_t> image = font.Image(*a);
    ASSERT_EQ(font.ImageSize(*a), image.size());
    EXPECT_EQ(255, *std::max_element(image.begin(), image.end()));
    // The padding row stays empty.
    EXPECT_EQ(0, *std::max_element(image.begin(), image.begin() + a->m_Width + 2));
    // 'g' reaches below the baseline.
    EXPECT_GT(font.Find('g')->m_Descent, 0u);
}

TEST(Fontc, RawAndCompressedStoreTheSameImages)
{
    LoadedFont compressed("sans16.fontc");
    LoadedFont raw("sans16_raw.fontc");
    ASSERT_NE(nullptr, compressed.m_Message);
    ASSERT_NE(nullptr, raw.m_Message);
    ASSERT_EQ(raw.m_Message->m_Glyphs.m_ArrayCount, compressed.m_Message->m_Glyphs.m_ArrayCount);
    EXPECT_LT(compressed.m_Message->m_GlyphData.m_ArrayCount, raw.m_Message->m_GlyphData.m_ArrayCount);
    uint32_t images = 0;
    for (uint32_t i = 0; i < raw.m_Message->m_Glyphs.m_ArrayCount; ++i)
    {
        const tnRenderTDF::Glyph& r = raw.m_Message->m_Glyphs[i];
        const tnRenderTDF::Glyph& c = compressed.m_Message->m_Glyphs[i];
        SCOPED_TRACE(r.m_Character);
        ASSERT_EQ(r.m_Character, c.m_Character);
        EXPECT_EQ(r.m_Width, c.m_Width);
        EXPECT_EQ(r.m_Ascent, c.m_Ascent);
        EXPECT_EQ(r.m_Descent, c.m_Descent);
        // A glyph of zero width has no image, so its data offset must not be followed.
        if (r.m_Width == 0)
            continue;
        EXPECT_EQ(0, raw.m_Message->m_GlyphData.m_Data[r.m_GlyphDataOffset]);
        EXPECT_EQ(1, compressed.m_Message->m_GlyphData.m_Data[c.m_GlyphDataOffset]);
        // Raw storage is the leading storage byte plus the unpacked image, so the size is exact.
        EXPECT_EQ(raw.ImageSize(r) + 1, r.m_GlyphDataSize);
        EXPECT_EQ(raw.Image(r), compressed.Image(c));
        ++images;
    }
    EXPECT_EQ(94u, images); // all but the space
}

TEST(Fontc, RgbaImagesAreWhiteWithCoverageAsAlpha)
{
    LoadedFont gray("sans16.fontc");
    LoadedFont rgba("sans16_rgba.fontc");
    ASSERT_NE(nullptr, rgba.m_Message);
    EXPECT_EQ(4u, rgba.m_Message->m_GlyphChannels);
    EXPECT_EQ(2u, rgba.m_Message->m_GlyphPadding);
    const tnRenderTDF::Glyph& g = *gray.Find('W');
    const tnRenderTDF::Glyph& c = *rgba.Find('W');
    std::vector<uint8_t> coverage = gray.Image(g);
    std::vector<uint8_t> pixels = rgba.Image(c);
    ASSERT_EQ(rgba.ImageSize(c), pixels.size());
    // The two fonts differ in padding, 1 against 2 on each side, so their rows are 2 and 4 pixels
    // wider than the glyph.
    const uint32_t gw = g.m_Width + 2, cw = c.m_Width + 4;
    for (uint32_t y = 0; y < g.m_Ascent + g.m_Descent; ++y)
    {
        for (uint32_t x = 0; x < g.m_Width; ++x)
        {
            // Both indices skip their own padding to reach the same glyph pixel. For width 10 and
            // x = y = 0, this is byte (2 * 14 + 2) * 4 = 120 and the coverage is byte 12 + 1 = 13.
            const uint8_t* p = &pixels[((y + 2) * cw + x + 2) * 4];
            const uint8_t v = coverage[(y + 1) * gw + x + 1];
            ASSERT_EQ(v, p[3]) << x << "," << y;
            // The colour is compared only where there is coverage; a fully transparent pixel may
            // hold any colour here.
            if (v)
            {
                ASSERT_EQ(255, p[0]);
            }
        }
    }
}

TEST(Fontc, DistanceFieldFontRecordsLayersAndShadow)
{
    LoadedFont font("sans24_sdf.fontc");
    ASSERT_NE(nullptr, font.m_Message);
    const tnRenderTDF::FontMap* m = font.m_Message;
    EXPECT_EQ(tnRenderTDF::TYPE_DISTANCE_FIELD, m->m_ImageFormat);
    // The three lowest bits are set, where the plain bitmap font has just the first.
    EXPECT_EQ(7u, m->m_LayerMask);
    EXPECT_FLOAT_EQ(2.0f, m->m_ShadowX);
    EXPECT_FLOAT_EQ(-2.0f, m->m_ShadowY);
    EXPECT_FLOAT_EQ(3.0f, m->m_SdfSpread);
    EXPECT_FLOAT_EQ(0.25f / 3.0f, m->m_SdfOutline);
    EXPECT_EQ(3u, m->m_Glyphs.m_ArrayCount);
    // The field runs from outside (below the edge value 191) to inside (above it).
    std::vector<uint8_t> field = font.Image(*font.Find('A'));
    EXPECT_LT(*std::min_element(field.begin(), field.end()), 100);
    EXPECT_GT(*std::max_element(field.begin(), field.end()), 191);
}

TEST(Fontc, EveryCompiledFontIsAcceptedByTheFontMap)
{
    for (const char* name : {"sans16.fontc", "sans16_raw.fontc", "sans16_rgba.fontc", "sans24_sdf.fontc"})
    {
        SCOPED_TRACE(name);
        // Declared before the font map is created and destroyed after it is deleted, so the
        // message outlives the map built from it.
        LoadedFont font(name);
        ASSERT_NE(nullptr, font.m_Message);
        tnRender::FontMapParams params;
        tnTest::FontMapParamsFromMessage(font.m_Message, params);
        tnRender::FontMap* font_map = new tnRender::FontMap();
        EXPECT_TRUE(tnRender::SetFontMapGlyphs(font_map, params));
        tnRender::DeleteFontMap(font_map);
    }
}
