// The .basis container: header, CRC-16, slice descriptors and the lookup of an
// image's levels. Parsing checks every offset and size against the file, so
// nothing later reads outside it.
#ifndef TN_GRAPHICS_TRANSCODER_BASIS_FILE_H
#define TN_GRAPHICS_TRANSCODER_BASIS_FILE_H

#include <stdint.h>

namespace tnGraphics
{
namespace Basis
{
    enum TexFormat
    {
        TEX_FORMAT_ETC1S    = 0,
        TEX_FORMAT_UASTC4x4 = 1,
    };

    enum TexType
    {
        TEX_TYPE_2D             = 0,
        TEX_TYPE_2D_ARRAY       = 1,
        TEX_TYPE_CUBEMAP_ARRAY  = 2,
        TEX_TYPE_VIDEO_FRAMES   = 3,
        TEX_TYPE_VOLUME         = 4,
    };

    enum HeaderFlags
    {
        HEADER_FLAG_ETC1S            = 1,
        HEADER_FLAG_Y_FLIPPED        = 2,
        HEADER_FLAG_HAS_ALPHA_SLICES = 4,
    };

    enum SliceFlags
    {
        SLICE_FLAG_HAS_ALPHA   = 1,
        SLICE_FLAG_FRAME_IS_I  = 2,
    };

    static const uint32_t HEADER_SIZE     = 77;
    static const uint32_t SLICE_DESC_SIZE = 23;
    static const uint16_t SIGNATURE       = 0x4273;

    // A byte range of the file, checked to lie inside it.
    struct Range
    {
        uint32_t m_Offset;
        uint32_t m_Size;
    };

    struct Header
    {
        uint16_t m_Version;
        uint32_t m_TotalSlices;
        uint32_t m_TotalImages;
        uint8_t  m_TexFormat;
        uint16_t m_Flags;
        uint8_t  m_TexType;
        uint32_t m_TotalEndpoints;
        Range    m_Endpoints;
        uint32_t m_TotalSelectors;
        Range    m_Selectors;
        Range    m_Tables;
        uint32_t m_SliceDescOffset;
        Range    m_Extended;
    };

    struct SliceDesc
    {
        uint32_t m_ImageIndex;
        uint8_t  m_LevelIndex;
        uint8_t  m_Flags;
        uint16_t m_OrigWidth;
        uint16_t m_OrigHeight;
        uint16_t m_BlocksX;
        uint16_t m_BlocksY;
        Range    m_Data;
    };

    // The file's header and a view of its slice descriptors; valid while the
    // file bytes live.
    struct File
    {
        const uint8_t* m_Data;
        uint32_t       m_Size;
        Header         m_Header;
    };

    // The slices of one level of an image: the colour slice, and the alpha
    // slice when the file has alpha slices (else -1).
    struct LevelSlices
    {
        uint32_t m_Color;
        int32_t  m_Alpha;
    };

    // CRC-16/GENIBUS of size bytes; crc 0 starts a new sum.
    uint16_t Crc16(const void* data, uint32_t size, uint16_t crc);

    // Reads and checks the header and every slice descriptor against the file:
    // signature, version, sizes, offsets, image and level order, alpha slice
    // pairing. check_crc also checks the header and data CRC-16s. Video
    // files are refused.
    bool ParseFile(const void* data, uint32_t size, bool check_crc, File* out);
    SliceDesc GetSliceDesc(const File& file, uint32_t slice_index);
    bool IsETC1S(const File& file);
    bool HasAlphaSlices(const File& file);
    bool IsYFlipped(const File& file);
    // The number of levels of an image; 0 for an image the file lacks.
    uint32_t GetLevelCount(const File& file, uint32_t image_index);
    bool FindLevel(const File& file, uint32_t image_index, uint32_t level_index, LevelSlices* out);
}
}

#endif
