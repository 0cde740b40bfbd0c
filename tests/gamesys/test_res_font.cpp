// Font map resources: the material kept inside the font map, reloads with the
// same and another material, empty glyph data, refused parameters and memory figures.
#include "gamesys/gamesys_test_util.h"

#include "common/log_capture.h"
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"

namespace
{
    // The tests load font maps and check the material each one holds, both directly and through
    // its reference count. A reload works on the same font map object: it may exchange the
    // material, and then the old one is given back. A refused file must leave the glyphs, the
    // cache size and the material of a loaded font as they were, and must give back any material
    // it took on the way.
    class FontTest : public tnTest::GameSysTest
    {
    protected:
        void SetUp() override
        {
            // Set before the base SetUp, so that the limit is in place when the base does its
            // work.
            m_MaxCharacters = 256;
            tnTest::GameSysTest::SetUp();
        }
    };
}

TEST_F(FontTest, TheFontMapHoldsItsMaterialAndReportsItsSize)
{
    tnRender::FontMap* font_map = Get<tnRender::FontMap>("/sans.fontc");
    ASSERT_NE(nullptr, font_map);
    EXPECT_EQ(Descriptor("/font.materialc").m_Resource, tnRender::GetFontMapMaterial(font_map));
    EXPECT_EQ(1u, RefCount("/font.materialc"));
    EXPECT_NE(nullptr, tnRender::GetGlyph(font_map, 'A'));
    // The descriptor's size comes from the font map itself, so it has to be refreshed when a
    // reload changes the map, as the next test checks.
    EXPECT_EQ(tnRender::GetFontMapResourceSize(font_map), Descriptor("/sans.fontc").m_ResourceSize);
    EXPECT_GT(Descriptor("/sans.fontc").m_ResourceSize, 0u);
    Release(font_map);
    EXPECT_EQ(0u, RefCount("/font.materialc"));
}

TEST_F(FontTest, ReloadingWithTheSameMaterialKeepsTheFontMapAndTheMaterial)
{
    tnRender::FontMap* font_map = Get<tnRender::FontMap>("/sans.fontc");
    ASSERT_NE(nullptr, font_map);
    tnRender::Material* material = tnRender::GetFontMapMaterial(font_map);
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/sans.fontc", "sans.fontc"));
    EXPECT_EQ(font_map, Descriptor("/sans.fontc").m_Resource);
    EXPECT_EQ(material, tnRender::GetFontMapMaterial(font_map));
    EXPECT_EQ(material, Descriptor("/font.materialc").m_Resource);
    // Whatever the reload acquires on the way, the font map must end with one reference to the
    // material it already had.
    EXPECT_EQ(1u, RefCount("/font.materialc"));

    // Another material replaces the first, which is given back.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/sans.fontc", "sans_font2.fontc"));
    EXPECT_EQ(font_map, Descriptor("/sans.fontc").m_Resource);
    EXPECT_EQ(0u, RefCount("/font.materialc"));
    EXPECT_EQ(1u, RefCount("/font2.materialc"));
    EXPECT_EQ(Descriptor("/font2.materialc").m_Resource, tnRender::GetFontMapMaterial(font_map));
    EXPECT_EQ(tnRender::GetFontMapResourceSize(font_map), Descriptor("/sans.fontc").m_ResourceSize);
    Release(font_map);
    EXPECT_EQ(0u, RefCount("/font2.materialc"));
}

TEST_F(FontTest, AFontWithoutGlyphDataLoads)
{
    tnRender::FontMap* font_map = Get<tnRender::FontMap>("/no_glyph_data.fontc");
    ASSERT_NE(nullptr, font_map);
    EXPECT_EQ(0u, font_map->m_GlyphDataSize);
    // The pointer is set even when the size is 0, so emptiness has to be read from the size and
    // not from a null pointer.
    EXPECT_NE(nullptr, font_map->m_GlyphData);
    // Glyphs are found without any glyph data, so the lookup does not depend on it.
    EXPECT_NE(nullptr, tnRender::GetGlyph(font_map, ' '));
    Release(font_map);
}

// Channels the cache has no format for, and caches the device cannot hold
// (65535 texels wide; 32768 x 32768 x 4 bytes, 0 in 32 bits), refused as a
// load and as a reload.
TEST_F(FontTest, RefusedParametersAreAFormatErrorAndGiveTheMaterialBack)
{
    const char* const kFonts[] = {"bad_channels", "bad_cache_wide", "bad_cache_4gib"};
    for (const char* name : kFonts)
    {
        SCOPED_TRACE(name);
        const std::string path = std::string("/") + name + ".fontc";
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet(path.c_str()));
        EXPECT_EQ(0u, RefCount("/font.materialc"));

        // This font uses the other material, so the counts stay apart: font.materialc shows what
        // the refused file took, font2.materialc what the loaded font still holds.
        tnRender::FontMap* font_map = Get<tnRender::FontMap>("/sans_font2.fontc");
        ASSERT_NE(nullptr, font_map);
        tnRender::Material* material = tnRender::GetFontMapMaterial(font_map);
        // Noted before the reload, to show that refused parameters were not partly written into
        // the live font map.
        const uint32_t cache_width = font_map->m_CacheWidth;
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, SetContent("/sans_font2.fontc", (std::string(name) + ".fontc").c_str()));
        EXPECT_EQ(0u, RefCount("/font.materialc"));
        EXPECT_EQ(material, tnRender::GetFontMapMaterial(font_map));
        EXPECT_EQ(1u, RefCount("/font2.materialc"));
        EXPECT_NE(nullptr, tnRender::GetGlyph(font_map, 'A'));
        EXPECT_EQ(cache_width, font_map->m_CacheWidth);
        // Released in each pass, so that the next refused file meets a freshly loaded font.
        Release(font_map);
    }
}

TEST_F(FontTest, AMissingMaterialOrABrokenFileFails)
{
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, TryGet("/missing_material.fontc"));
    tnRender::FontMap* font_map = Get<tnRender::FontMap>("/sans.fontc");
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    // Two failures at different stages: bytes that do not decode, then a font that decodes but
    // whose material is missing. After both, the one reference to the first material remains.
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64("/sans.fontc"), garbage, sizeof(garbage)));
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/sans.fontc", "missing_material.fontc"));
    EXPECT_EQ(1u, RefCount("/font.materialc"));
    Release(font_map);
}
