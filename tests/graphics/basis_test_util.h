// The Basis test files made by basis_fixtures.py and their references: the
// reference encoder's unpacked levels (KTX blocks and PNG pixels), read back
// for comparison, and a transcode of a file through TranscodeBasis.
#ifndef TN_TESTS_GRAPHICS_BASIS_TEST_UTIL_H
#define TN_TESTS_GRAPHICS_BASIS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "graphics/transcoder/basis_file.h"
#include "graphics/transcoder/graphics_transcoder.h"
#include "tlib/codec/image.h"

// Skips the test when the reference encoder could not be had.
#define TN_REQUIRE_BASIS_FIXTURES()               \
    do                                            \
    {                                             \
        if (TN_BASIS_MISSING[0])                  \
            GTEST_SKIP() << TN_BASIS_MISSING;     \
    } while (0)

namespace tnBasisTest
{
    // Every unpacked fixture, as basis_fixtures.py names them.
    static const char* const FIXTURES[] = {"gradient", "edges", "alpha_ramp", "one", "odd", "noise", "flipped", "quadrants"};

    inline std::string FixturePath(const std::string& relative)
    {
        return std::string(TN_BASIS_FIXTURE_DIR) + "/" + relative;
    }

    inline std::vector<uint8_t> ReadBasis(const std::string& name)
    {
        return tnTest::ReadFileBytes(FixturePath(name + ".basis"));
    }

    // The level images of a KTX 1 file, in order.
    inline std::vector<std::vector<uint8_t>> KtxLevels(const std::vector<uint8_t>& ktx)
    {
        std::vector<std::vector<uint8_t>> levels;
        if (ktx.size() < 64)
            return levels;
        uint32_t count, key_values;
        memcpy(&count, &ktx[56], 4);
        memcpy(&key_values, &ktx[60], 4);
        size_t offset = 64 + key_values;
        for (uint32_t i = 0; i < (count ? count : 1) && offset + 4 <= ktx.size(); ++i)
        {
            uint32_t size;
            memcpy(&size, &ktx[offset], 4);
            offset += 4;
            if (offset + size > ktx.size())
                break;
            levels.emplace_back(ktx.begin() + offset, ktx.begin() + offset + size);
            offset = (offset + size + 3) & ~(size_t)3;
        }
        return levels;
    }

    // The reference's transcode of every level to a block format, e.g. "BC7_RGBA".
    inline std::vector<std::vector<uint8_t>> ReferenceBlocks(const std::string& name, const char* format)
    {
        return KtxLevels(tnTest::ReadFileBytes(FixturePath(name + "/" + name + "_transcoded_" + format + "_0000.ktx")));
    }

    struct Pixels
    {
        uint32_t             m_Width = 0;
        uint32_t             m_Height = 0;
        std::vector<uint8_t> m_Rgba;
    };

    // A PNG as RGBA; grey images give grey colour, opaque alpha.
    inline bool LoadPng(const std::string& path, Pixels* out)
    {
        std::vector<uint8_t> file = tnTest::ReadFileBytes(path);
        tnImage::Image image;
        if (file.empty() || tnImage::Load(file.data(), (uint32_t)file.size(), false, &image) != tnImage::RESULT_OK)
            return false;
        const uint32_t channels = tnImage::BytesPerPixel(image.m_Type);
        const uint8_t* in = (const uint8_t*)image.m_Buffer;
        out->m_Width = image.m_Width;
        out->m_Height = image.m_Height;
        out->m_Rgba.resize((size_t)image.m_Width * image.m_Height * 4);
        for (size_t i = 0; i < (size_t)image.m_Width * image.m_Height; ++i)
        {
            const uint8_t* p = in + i * channels;
            uint8_t* q = &out->m_Rgba[i * 4];
            q[0] = p[0];
            q[1] = channels >= 3 ? p[1] : p[0];
            q[2] = channels >= 3 ? p[2] : p[0];
            q[3] = channels == 4 ? p[3] : 255;
        }
        tnImage::Free(&image);
        return true;
    }

    // The reference's unpacked level of a format ("RGBA32", "RGB565", ...):
    // its colour PNG with its alpha PNG as alpha.
    inline bool ReferencePixels(const std::string& name, const char* format, uint32_t level, Pixels* out)
    {
        const std::string stem = FixturePath(name + "/" + name + "_unpacked_");
        const std::string suffix = std::string("_") + format + "_" + std::to_string(level) + "_0000.png";
        Pixels alpha;
        if (!LoadPng(stem + "rgb" + suffix, out) || !LoadPng(stem + "a" + suffix, &alpha) || alpha.m_Width != out->m_Width ||
            alpha.m_Height != out->m_Height)
            return false;
        for (size_t i = 0; i < out->m_Rgba.size(); i += 4)
            out->m_Rgba[i + 3] = alpha.m_Rgba[i];
        return true;
    }

    // The size of level 0 of image 0, which a texture message of the file
    // gives; 0 x 0 for bytes that are no Basis file.
    inline void LevelZeroSize(const std::vector<uint8_t>& bytes, uint32_t* out_width, uint32_t* out_height)
    {
        tnGraphics::Basis::File file;
        *out_width = *out_height = 0;
        if (bytes.empty() || !tnGraphics::Basis::ParseFile(bytes.data(), (uint32_t)bytes.size(), false, &file) ||
            file.m_Header.m_TotalSlices == 0)
            return;
        const tnGraphics::Basis::SliceDesc d = tnGraphics::Basis::GetSliceDesc(file, 0);
        *out_width = d.m_OrigWidth;
        *out_height = d.m_OrigHeight;
    }

    // The levels TranscodeBasis made, freed with the object.
    struct Levels
    {
        Levels() { memset(m_Data, 0, sizeof(m_Data)); memset(m_Sizes, 0, sizeof(m_Sizes)); }
        ~Levels()
        {
            for (uint8_t* level : m_Data)
                free(level);
        }
        std::vector<uint8_t> Level(uint32_t i) const { return std::vector<uint8_t>(m_Data[i], m_Data[i] + m_Sizes[i]); }

        bool     m_Result = false;
        uint32_t m_Count = 32;
        uint8_t* m_Data[32];
        uint32_t m_Sizes[32];

    private:
        Levels(const Levels&) = delete;
        Levels& operator=(const Levels&) = delete;
    };

    // Transcodes a copy of the bytes in a buffer of exactly their size, so
    // a read past the end is a sanitizer finding.
    inline void Transcode(const std::vector<uint8_t>& bytes, tnGraphics::TextureFormat target, Levels* out,
                          const char* path = "/basis.texturec")
    {
        uint8_t* exact = (uint8_t*)malloc(bytes.empty() ? 1 : bytes.size());
        if (!bytes.empty())
            memcpy(exact, bytes.data(), bytes.size());
        tnGraphicsTDF::Image image;
        memset((void*)&image, 0, sizeof(image));
        image.m_Data.m_Data = exact;
        image.m_Data.m_ArrayCount = (uint32_t)bytes.size();
        image.m_CompressionType = tnGraphicsTDF::COMPRESSION_TYPE_BASIS_3;
        LevelZeroSize(bytes, &image.m_Width, &image.m_Height);
        out->m_Result = tnGraphics::TranscodeBasis(path, &image, target, out->m_Data, out->m_Sizes, &out->m_Count);
        free(exact);
    }
}

#endif
