// Real-time BC block encoders for blocks decoded from ETC1S. Such a block has
// at most four colours, one per selector value, so an encoder fits endpoints
// to those colours once (the transcoder keeps the fit for every block of the
// same colours) and each pixel then takes its selector's code: BC1 colour
// (four-colour mode, so it also serves BC3), BC4 single channel, and BC7
// in mode 6 (shared codes) or mode 5 (alpha coded apart).
#ifndef TN_GRAPHICS_TRANSCODER_BLOCK_BC_H
#define TN_GRAPHICS_TRANSCODER_BLOCK_BC_H

#include <stdint.h>

namespace tnGraphics
{
namespace Basis
{
    // The colours of a block by selector value; bit s of m_Used marks
    // selector s as present. Channels past those an encoder reads are ignored.
    struct ColorSet
    {
        uint32_t m_Used;
        int      m_Values[4][4];
    };

    // Endpoint codes per channel (m_P: the BC7 mode 6 p-bits), and the code
    // and squared error of each selector's colour.
    struct BlockFit
    {
        int     m_Q0[4];
        int     m_Q1[4];
        int     m_P[2];
        uint8_t m_Codes[4];
        float   m_Errors[4];
    };

    // Builds the code tables the encoders use; once per process.
    void InitBlockEncoders();

    // RGB; the codes are those of the written block.
    void FitBC1(const ColorSet& set, BlockFit* out);
    void WriteBC1(const BlockFit& fit, const uint8_t codes[16], uint8_t out[8]);

    // Channel 0.
    void FitBC4(const ColorSet& set, BlockFit* out);
    void WriteBC4(const BlockFit& fit, const uint8_t codes[16], uint8_t out[8]);

    // Mode 6 over RGBA; mode 5's colour over RGB and its alpha from channel 0.
    void FitBC7Mode6(const ColorSet& set, BlockFit* out);
    void FitBC7Mode5Color(const ColorSet& set, BlockFit* out);
    void FitBC7Mode5Alpha(const ColorSet& set, BlockFit* out);
    // codes[16] per pixel in raster order.
    void WriteBC7Mode6(BlockFit fit, uint8_t codes[16], uint8_t out[16]);
    void WriteBC7Mode5(BlockFit color, uint8_t color_codes[16], BlockFit alpha, uint8_t alpha_codes[16], uint8_t out[16]);
}
}

#endif
