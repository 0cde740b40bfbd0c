// ETC blocks: ETC1S codebook entries as ETC1 blocks and as pixels, and EAC
// blocks (the 8-bit alpha of ETC2 RGBA, and the 11-bit R channel) encoded from
// pixel values.
#ifndef TN_GRAPHICS_TRANSCODER_BLOCK_ETC_H
#define TN_GRAPHICS_TRANSCODER_BLOCK_ETC_H

#include <stdint.h>

#include "graphics/transcoder/basis_etc1s.h"

namespace tnGraphics
{
namespace Basis
{
    // The differential ETC1 block with zero deltas, the flip bit set and one
    // intensity table for both halves.
    void PackEtc1sBlock(const Endpoint& endpoint, const Selector& selector, uint8_t out[8]);
    // The block's four colours as RGBA (alpha 255), indexed by selector value.
    void GetEtc1sColors(const Endpoint& endpoint, uint8_t out[4][4]);
    // The 16 pixels of a block in raster order, RGBA.
    void DecodeEtc1sBlock(const Endpoint& endpoint, const Selector& selector, uint8_t out[16][4]);

    // values[16] in raster order.
    void EncodeEacAlpha(const uint8_t values[16], uint8_t out[8]);
    void EncodeEacR11(const uint8_t values[16], uint8_t out[8]);
}
}

#endif
