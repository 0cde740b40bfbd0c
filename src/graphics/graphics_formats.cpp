// Texture-format classes, sizes and the choice of a compressed format the device supports.
#include "graphics/graphics.h"

namespace tnGraphics
{
    // Sorts texture formats into four channel classes and uses them to pick a format for the
    // device. GetSupportedCompressionFormat finds the class of the requested format, then asks the
    // device about that class's candidates in order of preference. The class tests do not overlap,
    // so a format reaches at most one branch. The size and compression queries stand alone and
    // keep no state.
    bool IsFormatR(TextureFormat format)
    {
        return format == TEXTURE_FORMAT_LUMINANCE || format == TEXTURE_FORMAT_R_BC4;
    }

    bool IsFormatRG(TextureFormat format)
    {
        return format == TEXTURE_FORMAT_LUMINANCE_ALPHA || format == TEXTURE_FORMAT_RG_BC5;
    }

    bool IsFormatRGB(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_RGB:
        case TEXTURE_FORMAT_RGB_16BPP:
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGB_ETC1:
        case TEXTURE_FORMAT_RGB_BC1:
            return true;
        default:
            return false;
        }
    }

    bool IsFormatRGBA(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_RGBA:
        case TEXTURE_FORMAT_RGBA_16BPP:
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGBA_ETC2:
        case TEXTURE_FORMAT_RGBA_ASTC_4x4:
        case TEXTURE_FORMAT_RGBA_BC3:
        case TEXTURE_FORMAT_RGBA_BC7:
            return true;
        default:
            return false;
        }
    }

    // The 2 bpp PVRTC formats and the EAC formats are uploaded compressed but
    // leave the unpack alignment to the uncompressed rule.
    bool IsTextureFormatCompressed(TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGB_ETC1:
        case TEXTURE_FORMAT_RGBA_ETC2:
        case TEXTURE_FORMAT_RGBA_ASTC_4x4:
        case TEXTURE_FORMAT_RGB_BC1:
        case TEXTURE_FORMAT_RGBA_BC3:
        case TEXTURE_FORMAT_R_BC4:
        case TEXTURE_FORMAT_RG_BC5:
        case TEXTURE_FORMAT_RGBA_BC7:
            return true;
        default:
            return false;
        }
    }

    // Bits and not bytes, because block formats go below 8: a 256 x 256 BC1 level takes 65536 * 4
    // / 8 = 32768 bytes. The table is indexed by the enum value, so a new format needs its entry
    // at the same position.
    uint32_t GetTextureFormatBitsPerPixel(TextureFormat format)
    {
        static const uint8_t bits[TEXTURE_FORMAT_COUNT] = {
            8, 16, 24, 32, 16, 16, 24, 8,  // LUMINANCE .. STENCIL
            2, 4, 2, 4, 4,                 // PVRTC, ETC1
            4, 8, 8, 8,                    // R11, RG11, RGBA8 ETC2, ASTC 4x4
            4, 8, 4, 8, 8,                 // BC1, BC3, BC4, BC5, BC7
            48, 96, 64, 128, 16, 32, 32, 64, // the float formats
        };
        // An unknown texture format answers the format count.
        if ((uint32_t)format >= TEXTURE_FORMAT_COUNT)
            return TEXTURE_FORMAT_COUNT;
        return bits[format];
    }

    // The result may differ from the request even when the request is supported: RGBA becomes BC7
    // on a device that has it. With only ETC2 and BC3 supported, a BC3 request gives ETC2, because
    // the requested format is tried after the candidates.
    TextureFormat GetSupportedCompressionFormat(HContext context, TextureFormat format, uint32_t width, uint32_t height)
    {
        const bool square = width == height;
// Returns from the enclosing function on the first supported candidate, so the order of the lines
// is the preference.
#define TN_TRY_FORMAT(candidate) \
        if (IsTextureFormatSupported(context, candidate)) \
            return candidate
        if (IsFormatRGBA(format))
        {
            TN_TRY_FORMAT(TEXTURE_FORMAT_RGBA_BC7);
            TN_TRY_FORMAT(TEXTURE_FORMAT_RGBA_ASTC_4x4);
            TN_TRY_FORMAT(TEXTURE_FORMAT_RGBA_ETC2);
            // PVRTC is considered only for equal sides; a 512 x 256 texture skips it.
            if (square)
                TN_TRY_FORMAT(TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1);
            TN_TRY_FORMAT(format);
            // Uncompressed fallback of the class, returned without asking the device.
            return TEXTURE_FORMAT_RGBA;
        }
        if (IsFormatRGB(format))
        {
            TN_TRY_FORMAT(TEXTURE_FORMAT_RGB_BC1);
            TN_TRY_FORMAT(TEXTURE_FORMAT_RGB_ETC1);
            if (square)
                TN_TRY_FORMAT(TEXTURE_FORMAT_RGB_PVRTC_4BPPV1);
            TN_TRY_FORMAT(format);
            return TEXTURE_FORMAT_RGB;
        }
        if (IsFormatR(format))
        {
            TN_TRY_FORMAT(TEXTURE_FORMAT_R_BC4);
            TN_TRY_FORMAT(TEXTURE_FORMAT_R_ETC2);
            TN_TRY_FORMAT(format);
            return TEXTURE_FORMAT_LUMINANCE;
        }
        if (IsFormatRG(format))
        {
            TN_TRY_FORMAT(TEXTURE_FORMAT_RG_BC5);
            TN_TRY_FORMAT(TEXTURE_FORMAT_RG_ETC2);
            TN_TRY_FORMAT(format);
            return TEXTURE_FORMAT_LUMINANCE_ALPHA;
        }
#undef TN_TRY_FORMAT
        // Formats outside the four classes, such as the float and depth formats, come back
        // unchanged and unqueried.
        return format;
    }
}
