// The reading null adapter the fuzz targets draw with: selected ahead of
// OpenGL without a display, it reads what the OpenGL adapter would hand the
// driver, so that a short buffer shows as a read past its end.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/null_graphics.h"

namespace
{
    // Gives each test its own context with an open window on the null adapter. Tests compare
    // GetBytesRead before and after a call, so what earlier calls added to the counter does not
    // matter.
    class NullGraphicsTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            // Registration comes first, so that the null adapter is there when Initialize picks
            // one.
            tnNullGraphics::Register();
            ASSERT_TRUE(tnGraphics::Initialize());
        }

        void SetUp() override
        {
            tnGraphics::ContextParams params;
            m_Context = tnGraphics::NewContext(params);
            // A fatal failure in SetUp makes gtest skip the test body, so tests can use m_Context
            // unchecked.
            ASSERT_NE(nullptr, m_Context);
            tnGraphics::WindowParams window;
            ASSERT_EQ(tnGraphics::WINDOW_RESULT_OK, tnGraphics::OpenWindow(m_Context, window));
        }

        void TearDown() override
        {
            // Undoes SetUp in reverse: the window goes before the context it was opened on.
            tnGraphics::CloseWindow(m_Context);
            tnGraphics::DeleteContext(m_Context);
        }

        tnGraphics::HContext m_Context = 0;
    };
}

// Rows at the unpack alignment the OpenGL adapter sets, the last one
// unpadded; every face of a cube map from its own offset; compressed levels
// by their data size.
TEST_F(NullGraphicsTest, UploadsReadWhatTheDriverWouldRead)
{
    struct Case
    {
        const char*                m_Name;
        tnGraphics::TextureType    m_Type;
        tnGraphics::TextureFormat  m_Format;
        uint16_t                   m_Width, m_Height;
        // The size the caller claims, which need not equal the bytes read: uncompressed formats go
        // by their dimensions instead.
        uint32_t                   m_DataSize;
        uint64_t                   m_Read;
    };
    // None of these rows ends up padded, so RGB 3 x 2 reads 2 x 9 = 18 bytes, and RGBA 4 x 4 reads
    // 4 x 16 = 64 though only 4 are claimed. The RGBA cube map reads six faces of 16, which is 96.
    // One BC1 block is 8 bytes, and six faces of it are 48.
    const Case cases[] = {
        {"RGB 3 x 2, rows of 9 bytes", tnGraphics::TEXTURE_TYPE_2D, tnGraphics::TEXTURE_FORMAT_RGB, 3, 2, 18, 18},
        {"RGB 2 x 3, rows of 6 at 2", tnGraphics::TEXTURE_TYPE_2D, tnGraphics::TEXTURE_FORMAT_RGB, 2, 3, 18, 18},
        {"luminance 5 x 3", tnGraphics::TEXTURE_TYPE_2D, tnGraphics::TEXTURE_FORMAT_LUMINANCE, 5, 3, 15, 15},
        {"luminance alpha 3 x 2, rows of 6 at 2", tnGraphics::TEXTURE_TYPE_2D, tnGraphics::TEXTURE_FORMAT_LUMINANCE_ALPHA, 3, 2, 12, 12},
        {"RGBA 4 x 4 whatever the data size says", tnGraphics::TEXTURE_TYPE_2D, tnGraphics::TEXTURE_FORMAT_RGBA, 4, 4, 4, 64},
        {"RGBA cube map of 2 x 2 faces", tnGraphics::TEXTURE_TYPE_CUBE_MAP, tnGraphics::TEXTURE_FORMAT_RGBA, 2, 2, 16, 96},
        {"BC1 4 x 4", tnGraphics::TEXTURE_TYPE_2D, tnGraphics::TEXTURE_FORMAT_RGB_BC1, 4, 4, 8, 8},
        {"BC1 cube map", tnGraphics::TEXTURE_TYPE_CUBE_MAP, tnGraphics::TEXTURE_FORMAT_RGB_BC1, 4, 4, 8, 48},
        {"compressed of no data", tnGraphics::TEXTURE_TYPE_2D, tnGraphics::TEXTURE_FORMAT_RGBA_BC7, 4, 4, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Larger than the biggest read of the table, 96 bytes, so the case that claims too small a
        // size still reads inside the vector.
        std::vector<uint8_t> data(1024, 0x55);
        tnGraphics::TextureCreationParams creation;
        creation.m_Type = c.m_Type;
        creation.m_Width = c.m_Width;
        creation.m_Height = c.m_Height;
        tnGraphics::HTexture texture = tnGraphics::NewTexture(m_Context, creation);
        tnGraphics::TextureParams params;
        params.m_Format = c.m_Format;
        params.m_Width = c.m_Width;
        params.m_Height = c.m_Height;
        params.m_Data = data.data();
        params.m_DataSize = c.m_DataSize;
        uint64_t before = tnNullGraphics::GetBytesRead();
        tnGraphics::SetTexture(texture, params);
        EXPECT_EQ(c.m_Read, tnNullGraphics::GetBytesRead() - before);

        // An asynchronous upload reads the same once its end is asked for.
        before = tnNullGraphics::GetBytesRead();
        tnGraphics::SetTextureAsync(texture, params);
        EXPECT_EQ(0u, tnNullGraphics::GetBytesRead() - before);
        // The status query is what finishes the upload here: the counter stands still before it
        // and has grown after it, so these checks must keep their order.
        EXPECT_EQ(0u, tnGraphics::GetTextureStatusFlags(texture));
        EXPECT_EQ(c.m_Read, tnNullGraphics::GetBytesRead() - before);
        EXPECT_EQ(c.m_Width, tnGraphics::GetTextureWidth(texture));
        tnGraphics::DeleteTexture(texture);
    }
}

TEST_F(NullGraphicsTest, BuffersAndShadersReadTheirBytes)
{
    const uint8_t bytes[40] = {};
    uint64_t before = tnNullGraphics::GetBytesRead();
    tnGraphics::HVertexBuffer vertices = tnGraphics::NewVertexBuffer(m_Context, 40, bytes, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
    // The 8 is an offset into the buffer, not into the source; bytes 8 to 23 of the 40 are
    // replaced.
    tnGraphics::SetVertexBufferSubData(vertices, 8, 16, bytes);
    tnGraphics::HIndexBuffer indices = tnGraphics::NewIndexBuffer(m_Context, 12, bytes, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
    // No data is storage only.
    tnGraphics::SetIndexBufferData(indices, 400, 0, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
    tnGraphicsTDF::Shader shader;
    // The record is filled by hand, so zeroing leaves each field but the source empty.
    memset((void*)&shader, 0, sizeof(shader));
    shader.m_Source.m_Data = (uint8_t*)bytes;
    shader.m_Source.m_ArrayCount = 30;
    tnGraphics::HVertexProgram program = tnGraphics::NewVertexProgram(m_Context, &shader);
    EXPECT_NE(0u, vertices);
    EXPECT_NE(0u, program);
    // The sum is 98. The index buffer call with size 400 adds nothing, because its data pointer is
    // null.
    EXPECT_EQ(40u + 16u + 12u + 30u, tnNullGraphics::GetBytesRead() - before);
    tnGraphics::DeleteVertexProgram(program);
    tnGraphics::DeleteIndexBuffer(indices);
    tnGraphics::DeleteVertexBuffer(vertices);
}

TEST_F(NullGraphicsTest, TheDeviceIsTheOneSet)
{
    EXPECT_EQ(2048u, tnGraphics::GetMaxTextureSize(m_Context));
    EXPECT_TRUE(tnGraphics::IsTextureFormatSupported(m_Context, tnGraphics::TEXTURE_FORMAT_RGBA_BC7));
    EXPECT_FALSE(tnGraphics::IsTextureFormatSupported(m_Context, tnGraphics::TEXTURE_FORMAT_RGBA32F));
    // The choice has to agree with the support check above: BC7 is reported as supported, and RGBA
    // at 16 x 16 resolves to it.
    EXPECT_EQ(tnGraphics::TEXTURE_FORMAT_RGBA_BC7,
              tnGraphics::GetSupportedCompressionFormat(m_Context, tnGraphics::TEXTURE_FORMAT_RGBA, 16, 16));
}
