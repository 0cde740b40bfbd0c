// ETC1S blocks as ETC1 and as pixels; EAC blocks by a search over the
// modifier tables, multipliers and bases that hit the values exactly.
#include "graphics/transcoder/block_etc.h"

#include <math.h>
#include <stdint.h>

namespace tnGraphics
{
namespace Basis
{
    // The ETC1 intensity modifiers (a, b) of each table.
    static const int ETC1_MODIFIERS[8][2] = {
        {2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183},
    };

    static uint8_t Clamp255(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

    // Color5 values must stay within 0..31 and m_Inten within 0..7; nothing here masks them, so a
    // larger value would spill into neighbouring fields or be cut off by the byte.
    void PackEtc1sBlock(const Endpoint& e, const Selector& s, uint8_t out[8])
    {
        // The shift leaves the low three bits, the colour delta of the second half, at zero, so
        // both halves decode from the same base.
        out[0] = (uint8_t)(e.m_Color5[0] << 3);
        out[1] = (uint8_t)(e.m_Color5[1] << 3);
        out[2] = (uint8_t)(e.m_Color5[2] << 3);
        // Bits 5-7 and 2-4 carry the same table number, 2 is the differential bit and 1 the flip
        // bit. Table 5 gives 160 + 20 + 3 = 183.
        out[3] = (uint8_t)((e.m_Inten << 5) | (e.m_Inten << 2) | 2 | 1);
        // Most significant byte first, written by shifts so that the host's byte order does not
        // matter.
        out[4] = (uint8_t)(s.m_Etc1Bits >> 24);
        out[5] = (uint8_t)(s.m_Etc1Bits >> 16);
        out[6] = (uint8_t)(s.m_Etc1Bits >> 8);
        out[7] = (uint8_t)s.m_Etc1Bits;
    }

    void GetEtc1sColors(const Endpoint& e, uint8_t out[4][4])
    {
        const int a = ETC1_MODIFIERS[e.m_Inten][0], b = ETC1_MODIFIERS[e.m_Inten][1];
        // Ordered from darkest to brightest, so selector 0 is the darkest colour and 3 the
        // brightest.
        const int modifiers[4] = {-b, -a, a, b};
        for (uint32_t c = 0; c < 3; ++c)
        {
            // Repeats the top three bits below the five, so 0 stays 0, 16 becomes 132 and 31
            // becomes 255. With table 7, base 255 gives 72, 208, 255 and 255: clamping can make
            // selectors share a value, which is why FitEac drops duplicates.
            const int base = (e.m_Color5[c] << 3) | (e.m_Color5[c] >> 2);
            for (uint32_t i = 0; i < 4; ++i)
                out[i][c] = Clamp255(base + modifiers[i]);
        }
        for (uint32_t i = 0; i < 4; ++i)
            out[i][3] = 255;
    }

    // The row is the table number and the column the 3-bit code that WriteEac stores. Columns 4-7
    // mirror columns 0-3 as -v - 1, so -3 pairs with 2.
    static const int EAC_MODIFIERS[16][8] = {
        {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
        {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
        {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
        {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
        {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
        {-3, -5, -7, -9, 2, 4, 6, 8},
    };

    // What a decoder reads for (base, multiplier, modifier), in 8-bit units:
    // the 8-bit alpha value, or the 11-bit R11 value scaled to 0..255. R11
    // reads a multiplier of 0 as a step of 1/8.
    static float EacValue(bool r11, int base, int multiplier, int modifier)
    {
        if (r11)
        {
            // Base 128, multiplier 1 and modifier 2 give 1024 + 4 + 16 = 1044, which reads back as
            // about 130.05.
            int v = base * 8 + 4 + modifier * (multiplier ? multiplier * 8 : 1);
            v = v < 0 ? 0 : v > 2047 ? 2047 : v;
            return v * (255.0f / 2047.0f);
        }
        return Clamp255(base + modifier * multiplier);
    }

    // The squared error of the values' nearest entries, stopping at limit.
    static float EacError(bool r11, int base, int multiplier, const int* modifiers, const int* values, uint32_t n, float limit)
    {
        float error = 0;
        // Once the sum reaches limit the rest is skipped, so a result at or above limit is only a
        // lower bound. Callers may test it with "less than" but not use it as the true error.
        for (uint32_t i = 0; i < n && error < limit; ++i)
        {
            float best = 1e30f;
            for (uint32_t k = 0; k < 8; ++k)
            {
                const float d = EacValue(r11, base, multiplier, modifiers[k]) - values[i];
                best = d * d < best ? d * d : best;
            }
            error += best;
        }
        return error;
    }

    // Each selector's nearest modifier.
    static void SetCodes(const int values[4], uint32_t used, bool r11, EacFit* fit)
    {
        for (uint32_t s = 0; s < 4; ++s)
        {
            fit->m_Codes[s] = 0;
            float nearest = 1e30f;
            // The test on used skips the search for an absent selector, whose code stays 0. The
            // base, multiplier and table must already be set in the fit, since the decoded values
            // come from them.
            for (uint32_t k = 0; k < 8 && (used & (1u << s)); ++k)
            {
                const float d = EacValue(r11, fit->m_Base, fit->m_Multiplier, EAC_MODIFIERS[fit->m_Table][k]) - values[s];
                // Strictly less, so on a tie the lower code wins.
                if (d * d < nearest)
                {
                    nearest = d * d;
                    fit->m_Codes[s] = (uint8_t)k;
                }
            }
        }
    }

    // A search over tables, multipliers and the bases that decode some
    // modifier to some value.
    void FitEac(const int values[4], uint32_t used, bool r11, EacFit* out)
    {
        int distinct[4];
        uint32_t n = 0;
        int lo = 255, hi = 0;
        for (uint32_t s = 0; s < 4; ++s)
        {
            if (!(used & (1u << s)))
                continue;
            bool seen = false;
            // Clamped colours often repeat. Each value is searched once, so duplicates neither
            // cost time nor gain weight in the error.
            for (uint32_t i = 0; i < n; ++i)
                seen |= distinct[i] == values[s];
            if (!seen)
                distinct[n++] = values[s];
            lo = values[s] < lo ? values[s] : lo;
            hi = values[s] > hi ? values[s] : hi;
        }

        // Bases in 8-bit units that decode a modifier to a target value.
        const float scale = r11 ? 2047.0f / 255.0f : 1.0f;
        float best = 1e30f;
        // These defaults are the result when used is 0, since no candidate is then tried.
        int best_base = 0, best_multiplier = 1, best_table = 0;
        auto consider = [&](int t, int m, float base) {
            // The exact base may be fractional for R11, so the whole numbers on both sides of it
            // are tried. Bases that do not fit in 8 bits are skipped.
            for (int b = (int)floorf(base); b <= (int)floorf(base) + 1; ++b)
            {
                if (b < 0 || b > 255)
                    continue;
                // Passing best as the limit drops a candidate as soon as it can no longer win.
                const float error = EacError(r11, b, m, EAC_MODIFIERS[t], distinct, n, best);
                if (error < best)
                {
                    best = error;
                    best_base = b;
                    best_multiplier = m;
                    best_table = t;
                }
            }
        };
        // The inverse of EacValue without its clamp. In 8 bits, value 200 with multiplier 3 and
        // modifier -9 needs base 227. For R11, value 130 with multiplier 1 and modifier 2 needs
        // about 127.95, so 127 and 128 are tried.
        auto base_for = [&](int value, int m, int modifier) {
            if (r11)
                return (value * scale - 4 - modifier * (m ? m * 8 : 1)) / 8.0f;
            return (float)(value - modifier * m);
        };
        // Every multiplier with the bases that put any value exactly on any
        // modifier: clamping lets a value sit past the table's ends.
        const int first_multiplier = r11 && (hi - lo) * scale <= 29 ? 0 : 1;
        // Multiplier 0 is tried only for R11 values close together: the widest table spans 14 + 15
        // = 29 steps, so a spread of 3 (about 24 steps) qualifies and 4 (about 32) does not. An
        // exact fit ends the two outer loops; the inner ones run out without effect, as no error
        // is below 0.
        for (int t = 0; t < 16 && best > 0; ++t)
        {
            const int* mods = EAC_MODIFIERS[t];
            for (int m = first_multiplier; m <= 15 && best > 0; ++m)
                for (uint32_t i = 0; i < n; ++i)
                    for (uint32_t k = 0; k < 8; ++k)
                        consider(t, m, base_for(distinct[i], m, mods[k]));
        }

        out->m_Base = best_base;
        out->m_Multiplier = best_multiplier;
        out->m_Table = best_table;
        SetCodes(values, used, r11, out);
    }

    // Keeps the table and weighs each selector's error by its pixel count, where FitEac weighs
    // distinct values alike. out must not be the same object as fit, because the loop bounds read
    // fit while out is being changed.
    void RefineEac(const EacFit& fit, const int values[4], const uint32_t counts[4], bool r11, EacFit* out)
    {
        *out = fit;
        uint32_t used = 0;
        for (uint32_t s = 0; s < 4; ++s)
            used |= counts[s] ? 1u << s : 0;
        float best = 1e30f;
        const int* mods = EAC_MODIFIERS[fit.m_Table];
        for (int m = fit.m_Multiplier - 1; m <= fit.m_Multiplier + 1; ++m)
        {
            // The 8-bit form starts at multiplier 1, while R11 also allows 0.
            if (m < (r11 ? 0 : 1) || m > 15)
                continue;
            for (int b = fit.m_Base - 2; b <= fit.m_Base + 2; ++b)
            {
                if (b < 0 || b > 255)
                    continue;
                float error = 0;
                // Each error is the full one of a single value. Errors of 1 and 4 over 12 and 4
                // pixels add up to 12 + 16 = 28.
                for (uint32_t s = 0; s < 4 && error < best; ++s)
                    if (counts[s])
                        error += counts[s] * EacError(r11, b, m, mods, &values[s], 1, 1e30f);
                if (error < best)
                {
                    best = error;
                    out->m_Base = b;
                    out->m_Multiplier = m;
                }
            }
        }
        // The base or multiplier may have moved, so the codes are chosen again. Selectors without
        // pixels get code 0, which makes the result fit for this block only.
        SetCodes(values, used, r11, out);
    }

    void WriteEac(const EacFit& fit, const uint8_t codes[16], uint8_t out[8])
    {
        // The three fields take the top 16 bits and leave 48 for sixteen 3-bit codes. They are not
        // masked, so the base must fit in 8 bits and the others in 4.
        uint64_t bits = ((uint64_t)fit.m_Base << 56) | ((uint64_t)fit.m_Multiplier << 52) | ((uint64_t)fit.m_Table << 48);
        // Pixel (x, y) is the (x * 4 + y)-th code from the top.
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                bits |= (uint64_t)codes[y * 4 + x] << (45 - 3 * (x * 4 + y));
        for (uint32_t i = 0; i < 8; ++i)
            out[i] = (uint8_t)(bits >> (56 - 8 * i));
    }
}
}
