// The texture compiler: a PNG becomes a texture_image with one RGBA or
// luminance alternative, optionally with every mip level down to 1 x 1.
//   texturec [--format rgba|luminance] [--mipmaps] <in.png> <out.texturec>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "graphics/graphics_tdf.h"
#include "tdf/tdf.h"
#include "tlib/codec/image.h"
#include "tlib/sys.h"

namespace
{
    // The largest side the engine takes: its graphics device refuses larger
    // textures (OpenGL's maximum on the platform's driver), and the engine
    // then draws the blank texture instead.
    const uint32_t MAX_TEXTURE_SIDE = 16384;

    struct Options
    {
        bool        m_Luminance = false;
        bool        m_MipMaps = false;
        const char* m_In = 0;
        const char* m_Out = 0;
    };

    int Usage()
    {
        fprintf(stderr, "usage: texturec [--format rgba|luminance] [--mipmaps] <in.png> <out.texturec>\n");
        return 2;
    }

    bool ReadFile(const char* path, std::vector<uint8_t>& bytes)
    {
        uint32_t size = 0;
        if (tnSys::GetFileSize(path, &size) != tnSys::RESULT_OK)
            return false;
        bytes.resize(size);
        return size > 0 && tnSys::ReadFile(path, bytes.data(), size, &size) == tnSys::RESULT_OK;
    }

    // Every pixel as `channels` bytes: RGBA, or luminance as the mean of red, green and blue.
    std::vector<uint8_t> Convert(const tnImage::Image& image, uint32_t channels)
    {
        const uint32_t in_channels = tnImage::BytesPerPixel(image.m_Type);
        const uint8_t* in = (const uint8_t*)image.m_Buffer;
        const size_t count = (size_t)image.m_Width * image.m_Height;
        std::vector<uint8_t> out(count * channels);
        for (size_t i = 0; i < count; ++i)
        {
            const uint8_t* p = in + i * in_channels;
            uint8_t rgba[4] = {p[0], p[0], p[0], 255};
            if (in_channels >= 3)
            {
                rgba[1] = p[1];
                rgba[2] = p[2];
            }
            if (in_channels == 4)
                rgba[3] = p[3];
            if (channels == 1)
                out[i] = (uint8_t)((rgba[0] + rgba[1] + rgba[2]) / 3);
            else
                memcpy(&out[i * 4], rgba, 4);
        }
        return out;
    }

    // The next level: each texel the mean of the (up to) 2 x 2 texels it covers.
    std::vector<uint8_t> Halve(const std::vector<uint8_t>& level, uint32_t width, uint32_t height, uint32_t channels,
                               uint32_t* out_width, uint32_t* out_height)
    {
        const uint32_t w = width / 2 ? width / 2 : 1;
        const uint32_t h = height / 2 ? height / 2 : 1;
        std::vector<uint8_t> out((size_t)w * h * channels);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < channels; ++c)
                {
                    uint32_t sum = 0, n = 0;
                    for (uint32_t dy = 0; dy < 2; ++dy)
                        for (uint32_t dx = 0; dx < 2; ++dx)
                        {
                            uint32_t sx = x * 2 + dx, sy = y * 2 + dy;
                            if (sx < width && sy < height)
                            {
                                sum += level[((size_t)sy * width + sx) * channels + c];
                                n++;
                            }
                        }
                    out[((size_t)y * w + x) * channels + c] = (uint8_t)((sum + n / 2) / n);
                }
        *out_width = w;
        *out_height = h;
        return out;
    }
}

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--format") == 0 && i + 1 < argc)
        {
            const char* format = argv[++i];
            if (strcmp(format, "luminance") == 0)
                o.m_Luminance = true;
            else if (strcmp(format, "rgba") != 0)
                return Usage();
        }
        else if (strcmp(argv[i], "--mipmaps") == 0)
            o.m_MipMaps = true;
        else if (!o.m_In)
            o.m_In = argv[i];
        else if (!o.m_Out)
            o.m_Out = argv[i];
        else
            return Usage();
    }
    if (!o.m_In || !o.m_Out)
        return Usage();

    std::vector<uint8_t> file;
    tnImage::Image image;
    const uint64_t max_pixels = (uint64_t)MAX_TEXTURE_SIDE * MAX_TEXTURE_SIDE;
    if (!ReadFile(o.m_In, file) || file.empty() ||
        tnImage::Load(file.data(), (uint32_t)file.size(), false, max_pixels, &image) != tnImage::RESULT_OK)
    {
        fprintf(stderr, "texturec: cannot read the image %s\n", o.m_In);
        return 1;
    }
    if (image.m_Width > MAX_TEXTURE_SIDE || image.m_Height > MAX_TEXTURE_SIDE)
    {
        fprintf(stderr, "texturec: %s is %ux%u pixels; textures have at most %u on a side\n", o.m_In, image.m_Width,
                image.m_Height, MAX_TEXTURE_SIDE);
        tnImage::Free(&image);
        return 1;
    }

    const uint32_t channels = o.m_Luminance ? 1 : 4;
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> level = Convert(image, channels);
    uint32_t width = image.m_Width, height = image.m_Height;
    for (;;)
    {
        offsets.push_back((uint32_t)data.size());
        sizes.push_back((uint32_t)level.size());
        data.insert(data.end(), level.begin(), level.end());
        if (!o.m_MipMaps || (width == 1 && height == 1))
            break;
        level = Halve(level, width, height, channels, &width, &height);
    }

    tnGraphicsTDF::Image alternative;
    memset((void*)&alternative, 0, sizeof(alternative));
    alternative.m_Width = image.m_Width;
    alternative.m_Height = image.m_Height;
    alternative.m_OriginalWidth = image.m_Width;
    alternative.m_OriginalHeight = image.m_Height;
    alternative.m_Format = o.m_Luminance ? tnGraphicsTDF::IMAGE_FORMAT_LUMINANCE : tnGraphicsTDF::IMAGE_FORMAT_RGBA;
    alternative.m_MipMapOffset.m_Data = offsets.data();
    alternative.m_MipMapOffset.m_ArrayCount = (uint32_t)offsets.size();
    alternative.m_MipMapSize.m_Data = sizes.data();
    alternative.m_MipMapSize.m_ArrayCount = (uint32_t)sizes.size();
    alternative.m_Data.m_Data = data.data();
    alternative.m_Data.m_ArrayCount = (uint32_t)data.size();
    alternative.m_CompressionType = tnGraphicsTDF::COMPRESSION_TYPE_PLAIN;

    tnGraphicsTDF::TextureImage texture;
    memset((void*)&texture, 0, sizeof(texture));
    texture.m_Alternatives.m_Data = &alternative;
    texture.m_Alternatives.m_ArrayCount = 1;
    texture.m_Type = tnGraphicsTDF::TYPE_2D;
    texture.m_Count = 1;
    tnImage::Free(&image);

    if (tnTDF::SaveMessageToFile(&texture, tnGraphicsTDF::TextureImage::m_TDFDescriptor, o.m_Out) != tnTDF::RESULT_OK)
    {
        fprintf(stderr, "texturec: cannot write %s\n", o.m_Out);
        return 1;
    }
    return 0;
}
