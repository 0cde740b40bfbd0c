// What the texture compiler writes for the test images: one alternative of
// the chosen format with its levels laid out one after another.
#include "gamesys/gamesys_test_util.h"

namespace
{
    // Each row names a compiled fixture and the values its single image must have. The test loads
    // the file, compares the header fields, then walks the levels with a running offset that must
    // match the stored offsets and end exactly at the size of the data.
    struct Expected
    {
        const char*                            m_File;
        tnGraphicsTDF::TextureImageImageFormat m_Format;
        uint32_t                               m_Width;
        uint32_t                               m_Height;
        std::vector<uint32_t>                  m_Sizes;
        // Its length sets how many bytes are compared per level: four for RGBA, one for luminance.
        std::vector<uint8_t>                   m_FirstPixel;
    };
}

TEST(TextureCompiler, LevelsAndFormats)
{
    // Each side is halved, rounded down, but not below 1. The 5 x 3 RGBA image gives 5 x 3 x 4 =
    // 60, 2 x 1 x 4 = 8 and 1 x 1 x 4 = 4 bytes.
    const Expected cases[] = {
        {"green.texturec", tnGraphicsTDF::IMAGE_FORMAT_RGBA, 2, 2, {16}, {0x00, 0xFF, 0x00, 0xFF}},
        {"levels.texturec", tnGraphicsTDF::IMAGE_FORMAT_RGBA, 5, 3, {60, 8, 4}, {0xFF, 0x00, 0x00, 0xFF}},
        {"grey.texturec", tnGraphicsTDF::IMAGE_FORMAT_LUMINANCE, 4, 4, {16, 4, 1}, {0x80}},
    };
    for (const Expected& e : cases)
    {
        SCOPED_TRACE(e.m_File);
        std::vector<uint8_t> bytes = tnTest::ReadFixture(e.m_File);
        tnGraphicsTDF::TextureImage* texture = 0;
        ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &texture));
        EXPECT_EQ(tnGraphicsTDF::TYPE_2D, texture->m_Type);
        ASSERT_EQ(1u, texture->m_Alternatives.m_ArrayCount);
        const tnGraphicsTDF::Image& image = texture->m_Alternatives[0];
        EXPECT_EQ(e.m_Format, image.m_Format);
        EXPECT_EQ(e.m_Width, image.m_Width);
        EXPECT_EQ(e.m_Height, image.m_Height);
        EXPECT_EQ(tnGraphicsTDF::COMPRESSION_TYPE_PLAIN, image.m_CompressionType);
        // Fatal, because the loop below indexes both arrays by the expected number of levels.
        ASSERT_EQ(e.m_Sizes.size(), image.m_MipMapSize.m_ArrayCount);
        ASSERT_EQ(e.m_Sizes.size(), image.m_MipMapOffset.m_ArrayCount);
        uint32_t offset = 0;
        for (size_t level = 0; level < e.m_Sizes.size(); ++level)
        {
            EXPECT_EQ(offset, image.m_MipMapOffset[level]) << level;
            EXPECT_EQ(e.m_Sizes[level], image.m_MipMapSize[level]) << level;
            // A solid image stays the same colour on every level.
            EXPECT_EQ(0, memcmp(e.m_FirstPixel.data(), image.m_Data.m_Data + offset, e.m_FirstPixel.size())) << level;
            offset += e.m_Sizes[level];
        }
        // After the last level the offset is the sum of all sizes, so no bytes may follow it.
        EXPECT_EQ(offset, image.m_Data.m_ArrayCount);
        tnTDF::FreeLoadedMessage(texture);
    }
}
