// The block-encoded targets against the reference's transcodes of the same
// files: both decoded by the OpenGL driver (compressed upload, read back as
// RGBA), each compared with the decoded ETC1S pixels on the channels its
// format keeps. Ours may trail the reference by at most 1 dB on any file.
#include "graphics/basis_test_util.h"
#include "graphics/graphics_test_util.h"

#include <math.h>

namespace
{
    using tnBasisTest::Levels;
    using tnBasisTest::Pixels;

    struct Target
    {
        tnGraphics::TextureFormat m_Format;
        const char*               m_Name;     // the reference's file name
        GLenum                    m_GLFormat;
        uint32_t                  m_Channels; // compared: the first n of RGBA
    };

    const Target TARGETS[] = {
        {tnGraphics::TEXTURE_FORMAT_RGB_ETC1, "ETC1_RGB", 0x9274 /* RGB8_ETC2 decodes ETC1 */, 3},
        {tnGraphics::TEXTURE_FORMAT_RGBA_ETC2, "ETC2_RGBA", 0x9278 /* RGBA8_ETC2_EAC */, 4},
        {tnGraphics::TEXTURE_FORMAT_RGB_BC1, "BC1_RGB", 0x83F0 /* RGB_S3TC_DXT1 */, 3},
        {tnGraphics::TEXTURE_FORMAT_RGBA_BC3, "BC3_RGBA", 0x83F3 /* RGBA_S3TC_DXT5 */, 4},
        {tnGraphics::TEXTURE_FORMAT_R_BC4, "BC4_R", 0x8DBB /* RED_RGTC1 */, 1},
        {tnGraphics::TEXTURE_FORMAT_RG_BC5, "BC5_RG", 0x8DBD /* RG_RGTC2 */, 2},
        {tnGraphics::TEXTURE_FORMAT_RGBA_BC7, "BC7_RGBA", 0x8E8C /* RGBA_BPTC_UNORM */, 4},
        {tnGraphics::TEXTURE_FORMAT_R_ETC2, "ETC2_EAC_R11", 0x9270 /* R11_EAC */, 1},
        {tnGraphics::TEXTURE_FORMAT_RG_ETC2, "ETC2_EAC_RG11", 0x9272 /* RG11_EAC */, 2},
    };

    class BasisTargetsTest : public tnGraphicsTest::GraphicsTest
    {
    protected:
        // The driver's decoding of one compressed level, RGBA rows top to bottom.
        std::vector<uint8_t> Decode(GLenum format, uint32_t width, uint32_t height, const std::vector<uint8_t>& blocks)
        {
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, (GLsizei)width, (GLsizei)height, 0, (GLsizei)blocks.size(), blocks.data());
            EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
            std::vector<uint8_t> pixels((size_t)width * height * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &texture);
            return pixels;
        }
    };

    struct Error
    {
        double   m_Squares = 0;
        uint64_t m_Samples = 0;
        void Add(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t channels)
        {
            for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
                for (uint32_t c = 0; c < channels; ++c)
                {
                    const double d = (double)a[i + c] - b[i + c];
                    m_Squares += d * d;
                    m_Samples++;
                }
        }
        // Identical pixels count as 99 dB, beyond any real difference.
        double Psnr() const
        {
            const double mse = m_Samples ? m_Squares / m_Samples : 0;
            return mse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
        }
    };
}

TEST_F(BasisTargetsTest, EveryBlockTargetIsWithinOneDecibelOfTheReference)
{
    TN_REQUIRE_BASIS_FIXTURES();
    for (const char* name : tnBasisTest::FIXTURES)
    {
        const std::vector<uint8_t> bytes = tnBasisTest::ReadBasis(name);
        for (const Target& target : TARGETS)
        {
            SCOPED_TRACE(std::string(name) + " " + target.m_Name);
            Levels levels;
            tnBasisTest::Transcode(bytes, target.m_Format, &levels);
            ASSERT_TRUE(levels.m_Result);
            const std::vector<std::vector<uint8_t>> reference = tnBasisTest::ReferenceBlocks(name, target.m_Name);
            ASSERT_EQ(reference.size(), levels.m_Count);
            Error ours, theirs;
            for (uint32_t level = 0; level < levels.m_Count; ++level)
            {
                Pixels source;
                ASSERT_TRUE(tnBasisTest::ReferencePixels(name, "RGBA32", level, &source));
                ours.Add(Decode(target.m_GLFormat, source.m_Width, source.m_Height, levels.Level(level)), source.m_Rgba, target.m_Channels);
                theirs.Add(Decode(target.m_GLFormat, source.m_Width, source.m_Height, reference[level]), source.m_Rgba, target.m_Channels);
            }
            printf("%-10s %-14s ours %6.2f dB, reference %6.2f dB\n", name, target.m_Name, ours.Psnr(), theirs.Psnr());
            EXPECT_GE(ours.Psnr(), theirs.Psnr() - 1.0);
        }
    }
}
