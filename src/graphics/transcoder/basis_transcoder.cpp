// The ETC1S transcoder behind the operation table: codebooks and slice tables
// are decoded once per file by the start, then every level is decoded block
// by block (colour and alpha slices in step) straight into the target format.
#include "graphics/transcoder/basis_transcoder.h"

#include <new>
#include <string.h>

#include "graphics/transcoder/basis_etc1s.h"
#include "graphics/transcoder/basis_file.h"
#include "graphics/transcoder/block_bc.h"
#include "graphics/transcoder/block_etc.h"

namespace tnGraphics
{
namespace Basis
{
    struct Transcoder
    {
        Transcoder() : m_Data(0), m_Size(0), m_Started(false) {}

        // The file the codebooks were decoded from.
        const void*       m_Data;
        uint32_t          m_Size;
        bool              m_Started;
        tnArray<Endpoint> m_Endpoints;
        tnArray<Selector> m_Selectors;
        SliceTables       m_Tables;
    };

    static void GlobalInit()
    {
        InitBlockEncoders();
    }

    static void* Create()
    {
        return new (std::nothrow) Transcoder();
    }

    static void Destroy(void* transcoder)
    {
        delete (Transcoder*)transcoder;
    }

    static bool ValidateHeader(void*, const void* data, uint32_t size)
    {
        File file;
        return ParseFile(data, size, true, &file);
    }

    static uint32_t GetImageLevelCount(void*, const void* data, uint32_t size, uint32_t image_index)
    {
        File file;
        if (!ParseFile(data, size, false, &file))
            return 0;
        return GetLevelCount(file, image_index);
    }

    static bool StartTranscoding(void* object, const void* data, uint32_t size)
    {
        Transcoder* t = (Transcoder*)object;
        if (!t)
            return false;
        t->m_Started = false;
        File file;
        if (!ParseFile(data, size, false, &file))
            return false;
        if (!IsETC1S(file) || file.m_Header.m_TotalSlices == 0)
            return true;
        const Header& h = file.m_Header;
        const uint8_t* bytes = file.m_Data;
        if (!ReadEndpoints(bytes + h.m_Endpoints.m_Offset, h.m_Endpoints.m_Size, h.m_TotalEndpoints, t->m_Endpoints) ||
            !ReadSelectors(bytes + h.m_Selectors.m_Offset, h.m_Selectors.m_Size, h.m_TotalSelectors, t->m_Selectors) ||
            !ReadSliceTables(bytes + h.m_Tables.m_Offset, h.m_Tables.m_Size, &t->m_Tables))
            return false;
        t->m_Data = data;
        t->m_Size = size;
        t->m_Started = true;
        return true;
    }

    static bool GetLevelDesc(void*, const void* data, uint32_t size, uint32_t image_index, uint32_t level_index,
                             uint32_t* out_width, uint32_t* out_height, uint32_t* out_total_blocks)
    {
        File file;
        LevelSlices slices;
        if (!ParseFile(data, size, false, &file) || !FindLevel(file, image_index, level_index, &slices))
            return false;
        const SliceDesc d = GetSliceDesc(file, slices.m_Color);
        *out_width = d.m_OrigWidth;
        *out_height = d.m_OrigHeight;
        *out_total_blocks = (uint32_t)d.m_BlocksX * d.m_BlocksY;
        return true;
    }

    static bool IsFormatUncompressed(uint32_t format)
    {
        return format == BASIS_FORMAT_RGBA32 || format == BASIS_FORMAT_RGB565 || format == BASIS_FORMAT_RGBA4444;
    }

    static uint32_t GetBytesPerPixel(uint32_t format)
    {
        return format == BASIS_FORMAT_RGBA32 ? 4 : 2;
    }

    static uint32_t GetBytesPerBlock(uint32_t format)
    {
        switch (format)
        {
        case BASIS_FORMAT_ETC1_RGB: case BASIS_FORMAT_BC1_RGB: case BASIS_FORMAT_BC4_R:
        case BASIS_FORMAT_PVRTC1_4_RGB: case BASIS_FORMAT_PVRTC1_4_RGBA: case BASIS_FORMAT_ETC2_EAC_R11:
            return 8;
        default:
            return 16;
        }
    }

    static bool IsFormatDecoded(uint32_t format)
    {
        switch (format)
        {
        case BASIS_FORMAT_ETC1_RGB: case BASIS_FORMAT_ETC2_RGBA: case BASIS_FORMAT_BC1_RGB: case BASIS_FORMAT_BC3_RGBA:
        case BASIS_FORMAT_BC4_R: case BASIS_FORMAT_BC5_RG: case BASIS_FORMAT_BC7_RGBA: case BASIS_FORMAT_RGBA32:
        case BASIS_FORMAT_RGB565: case BASIS_FORMAT_RGBA4444: case BASIS_FORMAT_ETC2_EAC_R11: case BASIS_FORMAT_ETC2_EAC_RG11:
            return true;
        default:
            return false;
        }
    }

    static uint16_t PackRgb565(const uint8_t* p)
    {
        return (uint16_t)(((p[0] * 31 + 127) / 255 << 11) | ((p[1] * 63 + 127) / 255 << 5) | ((p[2] * 31 + 127) / 255));
    }

    static uint16_t PackRgba4444(const uint8_t* p)
    {
        return (uint16_t)(((p[0] * 15 + 127) / 255 << 12) | ((p[1] * 15 + 127) / 255 << 8) | ((p[2] * 15 + 127) / 255 << 4) |
                          ((p[3] * 15 + 127) / 255));
    }

    // One channel of the block's pixels.
    static void Channel(const uint8_t pixels[16][4], uint32_t c, uint8_t out[16])
    {
        for (uint32_t i = 0; i < 16; ++i)
            out[i] = pixels[i][c];
    }

    static void EncodeBlock(uint32_t format, const uint8_t pixels[16][4], uint8_t* out)
    {
        uint8_t values[16];
        switch (format)
        {
        case BASIS_FORMAT_BC1_RGB:
            EncodeBC1(pixels, out);
            break;
        case BASIS_FORMAT_BC3_RGBA:
            Channel(pixels, 3, values);
            EncodeBC4(values, out);
            EncodeBC1(pixels, out + 8);
            break;
        case BASIS_FORMAT_BC4_R:
        case BASIS_FORMAT_BC5_RG:
            Channel(pixels, 0, values);
            EncodeBC4(values, out);
            if (format == BASIS_FORMAT_BC5_RG)
            {
                Channel(pixels, 1, values);
                EncodeBC4(values, out + 8);
            }
            break;
        case BASIS_FORMAT_ETC2_EAC_R11:
        case BASIS_FORMAT_ETC2_EAC_RG11:
            Channel(pixels, 0, values);
            EncodeEacR11(values, out);
            if (format == BASIS_FORMAT_ETC2_EAC_RG11)
            {
                Channel(pixels, 1, values);
                EncodeEacR11(values, out + 8);
            }
            break;
        case BASIS_FORMAT_BC7_RGBA:
            EncodeBC7(pixels, out);
            break;
        }
    }

    static bool TranscodeLevel(void* object, const void* data, uint32_t size, uint32_t image_index, uint32_t level_index,
                               void* output, uint32_t output_size, uint32_t format, uint32_t, uint32_t row_pitch, void*,
                               uint32_t output_rows)
    {
        Transcoder* t = (Transcoder*)object;
        File file;
        LevelSlices slices;
        if (!t || !t->m_Started || t->m_Data != data || t->m_Size != size || !output || !IsFormatDecoded(format) ||
            !ParseFile(data, size, false, &file) || !IsETC1S(file) || !FindLevel(file, image_index, level_index, &slices))
            return false;
        const SliceDesc color = GetSliceDesc(file, slices.m_Color);
        const uint32_t blocks_x = color.m_BlocksX, blocks_y = color.m_BlocksY;
        const uint32_t width = color.m_OrigWidth, height = color.m_OrigHeight;
        const bool uncompressed = IsFormatUncompressed(format);

        // Pitch in pixels or blocks; the last row needs only its own width.
        const uint32_t columns = uncompressed ? width : blocks_x;
        const uint32_t rows = uncompressed ? height : blocks_y;
        const uint32_t pitch = row_pitch ? row_pitch : columns;
        if (pitch < columns || (output_rows && output_rows < rows) || (uint64_t)pitch * (rows - 1) + columns > output_size)
            return false;

        const uint8_t* bytes = (const uint8_t*)data;
        SliceDecoder color_decoder, alpha_decoder;
        if (!color_decoder.Init(&t->m_Tables, t->m_Endpoints.Size(), t->m_Selectors.Size(), bytes + color.m_Data.m_Offset,
                                color.m_Data.m_Size, blocks_x, blocks_y))
            return false;
        const bool alpha = slices.m_Alpha >= 0;
        if (alpha)
        {
            const SliceDesc a = GetSliceDesc(file, (uint32_t)slices.m_Alpha);
            if (!alpha_decoder.Init(&t->m_Tables, t->m_Endpoints.Size(), t->m_Selectors.Size(), bytes + a.m_Data.m_Offset,
                                    a.m_Data.m_Size, blocks_x, blocks_y))
                return false;
        }

        const Endpoint* endpoints = t->m_Endpoints.Begin();
        const Selector* selectors = t->m_Selectors.Begin();
        const uint32_t block_size = uncompressed ? 0 : GetBytesPerBlock(format);
        uint8_t* out = (uint8_t*)output;
        for (uint32_t by = 0; by < blocks_y; ++by)
        {
            for (uint32_t bx = 0; bx < blocks_x; ++bx)
            {
                uint32_t e, s, ae = 0, as = 0;
                if (!color_decoder.Next(&e, &s) || (alpha && !alpha_decoder.Next(&ae, &as)))
                    return false;
                uint8_t* block = out + ((size_t)by * pitch + bx) * block_size;
                if (format == BASIS_FORMAT_ETC1_RGB)
                {
                    PackEtc1sBlock(endpoints[e], selectors[s], block);
                    continue;
                }

                uint8_t pixels[16][4];
                DecodeEtc1sBlock(endpoints[e], selectors[s], pixels);
                if (alpha)
                {
                    // The alpha slice carries alpha in its green channel.
                    uint8_t alpha_pixels[16][4];
                    DecodeEtc1sBlock(endpoints[ae], selectors[as], alpha_pixels);
                    for (uint32_t i = 0; i < 16; ++i)
                        pixels[i][3] = alpha_pixels[i][1];
                }

                if (format == BASIS_FORMAT_ETC2_RGBA)
                {
                    uint8_t values[16];
                    Channel(pixels, 3, values);
                    EncodeEacAlpha(values, block);
                    PackEtc1sBlock(endpoints[e], selectors[s], block + 8);
                    continue;
                }
                if (!uncompressed)
                {
                    EncodeBlock(format, pixels, block);
                    continue;
                }

                // Pixels inside the level's original size only.
                const uint32_t x0 = bx * 4, y0 = by * 4;
                const uint32_t nx = width - x0 < 4 ? width - x0 : 4, ny = height - y0 < 4 ? height - y0 : 4;
                for (uint32_t y = 0; y < ny; ++y)
                {
                    const size_t row = (size_t)(y0 + y) * pitch + x0;
                    for (uint32_t x = 0; x < nx; ++x)
                    {
                        const uint8_t* p = pixels[y * 4 + x];
                        if (format == BASIS_FORMAT_RGBA32)
                            memcpy(out + (row + x) * 4, p, 4);
                        else
                        {
                            const uint16_t v = format == BASIS_FORMAT_RGB565 ? PackRgb565(p) : PackRgba4444(p);
                            memcpy(out + (row + x) * 2, &v, 2);
                        }
                    }
                }
            }
        }
        return true;
    }

    static const BasisTranscoderOps OPS = {
        GlobalInit, Create, ValidateHeader, GetImageLevelCount, StartTranscoding, GetLevelDesc,
        IsFormatUncompressed, GetBytesPerPixel, GetBytesPerBlock, TranscodeLevel, Destroy,
    };
}

    const BasisTranscoderOps* GetETC1STranscoderOps()
    {
        return &Basis::OPS;
    }
}
