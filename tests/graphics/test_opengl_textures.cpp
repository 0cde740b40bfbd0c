// Textures of the OpenGL adapter: uploads with their unpack alignment,
// compressed and cube-map levels, refused formats, sampling parameters, sizes
// and a textured draw read back exactly.
#include "graphics/graphics_test_util.h"

#include <string>

#include "common/log_capture.h"

using namespace tnGraphics;
using tnGraphicsTest::GraphicsTest;

namespace
{
    // Sets the type and the size and leaves the other parameters at their defaults, including the
    // original size that SizesAndOriginalSizes fills in itself.
    TextureCreationParams Creation(uint16_t width, uint16_t height, TextureType type = TEXTURE_TYPE_2D)
    {
        TextureCreationParams params;
        params.m_Type = type;
        params.m_Width = width;
        params.m_Height = height;
        return params;
    }

    // Describes an upload that covers a whole level. The nearest filters use no mipmaps, so a
    // texture with level 0 alone can be sampled, and a draw returns texel values without blending.
    // The data pointer is stored as it is, so the buffer has to live until SetTexture has run.
    TextureParams Upload(TextureFormat format, uint16_t width, uint16_t height, const void* data, uint32_t size, uint16_t level = 0)
    {
        TextureParams params;
        params.m_Format = format;
        params.m_Width = width;
        params.m_Height = height;
        params.m_Data = data;
        params.m_DataSize = size;
        params.m_MipMap = level;
        params.m_MinFilter = TEXTURE_FILTER_NEAREST;
        params.m_MagFilter = TEXTURE_FILTER_NEAREST;
        return params;
    }

    // The level's pixels read back tightly packed.
    std::vector<uint8_t> ReadLevel(GLenum target, GLuint texture, GLenum bind_target, GLint level, GLenum format, size_t size)
    {
        // The fill value makes a read that wrote nothing, or too little, stand out in the
        // comparison.
        std::vector<uint8_t> pixels(size, 0xCD);
        glBindTexture(bind_target, texture);
        // With GL's default of 4, a 9-byte row would be written as 12 bytes and overrun a buffer
        // sized without padding. The default is put back after the read.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(target, level, format, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(bind_target, 0);
        return pixels;
    }

    // Asks the device and not the stored m_Params, so the two can be told apart after a
    // sub-update. It leaves no 2D texture bound on the active unit, so it does not suit checks of
    // a binding.
    GLint GetTexParameter(HTexture texture, GLenum name)
    {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, texture->m_Texture);
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }
}

// A plain TEST without the fixture: the function works from format and width alone and takes no
// context.
TEST(GraphicsTextureUpload, UnpackAlignmentOfARow)
{
    struct Case
    {
        TextureFormat m_Format;
        uint32_t      m_Width;
        GLint         m_Alignment;
    };
    // The expected value is the largest of 1, 2 and 4 that divides the row's bytes, except for the
    // formats noted as keeping 4. A luminance row of width 6 has 6 bytes and gives 2; one
    // RGB_16BPP pixel has 2 bytes and gives 2.
    const Case cases[] = {
        { TEXTURE_FORMAT_RGB, 3, 1 },        // 9 bytes
        { TEXTURE_FORMAT_RGB, 2, 2 },        // 6 bytes
        { TEXTURE_FORMAT_RGB, 4, 4 },        // 12 bytes
        { TEXTURE_FORMAT_LUMINANCE, 6, 2 },
        { TEXTURE_FORMAT_RGB_16BPP, 1, 2 },
        { TEXTURE_FORMAT_RGBA, 3, 4 },       // RGBA keeps 4
        { TEXTURE_FORMAT_RGB_ETC1, 3, 4 },   // so do the compressed formats
        { TEXTURE_FORMAT_RGB_PVRTC_2BPPV1, 3, 1 }, // not counted as compressed: under one byte a pixel counts as one
        { TEXTURE_FORMAT_RGB16F, 1, 2 },     // 6 bytes
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Format) + " width " + std::to_string(c.m_Width));
        EXPECT_EQ(c.m_Alignment, GetUnpackAlignment(c.m_Format, c.m_Width));
    }
}

TEST_F(GraphicsTest, RowsNotOfFourBytesAreUploadedTightly)
{
    struct Case
    {
        TextureFormat m_Format;
        // The pixel format for reading back. The luminance formats are read as red and as
        // red-green, one and two bytes a pixel, so the bytes can be compared with the upload
        // directly.
        GLenum        m_ReadFormat;
        uint32_t      m_BytesPerPixel;
        uint16_t      m_Width;
    };
    // The last two have no note: luminance with alpha at width 3 makes rows of 6 bytes, alignment
    // 2, and RGBA at width 3 makes rows of 12 bytes, alignment 4.
    const Case cases[] = {
        { TEXTURE_FORMAT_RGB, GL_RGB, 3, 3 },       // rows of 9 bytes: alignment 1
        { TEXTURE_FORMAT_RGB, GL_RGB, 3, 2 },       // rows of 6 bytes: alignment 2
        { TEXTURE_FORMAT_RGB, GL_RGB, 3, 4 },       // rows of 12 bytes: alignment 4
        { TEXTURE_FORMAT_LUMINANCE, GL_RED, 1, 5 }, // rows of 5 bytes: alignment 1
        { TEXTURE_FORMAT_LUMINANCE_ALPHA, GL_RG, 2, 3 },
        { TEXTURE_FORMAT_RGBA, GL_RGBA, 4, 3 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Format) + " width " + std::to_string(c.m_Width));
        const uint16_t height = 3;
        // Holds the rows without padding. An alignment of 4 on 9-byte rows would take the second
        // row from byte 12 instead of byte 9, and the comparison would show the shift.
        std::vector<uint8_t> data(c.m_BytesPerPixel * c.m_Width * height);
        // The largest case has 36 bytes and the last of them is 35 * 7 + 1 = 246, so no value
        // repeats within an image and a displaced byte is noticed.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (uint8_t)(i * 7 + 1);
        HTexture texture = NewTexture(m_Context, Creation(c.m_Width, height));
        SetTexture(texture, Upload(c.m_Format, c.m_Width, height, data.data(), (uint32_t)data.size()));
        // GL_UNPACK_ALIGNMENT is state of the whole context, so a value left behind would change
        // how later uploads read their rows.
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(4, alignment) << "set back after the upload";
        EXPECT_EQ(data, ReadLevel(GL_TEXTURE_2D, texture->m_Texture, GL_TEXTURE_2D, 0, c.m_ReadFormat, data.size()));
        EXPECT_EQ(0u, GetTextureStatusFlags(texture));
        DeleteTexture(texture);
    }
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, SizesAndOriginalSizes)
{
    TextureCreationParams params = Creation(64, 32);
    // Made before the original size is filled in, so this texture reports its creation size as its
    // original size too.
    HTexture same = NewTexture(m_Context, params);
    params.m_OriginalWidth = 60;
    params.m_OriginalHeight = 30;
    HTexture original = NewTexture(m_Context, params);
    EXPECT_EQ(64u, GetTextureWidth(same));
    EXPECT_EQ(32u, GetTextureHeight(same));
    EXPECT_EQ(64u, GetOriginalTextureWidth(same));
    EXPECT_EQ(32u, GetOriginalTextureHeight(same));
    EXPECT_EQ(60u, GetOriginalTextureWidth(original));
    EXPECT_EQ(30u, GetOriginalTextureHeight(original));
    EXPECT_EQ(sizeof(Texture), GetTextureResourceSize(same)) << "nothing uploaded yet";

    // A level-0 upload replaces the stored size.
    std::vector<uint8_t> pixels(16 * 8 * 4);
    // 16 x 8 RGBA pixels are 512 bytes, which the resource size then counts on top of
    // sizeof(Texture). The original size stays at 64.
    SetTexture(same, Upload(TEXTURE_FORMAT_RGBA, 16, 8, pixels.data(), (uint32_t)pixels.size()));
    EXPECT_EQ(16u, GetTextureWidth(same));
    EXPECT_EQ(8u, GetTextureHeight(same));
    EXPECT_EQ(64u, GetOriginalTextureWidth(same));
    EXPECT_EQ(pixels.size() + sizeof(Texture), GetTextureResourceSize(same));

    void* handle = 0;
    // The handle is a pointer to the GL name and not the name itself, hence the cast and the
    // dereference below. It points into the texture, so it must not be used after DeleteTexture.
    EXPECT_EQ(0, GetTextureHandle(same, &handle));
    EXPECT_EQ(same->m_Texture, *(GLuint*)handle);
    // A null texture answers -2 and also resets the output, which still held the pointer from the
    // call before.
    EXPECT_EQ(-2, GetTextureHandle(0, &handle));
    EXPECT_EQ(nullptr, handle);
    DeleteTexture(same);
    DeleteTexture(original);
}

TEST_F(GraphicsTest, CompressedLevelWithoutDataStillCounts)
{
    ASSERT_TRUE(IsTextureFormatSupported(m_Context, TEXTURE_FORMAT_RGB_BC1)) << "llvmpipe offers S3TC";
    // BC1 stores each block of 4 x 4 pixels in 8 bytes, so 8 x 8 pixels are 4 blocks or 32 bytes.
    const uint8_t blocks[32] = { 0xFF, 0xFF };
    HTexture texture = NewTexture(m_Context, Creation(8, 8));
    SetTexture(texture, Upload(TEXTURE_FORMAT_RGB_BC1, 8, 8, blocks, sizeof(blocks), 0));
    // Level 1 is a single block without data. It still counts as a second level, and its 8 bytes
    // enter the resource size although the device gets no image for it.
    SetTexture(texture, Upload(TEXTURE_FORMAT_RGB_BC1, 4, 4, 0, 0, 1));
    EXPECT_EQ(2u, texture->m_MipMapCount);
    EXPECT_EQ(32u + 8u + sizeof(Texture), GetTextureResourceSize(texture));
    GLint width = -1;
    glBindTexture(GL_TEXTURE_2D, texture->m_Texture);
    // The device reports width 0 for a level that was never specified; the initial -1 tells that
    // answer from a failed query.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(0, width) << "level 1 was not uploaded";
    // Reuses the variable for the compressed flag of level 0, so from here on it holds no width.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &width);
    EXPECT_EQ(GL_TRUE, width);
    glBindTexture(GL_TEXTURE_2D, 0);
    DeleteTexture(texture);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, CubeMapFacesAndSize)
{
    // 32 x 32 RGBA faces are 4 KiB; face k is filled with k + 1.
    const uint32_t face_size = 32 * 32 * 4;
    // The faces lie one after another in a single buffer per level. A 16 x 16 face of level 1 has
    // 1024 bytes, a quarter of a level-0 face.
    std::vector<uint8_t> level0(face_size * 6), level1(face_size / 4 * 6);
    for (uint32_t k = 0; k < 6; ++k)
    {
        memset(&level0[k * face_size], (int)(k + 1), face_size);
        memset(&level1[k * face_size / 4], (int)(k + 1), face_size / 4);
    }
    HTexture texture = NewTexture(m_Context, Creation(32, 32, TEXTURE_TYPE_CUBE_MAP));
    // The size passed is that of one face, while the pointer leads to all six. Passing the whole
    // 24576 bytes would break this convention; the resource size multiplies by six itself, giving
    // (4096 + 1024) * 6 = 30720.
    SetTexture(texture, Upload(TEXTURE_FORMAT_RGBA, 32, 32, level0.data(), face_size, 0));
    SetTexture(texture, Upload(TEXTURE_FORMAT_RGBA, 16, 16, level1.data(), face_size / 4, 1));
    EXPECT_EQ((4096u + 1024u) * 6 + sizeof(Texture), GetTextureResourceSize(texture));

    // The order of the faces in the buffer. Negative Z comes before positive Z, unlike in GL's own
    // numbering, so the fifth face, filled with 5, has to arrive at negative Z.
    const GLenum faces[6] = {
        GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
        GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
    };
    for (uint32_t k = 0; k < 6; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::vector<uint8_t>(face_size, (uint8_t)(k + 1)),
                  ReadLevel(faces[k], texture->m_Texture, GL_TEXTURE_CUBE_MAP, 0, GL_RGBA, face_size));
        EXPECT_EQ(std::vector<uint8_t>(face_size / 4, (uint8_t)(k + 1)),
                  ReadLevel(faces[k], texture->m_Texture, GL_TEXTURE_CUBE_MAP, 1, GL_RGBA, face_size / 4));
    }
    DeleteTexture(texture);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, DepthAndStencilAreRefused)
{
    struct Case
    {
        TextureFormat m_Format;
        const char*   m_Line;
    };
    const Case cases[] = {
        { TEXTURE_FORMAT_DEPTH, "ERROR:GRAPHICS: TEXTURE_FORMAT_DEPTH is not a valid argument for SetTexture" },
        { TEXTURE_FORMAT_STENCIL, "ERROR:GRAPHICS: TEXTURE_FORMAT_STENCIL is not a valid argument for SetTexture" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Line);
        const uint8_t data[16] = { 0 };
        HTexture texture = NewTexture(m_Context, Creation(2, 2));
        // Starts after NewTexture, so the one expected line can come from SetTexture alone.
        tnTest::LogCapture log;
        SetTexture(texture, Upload(c.m_Format, 2, 2, data, sizeof(data)));
        EXPECT_EQ(1u, log.Size());
        EXPECT_EQ(1u, log.CountLine(c.m_Line));
        EXPECT_EQ(0u, texture->m_MipMapCount);
        EXPECT_EQ(TEXTURE_FORMAT_RGBA, texture->m_Params.m_Format) << "the params are not taken";
        // GL makes a generated name into a texture object when it is first bound, so a false
        // answer shows that the refusal came before any binding.
        EXPECT_FALSE(glIsTexture(texture->m_Texture)) << "never bound, so nothing was uploaded";
        DeleteTexture(texture);
    }
}

TEST_F(GraphicsTest, SubUpdateKeepsTheLevelAndAppliesItsParamsAtTheNextBinding)
{
    std::vector<uint8_t> pixels(8 * 8 * 4, 0x10);
    HTexture texture = NewTexture(m_Context, Creation(8, 8));
    SetTexture(texture, Upload(TEXTURE_FORMAT_RGBA, 8, 8, pixels.data(), (uint32_t)pixels.size()));
    EXPECT_EQ(GL_NEAREST, GetTexParameter(texture, GL_TEXTURE_MIN_FILTER));
    EXPECT_EQ(GL_CLAMP_TO_EDGE, GetTexParameter(texture, GL_TEXTURE_WRAP_S));

    const uint8_t patch[2 * 2 * 4] = { 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA };
    // A patch of 2 x 2 texels for position (3, 4). Its filter and wrap mode differ from those of
    // the first upload, so it can be seen when they reach the device.
    TextureParams sub = Upload(TEXTURE_FORMAT_RGBA, 2, 2, patch, sizeof(patch));
    sub.m_SubUpdate = true;
    sub.m_X = 3;
    sub.m_Y = 4;
    sub.m_MinFilter = TEXTURE_FILTER_LINEAR;
    sub.m_UWrap = TEXTURE_WRAP_REPEAT;
    SetTexture(texture, sub);
    EXPECT_EQ(8u, GetTextureWidth(texture));
    EXPECT_EQ(8u, GetTextureHeight(texture));
    // The patch overwrites part of the level, so size and byte count stay those of the full 8 x 8
    // image.
    EXPECT_EQ(pixels.size(), texture->m_DataSize);
    EXPECT_EQ(GL_NEAREST, GetTexParameter(texture, GL_TEXTURE_MIN_FILTER)) << "the device's parameters stay";
    std::vector<uint8_t> read = ReadLevel(GL_TEXTURE_2D, texture->m_Texture, GL_TEXTURE_2D, 0, GL_RGBA, pixels.size());
    // Texel (3, 4) starts at byte (4 * 8 + 3) * 4 = 140 and is the first of the patch. Its left
    // neighbour at byte 136 must still have the old value.
    EXPECT_EQ(0xAA, read[(4 * 8 + 3) * 4]);
    EXPECT_EQ(0x10, read[(4 * 8 + 2) * 4]);

    // Binding applies the parameters that the sub-update stored. Unit 2 stays active afterwards,
    // so the direct GL queries below look at this binding; the helpers above would unbind the
    // texture.
    EnableTexture(m_Context, 2, texture);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(GL_TEXTURE2, active);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((GLint)texture->m_Texture, bound);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(GL_LINEAR, value);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(GL_REPEAT, value);
    DisableTexture(m_Context, 2, texture);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(0, bound);
    DeleteTexture(texture);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, TexturedDrawReadsBackExactly)
{
    // 2 x 2 texels, bottom row first: red, green / blue, white.
    const uint8_t texels[16] = { 0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    HTexture texture = NewTexture(m_Context, Creation(2, 2));
    SetTexture(texture, Upload(TEXTURE_FORMAT_RGBA, 2, 2, texels, sizeof(texels)));
    DrawTexturedWindow(texture);
    // The four points lie inside the areas of the four texels, away from the edges between them.
    // The first texel row has to appear at the bottom of the window, as GL counts rows upwards.
    EXPECT_EQ(tnGraphicsTest::BGRA_RED, PixelAt(8, 8));
    EXPECT_EQ(tnGraphicsTest::BGRA_GREEN, PixelAt(56, 8));
    EXPECT_EQ(tnGraphicsTest::BGRA_BLUE, PixelAt(8, 56));
    // White has the same value in either channel order, so a literal does here.
    EXPECT_EQ(0xFFFFFFFFu, PixelAt(56, 56));
    DeleteTexture(texture);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}
