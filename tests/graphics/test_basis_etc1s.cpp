// The ETC1S transcoder against the reference encoder's own unpacked levels:
// the container read, ETC1 and RGBA32 byte for byte, the 16-bit packings,
// the level sizes of the block targets, and the messages and results of
// files that are damaged, empty, UASTC or asked for a target not built.
#include "graphics/basis_sign.h"
#include "graphics/basis_test_util.h"

#include "common/log_capture.h"
#include "graphics/transcoder/basis_file.h"
#include "graphics/transcoder/basis_transcoder.h"

namespace
{
    using tnBasisTest::Levels;
    using tnBasisTest::Pixels;
    using tnBasisTest::Transcode;

    // Shared by the cases whose damage is caught while the container is validated, before any
    // level is attempted. The path is part of the text, so it has to match the name under which
    // the files are transcoded.
    const char* const HEADER_MESSAGE = "Failed to validate header (Basis) for file '/basis.texturec'";

    // Takes its own copy and signs it, leaving the caller's bytes alone. A signed file gets past
    // the CRC checks, so the damage in it is met by the code behind them.
    std::vector<uint8_t> Resign(std::vector<uint8_t> f)
    {
        tnBasisTest::Sign(f);
        return f;
    }

    // Stores the value low byte first: 0x12345678 becomes 78 56 34 12. The four bytes must already
    // exist, since the vector is not grown.
    void Put32(std::vector<uint8_t>& f, size_t offset, uint32_t v)
    {
        for (uint32_t i = 0; i < 4; ++i)
            f[offset + i] = (uint8_t)(v >> (8 * i));
    }

    // Reads byte by byte because the fields sit at odd offsets such as 65. The top byte is widened
    // to unsigned before its shift, as 0x80 or more shifted by 24 would not fit an int.
    uint32_t Get32(const std::vector<uint8_t>& f, size_t offset)
    {
        return f[offset] | (f[offset + 1] << 8) | (f[offset + 2] << 16) | ((uint32_t)f[offset + 3] << 24);
    }

    // Block targets with their reference file names and bytes per block.
    struct BlockTarget
    {
        tnGraphics::TextureFormat m_Format;
        const char*               m_Name;
        uint32_t                  m_BlockBytes;
    };
    // The names select the reference files, so they must match the fixtures' spelling.
    // Single-channel and RGB targets use 8 bytes a block, the two-channel and RGBA ones 16.
    const BlockTarget BLOCK_TARGETS[] = {
        {tnGraphics::TEXTURE_FORMAT_RGB_ETC1, "ETC1_RGB", 8},      {tnGraphics::TEXTURE_FORMAT_RGBA_ETC2, "ETC2_RGBA", 16},
        {tnGraphics::TEXTURE_FORMAT_RGB_BC1, "BC1_RGB", 8},        {tnGraphics::TEXTURE_FORMAT_RGBA_BC3, "BC3_RGBA", 16},
        {tnGraphics::TEXTURE_FORMAT_R_BC4, "BC4_R", 8},            {tnGraphics::TEXTURE_FORMAT_RG_BC5, "BC5_RG", 16},
        {tnGraphics::TEXTURE_FORMAT_RGBA_BC7, "BC7_RGBA", 16},     {tnGraphics::TEXTURE_FORMAT_R_ETC2, "ETC2_EAC_R11", 8},
        {tnGraphics::TEXTURE_FORMAT_RG_ETC2, "ETC2_EAC_RG11", 16},
    };
}

// 0xD64E is the published check value of this CRC variant for the digits 1 to 9. The empty input
// gives 0 because the inversion at the start and the one at the end cancel out.
TEST(BasisContainer, Crc16IsGenibus)
{
    EXPECT_EQ(0xD64E, tnGraphics::Basis::Crc16("123456789", 9, 0));
    EXPECT_EQ(0x0000, tnGraphics::Basis::Crc16("", 0, 0));
}

TEST(BasisContainer, TheFixturesReadAsTheirEncoderWroteThem)
{
    TN_REQUIRE_BASIS_FIXTURES();
    // Expected facts of each fixture. The level counts follow from halving the longer side down to
    // 1: 64 by 32 gives 7 levels, 256 gives 9, and 5 by 3 gives 3 (5, 2, 1). A file without
    // mipmaps has 1.
    struct Case { const char* m_Name; uint32_t m_Levels; bool m_Alpha; bool m_YFlipped; uint32_t m_Width, m_Height; };
    const Case cases[] = {
        {"gradient", 7, false, false, 64, 32}, {"edges", 1, false, false, 32, 32}, {"alpha_ramp", 6, true, false, 32, 16},
        {"one", 1, false, false, 1, 1},        {"odd", 3, true, false, 5, 3},      {"noise", 9, false, false, 256, 256},
        {"flipped", 5, true, true, 24, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const std::vector<uint8_t> bytes = tnBasisTest::ReadBasis(c.m_Name);
        tnGraphics::Basis::File file;
        ASSERT_TRUE(tnGraphics::Basis::ParseFile(bytes.data(), (uint32_t)bytes.size(), true, &file));
        EXPECT_TRUE(tnGraphics::Basis::IsETC1S(file));
        EXPECT_EQ(c.m_Levels, tnGraphics::Basis::GetLevelCount(file, 0));
        // Each fixture holds a single image, so image 1 has no levels.
        EXPECT_EQ(0u, tnGraphics::Basis::GetLevelCount(file, 1));
        EXPECT_EQ(c.m_Alpha, tnGraphics::Basis::HasAlphaSlices(file));
        EXPECT_EQ(c.m_YFlipped, tnGraphics::Basis::IsYFlipped(file));
        tnGraphics::Basis::LevelSlices slices;
        ASSERT_TRUE(tnGraphics::Basis::FindLevel(file, 0, 0, &slices));
        // In a file with alpha, each level's alpha slice directly follows its colour slice;
        // without alpha the index is -1.
        EXPECT_EQ(c.m_Alpha ? (int32_t)slices.m_Color + 1 : -1, slices.m_Alpha);
        const tnGraphics::Basis::SliceDesc d = tnGraphics::Basis::GetSliceDesc(file, slices.m_Color);
        EXPECT_EQ(c.m_Width, d.m_OrigWidth);
        EXPECT_EQ(c.m_Height, d.m_OrigHeight);
        // Levels count from 0, so the level count itself is the first index that must not be
        // found.
        EXPECT_FALSE(tnGraphics::Basis::FindLevel(file, 0, c.m_Levels, &slices));
    }
}

// The y-flipped file is compared as stored: the reference does not flip either.
TEST(BasisLevels, Rgba32AndEtc1EqualTheReferenceByteForByte)
{
    TN_REQUIRE_BASIS_FIXTURES();
    for (const char* name : tnBasisTest::FIXTURES)
    {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = tnBasisTest::ReadBasis(name);
        Levels rgba, etc1;
        Transcode(bytes, tnGraphics::TEXTURE_FORMAT_RGBA, &rgba);
        Transcode(bytes, tnGraphics::TEXTURE_FORMAT_RGB_ETC1, &etc1);
        ASSERT_TRUE(rgba.m_Result);
        ASSERT_TRUE(etc1.m_Result);
        const std::vector<std::vector<uint8_t>> reference_etc1 = tnBasisTest::ReferenceBlocks(name, "ETC1_RGB");
        // The number of reference ETC1 levels serves as the expected count for both targets, so a
        // missing or surplus level fails here before any contents are compared.
        ASSERT_EQ(reference_etc1.size(), rgba.m_Count);
        ASSERT_EQ(reference_etc1.size(), etc1.m_Count);
        for (uint32_t level = 0; level < rgba.m_Count; ++level)
        {
            SCOPED_TRACE(level);
            Pixels reference;
            ASSERT_TRUE(tnBasisTest::ReferencePixels(name, "RGBA32", level, &reference));
            // Vector equality covers the length as well as the bytes, so a level of the wrong size
            // fails too.
            EXPECT_TRUE(reference.m_Rgba == rgba.Level(level));
            EXPECT_TRUE(reference_etc1[level] == etc1.Level(level));
        }
    }
}

// Luminance is the first channel as it stands, not a weighted sum of the colours. The small 5 by 3
// file also has sides that do not fill whole 4 by 4 blocks.
TEST(BasisLevels, NarrowerTargetsKeepTheFirstChannelsOfEachPixel)
{
    TN_REQUIRE_BASIS_FIXTURES();
    struct Case { tnGraphics::TextureFormat m_Target; uint32_t m_Channels; };
    const Case cases[] = {
        {tnGraphics::TEXTURE_FORMAT_RGB, 3}, {tnGraphics::TEXTURE_FORMAT_LUMINANCE_ALPHA, 2}, {tnGraphics::TEXTURE_FORMAT_LUMINANCE, 1},
    };
    const std::vector<uint8_t> bytes = tnBasisTest::ReadBasis("odd");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Channels);
        Levels levels;
        Transcode(bytes, c.m_Target, &levels);
        ASSERT_TRUE(levels.m_Result);
        Pixels reference;
        ASSERT_TRUE(tnBasisTest::ReferencePixels("odd", "RGBA32", 0, &reference));
        // The buffer keeps its RGBA size; the packed pixels lead it.
        ASSERT_EQ(5u * 3 * 4, levels.m_Sizes[0]);
        // Pixel i lies at i * 4 in the reference and at i * channels in the output. For RGB, pixel
        // 2 is read from byte 8 there and from byte 6 here.
        for (uint32_t i = 0; i < 5 * 3; ++i)
            for (uint32_t ch = 0; ch < c.m_Channels; ++ch)
                ASSERT_EQ(reference.m_Rgba[i * 4 + ch], levels.m_Data[0][i * c.m_Channels + ch]) << i;
    }
}

// The reference pictures store 8 bits a channel, so the packed pixels are widened the same way
// before the two are compared.
TEST(BasisLevels, Rgb565AndRgba4444MatchTheReferencePackingOfTheSamePixels)
{
    TN_REQUIRE_BASIS_FIXTURES();
    for (const char* name : tnBasisTest::FIXTURES)
    {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = tnBasisTest::ReadBasis(name);
        Levels rgb565, rgba4444;
        Transcode(bytes, tnGraphics::TEXTURE_FORMAT_RGB_16BPP, &rgb565);
        Transcode(bytes, tnGraphics::TEXTURE_FORMAT_RGBA_16BPP, &rgba4444);
        ASSERT_TRUE(rgb565.m_Result);
        ASSERT_TRUE(rgba4444.m_Result);
        for (uint32_t level = 0; level < rgb565.m_Count; ++level)
        {
            SCOPED_TRACE(level);
            Pixels ref565, ref4444;
            ASSERT_TRUE(tnBasisTest::LoadPng(tnBasisTest::FixturePath(std::string(name) + "/" + name + "_unpacked_rgb_RGB565_" +
                                                                     std::to_string(level) + "_0000.png"),
                                             &ref565));
            ASSERT_TRUE(tnBasisTest::ReferencePixels(name, "RGBA4444", level, &ref4444));
            const size_t pixels = ref565.m_Rgba.size() / 4;
            ASSERT_EQ(pixels * 2, rgb565.m_Sizes[level]);
            ASSERT_EQ(pixels * 2, rgba4444.m_Sizes[level]);
            // Each field widened by repeating its top bits, as the reference shows it.
            std::vector<uint8_t> ours565(pixels * 4), ours4444(pixels * 4);
            for (size_t i = 0; i < pixels; ++i)
            {
                // Copied out rather than read through a cast pointer, which avoids any demand on
                // alignment. The value is taken in the machine's byte order.
                uint16_t v;
                memcpy(&v, rgb565.m_Data[level] + i * 2, 2);
                const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
                // Repeating the top bits maps the largest field to 255 and zero to 0. A red of 16
                // becomes 128 | 4 = 132, and a green of 32 becomes 128 | 2 = 130.
                const uint8_t widened565[4] = {(uint8_t)(r << 3 | r >> 2), (uint8_t)(g << 2 | g >> 4), (uint8_t)(b << 3 | b >> 2), 255};
                memcpy(&ours565[i * 4], widened565, 4);
                memcpy(&v, rgba4444.m_Data[level] + i * 2, 2);
                // Multiplying a 4 bit value by 17 repeats it in both halves of the byte: 10
                // becomes 170, or 0xAA. Red sits in the top four bits and alpha in the lowest.
                const uint8_t widened4444[4] = {(uint8_t)((v >> 12) * 17), (uint8_t)(((v >> 8) & 15) * 17), (uint8_t)(((v >> 4) & 15) * 17),
                                                (uint8_t)((v & 15) * 17)};
                memcpy(&ours4444[i * 4], widened4444, 4);
            }
            EXPECT_TRUE(ref565.m_Rgba == ours565);
            EXPECT_TRUE(ref4444.m_Rgba == ours4444);
        }
    }
}

// Compares sizes only, not block contents. A level of 5 by 3 pixels rounds up to 2 by 1 blocks, so
// it takes 16 bytes at 8 a block and 32 at 16.
TEST(BasisLevels, BlockTargetLevelsHaveTheReferenceSizes)
{
    TN_REQUIRE_BASIS_FIXTURES();
    for (const char* name : tnBasisTest::FIXTURES)
    {
        const std::vector<uint8_t> bytes = tnBasisTest::ReadBasis(name);
        for (const BlockTarget& target : BLOCK_TARGETS)
        {
            SCOPED_TRACE(std::string(name) + " " + target.m_Name);
            Levels levels;
            Transcode(bytes, target.m_Format, &levels);
            ASSERT_TRUE(levels.m_Result);
            const std::vector<std::vector<uint8_t>> reference = tnBasisTest::ReferenceBlocks(name, target.m_Name);
            ASSERT_EQ(reference.size(), levels.m_Count);
            for (uint32_t level = 0; level < levels.m_Count; ++level)
            {
                EXPECT_EQ(reference[level].size(), levels.m_Sizes[level]) << level;
                EXPECT_EQ(0u, levels.m_Sizes[level] % target.m_BlockBytes);
            }
        }
    }
}

// Each case edits a copy of one good file, or passes other input, and states the result, level
// count and log text to expect. The failing cases all expect a count of 32; the file with no
// levels succeeds with 0.
TEST(BasisFailures, EachDamageGivesItsMessageAndResult)
{
    TN_REQUIRE_BASIS_FIXTURES();
    const std::vector<uint8_t> good = tnBasisTest::ReadBasis("odd");
    // Offset of the slice table, read from the header. The cases below patch the first slice's
    // data offset at +13 and its data size at +17.
    const uint32_t slices = Get32(good, 65);
    struct Case
    {
        const char*               m_Name;
        std::vector<uint8_t>      m_Bytes;
        tnGraphics::TextureFormat m_Target;
        bool                      m_Result;
        uint32_t                  m_Count;
        const char*               m_Message;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> f = good;
        f[31] ^= 1; // user data, under the header CRC only
        cases.push_back({"header CRC", f, tnGraphics::TEXTURE_FORMAT_RGBA, false, 32, HEADER_MESSAGE});
    }
    {
        std::vector<uint8_t> f = good;
        // The last byte belongs to the data, so the header still validates and the data CRC has to
        // catch the change. The file is left unsigned on purpose, as signing would hide it.
        f.back() ^= 1;
        cases.push_back({"data CRC", f, tnGraphics::TEXTURE_FORMAT_RGBA, false, 32, HEADER_MESSAGE});
    }
    {
        std::vector<uint8_t> f = good;
        Put32(f, slices + 13, (uint32_t)f.size() - 1); // the first slice starts at the last byte
        cases.push_back({"slice past the end", Resign(f), tnGraphics::TEXTURE_FORMAT_RGBA, false, 32, HEADER_MESSAGE});
    }
    {
        std::vector<uint8_t> f = good;
        // The start stays valid and only the length is too large, so a check on the slice's offset
        // alone would not catch it.
        Put32(f, slices + 17, Get32(f, slices + 17) + 1000);
        cases.push_back({"slice size past the end", Resign(f), tnGraphics::TEXTURE_FORMAT_RGBA, false, 32, HEADER_MESSAGE});
    }
    {
        std::vector<uint8_t> f = good;
        f[23] = tnGraphics::Basis::TEX_TYPE_VIDEO_FRAMES;
        cases.push_back({"video", Resign(f), tnGraphics::TEXTURE_FORMAT_RGBA, false, 32, HEADER_MESSAGE});
    }
    {
        std::vector<uint8_t> f = good;
        // Left unsigned: the bytes present no longer agree with what the header says about them.
        f.pop_back();
        cases.push_back({"one byte short", f, tnGraphics::TEXTURE_FORMAT_RGBA, false, 32, HEADER_MESSAGE});
    }
    cases.push_back({"empty", {}, tnGraphics::TEXTURE_FORMAT_RGBA, false, 32, HEADER_MESSAGE});
    {
        // No slices and no images: an image without levels.
        std::vector<uint8_t> f = good;
        // These header bytes hold the slice and image counts. With both at zero the container is
        // still valid, which makes this the one damaged file that transcodes successfully.
        for (size_t i = 14; i < 20; ++i)
            f[i] = 0;
        cases.push_back({"zero levels", Resign(f), tnGraphics::TEXTURE_FORMAT_RGBA, true, 0,
                         "Transcoding: "});
    }
    cases.push_back({"UASTC", tnBasisTest::ReadBasis("uastc"), tnGraphics::TEXTURE_FORMAT_RGBA, false, 32,
                     "Transcoding failed on level 0 for /basis.texturec\n"});
    // The file is good here and the target is the problem, so the error comes from choosing a
    // format and not from the header check.
    cases.push_back({"no transcoder format", good, tnGraphics::TEXTURE_FORMAT_RGBA16F, false, 32, "ERROR:GRAPHICS: "});
    {
        // Valid CRCs over a broken codebook: the start fails, then the level.
        std::vector<uint8_t> f = good;
        const uint32_t endpoints = Get32(f, 41);
        // Overwrites the start of the endpoint codebook, whose offset the header gives. Once
        // signed, the file passes validation and fails only when decoding begins.
        for (size_t i = endpoints; i < endpoints + 4; ++i)
            f[i] = 0xFF;
        cases.push_back({"broken codebook", Resign(f), tnGraphics::TEXTURE_FORMAT_RGBA, false, 32,
                         "Transcoding failed on level 0 for /basis.texturec\n"});
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A fresh capture for each case, so that a message logged for one cannot satisfy the next.
        tnTest::LogCapture log;
        Levels levels;
        Transcode(c.m_Bytes, c.m_Target, &levels);
        EXPECT_EQ(c.m_Result, levels.m_Result);
        EXPECT_EQ(c.m_Count, levels.m_Count);
        EXPECT_TRUE(log.Contains(c.m_Message)) << log.All();
        // No level may be left behind in any of the cases, including the successful one with zero
        // levels.
        EXPECT_EQ(nullptr, levels.m_Data[0]);
    }
}

TEST(BasisFailures, TargetsNotBuiltFailWithTheTranscodeMessage)
{
    TN_REQUIRE_BASIS_FIXTURES();
    const tnGraphics::TextureFormat targets[] = {
        tnGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4, tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1,
    };
    const std::vector<uint8_t> bytes = tnBasisTest::ReadBasis("gradient");
    for (tnGraphics::TextureFormat target : targets)
    {
        SCOPED_TRACE(target);
        tnTest::LogCapture log;
        Levels levels;
        Transcode(bytes, target, &levels);
        EXPECT_FALSE(levels.m_Result);
        EXPECT_EQ(32u, levels.m_Count);
        // Exactly one such line is expected although the file has 7 levels, so the work must stop
        // at the first failure.
        EXPECT_EQ(1u, log.CountLine("ERROR:GRAPHICS: Transcoding failed on level 0 for /basis.texturec\n")) << log.All();
    }
}

// Every cut and every flipped byte (signed again, so the decoder itself sees
// it) either transcodes or fails cleanly; the sanitizer builds watch reads.
// One case a file, a target and a quarter of the bytes to flip, so the
// sanitizer builds run them side by side.
struct DamageCase
{
    const char*               m_File;
    tnGraphics::TextureFormat m_Target;
    uint32_t                  m_Quarter; // 0-3; the first also cuts
};

// Adds nothing of its own; it ties the cases to the parameterised test below.
class BasisDamageTest : public ::testing::TestWithParam<DamageCase>
{
};

// First tries each shorter length of the file, then changes its share of the bytes. The captured
// log is not examined; it keeps the many expected error messages out of the output.
TEST_P(BasisDamageTest, CutAndFlippedBytesNeverReadOutsideTheFile)
{
    TN_REQUIRE_BASIS_FIXTURES();
    const DamageCase& c = GetParam();
    tnTest::LogCapture quiet;
    const std::vector<uint8_t> good = tnBasisTest::ReadBasis(c.m_File);
    for (size_t size = 0; c.m_Quarter == 0 && size < good.size(); ++size)
    {
        Levels levels;
        // The cut bytes are copied into a vector of their own, so a read past the cut leaves the
        // allocation instead of landing in the rest of the good file.
        Transcode(std::vector<uint8_t>(good.begin(), good.begin() + size), c.m_Target, &levels);
        ASSERT_FALSE(levels.m_Result) << size;
    }
    const size_t first = 8, span = good.size() - first;
    // Multiplying before dividing makes each quarter end where the next begins, so no byte is lost
    // to rounding. With 1008 bytes the span is 1000 and the quarters start at 8, 258, 508 and 758.
    const size_t begin = first + span * c.m_Quarter / 4, end = first + span * (c.m_Quarter + 1) / 4;
    for (size_t at = begin; at < end; ++at)
    {
        // Signing writes this field anew, so a change here would be undone and the good file
        // tested again.
        if (at >= 12 && at < 14)
            continue; // the data CRC itself
        // Three kinds of damage to each byte: its lowest bit, one bit of the upper half, and all
        // eight bits.
        for (uint8_t flip : {0x01, 0x10, 0xFF})
        {
            std::vector<uint8_t> f = good;
            f[at] ^= flip;
            Levels levels;
            Transcode(Resign(f), c.m_Target, &levels);
            // Either outcome is allowed, but it must be consistent: a failure leaves the count at
            // 32, and a success has data exactly when it has levels.
            if (!levels.m_Result)
                EXPECT_EQ(32u, levels.m_Count) << at;
            else
                EXPECT_EQ(levels.m_Count == 0, levels.m_Data[0] == nullptr) << at;
        }
    }
}

// Two files, two targets and four quarters make 16 cases.
static std::vector<DamageCase> DamageCases()
{
    std::vector<DamageCase> cases;
    for (const char* file : {"odd", "gradient"})
        for (tnGraphics::TextureFormat target : {tnGraphics::TEXTURE_FORMAT_RGBA, tnGraphics::TEXTURE_FORMAT_RGBA_BC7})
            for (uint32_t quarter = 0; quarter < 4; ++quarter)
                cases.push_back({ file, target, quarter });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, BasisDamageTest, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             // Builds names such as odd_BC7_2. They must be unique within the
                             // suite, and each target other than RGBA is labelled BC7, so a third
                             // target needs a label of its own.
                             return std::string(info.param.m_File) + (info.param.m_Target == tnGraphics::TEXTURE_FORMAT_RGBA ? "_RGBA_" : "_BC7_") +
                                    std::to_string(info.param.m_Quarter);
                         });

// A transcoder object started on a second file forgets the fits it made for
// the first one's endpoints.
TEST(BasisTranscoder, ASecondFileGetsItsOwnBlocks)
{
    TN_REQUIRE_BASIS_FIXTURES();
    const tnGraphics::BasisTranscoderOps* ops = tnGraphics::GetETC1STranscoderOps();
    // Done before a transcoder object is created, as the shared set-up of the whole ops table.
    ops->m_GlobalInit();
    const std::vector<uint8_t> first = tnBasisTest::ReadBasis("noise"), second = tnBasisTest::ReadBasis("gradient");
    // Runs one object through start, level description and transcoding of level 0. The block count
    // from the description sizes the output and is passed on as its capacity, so the order of the
    // calls matters.
    auto level0 = [&](void* t, const std::vector<uint8_t>& f, uint32_t format) {
        uint32_t w, h, blocks;
        EXPECT_TRUE(ops->m_StartTranscoding(t, f.data(), (uint32_t)f.size()));
        EXPECT_TRUE(ops->m_GetLevelDesc(t, f.data(), (uint32_t)f.size(), 0, 0, &w, &h, &blocks));
        std::vector<uint8_t> out(blocks * ops->m_GetBytesPerBlock(format));
        EXPECT_TRUE(ops->m_TranscodeLevel(t, f.data(), (uint32_t)f.size(), 0, 0, out.data(), blocks, format, 0, 0, 0, 0));
        return out;
    };
    for (uint32_t format : {tnGraphics::BASIS_FORMAT_BC1_RGB, tnGraphics::BASIS_FORMAT_BC7_RGBA})
    {
        SCOPED_TRACE(format);
        void* reused = ops->m_Create();
        // The result is thrown away; this pass only fills the object with state from the first
        // file.
        level0(reused, first, format);
        const std::vector<uint8_t> after_first = level0(reused, second, format);
        ops->m_Destroy(reused);
        void* fresh = ops->m_Create();
        // A new object has seen nothing but the second file, so its output is the standard. Any
        // difference means that something from the first file survived in the reused object.
        EXPECT_TRUE(level0(fresh, second, format) == after_first);
        ops->m_Destroy(fresh);
    }
}
