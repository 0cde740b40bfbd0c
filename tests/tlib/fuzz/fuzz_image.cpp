// libFuzzer target over image decoding (tnImage::Load): byte 0 bit 0 asks for
// premultiplied alpha, the rest is the file. Every decoded pixel byte is read,
// so a buffer shorter than the image's size is caught.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "tlib/codec/image.h"
#include "tlib/diag/log.h"

namespace
{
    void DropLine(void*, const char*)
    {
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Failures are formatted (their reasons read) but go nowhere.
    tnLog::SetCallback(DropLine, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x7fffffff)
        return 0;
    // A copy, so that reads past the input are caught.
    std::vector<uint8_t> file(data + 1, data + size);
    tnImage::Image image;
    if (tnImage::Load(file.data(), (uint32_t)file.size(), (data[0] & 1) != 0, &image) != tnImage::RESULT_OK)
    {
        if (image.m_Buffer)
            __builtin_trap();
        return 0;
    }
    uint32_t bytes_per_pixel = tnImage::BytesPerPixel(image.m_Type);
    if (image.m_Width == 0 || image.m_Height == 0 || bytes_per_pixel == 0 ||
        (uint64_t)image.m_Width * image.m_Height > 8192ull * 8192ull)
        __builtin_trap();
    const volatile uint8_t* pixels = (const uint8_t*)image.m_Buffer;
    size_t count = (size_t)image.m_Width * image.m_Height * bytes_per_pixel;
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += pixels[i];
    (void)sum;
    tnImage::Free(&image);
    return 0;
}
