// Image decoding from memory: PNG and JPEG of at most 8192 x 8192 pixels,
// or of a pixel count the caller bounds.
#ifndef TN_TLIB_CODEC_IMAGE_H
#define TN_TLIB_CODEC_IMAGE_H

#include <stdint.h>

namespace tnImage
{
    enum Type
    {
        TYPE_RGB       = 0,
        TYPE_RGBA      = 1,
        TYPE_LUMINANCE = 2,
    };

    enum Result
    {
        RESULT_OK          = 0,
        RESULT_IMAGE_ERROR = -2,
    };

    struct Image
    {
        Image() : m_Width(0), m_Height(0), m_Type(TYPE_RGB), m_Buffer(0) {}

        uint32_t m_Width;
        uint32_t m_Height;
        Type     m_Type;
        // Owned; rows top to bottom, components interleaved, no padding.
        void*    m_Buffer;
    };

    // Decodes data into image, keeping the file's component count; grey with
    // alpha becomes plain luminance. premultiply scales the colour of RGBA
    // images by their alpha. Other formats, larger images and JPEGs with
    // malformed Huffman tables fail. On failure the record is left untouched.
    Result Load(const void* data, uint32_t size, bool premultiply, Image* image);
    // As Load, refusing images of more than max_pixels pixels before decoding.
    Result Load(const void* data, uint32_t size, bool premultiply, uint64_t max_pixels, Image* image);
    // Releases the pixels and clears the record.
    void Free(Image* image);
    // 3, 4 or 1; 0 for an unknown type.
    uint32_t BytesPerPixel(Type type);
}

#endif
