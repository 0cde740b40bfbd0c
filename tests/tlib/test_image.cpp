#include <gtest/gtest.h>

#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "tlib/codec/image.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

// Test images are encoded here from pixel arrays, then decoded by the library.
#include <stb_image_write.h>

namespace
{
    typedef std::vector<uint8_t> Bytes;

    void Append(void* context, void* data, int size)
    {
        Bytes* out = (Bytes*)context;
        out->insert(out->end(), (uint8_t*)data, (uint8_t*)data + size);
    }

    Bytes EncodePng(int width, int height, int components, const uint8_t* pixels)
    {
        Bytes png;
        EXPECT_NE(0, stbi_write_png_to_func(Append, &png, width, height, components, pixels, width * components));
        return png;
    }

    Bytes EncodeJpeg(int width, int height, int components, int quality, const uint8_t* pixels)
    {
        Bytes jpeg;
        EXPECT_NE(0, stbi_write_jpg_to_func(Append, &jpeg, width, height, components, pixels, quality));
        return jpeg;
    }

    // Pixels of a w x h image with c components, every byte different where possible.
    Bytes MakePixels(int width, int height, int components)
    {
        Bytes pixels((size_t)(width * height * components));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (uint8_t)(i * 37 + 11);
        return pixels;
    }

}

TEST(Image, LoadsPngByComponentCount)
{
    struct Case { int components; tnImage::Type type; };
    const Case kCases[] =
    {
        { 1, tnImage::TYPE_LUMINANCE },
        { 2, tnImage::TYPE_LUMINANCE },
        { 3, tnImage::TYPE_RGB },
        { 4, tnImage::TYPE_RGBA },
    };
    const int width = 5, height = 3;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.components);
        Bytes pixels = MakePixels(width, height, c.components);
        Bytes png = EncodePng(width, height, c.components, pixels.data());

        tnImage::Image image;
        ASSERT_EQ(tnImage::RESULT_OK, tnImage::Load(png.data(), (uint32_t)png.size(), false, &image));
        EXPECT_EQ((uint32_t)width, image.m_Width);
        EXPECT_EQ((uint32_t)height, image.m_Height);
        EXPECT_EQ(c.type, image.m_Type);

        // Grey with alpha keeps the grey byte of each pixel only.
        Bytes expected;
        for (size_t i = 0; i < pixels.size(); i += c.components == 2 ? 2 : 1)
            expected.push_back(pixels[i]);
        const uint8_t* decoded = (const uint8_t*)image.m_Buffer;
        ASSERT_EQ(expected.size(), (size_t)width * height * tnImage::BytesPerPixel(image.m_Type));
        EXPECT_EQ(expected, Bytes(decoded, decoded + expected.size()));
        tnImage::Free(&image);
    }
}

TEST(Image, PremultipliesRgba)
{
    const uint8_t pixels[] =
    {
        200, 100, 50, 255,
        200, 100, 50, 0,
        255, 255, 255, 128,
        10, 1, 0, 1,
        255, 128, 64, 254,
    };
    const int count = (int)sizeof(pixels) / 4;
    Bytes png = EncodePng(count, 1, 4, pixels);

    const bool kPremultiply[] = { false, true };
    for (bool premultiply : kPremultiply)
    {
        SCOPED_TRACE(premultiply);
        tnImage::Image image;
        ASSERT_EQ(tnImage::RESULT_OK, tnImage::Load(png.data(), (uint32_t)png.size(), premultiply, &image));
        ASSERT_EQ(tnImage::TYPE_RGBA, image.m_Type);
        const uint8_t* decoded = (const uint8_t*)image.m_Buffer;
        for (int i = 0; i < count * 4; ++i)
        {
            SCOPED_TRACE(i);
            uint32_t c = pixels[i];
            uint32_t a = pixels[i | 3];
            uint32_t expected = premultiply && (i & 3) != 3 ? (c * a + 255) >> 8 : c;
            EXPECT_EQ(expected, decoded[i]);
        }
        tnImage::Free(&image);
    }
}

TEST(Image, BadDataLogsAndFails)
{
    Bytes pixels = MakePixels(4, 4, 3);
    Bytes png = EncodePng(4, 4, 3, pixels.data());
    const char garbage[] = "not an image at all";

    struct Case { const char* name; const void* data; uint32_t size; };
    const Case kCases[] =
    {
        { "garbage",   garbage,    (uint32_t)sizeof(garbage) },
        { "truncated", png.data(), (uint32_t)png.size() / 2 },
        { "empty",     png.data(), 0 },
    };
    const std::string prefix = "ERROR:TLIB: Failed to load image: '";
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        tnTest::LogCapture log;
        tnImage::Image image;
        EXPECT_EQ(tnImage::RESULT_IMAGE_ERROR, tnImage::Load(c.data, c.size, false, &image));
        EXPECT_EQ(nullptr, image.m_Buffer);
        ASSERT_EQ(1u, log.Size());
        const std::string& line = log.Line(0);
        EXPECT_EQ(0u, line.find(prefix)) << line;
        EXPECT_GT(line.size(), prefix.size() + 2) << "decoder gave no reason";
        EXPECT_EQ("'\n", line.substr(line.size() - 2)) << line;
    }
}

namespace
{
    // A PNG signature and header chunk claiming the size; no pixel data. The
    // decoder does not check chunk checksums.
    Bytes PngHeader(uint32_t width, uint32_t height)
    {
        Bytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
        for (uint32_t v : { width, height })
            for (int shift = 24; shift >= 0; shift -= 8)
                png.push_back((uint8_t)(v >> shift));
        Bytes rest = { 8, 2, 0, 0, 0, 0, 0, 0, 0 }; // 8-bit RGB, then the checksum
        png.insert(png.end(), rest.begin(), rest.end());
        return png;
    }

    // A JPEG start and baseline frame header of three components claiming the size.
    Bytes JpegFrameHeader(uint32_t width, uint32_t height)
    {
        return { 0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, (uint8_t)(height >> 8), (uint8_t)height, (uint8_t)(width >> 8),
                 (uint8_t)width, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0 };
    }
}

// Inputs refused before the decoder sees them, or by a decoder that only
// reads PNG and JPEG; each answers the usual failure.
TEST(Image, RefusedFormatsSizesAndHuffmanTables)
{
    const Bytes tga_16k = { 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0x40, 8, 0 };
    struct Case { const char* name; Bytes data; const char* reason; };
    const Case kCases[] =
    {
        // DHT counts adding up to more than 256 symbols.
        { "dht_counts_over_256", { 0xff, 0xd8, 0xff, 0xc4, 0x03, 0x02, 0x00, 0xaf, 0xaf }, "Corrupt JPEG Huffman table" },
        // Counts of 3 symbols in a segment holding one.
        { "dht_past_segment", { 0xff, 0xd8, 0xff, 0xc4, 0x00, 0x14, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,
                                0xff, 0xd9 }, "Corrupt JPEG Huffman table" },
        { "dht_cut_off", { 0xff, 0xd8, 0xff, 0xc4 }, "Corrupt JPEG Huffman table" },
        // The decoder skips fill bytes before the start and bytes that are no
        // marker between segments; so does the check.
        { "dht_after_fill", { 0xff, 0xff, 0xff, 0xd8, 0xff, 0xc4, 0x03, 0x02, 0x00, 0xaf, 0xaf }, "Corrupt JPEG Huffman table" },
        { "dht_after_junk", { 0xff, 0xd8, 0x12, 0x34, 0xff, 0xc4, 0x03, 0x02, 0x00, 0xaf, 0xaf }, "Corrupt JPEG Huffman table" },
        { "jpeg_16384_squared", JpegFrameHeader(16384, 16384), "Image has too many pixels" },
        { "png_one_row_too_many", PngHeader(8192, 8193), "Image has too many pixels" },
        { "tga_16384_squared", tga_16k, 0 },
    };
    const std::string prefix = "ERROR:TLIB: Failed to load image: '";
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        tnTest::LogCapture log;
        tnImage::Image image;
        EXPECT_EQ(tnImage::RESULT_IMAGE_ERROR, tnImage::Load(c.data.data(), (uint32_t)c.data.size(), false, &image));
        EXPECT_EQ(nullptr, image.m_Buffer);
        ASSERT_EQ(1u, log.Size());
        if (c.reason)
            EXPECT_EQ(prefix + c.reason + "'\n", log.Line(0));
        else
            EXPECT_EQ(0u, log.Line(0).find(prefix)) << log.Line(0);
    }

    // At the limit the size passes and the decoder fails on the missing data.
    tnTest::LogCapture log;
    tnImage::Image image;
    Bytes at_limit = PngHeader(8192, 8192);
    EXPECT_EQ(tnImage::RESULT_IMAGE_ERROR, tnImage::Load(at_limit.data(), (uint32_t)at_limit.size(), false, &image));
    ASSERT_EQ(1u, log.Size());
    EXPECT_EQ(std::string::npos, log.Line(0).find("too many pixels")) << log.Line(0);
}

// A scan cut short (the file ends, or a marker comes early) leaves the JPEG
// decoder taking bits it does not have; every cut must load or fail cleanly.
// These images and cuts made the decoder's bit refill shift by 32 or more
// (caught under UBSan).
TEST(Image, JpegScansCutAnywhereLoadOrFail)
{
    struct Case { int width; int height; int components; int quality; };
    const Case kCases[] = { { 24, 8, 1, 100 }, { 32, 8, 1, 100 }, { 16, 16, 3, 90 } };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.width * 1000 + c.height);
        Bytes pixels = MakePixels(c.width, c.height, c.components);
        Bytes jpeg = EncodeJpeg(c.width, c.height, c.components, c.quality, pixels.data());
        size_t scan = 0;
        for (size_t i = 0; i + 3 < jpeg.size() && scan == 0; ++i)
        {
            if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
                scan = i + 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]);
        }
        ASSERT_NE(0u, scan);
        tnTest::LogCapture log;
        for (size_t cut = scan; cut + 2 <= jpeg.size(); ++cut)
        {
            Bytes cut_jpeg(jpeg.begin(), jpeg.begin() + cut);
            cut_jpeg.push_back(0xff);
            cut_jpeg.push_back(0xd9);
            tnImage::Image image;
            if (tnImage::Load(cut_jpeg.data(), (uint32_t)cut_jpeg.size(), false, &image) == tnImage::RESULT_OK)
            {
                EXPECT_EQ((uint32_t)c.width, image.m_Width);
                EXPECT_EQ((uint32_t)c.height, image.m_Height);
                tnImage::Free(&image);
            }
        }
    }
}

// PNG data chunks may be empty; the decoder copied an empty first one into a
// buffer it had not made yet (memcpy from a null pointer, caught under UBSan).
TEST(Image, EmptyPngDataChunkBeforeTheData)
{
    Bytes pixels = MakePixels(5, 3, 3);
    Bytes png = EncodePng(5, 3, 3, pixels.data());
    const uint8_t idat[] = { 'I', 'D', 'A', 'T' };
    Bytes::iterator data = std::search(png.begin(), png.end(), idat, idat + 4);
    ASSERT_NE(png.end(), data);
    const uint8_t empty_chunk[] = { 0, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0 }; // checksums are not checked
    png.insert(data - 4, empty_chunk, empty_chunk + sizeof(empty_chunk));

    tnImage::Image image;
    ASSERT_EQ(tnImage::RESULT_OK, tnImage::Load(png.data(), (uint32_t)png.size(), false, &image));
    EXPECT_EQ(5u, image.m_Width);
    EXPECT_EQ(0, memcmp(pixels.data(), image.m_Buffer, pixels.size()));
    tnImage::Free(&image);
}

TEST(Image, FreeClearsRecordAndBytesPerPixel)
{
    const uint8_t pixel[] = { 7 };
    Bytes png = EncodePng(1, 1, 1, pixel);
    tnImage::Image image;
    ASSERT_EQ(tnImage::RESULT_OK, tnImage::Load(png.data(), (uint32_t)png.size(), false, &image));
    tnImage::Free(&image);
    EXPECT_EQ(nullptr, image.m_Buffer);
    EXPECT_EQ(0u, image.m_Width);
    EXPECT_EQ(0u, image.m_Height);

    struct Case { tnImage::Type type; uint32_t bytes; };
    const Case kCases[] =
    {
        { tnImage::TYPE_RGB, 3 }, { tnImage::TYPE_RGBA, 4 }, { tnImage::TYPE_LUMINANCE, 1 }, { (tnImage::Type)3, 0 },
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.bytes, tnImage::BytesPerPixel(c.type)) << c.type;
}
