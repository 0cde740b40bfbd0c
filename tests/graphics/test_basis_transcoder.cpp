// Basis transcoding against a scripted operation table: buffer sizes, packing,
// the order of calls, failures and their messages; and the built-in table.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <vector>

#include "common/log_capture.h"
#include "graphics/transcoder/graphics_transcoder.h"

namespace
{
    // One mip level as the scripted table reports it. The block count is given separately from the
    // size: the RGBA targets are sized from width times height, the block targets from
    // m_TotalBlocks.
    struct Level
    {
        uint32_t m_Width;
        uint32_t m_Height;
        uint32_t m_TotalBlocks;
    };

    // The arguments of one ScriptTranscode call, kept for the tests to check. m_OutputSize counts
    // pixels for RGBA32 and blocks for the block formats, never bytes. ScriptTranscode fills the
    // struct by position, so the order of the fields must match its initialiser.
    struct TranscodeCall
    {
        uint32_t m_Image;
        void*    m_Output;
        uint32_t m_Level;
        uint32_t m_OutputSize;
        uint32_t m_Format;
        uint32_t m_RowPitch;
        uint32_t m_Rows;
    };

    // What the scripted transcoder answers and what it saw.
    struct Script
    {
        bool                       m_HeaderValid = true;
        uint32_t                   m_ImageCount = 1; // each with the same levels
        std::vector<Level>         m_Levels;
        // The level whose transcoding fails; -1 matches no level, so nothing fails by default.
        int                        m_FailLevel = -1;
        int                        m_GlobalInits = 0;
        int                        m_Creates = 0;
        int                        m_Destroys = 0;
        int                        m_LevelDescs = 0;
        std::vector<TranscodeCall> m_Transcodes;
    };

    // Global because the operation table holds plain functions, which have no other way to reach
    // the state of the running test.
    Script g_Script;

    void ScriptGlobalInit() { g_Script.m_GlobalInits++; }
    // The handle only has to be a non-null pointer: the other scripted functions ignore it and
    // read g_Script directly.
    void* ScriptCreate() { g_Script.m_Creates++; return &g_Script; }
    bool ScriptValidateHeader(void*, const void*, uint32_t) { return g_Script.m_HeaderValid; }
    uint32_t ScriptLevelCount(void*, const void*, uint32_t, uint32_t image)
    {
        // An image beyond m_ImageCount has no levels, which is how a file with too few cube map
        // faces shows itself.
        return image < g_Script.m_ImageCount ? (uint32_t)g_Script.m_Levels.size() : 0;
    }
    bool ScriptStart(void*, const void*, uint32_t) { return true; }
    bool ScriptLevelDesc(void*, const void*, uint32_t, uint32_t, uint32_t level, uint32_t* w, uint32_t* h, uint32_t* blocks)
    {
        // Counted before the range check, so a query for a level that does not exist would show up
        // as well.
        g_Script.m_LevelDescs++;
        if (level >= g_Script.m_Levels.size())
            return false;
        *w = g_Script.m_Levels[level].m_Width;
        *h = g_Script.m_Levels[level].m_Height;
        *blocks = g_Script.m_Levels[level].m_TotalBlocks;
        return true;
    }
    bool ScriptUncompressed(uint32_t format)
    {
        return format == tnGraphics::BASIS_FORMAT_RGBA32 || format == tnGraphics::BASIS_FORMAT_RGB565 || format == tnGraphics::BASIS_FORMAT_RGBA4444;
    }
    // The 2 serves both 16-bit formats, RGB565 and RGBA4444.
    uint32_t ScriptBytesPerPixel(uint32_t format) { return format == tnGraphics::BASIS_FORMAT_RGBA32 ? 4 : 2; }
    uint32_t ScriptBytesPerBlock(uint32_t format)
    {
        // PVRTC1 4 bpp RGB and BC1 take 8 bytes per 4 x 4 block; other formats are answered with
        // 16, as BC7 needs.
        return format == tnGraphics::BASIS_FORMAT_PVRTC1_4_RGB || format == tnGraphics::BASIS_FORMAT_BC1_RGB ? 8 : 16;
    }
    // Pixel i of an RGBA32 level is (i, 100 + level, 200, 255).
    bool ScriptTranscode(void*, const void*, uint32_t, uint32_t image, uint32_t level, void* output, uint32_t output_size, uint32_t format,
                         uint32_t decode_flags, uint32_t row_pitch, void* state, uint32_t rows)
    {
        // Checked here rather than in the tests, so it holds for each transcode call whichever
        // test made it.
        EXPECT_EQ(0u, decode_flags);
        EXPECT_EQ(nullptr, state);
        // Recorded before the failure check below, so a failed attempt counts too: when level 1 of
        // two fails, the list holds 2 calls.
        g_Script.m_Transcodes.push_back({image, output, level, output_size, format, row_pitch, rows});
        if ((int)level == g_Script.m_FailLevel)
            return false;
        uint8_t* out = (uint8_t*)output;
        if (format == tnGraphics::BASIS_FORMAT_RGBA32)
        {
            // output_size is in pixels here, so the loop writes four times as many bytes; a 4 x 2
            // level has 8 pixels and fills 32 bytes.
            for (uint32_t i = 0; i < output_size; ++i)
            {
                out[i * 4 + 0] = (uint8_t)i;
                out[i * 4 + 1] = (uint8_t)(100 + level);
                out[i * 4 + 2] = 200;
                out[i * 4 + 3] = 255;
            }
        }
        else
        {
            // Fills the whole output the caller declared, in blocks: 4 PVRTC blocks of 8 bytes
            // write 32 bytes, so the buffer must really be that large.
            memset(out, 0xAB, (size_t)output_size * ScriptBytesPerBlock(format));
        }
        return true;
    }
    void ScriptDestroy(void*) { g_Script.m_Destroys++; }

    // The entries are positional and must keep the order of the members of BasisTranscoderOps.
    const tnGraphics::BasisTranscoderOps SCRIPTED_OPS = {
        ScriptGlobalInit, ScriptCreate, ScriptValidateHeader, ScriptLevelCount, ScriptStart, ScriptLevelDesc,
        ScriptUncompressed, ScriptBytesPerPixel, ScriptBytesPerBlock, ScriptTranscode, ScriptDestroy,
    };

    // Installs the scripted table around each test and owns the level buffers the transcoder hands
    // back. A test describes its file in g_Script, calls Transcode, then inspects m_Data, m_Sizes
    // and the recorded calls.
    class BasisTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Counters and recorded calls start from zero, so no test sees what an earlier one
            // left behind.
            g_Script = Script();
            tnGraphics::SetBasisTranscoderOps(&SCRIPTED_OPS);
            memset((void*)&m_Image, 0, sizeof(m_Image));
            // The scripted functions never read the payload; its 16 zero bytes matter only to the
            // test that runs the built-in table.
            m_Image.m_Data.m_Data = m_Payload;
            m_Image.m_Data.m_ArrayCount = sizeof(m_Payload);
            m_Image.m_CompressionType = tnGraphicsTDF::COMPRESSION_TYPE_BASIS_3;
            // Null entries let TearDown free the whole array and let tests tell that a level was
            // never made.
            memset(m_Data, 0, sizeof(m_Data));
            memset(m_Sizes, 0, sizeof(m_Sizes));
        }

        void TearDown() override
        {
            // Frees whatever a test left in the array; null entries are harmless. A test that
            // frees a level itself must also set its entry to null, or it would be freed twice
            // here.
            for (uint8_t* level : m_Data)
                free(level);
            tnGraphics::SetBasisTranscoderOps(0);
            // Each transcoder created must also be destroyed, on the failing paths as well, since
            // this runs after every test of the fixture.
            EXPECT_EQ(g_Script.m_Creates, g_Script.m_Destroys);
        }

        // The message gives the size of the script's first level.
        bool Transcode(tnGraphics::TextureFormat target, uint32_t* count, uint32_t image_count = 1)
        {
            // Taking the size from level 0 makes the file agree with the message, so tests about
            // other matters get past the size check. With no levels the message stays 0 x 0.
            if (!g_Script.m_Levels.empty())
            {
                m_Image.m_Width = g_Script.m_Levels[0].m_Width;
                m_Image.m_Height = g_Script.m_Levels[0].m_Height;
            }
            return tnGraphics::TranscodeBasis("/tex/basis.texturec", &m_Image, target, m_Data, m_Sizes, count, image_count);
        }

        uint8_t               m_Payload[16] = {};
        tnGraphicsTDF::Image  m_Image;
        // 32 entries match the capacity that tests pass in as count, so a full result would still
        // fit.
        uint8_t*              m_Data[32];
        uint32_t              m_Sizes[32];
    };
}

// The pixels are packed to the target's channels, but the reported size stays that of RGBA: a 4 x
// 2 RGB level holds 24 bytes of pixels and reports 32.
TEST_F(BasisTest, UncompressedTargetsPackRgbaPixelsAndReportTheFullSize)
{
    struct Case { tnGraphics::TextureFormat m_Target; uint32_t m_Channels; };
    const Case cases[] = {
        {tnGraphics::TEXTURE_FORMAT_LUMINANCE, 1},
        {tnGraphics::TEXTURE_FORMAT_LUMINANCE_ALPHA, 2},
        {tnGraphics::TEXTURE_FORMAT_RGB, 3},
        {tnGraphics::TEXTURE_FORMAT_RGBA, 4},
    };
    // Pixel 1 is the first whose position depends on the channel count, so it shows whether the
    // packing is tight. The second byte is for level 0 and is adjusted per level below.
    const uint8_t rgba_of_pixel_1[4] = {1, 100, 200, 255};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Channels);
        // Level 1 is level 0 halved, as the size check demands, and still has two pixels, so pixel
        // 1 exists in both.
        g_Script.m_Levels = {{4, 2, 2}, {2, 1, 1}};
        // The calls are looked up by level below, so those of the previous case must go first.
        g_Script.m_Transcodes.clear();
        // On entry count is the capacity of the arrays; on success it becomes the number of levels
        // made.
        uint32_t count = 32;
        ASSERT_TRUE(Transcode(c.m_Target, &count));
        ASSERT_EQ(2u, count);
        for (uint32_t level = 0; level < 2; ++level)
        {
            const Level& l = g_Script.m_Levels[level];
            EXPECT_EQ(4 * l.m_Width * l.m_Height, m_Sizes[level]);
            const TranscodeCall& call = g_Script.m_Transcodes[level];
            EXPECT_EQ(l.m_Width * l.m_Height, call.m_OutputSize);
            EXPECT_EQ((uint32_t)tnGraphics::BASIS_FORMAT_RGBA32, call.m_Format);
            // The row pitch is in pixels, not bytes: 4 for the 4 x 2 level.
            EXPECT_EQ(l.m_Width, call.m_RowPitch);
            EXPECT_EQ(l.m_Height, call.m_Rows);
            // Pixel i starts at i * channels and holds the first channels of its RGBA.
            for (uint32_t i = 0; i < l.m_Width * l.m_Height; ++i)
                EXPECT_EQ((uint8_t)i, m_Data[level][i * c.m_Channels]) << "pixel " << i;
            uint8_t expected[4];
            memcpy(expected, rgba_of_pixel_1, 4);
            expected[1] = (uint8_t)(100 + level);
            // Compares only the channels that are kept, starting where pixel 1 begins: for RGB on
            // level 1, bytes 3 to 5 must be 1, 101, 200.
            EXPECT_EQ(0, memcmp(expected, m_Data[level] + c.m_Channels, c.m_Channels));
        }
        // Taken by reference so that the null lands in m_Data itself; the next case would
        // otherwise overwrite the pointers, and entries it left alone would be freed again.
        for (uint8_t*& level : m_Data)
        {
            free(level);
            level = 0;
        }
    }
}

TEST_F(BasisTest, CompressedLevelSizesFollowBlocksAndThePvrtcMinimum)
{
    // m_Size is the expected size in bytes, m_OutputBlocks the size passed to the transcoder in
    // blocks. They must agree: 4 BC7 blocks of 16 bytes make 64.
    struct Case { tnGraphics::TextureFormat m_Target; Level m_Level; uint32_t m_Size; uint32_t m_OutputBlocks; };
    const Case cases[] = {
        // 8 x 8 pixels of 4 bits at least: 32 bytes, not the 8 of the single block.
        {tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, {4, 4, 1}, 32, 4},
        {tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, {16, 8, 8}, 64, 8},
        {tnGraphics::TEXTURE_FORMAT_RGB_BC1, {4, 4, 1}, 8, 1},
        {tnGraphics::TEXTURE_FORMAT_RGBA_BC7, {8, 8, 4}, 64, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Size);
        g_Script.m_Levels = {c.m_Level};
        g_Script.m_Transcodes.clear();
        uint32_t count = 32;
        ASSERT_TRUE(Transcode(c.m_Target, &count));
        ASSERT_EQ(1u, count);
        EXPECT_EQ(c.m_Size, m_Sizes[0]);
        EXPECT_EQ(c.m_OutputBlocks, g_Script.m_Transcodes[0].m_OutputSize);
        // Pitch and row count are passed only for pixel output; for blocks both stay 0.
        EXPECT_EQ(0u, g_Script.m_Transcodes[0].m_RowPitch);
        EXPECT_EQ(0u, g_Script.m_Transcodes[0].m_Rows);
        free(m_Data[0]);
        m_Data[0] = 0;
    }
}

// A file without levels is a success, not an error: count drops from the capacity to 0 and no
// level is described or transcoded.
TEST_F(BasisTest, ZeroLevelsSucceedWithCountZero)
{
    uint32_t count = 32;
    EXPECT_TRUE(Transcode(tnGraphics::TEXTURE_FORMAT_RGBA, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0, g_Script.m_LevelDescs);
    EXPECT_TRUE(g_Script.m_Transcodes.empty());
}

TEST_F(BasisTest, LevelsBeyondTheCapacityAreNotTranscoded)
{
    g_Script.m_Levels = {{4, 4, 1}, {2, 2, 1}, {1, 1, 1}};
    // Room for two of the three levels. The third is left out without failing the call, and its
    // entry stays null.
    uint32_t count = 2;
    ASSERT_TRUE(Transcode(tnGraphics::TEXTURE_FORMAT_RGBA, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(2u, g_Script.m_Transcodes.size());
    EXPECT_EQ(nullptr, m_Data[2]);
}

TEST_F(BasisTest, FailuresLeaveTheCountAndNameTheirCause)
{
    struct Case
    {
        const char*               m_Name;
        bool                      m_HeaderValid;
        tnGraphics::TextureFormat m_Target;
        int                       m_FailLevel;
        const char*               m_Message; // null: none of these messages
        // Calls expected to reach ScriptTranscode, including the one that fails.
        int                       m_Transcodes;
    };
    // The transcoding failure has to stay last: it leaves level 0 in m_Data, which would break the
    // null check of a later case and lose the buffer if that case made a new one.
    const Case cases[] = {
        {"corrupt header", false, tnGraphics::TEXTURE_FORMAT_RGBA, -1, "Failed to validate header (Basis) for file '/tex/basis.texturec'", 0},
        {"no transcoder format", true, tnGraphics::TEXTURE_FORMAT_RGBA16F, -1, 0, 0},
        {"second level fails", true, tnGraphics::TEXTURE_FORMAT_RGBA, 1, "Transcoding failed on level 1 for /tex/basis.texturec\n", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        g_Script.m_HeaderValid = c.m_HeaderValid;
        g_Script.m_FailLevel = c.m_FailLevel;
        g_Script.m_Levels = {{2, 2, 1}, {1, 1, 1}};
        g_Script.m_Transcodes.clear();
        g_Script.m_LevelDescs = 0;
        tnTest::LogCapture log;
        uint32_t count = 32;
        EXPECT_FALSE(Transcode(c.m_Target, &count));
        // A failure leaves the caller's capacity untouched, so count may be read as a number of
        // levels only after success.
        EXPECT_EQ(32u, count);
        EXPECT_EQ(c.m_Transcodes, (int)g_Script.m_Transcodes.size());
        if (c.m_Message)
        {
            EXPECT_TRUE(log.Contains(c.m_Message)) << log.All();
        }
        // These two failures are found before any level is described, so nothing has been
        // allocated either.
        if (c.m_Transcodes == 0)
        {
            EXPECT_EQ(0, g_Script.m_LevelDescs);
            EXPECT_EQ(nullptr, m_Data[0]);
        }
        // The failed level's buffer is gone; the earlier ones are the caller's.
        EXPECT_EQ(nullptr, m_Data[1]);
    }
}

// A file is checked against the texture message before anything is
// allocated: every level of every image must have the message's size halved
// once per level (at least 1), and a cube map needs six images.
TEST_F(BasisTest, FilesThatDoNotMatchTheMessageAreRefusedBeforeAnyLevelIsMade)
{
    struct Case
    {
        const char*        m_Name;
        uint32_t           m_Width, m_Height; // the message's
        std::vector<Level> m_Levels;
        // How many images the script offers, and how many the caller asks for.
        uint32_t           m_FileImages, m_TextureImages;
        const char*        m_Message;
    };
    const Case cases[] = {
        {"an 8 x 8 file in a 256 x 256 message", 256, 256, {{8, 8, 4}}, 1, 1,
         "Basis level 0 of image 0 of /tex/basis.texturec is 8x8 where the texture needs 256x256"},
        // What a few bytes may claim: 65535 x 16384 pixels, 4 GiB of RGBA.
        {"a file of 4 GiB in an 8 x 8 message", 8, 8, {{65535, 16384, 16384u * 4096u}}, 1, 1,
         "Basis level 0 of image 0 of /tex/basis.texturec is 65535x16384 where the texture needs 8x8"},
        {"a second level of the wrong size", 8, 8, {{8, 8, 4}, {2, 2, 1}}, 1, 1,
         "Basis level 1 of image 0 of /tex/basis.texturec is 2x2 where the texture needs 4x4"},
        {"a message of no size", 0, 0, {{1, 1, 1}}, 1, 1,
         "Basis level 0 of image 0 of /tex/basis.texturec is 1x1 where the texture needs 0x0"},
        {"one image for a cube map", 4, 4, {{4, 4, 1}}, 1, 6,
         "Basis image 1 of /tex/basis.texturec has 0 levels where the texture needs 6 images of 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        g_Script.m_Levels = c.m_Levels;
        g_Script.m_ImageCount = c.m_FileImages;
        g_Script.m_Transcodes.clear();
        tnTest::LogCapture log;
        uint32_t count = 32;
        m_Image.m_Width = c.m_Width;
        m_Image.m_Height = c.m_Height;
        // Calls the function directly, because the fixture's Transcode would replace the message's
        // size with that of level 0 and hide the mismatch.
        EXPECT_FALSE(tnGraphics::TranscodeBasis("/tex/basis.texturec", &m_Image, tnGraphics::TEXTURE_FORMAT_RGBA, m_Data, m_Sizes, &count,
                                                c.m_TextureImages));
        EXPECT_EQ(32u, count);
        EXPECT_EQ(0u, g_Script.m_Transcodes.size());
        EXPECT_EQ(nullptr, m_Data[0]);
        EXPECT_TRUE(log.Contains(c.m_Message)) << log.All();
    }
}

// Each level of a cube map holds its six faces one after another, as an
// upload reads them; the size of a level is that of one face.
TEST_F(BasisTest, EveryFaceOfACubeMapIsTranscodedIntoItsLevel)
{
    g_Script.m_Levels = {{4, 4, 1}, {2, 2, 1}, {1, 1, 1}};
    g_Script.m_ImageCount = 6;
    uint32_t count = 32;
    ASSERT_TRUE(Transcode(tnGraphics::TEXTURE_FORMAT_RGBA, &count, 6));
    ASSERT_EQ(3u, count);
    ASSERT_EQ(18u, g_Script.m_Transcodes.size());
    // Bytes of one RGBA face per level: 4 x 4 x 4, 2 x 2 x 4 and 1 x 1 x 4.
    const uint32_t face_sizes[] = {64, 16, 4};
    for (uint32_t level = 0; level < 3; ++level)
    {
        SCOPED_TRACE(level);
        EXPECT_EQ(face_sizes[level], m_Sizes[level]);
        for (uint32_t face = 0; face < 6; ++face)
        {
            // The calls run through all six faces of a level before the next level: face 2 of
            // level 1 is call 8.
            const TranscodeCall& call = g_Script.m_Transcodes[level * 6 + face];
            EXPECT_EQ(level, call.m_Level);
            EXPECT_EQ(face, call.m_Image);
            // Faces lie back to back: face 2 of level 1 starts at byte 32 of a buffer of 96, while
            // m_Sizes reports 16.
            EXPECT_EQ(m_Data[level] + face * face_sizes[level], call.m_Output);
            // The last pixel of each face is whole.
            EXPECT_EQ(255, m_Data[level][(face + 1) * face_sizes[level] - 1]);
        }
    }
}

TEST_F(BasisTest, GlobalInitialisationRunsOnceForManyTextures)
{
    g_Script.m_Levels = {{1, 1, 1}};
    for (int i = 0; i < 5; ++i)
    {
        uint32_t count = 32;
        ASSERT_TRUE(Transcode(tnGraphics::TEXTURE_FORMAT_RGBA, &count));
        free(m_Data[0]);
        m_Data[0] = 0;
    }
    // SetUp zeroes this counter, so when other tests have run before, a count of 1 also requires
    // that installing the table makes initialisation run again.
    EXPECT_EQ(1, g_Script.m_GlobalInits);
    // Unlike the initialisation, a transcoder is created afresh for each texture.
    EXPECT_EQ(5, g_Script.m_Creates);
}

TEST_F(BasisTest, TheBuiltInTableRefusesAPayloadThatIsNoBasisFile)
{
    // Replaces the scripted table that SetUp installed, so the zero payload meets the real header
    // check. No scripted transcoder is created, and TearDown compares 0 with 0.
    tnGraphics::SetBasisTranscoderOps(0);
    tnTest::LogCapture log;
    uint32_t count = 32;
    EXPECT_FALSE(Transcode(tnGraphics::TEXTURE_FORMAT_RGBA, &count));
    EXPECT_EQ(32u, count);
    EXPECT_EQ(1u, log.Count("Failed to validate header (Basis) for file '/tex/basis.texturec'"));
}

TEST(BasisFormats, MappingAndLogNames)
{
    // m_Basis is written as a plain number so that the test pins the values themselves; comparing
    // with the named constants would not notice a renumbering.
    struct Case { tnGraphics::TextureFormat m_Format; bool m_Mapped; uint32_t m_Basis; const char* m_Name; const char* m_BasisName; };
    const Case cases[] = {
        {tnGraphics::TEXTURE_FORMAT_LUMINANCE, true, 13, "TEXTURE_FORMAT_LUMINANCE", "cTFRGBA32"},
        {tnGraphics::TEXTURE_FORMAT_RGB_16BPP, true, 14, "TEXTURE_FORMAT_RGB_16BPP", "cTFRGB565"},
        {tnGraphics::TEXTURE_FORMAT_RGBA_16BPP, true, 16, "TEXTURE_FORMAT_RGBA_16BPP", "cTFRGBA4444"},
        {tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, true, 8, "TEXTURE_FORMAT_RGB_PVRTC_4BPPV1", "cTFPVRTC1_4_RGB"},
        {tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, true, 9, "TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1", "cTFPVRTC1_4_RGBA"},
        {tnGraphics::TEXTURE_FORMAT_RGB_ETC1, true, 0, "TEXTURE_FORMAT_RGB_ETC1", "cTFETC1_RGB"},
        {tnGraphics::TEXTURE_FORMAT_R_ETC2, true, 20, "TEXTURE_FORMAT_R_ETC2", "cTFETC2_EAC_R11"},
        {tnGraphics::TEXTURE_FORMAT_RG_ETC2, true, 21, "TEXTURE_FORMAT_RG_ETC2", "cTFETC2_EAC_RG11"},
        {tnGraphics::TEXTURE_FORMAT_RGBA_ETC2, true, 1, "TEXTURE_FORMAT_RGBA_ETC2", "cTFETC2_RGBA"},
        {tnGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4, true, 10, "TEXTURE_FORMAT_RGBA_ASTC_4x4", "cTFASTC_4x4_RGBA"},
        {tnGraphics::TEXTURE_FORMAT_RGB_BC1, true, 2, "TEXTURE_FORMAT_RGB_BC1", "cTFBC1_RGB"},
        {tnGraphics::TEXTURE_FORMAT_RGBA_BC3, true, 3, "TEXTURE_FORMAT_RGBA_BC3", "cTFBC3_RGBA"},
        {tnGraphics::TEXTURE_FORMAT_R_BC4, true, 4, "TEXTURE_FORMAT_R_BC4", "cTFBC4_R"},
        {tnGraphics::TEXTURE_FORMAT_RG_BC5, true, 5, "TEXTURE_FORMAT_RG_BC5", "cTFBC5_RG"},
        {tnGraphics::TEXTURE_FORMAT_RGBA_BC7, true, 6, "TEXTURE_FORMAT_RGBA_BC7", "cTFBC7_RGBA"},
        {tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1, false, 0, "", ""},
        {tnGraphics::TEXTURE_FORMAT_DEPTH, false, 0, "", ""},
        {tnGraphics::TEXTURE_FORMAT_RGBA16F, false, 0, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Format);
        // A value no mapped format has, so a mapping that returns true without writing its result
        // fails the comparison.
        uint32_t basis = 0xFFFF;
        EXPECT_EQ(c.m_Mapped, tnGraphics::TextureFormatToBasisFormat(c.m_Format, &basis));
        if (c.m_Mapped)
        {
            EXPECT_EQ(c.m_Basis, basis);
            EXPECT_STREQ(c.m_BasisName, tnGraphics::BasisFormatToString(basis));
        }
        // Checked for unmapped formats too, whose name is the empty string.
        EXPECT_STREQ(c.m_Name, tnGraphics::TextureFormatToString(c.m_Format));
    }
    // 7 is a gap in the mapping above, and a number without a name gives an empty string rather
    // than null.
    EXPECT_STREQ("", tnGraphics::BasisFormatToString(7));
    for (uint32_t type = 0; type < 6; ++type)
        EXPECT_EQ(type == 3 || type == 4, tnGraphics::IsFormatTranscoded(type)) << type;
}
