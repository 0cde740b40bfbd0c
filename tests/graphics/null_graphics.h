// A graphics adapter for fuzzing and tests that draws nothing but reads, byte
// for byte, what the OpenGL adapter would hand to the driver: every texture
// level (each face of a cube map, its rows at the unpack alignment), buffer
// data, shader sources and constants. A short buffer is then a read past its
// end that AddressSanitizer reports. It asserts where the OpenGL adapter
// does (a texture wider than the device), runs asynchronous uploads when
// their texture's status is asked or the frame flips, and needs no display.
#ifndef TN_TESTS_GRAPHICS_NULL_GRAPHICS_H
#define TN_TESTS_GRAPHICS_NULL_GRAPHICS_H

#include <stdint.h>

#include "graphics/graphics.h"

namespace tnNullGraphics
{
    // Registers the adapter with priority 0, ahead of OpenGL's 1, so that the
    // first tnGraphics::Initialize selects it. Once, before that call.
    void Register();

    // The device the context reports, from now on. Defaults: a maximum
    // texture size of 2048 and every uncompressed and compressed format.
    void SetMaxTextureSize(uint32_t size);
    void SetTextureFormatSupport(uint64_t format_mask);

    // Bytes read from callers' memory so far.
    uint64_t GetBytesRead();
}

#endif
