// Basis Universal transcoding over the operation table; the built-in table is
// the engine's own ETC1S transcoder.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "graphics/transcoder/graphics_transcoder.h"
#include "graphics/transcoder/basis_transcoder.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGraphics
{
    static const char* const LOG_DOMAIN = "GRAPHICS";

    // TranscodeBasis calls through this pointer without a null check, which is why
    // SetBasisTranscoderOps replaces null with the built-in table.
    static const BasisTranscoderOps* g_BasisOps = GetETC1STranscoderOps();
    static bool g_BasisInitialized = false;

    // The pointer is kept and the table is not copied, so a caller's table must stay alive for as
    // long as it is in use. Clearing the flag makes the next TranscodeBasis call run m_GlobalInit
    // again, even if the same table is set twice.
    void SetBasisTranscoderOps(const BasisTranscoderOps* ops)
    {
        g_BasisOps = ops ? ops : GetETC1STranscoderOps();
        g_BasisInitialized = false;
    }

    const BasisTranscoderOps* GetBasisTranscoderOps()
    {
        return g_BasisOps;
    }

    bool IsFormatTranscoded(uint32_t compression_type)
    {
        return compression_type == tnGraphicsTDF::COMPRESSION_TYPE_BASIS_3 || compression_type == tnGraphicsTDF::COMPRESSION_TYPE_BASIS_4;
    }

    // One row serves the lookups in both directions and the log names, so a format and its texts
    // cannot drift apart.
    struct FormatRow
    {
        TextureFormat m_Format;
        const char*   m_FormatName;
        uint32_t      m_BasisFormat;
        const char*   m_BasisName;
    };

    // A texture format without a row is refused by TranscodeBasis. Several formats share RGBA32
    // because the transcoder writes four bytes per pixel for them; TranscodeBasis then keeps only
    // the channels that ChannelCount gives. A new format of fewer channels on RGBA32 needs a case
    // there too.
    static const FormatRow FORMAT_ROWS[] = {
        {TEXTURE_FORMAT_LUMINANCE,         "TEXTURE_FORMAT_LUMINANCE",         BASIS_FORMAT_RGBA32,        "cTFRGBA32"},
        {TEXTURE_FORMAT_LUMINANCE_ALPHA,   "TEXTURE_FORMAT_LUMINANCE_ALPHA",   BASIS_FORMAT_RGBA32,        "cTFRGBA32"},
        {TEXTURE_FORMAT_RGB,               "TEXTURE_FORMAT_RGB",               BASIS_FORMAT_RGBA32,        "cTFRGBA32"},
        {TEXTURE_FORMAT_RGBA,              "TEXTURE_FORMAT_RGBA",              BASIS_FORMAT_RGBA32,        "cTFRGBA32"},
        {TEXTURE_FORMAT_RGB_16BPP,         "TEXTURE_FORMAT_RGB_16BPP",         BASIS_FORMAT_RGB565,        "cTFRGB565"},
        {TEXTURE_FORMAT_RGBA_16BPP,        "TEXTURE_FORMAT_RGBA_16BPP",        BASIS_FORMAT_RGBA4444,      "cTFRGBA4444"},
        {TEXTURE_FORMAT_RGB_PVRTC_4BPPV1,  "TEXTURE_FORMAT_RGB_PVRTC_4BPPV1",  BASIS_FORMAT_PVRTC1_4_RGB,  "cTFPVRTC1_4_RGB"},
        {TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, "TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1", BASIS_FORMAT_PVRTC1_4_RGBA, "cTFPVRTC1_4_RGBA"},
        {TEXTURE_FORMAT_RGB_ETC1,          "TEXTURE_FORMAT_RGB_ETC1",          BASIS_FORMAT_ETC1_RGB,      "cTFETC1_RGB"},
        {TEXTURE_FORMAT_R_ETC2,            "TEXTURE_FORMAT_R_ETC2",            BASIS_FORMAT_ETC2_EAC_R11,  "cTFETC2_EAC_R11"},
        {TEXTURE_FORMAT_RG_ETC2,           "TEXTURE_FORMAT_RG_ETC2",           BASIS_FORMAT_ETC2_EAC_RG11, "cTFETC2_EAC_RG11"},
        {TEXTURE_FORMAT_RGBA_ETC2,         "TEXTURE_FORMAT_RGBA_ETC2",         BASIS_FORMAT_ETC2_RGBA,     "cTFETC2_RGBA"},
        {TEXTURE_FORMAT_RGBA_ASTC_4x4,     "TEXTURE_FORMAT_RGBA_ASTC_4x4",     BASIS_FORMAT_ASTC_4x4_RGBA, "cTFASTC_4x4_RGBA"},
        {TEXTURE_FORMAT_RGB_BC1,           "TEXTURE_FORMAT_RGB_BC1",           BASIS_FORMAT_BC1_RGB,       "cTFBC1_RGB"},
        {TEXTURE_FORMAT_RGBA_BC3,          "TEXTURE_FORMAT_RGBA_BC3",          BASIS_FORMAT_BC3_RGBA,      "cTFBC3_RGBA"},
        {TEXTURE_FORMAT_R_BC4,             "TEXTURE_FORMAT_R_BC4",             BASIS_FORMAT_BC4_R,         "cTFBC4_R"},
        {TEXTURE_FORMAT_RG_BC5,            "TEXTURE_FORMAT_RG_BC5",            BASIS_FORMAT_BC5_RG,        "cTFBC5_RG"},
        {TEXTURE_FORMAT_RGBA_BC7,          "TEXTURE_FORMAT_RGBA_BC7",          BASIS_FORMAT_BC7_RGBA,      "cTFBC7_RGBA"},
    };
    static const uint32_t FORMAT_ROW_COUNT = sizeof(FORMAT_ROWS) / sizeof(FORMAT_ROWS[0]);

    // Returns null for a format without a row, and each caller turns that into its own failure
    // value.
    static const FormatRow* FindFormatRow(TextureFormat format)
    {
        for (uint32_t i = 0; i < FORMAT_ROW_COUNT; ++i)
            if (FORMAT_ROWS[i].m_Format == format)
                return &FORMAT_ROWS[i];
        return 0;
    }

    // On failure *out_basis_format is left as it was.
    bool TextureFormatToBasisFormat(TextureFormat format, uint32_t* out_basis_format)
    {
        const FormatRow* row = FindFormatRow(format);
        if (!row)
            return false;
        *out_basis_format = row->m_BasisFormat;
        return true;
    }

    const char* TextureFormatToString(TextureFormat format)
    {
        const FormatRow* row = FindFormatRow(format);
        return row ? row->m_FormatName : "";
    }

    const char* BasisFormatToString(uint32_t basis_format)
    {
        // Several rows can match, as with RGBA32, but they carry the same name, so the first will
        // do.
        for (uint32_t i = 0; i < FORMAT_ROW_COUNT; ++i)
            if (FORMAT_ROWS[i].m_BasisFormat == basis_format)
                return FORMAT_ROWS[i].m_BasisName;
        return "";
    }

    static uint32_t PvrtcDimension(uint32_t n)
    {
        // Rounds up to a multiple of 4 and then to at least 8: 1 and 5 become 8, 9 becomes 12.
        uint32_t rounded = (n + 3) & ~3u;
        return rounded < 8 ? 8 : rounded;
    }

    // Keeps the first channel_count bytes of every 4-byte pixel, front to back.
    static void PackPixels(uint8_t* pixels, uint32_t pixel_count, uint32_t channel_count)
    {
        // Works in place because a pixel's target never lies past its source, so no unread pixel
        // is overwritten. Source and target can overlap: with three channels, pixel 1 moves from
        // bytes 4-6 to bytes 3-5, hence memmove.
        for (uint32_t i = 0; i < pixel_count; ++i)
            memmove(pixels + i * channel_count, pixels + i * 4, channel_count);
    }

    // Only asked for targets transcoded as RGBA32. The default of 4 means that nothing needs
    // packing.
    static uint32_t ChannelCount(TextureFormat target)
    {
        switch (target)
        {
        case TEXTURE_FORMAT_LUMINANCE:       return 1;
        case TEXTURE_FORMAT_LUMINANCE_ALPHA: return 2;
        case TEXTURE_FORMAT_RGB:             return 3;
        default:                             return 4;
        }
    }

    // Destroys the transcoder object on every way out.
    struct TranscoderObject
    {
        // Keeps the table that made the object, so the same table destroys it. Do not copy this
        // struct: each copy would destroy the object again.
        explicit TranscoderObject(const BasisTranscoderOps* ops) : m_Ops(ops), m_Object(ops->m_Create()) {}
        ~TranscoderObject() { m_Ops->m_Destroy(m_Object); }
        const BasisTranscoderOps* m_Ops;
        void*                     m_Object;
    };

    // The size of level i of a picture of width x height: halved per level, at least 1.
    static uint32_t LevelSide(uint32_t side, uint32_t level)
    {
        // Shifting a 32-bit value by 32 or more is undefined, so such levels take the minimum
        // directly. A side of 100 gives 100, 50, 25, 12, 6, 3, 1 and then stays at 1.
        const uint32_t halved = level < 32 ? side >> level : 0;
        return halved ? halved : 1;
    }

    // Checks the file, the format and every level's size first, then allocates and transcodes
    // level by level. On failure *level_count still holds the capacity, so a caller should clear
    // out_level_data beforehand to tell which buffers were written and must be freed.
    bool TranscodeBasis(const char* path, const tnGraphicsTDF::Image* image, TextureFormat target,
                        uint8_t** out_level_data, uint32_t* out_level_sizes, uint32_t* level_count, uint32_t image_count)
    {
        TN_PROFILE("Graphics", "TranscodeBasis");
        const BasisTranscoderOps* ops = g_BasisOps;
        // Runs before the object is created, and only once for each table set.
        if (!g_BasisInitialized)
        {
            ops->m_GlobalInit();
            g_BasisInitialized = true;
        }
        TranscoderObject transcoder(ops);
        void* object = transcoder.m_Object;
        // Read now because *level_count is overwritten with the result on success.
        const uint32_t capacity = *level_count;
        // A count of 0 is treated as one image. The face loop below relies on at least one pass,
        // since that is where a failed allocation is noticed.
        image_count = image_count ? image_count : 1;
        const void* data = image->m_Data.m_Data;
        const uint32_t size = image->m_Data.m_ArrayCount;

        if (!ops->m_ValidateHeader(object, data, size))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to validate header (Basis) for file '%s'", path);
            return false;
        }

        uint32_t levels = ops->m_GetImageLevelCount(object, data, size, 0);
        // Every image the texture needs (the faces of a cube map) has the levels of the first.
        for (uint32_t k = 1; k < image_count; ++k)
        {
            const uint32_t image_levels = ops->m_GetImageLevelCount(object, data, size, k);
            if (image_levels != levels)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Basis image %u of %s has %u levels where the texture needs %u images of %u",
                             k, path, image_levels, image_count, levels);
                return false;
            }
        }

        // Comes before the zero-level exit, so an unsupported target fails even for a file without
        // levels.
        uint32_t basis_format = 0;
        if (!TextureFormatToBasisFormat(target, &basis_format))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No transcoder format for texture format %d (%s)", (int)target, path);
            return false;
        }

        tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Transcoding: %p from %d to %d (%s -> %s)", (const void*)path, (int)target,
                     (int)basis_format, TextureFormatToString(target), BasisFormatToString(basis_format));

        // The start's answer is not consulted: a file of zero levels succeeds.
        ops->m_StartTranscoding(object, data, size);
        // No buffer is written in this case, and the caller sees success with a count of 0.
        if (levels == 0)
        {
            *level_count = 0;
            return true;
        }

        // The levels the message describes, checked before anything is
        // allocated: a few bytes of file may claim any size.
        const uint32_t count = levels < capacity ? levels : capacity;
        // The casts keep the low 16 bits as unsigned, so a side is at most 65535. As the levels
        // must match these sides, width times height stays below 2^32 in the 32-bit products
        // further down.
        const uint32_t width = (uint16_t)image->m_Width, height = (uint16_t)image->m_Height;
        for (uint32_t i = 0; i < count; ++i)
        {
            // A message of no size matches no level.
            const uint32_t expected_width = width ? LevelSide(width, i) : 0, expected_height = height ? LevelSide(height, i) : 0;
            // Every face is compared, because the transcoding loop takes its sizes from image 0
            // alone and uses them for all faces.
            for (uint32_t k = 0; k < image_count; ++k)
            {
                uint32_t w = 0, h = 0, blocks = 0;
                if (!ops->m_GetLevelDesc(object, data, size, k, i, &w, &h, &blocks))
                    return false;
                // For a 256 x 128 message, level 2 must be exactly 64 x 32. Any difference refuses
                // the whole texture while there is still nothing to free.
                if (w != expected_width || h != expected_height)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Basis level %u of image %u of %s is %ux%u where the texture needs %ux%u",
                                 i, k, path, w, h, expected_width, expected_height);
                    return false;
                }
            }
        }

        const bool uncompressed = ops->m_IsFormatUncompressed(basis_format);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The check above made all faces equal in size, so image 0 describes the level for
            // each of them.
            uint32_t level_width = 0, level_height = 0, total_blocks = 0;
            if (!ops->m_GetLevelDesc(object, data, size, 0, i, &level_width, &level_height, &total_blocks))
                return false;

            uint64_t level_size;
            uint32_t output_size, row_pitch, output_rows;
            if (uncompressed)
            {
                // Widened before multiplying: at 4 bytes per pixel, 32768 x 32768 is exactly 2^32
                // bytes, which would wrap to 0 in 32 bits. The limit below refuses it instead.
                level_size = (uint64_t)ops->m_GetBytesPerPixel(basis_format) * level_width * level_height;
                output_size = level_width * level_height;
                // The pitch is in pixels, like output_size, and not in bytes.
                row_pitch = level_width;
                output_rows = level_height;
            }
            else
            {
                uint32_t bytes_per_block = ops->m_GetBytesPerBlock(basis_format);
                uint64_t block_bytes = (uint64_t)bytes_per_block * total_blocks;
                level_size = block_bytes;
                // Small PVRTC1 levels need more room than their block count suggests. A 4 x 4
                // level of one 8-byte block still needs 8 x 8 x 4 / 8 = 32 bytes, so the larger
                // size is used.
                if (basis_format == BASIS_FORMAT_PVRTC1_4_RGB || basis_format == BASIS_FORMAT_PVRTC1_4_RGBA)
                {
                    // PVRTC1 levels are at least 8 x 8 pixels of 4 bits.
                    uint64_t required = ((uint64_t)PvrtcDimension(level_width) * PvrtcDimension(level_height) * 4 + 7) / 8;
                    level_size = required > block_bytes ? required : block_bytes;
                }
                // Derived from the enlarged size, so the 32 bytes above count as 4 blocks. The
                // test avoids a division by zero, and a size too big for the cast is refused below
                // before output_size is used.
                output_size = bytes_per_block ? (uint32_t)(level_size / bytes_per_block) : 0;
                row_pitch = 0;
                output_rows = 0;
            }
            // A level of one face is one upload, whose size is 32 bits.
            const uint64_t buffer_size = level_size * image_count;
            // An empty level is an error. One face must fit the 32-bit out_level_sizes entry, and
            // all faces together must fit the size_t that malloc takes, which matters where size_t
            // has 32 bits.
            if (level_size == 0 || level_size > 0xFFFFFFFFu || buffer_size > (uint64_t)SIZE_MAX)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Transcoding failed on level %d for %s\n", (int)i, path);
                return false;
            }

            // The faces of a level follow one another, as an upload reads them.
            uint8_t* buffer = (uint8_t*)malloc((size_t)buffer_size);
            for (uint32_t k = 0; k < image_count; ++k)
            {
                // A null buffer gives a null face, so a failed allocation takes the same way out
                // as a failed transcode.
                uint8_t* face = buffer ? buffer + (size_t)level_size * k : 0;
                if (!face || !ops->m_TranscodeLevel(object, data, size, k, i, face, output_size, basis_format, 0, row_pitch, 0, output_rows))
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Transcoding failed on level %d for %s\n", (int)i, path);
                    // Frees only the current level, which was never handed out; freeing null is
                    // harmless. Buffers of earlier levels already belong to the caller.
                    free(buffer);
                    return false;
                }
                // The 16-bit formats have transcoder formats of their own, so only RGBA32 output
                // may carry channels the target lacks. Each face is packed from its own start.
                if (basis_format == BASIS_FORMAT_RGBA32)
                {
                    uint32_t channels = ChannelCount(target);
                    if (channels < 4)
                        PackPixels(face, level_width * level_height, channels);
                }
            }
            // Stored only after every face has succeeded, so the caller never receives a partly
            // filled level. From here on the caller owns the buffer.
            out_level_data[i] = buffer;
            out_level_sizes[i] = (uint32_t)level_size;
        }
        *level_count = count;
        return true;
    }
}
