// Image decoding front end over stb_image.
#include "tlib/codec/image.h"

#include <limits.h>
#include <stdlib.h>
#include <stb_image.h>
#include "tlib/diag/log.h"

namespace tnImage
{
    static void Premultiply(uint8_t* pixels, uint64_t count)
    {
        for (uint64_t i = 0; i < count; ++i, pixels += 4)
        {
            uint32_t a = pixels[3];
            pixels[0] = (uint8_t)((pixels[0] * a + 255) >> 8);
            pixels[1] = (uint8_t)((pixels[1] * a + 255) >> 8);
            pixels[2] = (uint8_t)((pixels[2] * a + 255) >> 8);
        }
    }

    // Drops the alpha of grey+alpha pixels into a new buffer of width * height
    // bytes; 0 when the size overflows or the allocation fails.
    static uint8_t* DropAlpha(const uint8_t* pixels, uint32_t width, uint32_t height)
    {
        uint64_t count = (uint64_t)width * height;
        if (count > SIZE_MAX / 2)
            return 0;
        uint8_t* grey = (uint8_t*)malloc((size_t)count);
        if (!grey)
            return 0;
        for (uint64_t i = 0; i < count; ++i)
            grey[i] = pixels[i * 2];
        return grey;
    }

    static Result LoadFailed(const char* reason)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Failed to load image: '%s'", reason);
        return RESULT_IMAGE_ERROR;
    }

    Result Load(const void* data, uint32_t size, bool premultiply, Image* image)
    {
        // The decoder takes an int length.
        if (size > INT_MAX)
            return LoadFailed("Image too large");

        int width = 0, height = 0, components = 0;
        uint8_t* pixels = stbi_load_from_memory((const stbi_uc*)data, (int)size, &width, &height, &components, 0);
        if (!pixels)
            return LoadFailed(stbi_failure_reason());

        Type type;
        switch (components)
        {
            case 1:
                type = TYPE_LUMINANCE;
                break;
            case 2:
            {
                uint8_t* grey = DropAlpha(pixels, (uint32_t)width, (uint32_t)height);
                stbi_image_free(pixels);
                if (!grey)
                    return LoadFailed("Out of memory");
                pixels = grey;
                type = TYPE_LUMINANCE;
                break;
            }
            case 3:
                type = TYPE_RGB;
                break;
            case 4:
                type = TYPE_RGBA;
                if (premultiply)
                    Premultiply(pixels, (uint64_t)width * (uint64_t)height);
                break;
            default:
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unexpected number of components in image (%d)", components);
                stbi_image_free(pixels);
                return RESULT_IMAGE_ERROR;
        }

        image->m_Width = (uint32_t)width;
        image->m_Height = (uint32_t)height;
        image->m_Type = type;
        image->m_Buffer = pixels;
        return RESULT_OK;
    }

    void Free(Image* image)
    {
        free(image->m_Buffer);
        *image = Image();
    }

    uint32_t BytesPerPixel(Type type)
    {
        switch (type)
        {
            case TYPE_RGB:       return 3;
            case TYPE_RGBA:      return 4;
            case TYPE_LUMINANCE: return 1;
        }
        return 0;
    }
}
