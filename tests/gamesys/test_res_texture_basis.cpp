// A texture whose only alternative is a Basis file, loaded through the
// resource factory and drawn as a sprite: the engine transcodes it to the
// format the device prefers, the texture holds the picture as the file
// stores it (the reference encoder's own unpacking), and the sprite shows its
// four quarters.
#include "gamesys/visual_test_util.h"

#include "common/log_capture.h"
#include "graphics/basis_test_util.h"
#include "graphics/opengl/graphics_opengl_private.h"

namespace
{
    using namespace tnGameObject;
    using tnTest::Rgba;

    class BasisTextureTest : public tnTest::VisualComponentTest
    {
    protected:
        void SetUp() override
        {
            tnTest::VisualComponentTest::SetUp();
            if (HasFatalFailure() || IsSkipped())
                return;
            if (TN_BASIS_MISSING[0])
                GTEST_SKIP() << TN_BASIS_MISSING;
            // A red, green, blue and white quarter, as ETC1S holds them.
            ASSERT_TRUE(tnBasisTest::ReferencePixels("quadrants", "RGBA32", 0, &m_Picture));
            ASSERT_EQ(8u, m_Picture.m_Width);
            ASSERT_EQ(8u, m_Picture.m_Height);
        }

        // Pixel (x, y) of the picture, rows from the top.
        Rgba Picture(uint32_t x, uint32_t y)
        {
            const uint8_t* p = &m_Picture.m_Rgba[(y * 8 + x) * 4];
            const Rgba c = {p[0], p[1], p[2], p[3]};
            return c;
        }

        tnBasisTest::Pixels m_Picture;
    };

    std::string Name(const Rgba& c) { return tnTest::ToString(c); }
}

TEST_F(BasisTextureTest, ATextureWhoseOnlyAlternativeIsBasisHoldsTheTranscodedPicture)
{
    tnTest::LogCapture log;
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/basis_quadrants.texturec");
    ASSERT_NE(nullptr, texture);
    EXPECT_FALSE(log.Contains("Failed to transcode")) << log.All();
    EXPECT_FALSE(log.Contains("No matching texture format")) << log.All();
    EXPECT_EQ(8u, tnGraphics::GetTextureWidth(texture));
    EXPECT_EQ(8u, tnGraphics::GetTextureHeight(texture));
    // The device's choice for an RGBA picture, not the blank texel's RGBA.
    const tnGraphics::TextureFormat chosen = tnGraphics::GetSupportedCompressionFormat(m_Graphics, tnGraphics::TEXTURE_FORMAT_RGBA, 8, 8);
    EXPECT_NE(tnGraphics::TEXTURE_FORMAT_RGBA, chosen);
    EXPECT_EQ(chosen, texture->m_Params.m_Format);

    void* handle = 0;
    ASSERT_EQ(0, tnGraphics::GetTextureHandle(texture, &handle));
    std::vector<uint8_t> pixels(8 * 8 * 4);
    glBindTexture(GL_TEXTURE_2D, *(GLuint*)handle);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            const uint8_t* p = &pixels[(y * 8 + x) * 4];
            const Rgba got = {p[0], p[1], p[2], p[3]};
            EXPECT_EQ(Name(Picture(x, y)), Name(got)) << x << ", " << y;
        }
    Release(texture);
}

TEST_F(BasisTextureTest, ASpriteDrawnWithTheBasisTextureShowsItsQuarters)
{
    // 8 x 8 texels scaled to 32 x 32 pixels, centred in the window.
    HInstance sprite = Spawn("/basis_quadrants.goc", "/quadrants", tnVMath::Point3(32, 32, 0), tnVMath::Quat::identity(),
                             tnVMath::Vector3(4, 4, 1));
    ASSERT_NE(nullptr, sprite);
    ASSERT_TRUE(Frame());
    Draw();
    // Window rows count from the bottom: the picture's top quarters are above.
    static const int points[4][2] = {{20, 44}, {44, 44}, {20, 20}, {44, 20}};
    const Rgba expected[4] = {Picture(1, 1), Picture(6, 1), Picture(1, 6), Picture(6, 6)};
    EXPECT_GT(expected[0][0], 240);
    EXPECT_GT(expected[1][1], 240);
    EXPECT_GT(expected[2][2], 240);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Name(expected[i]), Name(tnTest::ReadPixel(points[i][0], points[i][1]))) << i;
    EXPECT_EQ(Name(tnTest::BLACK), Name(tnTest::ReadPixel(10, 32)));
}
