// Real-time BC block encoders from 4 x 4 pixels: BC1 colour (four-colour
// mode only, so it also serves as the colour half of BC3), BC4 single
// channel, and BC7 in mode 6 or mode 5, whichever fits the block better.
#ifndef TN_GRAPHICS_TRANSCODER_BLOCK_BC_H
#define TN_GRAPHICS_TRANSCODER_BLOCK_BC_H

#include <stdint.h>

namespace tnGraphics
{
namespace Basis
{
    // Builds the single-colour tables of the BC1 encoder; once per process.
    void InitBlockEncoders();

    // pixels[16] RGBA in raster order; alpha is ignored.
    void EncodeBC1(const uint8_t pixels[16][4], uint8_t out[8]);
    // values[16] in raster order.
    void EncodeBC4(const uint8_t values[16], uint8_t out[8]);
    void EncodeBC7(const uint8_t pixels[16][4], uint8_t out[16]);
}
}

#endif
