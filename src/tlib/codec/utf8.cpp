// UTF-8 decoding and encoding.
#include "tlib/codec/utf8.h"

namespace tnUtf8
{
    // Subtracted after summing (value << 6) + byte over n continuation bytes;
    // removes the lead and continuation marker bits. Wraps modulo 2^32.
    static const uint32_t OFFSETS[6] =
    {
        0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u,
    };

    uint32_t NextChar(const char** cursor)
    {
        const uint8_t* p = (const uint8_t*)*cursor;
        uint32_t value = *p;
        if (value == 0)
            return 0;
        ++p;

        uint32_t extra = 0;
        // The bytes actually present, not the lead byte, decide the length. Stopping at 5 keeps
        // extra a valid index into OFFSETS, and a zero terminator fails the range test, so the
        // loop cannot run past it.
        while (extra < 5 && *p >= 0x80 && *p <= 0xBF)
        {
            // C3 A9 sums to (0xC3 << 6) + 0xA9 = 0x3169; taking off OFFSETS[1], 0x3080, leaves
            // 0xE9.
            value = (value << 6) + *p;
            ++p;
            ++extra;
        }

        *cursor = (const char*)p;
        return value - OFFSETS[extra];
    }

    uint32_t Encode(uint32_t code_point, char* out)
    {
        // Masking caps the result at three bytes: 0x1F600 is written as 0xF600.
        uint32_t v = code_point & 0xFFFF;
        if (v < 0x80)
        {
            out[0] = (char)v;
            return 1;
        }
        if (v < 0x800)
        {
            out[0] = (char)(0xC0 | (v >> 6));
            out[1] = (char)(0x80 | (v & 0x3F));
            return 2;
        }
        out[0] = (char)(0xE0 | ((v >> 12) & 0x0F));
        out[1] = (char)(0x80 | ((v >> 6) & 0x3F));
        out[2] = (char)(0x80 | (v & 0x3F));
        return 3;
    }
}
