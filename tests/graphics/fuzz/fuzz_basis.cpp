// libFuzzer target over TranscodeBasis with the engine's own transcoder.
// Byte 0 picks the target format (low bits) and whether the CRC-16s are
// signed again over the mutated bytes (bit 7), so that mutations reach the
// decoder instead of stopping at header validation; the rest is the file.
// Every byte of every level made is read.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "graphics/basis_sign.h"
#include "graphics/transcoder/basis_file.h"
#include "graphics/transcoder/graphics_transcoder.h"
#include "tlib/diag/log.h"

namespace
{
    void DropLine(void*, const char*)
    {
    }

    const tnGraphics::TextureFormat TARGETS[] = {
        tnGraphics::TEXTURE_FORMAT_RGBA,     tnGraphics::TEXTURE_FORMAT_RGB_ETC1,     tnGraphics::TEXTURE_FORMAT_RGBA_ETC2,
        tnGraphics::TEXTURE_FORMAT_RGB_BC1,  tnGraphics::TEXTURE_FORMAT_RGBA_BC3,     tnGraphics::TEXTURE_FORMAT_R_BC4,
        tnGraphics::TEXTURE_FORMAT_RG_BC5,   tnGraphics::TEXTURE_FORMAT_RGBA_BC7,     tnGraphics::TEXTURE_FORMAT_R_ETC2,
        tnGraphics::TEXTURE_FORMAT_RG_ETC2,  tnGraphics::TEXTURE_FORMAT_RGB_16BPP,    tnGraphics::TEXTURE_FORMAT_RGBA_16BPP,
        tnGraphics::TEXTURE_FORMAT_LUMINANCE, tnGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4, tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1,
        tnGraphics::TEXTURE_FORMAT_RGBA16F,
    };

    // Files whose levels hold more than 4M pixels are valid but would only
    // measure the allocator here.
    bool Small(const std::vector<uint8_t>& f)
    {
        tnGraphics::Basis::File file;
        if (!tnGraphics::Basis::ParseFile(f.data(), (uint32_t)f.size(), false, &file))
            return true;
        uint64_t pixels = 0;
        for (uint32_t i = 0; i < file.m_Header.m_TotalSlices; ++i)
        {
            const tnGraphics::Basis::SliceDesc d = tnGraphics::Basis::GetSliceDesc(file, i);
            pixels += (uint64_t)d.m_BlocksX * d.m_BlocksY * 16;
        }
        return pixels <= (4u << 20);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x7fffffff)
        return 0;
    const tnGraphics::TextureFormat target = TARGETS[data[0] % (sizeof(TARGETS) / sizeof(TARGETS[0]))];
    // A copy, so that reads past the input are caught.
    std::vector<uint8_t> file(data + 1, data + size);
    if (data[0] & 0x80)
        tnBasisTest::Sign(file);
    if (!Small(file))
        return 0;

    tnGraphicsTDF::Image image;
    memset((void*)&image, 0, sizeof(image));
    image.m_Data.m_Data = file.data();
    image.m_Data.m_ArrayCount = (uint32_t)file.size();
    image.m_CompressionType = tnGraphicsTDF::COMPRESSION_TYPE_BASIS_3;
    uint8_t* levels[32] = {};
    uint32_t sizes[32] = {};
    uint32_t count = 32;
    const bool ok = tnGraphics::TranscodeBasis("/fuzz.texturec", &image, target, levels, sizes, &count);
    if (!ok && count != 32)
        __builtin_trap();
    uint8_t sum = 0;
    for (uint32_t i = 0; i < 32; ++i)
    {
        if (ok && i < count && (!levels[i] || !sizes[i]))
            __builtin_trap();
        const volatile uint8_t* bytes = levels[i];
        for (uint32_t j = 0; bytes && j < sizes[i]; ++j)
            sum += bytes[j];
        free(levels[i]);
    }
    (void)sum;
    return 0;
}
