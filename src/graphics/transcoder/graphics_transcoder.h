// Basis Universal payloads: the mapping of texture formats to the transcoder's
// formats, and TranscodeBasis, which calls the transcoder through a table of
// operations. The table built into the engine is its own transcoder of ETC1S
// files (transcoder/basis_transcoder.h).
#ifndef TN_GRAPHICS_TRANSCODER_H
#define TN_GRAPHICS_TRANSCODER_H

#include <stdint.h>

#include "graphics/graphics.h"

namespace tnGraphics
{
    // The transcoder's own format numbers.
    enum BasisFormat
    {
        BASIS_FORMAT_ETC1_RGB        = 0,
        BASIS_FORMAT_ETC2_RGBA       = 1,
        BASIS_FORMAT_BC1_RGB         = 2,
        BASIS_FORMAT_BC3_RGBA        = 3,
        BASIS_FORMAT_BC4_R           = 4,
        BASIS_FORMAT_BC5_RG          = 5,
        BASIS_FORMAT_BC7_RGBA        = 6,
        BASIS_FORMAT_PVRTC1_4_RGB    = 8,
        BASIS_FORMAT_PVRTC1_4_RGBA   = 9,
        BASIS_FORMAT_ASTC_4x4_RGBA   = 10,
        BASIS_FORMAT_RGBA32          = 13,
        BASIS_FORMAT_RGB565          = 14,
        BASIS_FORMAT_RGBA4444        = 16,
        BASIS_FORMAT_ETC2_EAC_R11    = 20,
        BASIS_FORMAT_ETC2_EAC_RG11   = 21,
    };

    // The transcoder's operations, in the order TranscodeBasis calls them.
    // `transcoder` is the object m_Create made.
    struct BasisTranscoderOps
    {
        void     (*m_GlobalInit)();
        void*    (*m_Create)();
        bool     (*m_ValidateHeader)(void* transcoder, const void* data, uint32_t size);
        // The total level count of the image.
        uint32_t (*m_GetImageLevelCount)(void* transcoder, const void* data, uint32_t size, uint32_t image_index);
        bool     (*m_StartTranscoding)(void* transcoder, const void* data, uint32_t size);
        bool     (*m_GetLevelDesc)(void* transcoder, const void* data, uint32_t size, uint32_t image_index, uint32_t level_index,
                                   uint32_t* out_width, uint32_t* out_height, uint32_t* out_total_blocks);
        bool     (*m_IsFormatUncompressed)(uint32_t basis_format);
        uint32_t (*m_GetBytesPerPixel)(uint32_t basis_format);
        uint32_t (*m_GetBytesPerBlock)(uint32_t basis_format);
        // output_size counts blocks for compressed formats and pixels for uncompressed ones.
        bool     (*m_TranscodeLevel)(void* transcoder, const void* data, uint32_t size, uint32_t image_index, uint32_t level_index,
                                     void* output, uint32_t output_size, uint32_t basis_format, uint32_t decode_flags,
                                     uint32_t row_pitch, void* state, uint32_t output_rows);
        void     (*m_Destroy)(void* transcoder);
    };

    // Replaces the operation table (null: the built-in one). The global
    // initialisation runs again once for the new table.
    void SetBasisTranscoderOps(const BasisTranscoderOps* ops);
    const BasisTranscoderOps* GetBasisTranscoderOps();

    // True for the image compression types 3 and 4.
    bool        IsFormatTranscoded(uint32_t compression_type);
    bool        TextureFormatToBasisFormat(TextureFormat format, uint32_t* out_basis_format);
    // Log names; empty text for formats without a transcoder format.
    const char* TextureFormatToString(TextureFormat format);
    const char* BasisFormatToString(uint32_t basis_format);

    // Transcodes every level of images 0 to image_count - 1 of image->m_Data
    // (the faces of a cube map are 6 images) into new malloc'ed buffers, the
    // faces of a level one after another in its buffer; a level's size is
    // that of one face. *level_count is the capacity in and the count out.
    // A file whose images lack levels of the image message's size (level i
    // is its width and height halved i times, at least 1) is refused before
    // anything is allocated. The caller frees the buffers, also those
    // written before a failure. The path serves only the messages.
    bool TranscodeBasis(const char* path, const tnGraphicsTDF::Image* image, TextureFormat target,
                        uint8_t** out_level_data, uint32_t* out_level_sizes, uint32_t* level_count, uint32_t image_count = 1);
}

#endif
