// ETC1S blocks as ETC1 and as pixels; EAC blocks by a search over the
// modifier tables around a range fit.
#include "graphics/transcoder/block_etc.h"

#include <math.h>

namespace tnGraphics
{
namespace Basis
{
    // The ETC1 intensity modifiers (a, b) of each table.
    static const int ETC1_MODIFIERS[8][2] = {
        {2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183},
    };

    static uint8_t Clamp255(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

    void PackEtc1sBlock(const Endpoint& e, const Selector& s, uint8_t out[8])
    {
        out[0] = (uint8_t)(e.m_Color5[0] << 3);
        out[1] = (uint8_t)(e.m_Color5[1] << 3);
        out[2] = (uint8_t)(e.m_Color5[2] << 3);
        out[3] = (uint8_t)((e.m_Inten << 5) | (e.m_Inten << 2) | 2 | 1);
        out[4] = (uint8_t)(s.m_Etc1Bits >> 24);
        out[5] = (uint8_t)(s.m_Etc1Bits >> 16);
        out[6] = (uint8_t)(s.m_Etc1Bits >> 8);
        out[7] = (uint8_t)s.m_Etc1Bits;
    }

    void GetEtc1sColors(const Endpoint& e, uint8_t out[4][4])
    {
        const int a = ETC1_MODIFIERS[e.m_Inten][0], b = ETC1_MODIFIERS[e.m_Inten][1];
        const int modifiers[4] = {-b, -a, a, b};
        for (uint32_t c = 0; c < 3; ++c)
        {
            const int base = (e.m_Color5[c] << 3) | (e.m_Color5[c] >> 2);
            for (uint32_t i = 0; i < 4; ++i)
                out[i][c] = Clamp255(base + modifiers[i]);
        }
        for (uint32_t i = 0; i < 4; ++i)
            out[i][3] = 255;
    }

    void DecodeEtc1sBlock(const Endpoint& e, const Selector& s, uint8_t out[16][4])
    {
        uint8_t colors[4][4];
        GetEtc1sColors(e, colors);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
            {
                const uint8_t* c = colors[(s.m_Rows[y] >> (x * 2)) & 3];
                uint8_t* p = out[y * 4 + x];
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                p[3] = c[3];
            }
    }

    static const int EAC_MODIFIERS[16][8] = {
        {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
        {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
        {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
        {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
        {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
        {-3, -5, -7, -9, 2, 4, 6, 8},
    };

    // What a decoder reads for (base, multiplier, modifier): 8-bit alpha, or
    // the 11-bit value of R11.
    static int EacValue(bool r11, int base, int multiplier, int modifier)
    {
        if (r11)
        {
            const int v = base * 8 + 4 + modifier * multiplier * 8;
            return v < 0 ? 0 : v > 2047 ? 2047 : v;
        }
        return Clamp255(base + modifier * multiplier);
    }

    // The best index for target, and its squared error.
    static int EacNearest(bool r11, int base, int multiplier, const int* modifiers, int target, uint32_t* out_index)
    {
        int best = 1 << 30;
        for (uint32_t i = 0; i < 8; ++i)
        {
            const int d = EacValue(r11, base, multiplier, modifiers[i]) - target;
            if (d * d < best)
            {
                best = d * d;
                *out_index = i;
            }
        }
        return best;
    }

    static void EncodeEac(bool r11, const uint8_t values[16], uint8_t out[8])
    {
        // Distinct targets with their counts, in the decoder's value range.
        int targets[16];
        uint32_t counts[16];
        uint32_t n = 0;
        int lo = 1 << 30, hi = -1;
        for (uint32_t i = 0; i < 16; ++i)
        {
            const int t = r11 ? (values[i] * 2047 + 127) / 255 : values[i];
            uint32_t j = 0;
            while (j < n && targets[j] != t)
                ++j;
            if (j == n)
            {
                targets[n] = t;
                counts[n++] = 0;
            }
            counts[j]++;
            lo = t < lo ? t : lo;
            hi = t > hi ? t : hi;
        }

        const double scale = r11 ? 8.0 : 1.0;
        const double offset = r11 ? 4.0 : 0.0;
        uint64_t best_error = ~0ull;
        int best_base = 0, best_multiplier = 1, best_table = 0;
        for (int t = 0; t < 16 && best_error; ++t)
        {
            const int* mods = EAC_MODIFIERS[t];
            const int span = mods[7] - mods[3];
            const int m0 = (int)lround((hi - lo) / (span * scale));
            for (int m = m0 - 1; m <= m0 + 1; ++m)
            {
                if (m < 1 || m > 15)
                    continue;
                const int b0 = (int)lround(((hi + lo) * 0.5 - offset) / scale - (mods[7] + mods[3]) * 0.5 * m);
                for (int b = b0 - 1; b <= b0 + 1; ++b)
                {
                    if (b < 0 || b > 255)
                        continue;
                    uint64_t error = 0;
                    for (uint32_t i = 0; i < n && error < best_error; ++i)
                    {
                        uint32_t index;
                        error += (uint64_t)counts[i] * (uint64_t)EacNearest(r11, b, m, mods, targets[i], &index);
                    }
                    if (error < best_error)
                    {
                        best_error = error;
                        best_base = b;
                        best_multiplier = m;
                        best_table = t;
                    }
                }
            }
        }

        uint64_t bits = ((uint64_t)best_base << 56) | ((uint64_t)best_multiplier << 52) | ((uint64_t)best_table << 48);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
            {
                const int t = r11 ? (values[y * 4 + x] * 2047 + 127) / 255 : values[y * 4 + x];
                uint32_t index = 0;
                EacNearest(r11, best_base, best_multiplier, EAC_MODIFIERS[best_table], t, &index);
                bits |= (uint64_t)index << (45 - 3 * (x * 4 + y));
            }
        for (uint32_t i = 0; i < 8; ++i)
            out[i] = (uint8_t)(bits >> (56 - 8 * i));
    }

    void EncodeEacAlpha(const uint8_t values[16], uint8_t out[8])
    {
        EncodeEac(false, values, out);
    }

    void EncodeEacR11(const uint8_t values[16], uint8_t out[8])
    {
        EncodeEac(true, values, out);
    }
}
}
