// ETC blocks: ETC1S codebook entries as ETC1 blocks and as colours, and EAC
// blocks (the 8-bit alpha of ETC2 RGBA, and the 11-bit R channel) fitted to
// the (up to four) values of an ETC1S block's channel.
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

    // An EAC block's base, multiplier and modifier table, and the code each
    // selector's value takes.
    struct EacFit
    {
        int     m_Base;
        int     m_Multiplier;
        int     m_Table;
        uint8_t m_Codes[4];
    };

    // values[s] for the selectors s marked in used; the 8-bit alpha form,
    // or the 11-bit one of R11 (read back as 8 bits).
    void FitEac(const int values[4], uint32_t used, bool r11, EacFit* out);
    // The fit's neighbours (base and multiplier a step or two away) for the
    // selector counts of one block: the best of them for that block.
    void RefineEac(const EacFit& fit, const int values[4], const uint32_t counts[4], bool r11, EacFit* out);
    // codes[16] per pixel in raster order.
    void WriteEac(const EacFit& fit, const uint8_t codes[16], uint8_t out[8]);
}
}

#endif
