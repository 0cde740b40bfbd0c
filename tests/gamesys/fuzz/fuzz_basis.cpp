// libFuzzer target over the Basis upload path: a texture whose one
// alternative is the fuzzed .basis file goes through the texture resource's
// upload (transcoding with the engine's own transcoder) to the reading null
// graphics adapter, whose device takes 256 texels at most. Nothing of the
// file or its sizes is filtered here: the loader must bound them. Byte 0
// picks the image format and the device's compressed format (bits 0-4, so
// that each transcoder target is reached), a cube map (bit 5) and whether
// the CRC-16s are signed again over the file (bit 7), so that mutations reach
// the decoder; bytes 1-4 are the message's width and height (u16, little
// endian); the rest is the file. Every byte of every level made is read.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gamesys/resources/res_texture.h"
#include "graphics/basis_sign.h"
#include "graphics/null_graphics.h"
#include "graphics/transcoder/graphics_transcoder.h"
#include "tlib/diag/log.h"

namespace
{
    tnGraphics::HContext g_Graphics = 0;

    void DropLine(void*, const char* line)
    {
        if (getenv("TN_FUZZ_LOG"))
            fputs(line, stderr);
    }

    // Image formats of the texture message.
    enum
    {
        LUMINANCE = 0,
        RGB = 1,
        RGBA = 2,
        RGB_16BPP = 8,
        RGBA_16BPP = 9,
        LUMINANCE_ALPHA = 10,
        RGBA_BC3 = 14,
    };

    struct Device
    {
        uint32_t                  m_ImageFormat;
        tnGraphics::TextureFormat m_Compressed; // the one compressed format supported; RGBA for none
    };

    // The device's choice for the image's class is then the target.
    const Device DEVICES[] = {
        {RGBA, tnGraphics::TEXTURE_FORMAT_RGBA},
        {RGBA, tnGraphics::TEXTURE_FORMAT_RGBA_BC7},
        {RGBA, tnGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4},
        {RGBA, tnGraphics::TEXTURE_FORMAT_RGBA_ETC2},
        {RGBA, tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1},
        {RGBA_BC3, tnGraphics::TEXTURE_FORMAT_RGBA_BC3},
        {RGB, tnGraphics::TEXTURE_FORMAT_RGBA},
        {RGB, tnGraphics::TEXTURE_FORMAT_RGB_BC1},
        {RGB, tnGraphics::TEXTURE_FORMAT_RGB_ETC1},
        {RGB, tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1},
        {LUMINANCE, tnGraphics::TEXTURE_FORMAT_RGBA},
        {LUMINANCE, tnGraphics::TEXTURE_FORMAT_R_BC4},
        {LUMINANCE, tnGraphics::TEXTURE_FORMAT_R_ETC2},
        {LUMINANCE_ALPHA, tnGraphics::TEXTURE_FORMAT_RGBA},
        {LUMINANCE_ALPHA, tnGraphics::TEXTURE_FORMAT_RG_BC5},
        {LUMINANCE_ALPHA, tnGraphics::TEXTURE_FORMAT_RG_ETC2},
        {RGB_16BPP, tnGraphics::TEXTURE_FORMAT_RGBA},
        {RGBA_16BPP, tnGraphics::TEXTURE_FORMAT_RGBA},
    };
    const uint32_t DEVICE_COUNT = sizeof(DEVICES) / sizeof(DEVICES[0]);
    const uint32_t MAX_TEXTURE_SIZE = 256;
    // Formats 0 to 5, which every device takes.
    const uint64_t UNCOMPRESSED = 0x3F;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnNullGraphics::Register();
    // A small device keeps each transcode small; the loader must refuse more.
    tnNullGraphics::SetMaxTextureSize(MAX_TEXTURE_SIZE);
    if (!tnGraphics::Initialize())
        abort();
    g_Graphics = tnGraphics::NewContext(tnGraphics::ContextParams());
    tnGraphics::WindowParams window;
    tnGraphics::OpenWindow(g_Graphics, window);
    atexit([] {
        tnGraphics::CloseWindow(g_Graphics);
        tnGraphics::DeleteContext(g_Graphics);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > 0x7fffffff)
        return 0;
    const Device& device = DEVICES[(data[0] & 31) % DEVICE_COUNT];
    const uint64_t compressed = device.m_Compressed != tnGraphics::TEXTURE_FORMAT_RGBA ? 1ull << device.m_Compressed : 0;
    tnNullGraphics::SetTextureFormatSupport(UNCOMPRESSED | compressed);
    // A copy, so that reads past the input are caught.
    std::vector<uint8_t> file(data + 5, data + size);
    if (data[0] & 0x80)
        tnBasisTest::Sign(file);
    file.reserve(1);

    tnGraphicsTDF::Image image;
    memset((void*)&image, 0, sizeof(image));
    image.m_Width = (uint32_t)data[1] | ((uint32_t)data[2] << 8);
    image.m_Height = (uint32_t)data[3] | ((uint32_t)data[4] << 8);
    image.m_OriginalWidth = image.m_Width;
    image.m_OriginalHeight = image.m_Height;
    image.m_Format = (tnGraphicsTDF::TextureImageImageFormat)device.m_ImageFormat;
    image.m_CompressionType = tnGraphicsTDF::COMPRESSION_TYPE_BASIS_3;
    uint32_t offset = 0, level_size = (uint32_t)file.size();
    image.m_MipMapOffset.m_Data = &offset;
    image.m_MipMapOffset.m_ArrayCount = 1;
    image.m_MipMapSize.m_Data = &level_size;
    image.m_MipMapSize.m_ArrayCount = 1;
    image.m_Data.m_Data = file.data();
    image.m_Data.m_ArrayCount = (uint32_t)file.size();

    tnGraphicsTDF::TextureImage message;
    memset((void*)&message, 0, sizeof(message));
    message.m_Alternatives.m_Data = &image;
    message.m_Alternatives.m_ArrayCount = 1;
    const bool cube = (data[0] & 0x20) != 0;
    message.m_Type = cube ? tnGraphicsTDF::TYPE_CUBEMAP : tnGraphicsTDF::TYPE_2D;
    message.m_Count = cube ? 6 : 1;

    tnGameSystem::TexturePreloadData preload;
    memset(&preload, 0, sizeof(preload));
    preload.m_TextureImage = &message;
    tnGraphics::HTexture texture = 0;
    if (tnGameSystem::UploadTextureImage("/fuzz.texturec", g_Graphics, &preload, 0, &texture) == tnResource::RESULT_OK)
    {
        // The uploads read the levels now, while they live.
        tnGameSystem::WaitForTextureUpload(texture, true);
        tnGraphics::DeleteTexture(texture);
    }
    for (uint32_t i = 0; i < tnGameSystem::s_MaxMipCount; ++i)
        free(preload.m_TextureImageData[i]);
    return 0;
}
