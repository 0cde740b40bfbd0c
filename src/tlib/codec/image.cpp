// Image decoding front end over stb_image.
#include "tlib/codec/image.h"

#include <limits.h>
#include <stdlib.h>
#include <stb_image.h>
#include "tlib/diag/log.h"

namespace tnImage
{
    // Images with more pixels are refused before decoding: 8192 x 8192, at
    // most 256 MiB of RGBA. Small files can describe far larger images.
    static const uint64_t MAX_PIXELS = 8192ull * 8192ull;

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

    static uint32_t ReadBE16(const uint8_t* p)
    {
        return ((uint32_t)p[0] << 8) | p[1];
    }

    // The tables of one DHT segment (its bytes after the length): each is a
    // class/slot byte, 16 code counts and as many symbols as they add up to.
    static bool HuffmanTablesFit(const uint8_t* p, uint32_t length)
    {
        uint32_t at = 0;
        while (at < length)
        {
            if (length - at < 17)
                return false;
            uint32_t symbols = 0;
            for (uint32_t i = 1; i <= 16; ++i)
                symbols += p[at + i];
            if (symbols > 256 || symbols > length - at - 17)
                return false;
            at += 17 + symbols;
        }
        return true;
    }

    // Walks the markers of a JPEG as the decoder meets them and answers false
    // when a Huffman table segment is malformed or cut off: the decoder builds
    // its tables from the counts without checking them. It sees every table
    // the decoder can reach (the decoder stops at damage this walk passes);
    // other damage, and data that is no JPEG, is left to the decoder.
    static bool JpegHuffmanTablesWellFormed(const uint8_t* data, uint32_t size)
    {
        // The start-of-image marker, after any 0xff fill bytes.
        uint32_t pos = 0;
        while (pos < size && data[pos] == 0xff)
            ++pos;
        if (pos == 0 || pos == size || data[pos] != 0xd8)
            return true;
        ++pos;
        bool in_scan = false;
        while (pos < size)
        {
            if (in_scan)
            {
                // Entropy-coded bytes up to the next marker; 0xff 0x00 is a
                // stuffed byte and restart markers stay inside the scan.
                if (data[pos] != 0xff)
                {
                    ++pos;
                    continue;
                }
                uint32_t next = pos + 1;
                while (next < size && data[next] == 0xff)
                    ++next;
                if (next == size)
                    return true;
                if (data[next] == 0x00 || (data[next] >= 0xd0 && data[next] <= 0xd7))
                {
                    pos = next + 1;
                    continue;
                }
                in_scan = false;
                pos = next - 1;
                continue;
            }
            // Like the decoder, skip bytes that are no marker.
            if (data[pos] != 0xff)
            {
                ++pos;
                continue;
            }
            while (pos + 1 < size && data[pos + 1] == 0xff)
                ++pos;
            if (pos + 1 >= size)
                return true;
            uint8_t marker = data[pos + 1];
            pos += 2;
            if (marker == 0xd9)
                return true;
            if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
                continue;
            if (pos + 2 > size)
                return marker != 0xc4;
            uint32_t length = ReadBE16(data + pos);
            if (marker == 0xc4 && (length < 2 || length > size - pos || !HuffmanTablesFit(data + pos + 2, length - 2)))
                return false;
            if (length < 2 || length > size - pos)
                return true;
            pos += length;
            in_scan = marker == 0xda;
        }
        return true;
    }

    Result Load(const void* data, uint32_t size, bool premultiply, Image* image)
    {
        return Load(data, size, premultiply, MAX_PIXELS, image);
    }

    Result Load(const void* data, uint32_t size, bool premultiply, uint64_t max_pixels, Image* image)
    {
        // The decoder takes an int length.
        if (size > INT_MAX)
            return LoadFailed("Image too large");

        const uint8_t* bytes = (const uint8_t*)data;
        if (!JpegHuffmanTablesWellFormed(bytes, size))
            return LoadFailed("Corrupt JPEG Huffman table");

        int width = 0, height = 0, components = 0;
        if (stbi_info_from_memory(bytes, (int)size, &width, &height, &components) &&
            (uint64_t)width * (uint64_t)height > max_pixels)
            return LoadFailed("Image has too many pixels");

        uint8_t* pixels = stbi_load_from_memory(bytes, (int)size, &width, &height, &components, 0);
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
