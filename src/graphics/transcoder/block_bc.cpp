// BC encoders over the (up to four) colours of an ETC1S block: each way of
// placing them, in order along their axis, on the target's palette steps is
// fitted by least squares, the endpoints are rounded to their nearest codes,
// and the best fit wins.
#include "graphics/transcoder/block_bc.h"

#include <math.h>
#include <string.h>

namespace tnGraphics
{
namespace Basis
{
    // ---- Endpoint codes ----

    // The values a code width decodes to, and the code nearest each value.
    struct CodeSet
    {
        int     m_Values[256];
        uint8_t m_Nearest[256];
        int     m_Count;
    };

    static CodeSet g_Codes5, g_Codes6, g_Codes7, g_Codes8, g_CodesMode6[2];

    static void BuildCodeSet(CodeSet* set, int count, int (*value)(int))
    {
        set->m_Count = count;
        for (int q = 0; q < count; ++q)
            set->m_Values[q] = value(q);
        for (int v = 0; v < 256; ++v)
        {
            int best = 1 << 30;
            for (int q = 0; q < count; ++q)
            {
                const int d = set->m_Values[q] - v;
                if (d * d < best)
                {
                    best = d * d;
                    set->m_Nearest[v] = (uint8_t)q;
                }
            }
        }
    }

    // ---- Palettes ----

    // Steps between two endpoints in ascending order of the second one's
    // share (weight / denominator), the index code of each, and for the
    // six-step BC4 mode the fixed entries 0 and 255.
    struct Palette
    {
        uint32_t m_Steps;
        int      m_Denominator;
        int      m_Weights[16];
        uint8_t  m_Codes[16];
        // BC7 rounds its interpolation exactly as specified.
        bool     m_Bc7Rounding;
        bool     m_FixedEnds;
    };

    static const Palette BC1_PALETTE = {4, 3, {0, 1, 2, 3}, {0, 2, 3, 1}, false, false};
    // From r1 (first endpoint here) up to r0, as the decoder reads r0 > r1.
    static const Palette BC4_EIGHT_STEPS = {8, 7, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 7, 6, 5, 4, 3, 2, 0}, false, false};
    static const Palette BC4_SIX_STEPS = {6, 5, {0, 1, 2, 3, 4, 5}, {0, 2, 3, 4, 5, 1}, false, true};
    static const Palette BC7_TWO_BITS = {4, 64, {0, 21, 43, 64}, {0, 1, 2, 3}, true, false};
    static const Palette BC7_FOUR_BITS = {16, 64, {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true, false};

    // The squared error of value against step s of the palette between
    // endpoint values a and b, or against the fixed 0 and 255 past the
    // steps. BC7 rounds its steps as it specifies; for the others, decoders
    // differ: a step is taken as integer division truncates it, and one that
    // falls between two integers costs a quarter more, so exact steps win
    // over as-good ones that some decoder might round up.
    static float StepError(const Palette& p, int value, int a, int b, uint32_t s)
    {
        if (s >= p.m_Steps)
        {
            const int d = value - (s == p.m_Steps ? 0 : 255);
            return (float)(d * d);
        }
        if (p.m_Bc7Rounding)
        {
            const int d = value - (((64 - p.m_Weights[s]) * a + p.m_Weights[s] * b + 32) >> 6);
            return (float)(d * d);
        }
        const int scaled = (p.m_Denominator - p.m_Weights[s]) * a + p.m_Weights[s] * b;
        const int d = value - scaled / p.m_Denominator;
        return (float)(d * d) + (scaled % p.m_Denominator ? 0.25f : 0.0f);
    }

    // ---- Distinct colours ----

    // A block has at most one colour per selector value.
    static const uint32_t MAX_COLORS = 4;

    struct Distinct
    {
        uint32_t m_Count;
        int      m_Values[MAX_COLORS][4];
        float    m_Weights[MAX_COLORS];
    };

    // The set's colours (channels [first, first + channels)), each
    // selector's counted once, equal colours merged.
    static void FromSet(const ColorSet& set, uint32_t first, uint32_t channels, Distinct* out)
    {
        out->m_Count = 0;
        for (uint32_t s = 0; s < 4; ++s)
        {
            if (!(set.m_Used & (1u << s)))
                continue;
            uint32_t j = 0;
            for (; j < out->m_Count; ++j)
            {
                bool same = true;
                for (uint32_t c = 0; c < channels; ++c)
                    same &= out->m_Values[j][c] == set.m_Values[s][first + c];
                if (same)
                    break;
            }
            if (j == out->m_Count)
            {
                for (uint32_t c = 0; c < channels; ++c)
                    out->m_Values[j][c] = set.m_Values[s][first + c];
                out->m_Weights[j] = 0;
                out->m_Count++;
            }
            out->m_Weights[j] += 1;
        }
    }

    // The mean and the principal axis of weighted points.
    static void FitLine(const Distinct& d, uint32_t channels, float mean[4], float axis[4])
    {
        float total = 0;
        for (uint32_t c = 0; c < channels; ++c)
            mean[c] = 0;
        for (uint32_t i = 0; i < d.m_Count; ++i)
        {
            total += d.m_Weights[i];
            for (uint32_t c = 0; c < channels; ++c)
                mean[c] += d.m_Weights[i] * d.m_Values[i][c];
        }
        for (uint32_t c = 0; c < channels; ++c)
            mean[c] /= total;
        float cov[4][4] = {};
        for (uint32_t i = 0; i < d.m_Count; ++i)
            for (uint32_t a = 0; a < channels; ++a)
                for (uint32_t b = 0; b < channels; ++b)
                    cov[a][b] += d.m_Weights[i] * (d.m_Values[i][a] - mean[a]) * (d.m_Values[i][b] - mean[b]);
        // Power iteration from the grey axis, which ETC1S colours lie on
        // unless a channel clamps.
        for (uint32_t c = 0; c < channels; ++c)
            axis[c] = 1;
        for (uint32_t iteration = 0; iteration < 8; ++iteration)
        {
            float next[4] = {}, length = 0;
            for (uint32_t a = 0; a < channels; ++a)
            {
                for (uint32_t b = 0; b < channels; ++b)
                    next[a] += cov[a][b] * axis[b];
                length = fabsf(next[a]) > length ? fabsf(next[a]) : length;
            }
            if (length < 1e-6f)
                break;
            for (uint32_t c = 0; c < channels; ++c)
                axis[c] = next[c] / length;
        }
    }

    // Orders the colours along their axis; answers each one's position on
    // it from 0 to 1 in t.
    static void SortAlongAxis(Distinct* d, uint32_t channels, float t[MAX_COLORS])
    {
        float mean[4], axis[4];
        FitLine(*d, channels, mean, axis);
        for (uint32_t i = 0; i < d->m_Count; ++i)
        {
            t[i] = 0;
            for (uint32_t c = 0; c < channels; ++c)
                t[i] += (d->m_Values[i][c] - mean[c]) * axis[c];
        }
        for (uint32_t i = 1; i < d->m_Count; ++i)
            for (uint32_t j = i; j > 0 && t[j] < t[j - 1]; --j)
            {
                const float tt = t[j]; t[j] = t[j - 1]; t[j - 1] = tt;
                float w = d->m_Weights[j]; d->m_Weights[j] = d->m_Weights[j - 1]; d->m_Weights[j - 1] = w;
                for (uint32_t c = 0; c < 4; ++c)
                {
                    const int v = d->m_Values[j][c];
                    d->m_Values[j][c] = d->m_Values[j - 1][c];
                    d->m_Values[j - 1][c] = v;
                }
            }
        const float span = t[d->m_Count - 1] - t[0];
        for (int i = (int)d->m_Count - 1; i >= 0; --i)
            t[i] = span > 0 ? (t[i] - t[0]) / span : 0;
    }

    // ---- Fitting ----

    // The endpoint codes of one channel, with the colours on fixed steps:
    // least squares, then the codes around it. Answers the weighted squared
    // error of the channel.
    static float FitChannel(const Distinct& d, uint32_t c, const uint8_t steps[MAX_COLORS], const Palette& p, const CodeSet& set0,
                            const CodeSet& set1, int* out_q0, int* out_q1)
    {
        float aa = 0, ab = 0, bb = 0, ax = 0, bx = 0;
        for (uint32_t i = 0; i < d.m_Count; ++i)
        {
            const float b = (float)p.m_Weights[steps[i]] / p.m_Denominator, a = 1 - b, w = d.m_Weights[i];
            aa += w * a * a;
            ab += w * a * b;
            bb += w * b * b;
            ax += w * a * d.m_Values[i][c];
            bx += w * b * d.m_Values[i][c];
        }
        const float det = aa * bb - ab * ab;
        float e0, e1;
        if (fabsf(det) > 1e-6f)
        {
            e0 = (ax * bb - bx * ab) / det;
            e1 = (bx * aa - ax * ab) / det;
        }
        else // every colour on one step: both endpoints at their mean
            e0 = e1 = (ax + bx) / (aa + 2 * ab + bb);
        const int c0 = set0.m_Nearest[(int)(e0 < 0 ? 0 : e0 > 255 ? 255 : e0 + 0.5f)];
        const int c1 = set1.m_Nearest[(int)(e1 < 0 ? 0 : e1 > 255 ? 255 : e1 + 0.5f)];
        float best = 1e30f;
        for (int q0 = c0 - 1; q0 <= c0 + 1; ++q0)
        {
            if (q0 < 0 || q0 >= set0.m_Count)
                continue;
            for (int q1 = c1 - 1; q1 <= c1 + 1; ++q1)
            {
                if (q1 < 0 || q1 >= set1.m_Count)
                    continue;
                float error = 0;
                for (uint32_t i = 0; i < d.m_Count; ++i)
                    error += d.m_Weights[i] * StepError(p, d.m_Values[i][c], set0.m_Values[q0], set1.m_Values[q1], steps[i]);
                if (error < best)
                {
                    best = error;
                    *out_q0 = q0;
                    *out_q1 = q1;
                }
            }
        }
        return best;
    }

    // The best step of the palette for each colour and the total error, for
    // endpoint values v0, v1 per channel.
    static float NearestSteps(const Distinct& d, uint32_t channels, const Palette& p, const int v0[4], const int v1[4],
                              uint8_t steps[MAX_COLORS])
    {
        float total = 0;
        for (uint32_t i = 0; i < d.m_Count; ++i)
        {
            float best = 1e30f;
            for (uint32_t s = 0; s < p.m_Steps + (p.m_FixedEnds ? 2 : 0); ++s)
            {
                float error = 0;
                for (uint32_t c = 0; c < channels; ++c)
                    error += StepError(p, d.m_Values[i][c], v0[c], v1[c], s);
                if (error < best)
                {
                    best = error;
                    steps[i] = (uint8_t)s;
                }
            }
            total += d.m_Weights[i] * best;
        }
        return total;
    }

    struct Fit
    {
        int     m_Q0[4];
        int     m_Q1[4];
        uint8_t m_Steps[MAX_COLORS]; // per colour; past the palette's steps: the fixed 0 and 255
        float   m_Error;
    };

    // Fits the colours (sorted along their axis) with the given steps, then
    // re-chooses the steps for the rounded endpoints.
    static void FitSteps(const Distinct& d, uint32_t channels, const Palette& p, const CodeSet* const sets0[4],
                         const CodeSet* const sets1[4], const uint8_t steps[MAX_COLORS], Fit* best)
    {
        Fit fit;
        int v0[4], v1[4];
        for (uint32_t c = 0; c < channels; ++c)
        {
            FitChannel(d, c, steps, p, *sets0[c], *sets1[c], &fit.m_Q0[c], &fit.m_Q1[c]);
            v0[c] = sets0[c]->m_Values[fit.m_Q0[c]];
            v1[c] = sets1[c]->m_Values[fit.m_Q1[c]];
        }
        fit.m_Error = NearestSteps(d, channels, p, v0, v1, fit.m_Steps);
        if (fit.m_Error < best->m_Error)
            *best = fit;
    }

    // Every placement of the ordered colours on the palette steps that keeps
    // their order; on a six-step palette the values 0 and 255 take its fixed
    // entries instead.
    static void FitPlacements(Distinct d, uint32_t channels, const Palette& p, const CodeSet* const sets0[4],
                              const CodeSet* const sets1[4], Fit* best)
    {
        memset(best, 0, sizeof(*best));
        best->m_Error = 1e30f;
        Distinct fitted = d;
        if (p.m_FixedEnds)
        {
            // Only the values between 0 and 255 take the endpoints' steps;
            // the fixed entries hold those exactly.
            fitted.m_Count = 0;
            for (uint32_t i = 0; i < d.m_Count; ++i)
                if (d.m_Values[i][0] != 0 && d.m_Values[i][0] != 255)
                {
                    fitted.m_Values[fitted.m_Count][0] = d.m_Values[i][0];
                    fitted.m_Weights[fitted.m_Count++] = d.m_Weights[i];
                }
            if (fitted.m_Count == 0)
            {
                best->m_Error = 0; // all on the fixed entries
                return;
            }
        }
        float t[MAX_COLORS];
        SortAlongAxis(&fitted, channels, t);
        const uint32_t n = fitted.m_Count, last = p.m_Steps - 1;
        uint8_t steps[MAX_COLORS] = {};
        if (n == 1)
        {
            for (uint32_t s = 0; s <= last; ++s)
            {
                steps[0] = (uint8_t)s;
                FitSteps(fitted, channels, p, sets0, sets1, steps, best);
            }
        }
        else
        {
            // Odometer over non-decreasing steps; a placement that touches
            // neither end step only moves the endpoints further out.
            for (uint32_t i = 0; i < n; ++i)
                steps[i] = 0;
            for (;;)
            {
                if (steps[0] == 0 || steps[n - 1] == last)
                    FitSteps(fitted, channels, p, sets0, sets1, steps, best);
                int i = (int)n - 1;
                while (i >= 0 && steps[i] == last)
                    --i;
                if (i < 0)
                    break;
                steps[i]++;
                for (uint32_t j = (uint32_t)i + 1; j < n; ++j)
                    steps[j] = steps[i];
            }
        }
    }

    // Each selector's palette code and squared error for endpoint values v0, v1.
    static void SelectorCodes(const ColorSet& set, uint32_t first, uint32_t channels, const Palette& p, const int v0[4],
                              const int v1[4], BlockFit* out)
    {
        for (uint32_t s = 0; s < 4; ++s)
        {
            out->m_Codes[s] = 0;
            out->m_Errors[s] = 0;
            if (!(set.m_Used & (1u << s)))
                continue;
            float best = 1e30f;
            for (uint32_t k = 0; k < p.m_Steps + (p.m_FixedEnds ? 2 : 0); ++k)
            {
                float error = 0;
                for (uint32_t c = 0; c < channels; ++c)
                    error += StepError(p, set.m_Values[s][first + c], v0[c], v1[c], k);
                if (error < best)
                {
                    best = error;
                    out->m_Codes[s] = k < p.m_Steps ? p.m_Codes[k] : (uint8_t)(k == p.m_Steps ? 6 : 7);
                }
            }
            out->m_Errors[s] = best;
        }
    }

    // Fits the set's channels with one palette and code sets; fills the
    // endpoint codes and each selector's code.
    static void FitSet(const ColorSet& set, uint32_t first, uint32_t channels, const Palette& p, const CodeSet* const sets0[4],
                       const CodeSet* const sets1[4], BlockFit* out)
    {
        Distinct d;
        FromSet(set, first, channels, &d);
        Fit fit;
        FitPlacements(d, channels, p, sets0, sets1, &fit);
        int v0[4] = {}, v1[4] = {};
        for (uint32_t c = 0; c < channels; ++c)
        {
            out->m_Q0[c] = fit.m_Q0[c];
            out->m_Q1[c] = fit.m_Q1[c];
            v0[c] = sets0[c]->m_Values[fit.m_Q0[c]];
            v1[c] = sets1[c]->m_Values[fit.m_Q1[c]];
        }
        out->m_P[0] = out->m_P[1] = 0;
        SelectorCodes(set, first, channels, p, v0, v1, out);
    }

    // ---- BC1 ----

    // For every 8-bit value, the 5- or 6-bit endpoint pair whose 2/3 point
    // comes closest (hi, lo), for blocks of one colour.
    static uint8_t g_SingleColor5[256][2];
    static uint8_t g_SingleColor6[256][2];

    static void BuildSingleColorTable(uint8_t table[256][2], const CodeSet& set)
    {
        for (int v = 0; v < 256; ++v)
        {
            float best = 1e30f;
            for (int hi = 0; hi < set.m_Count; ++hi)
                for (int lo = 0; lo < set.m_Count; ++lo)
                {
                    // As StepError weighs it; then the closer endpoints.
                    const float spread = (float)(set.m_Values[hi] - set.m_Values[lo]);
                    const float score = StepError(BC1_PALETTE, v, set.m_Values[hi], set.m_Values[lo], 1) * 65536 + spread * spread;
                    if (score < best)
                    {
                        best = score;
                        table[v][0] = (uint8_t)hi;
                        table[v][1] = (uint8_t)lo;
                    }
                }
        }
    }

    static const CodeSet* const BC1_SETS[4] = {&g_Codes5, &g_Codes6, &g_Codes5, &g_Codes5};

    static uint16_t Pack565(const int q[4])
    {
        return (uint16_t)((q[0] << 11) | (q[1] << 5) | q[2]);
    }

    void FitBC1(const ColorSet& set, BlockFit* out)
    {
        Distinct d;
        FromSet(set, 0, 3, &d);
        if (d.m_Count == 1)
        {
            const uint8_t (*tables[3])[2] = {g_SingleColor5, g_SingleColor6, g_SingleColor5};
            int v0[4] = {}, v1[4] = {};
            for (uint32_t c = 0; c < 3; ++c)
            {
                out->m_Q0[c] = tables[c][d.m_Values[0][c]][0];
                out->m_Q1[c] = tables[c][d.m_Values[0][c]][1];
                v0[c] = BC1_SETS[c]->m_Values[out->m_Q0[c]];
                v1[c] = BC1_SETS[c]->m_Values[out->m_Q1[c]];
            }
            SelectorCodes(set, 0, 3, BC1_PALETTE, v0, v1, out);
        }
        else
            FitSet(set, 0, 3, BC1_PALETTE, BC1_SETS, BC1_SETS, out);

        // Four-colour mode needs c0 > c1: swapping exchanges codes 0/1 and 2/3.
        const uint16_t c0 = Pack565(out->m_Q0), c1 = Pack565(out->m_Q1);
        if (c0 < c1)
        {
            for (uint32_t c = 0; c < 3; ++c)
            {
                const int t = out->m_Q0[c];
                out->m_Q0[c] = out->m_Q1[c];
                out->m_Q1[c] = t;
            }
            for (uint32_t s = 0; s < 4; ++s)
                out->m_Codes[s] ^= 1;
        }
        else if (c0 == c1)
        {
            // One colour; code 3 would read as black.
            for (uint32_t s = 0; s < 4; ++s)
                out->m_Codes[s] = 0;
        }
    }

    void WriteBC1(const BlockFit& fit, const uint8_t codes[16], uint8_t out[8])
    {
        const uint16_t c0 = Pack565(fit.m_Q0), c1 = Pack565(fit.m_Q1);
        uint32_t bits = 0;
        for (uint32_t i = 0; i < 16; ++i)
            bits |= (uint32_t)codes[i] << (2 * i);
        out[0] = (uint8_t)c0;
        out[1] = (uint8_t)(c0 >> 8);
        out[2] = (uint8_t)c1;
        out[3] = (uint8_t)(c1 >> 8);
        for (uint32_t i = 0; i < 4; ++i)
            out[4 + i] = (uint8_t)(bits >> (8 * i));
    }

    // ---- BC4 ----

    static const CodeSet* const BYTE_SETS[4] = {&g_Codes8, &g_Codes8, &g_Codes8, &g_Codes8};

    void FitBC4(const ColorSet& set, BlockFit* out)
    {
        // Eight steps from r1 up to r0 > r1.
        bool ends = false;
        for (uint32_t s = 0; s < 4; ++s)
            ends |= (set.m_Used & (1u << s)) && (set.m_Values[s][0] == 0 || set.m_Values[s][0] == 255);
        Distinct d;
        FromSet(set, 0, 1, &d);
        Fit eight;
        FitPlacements(d, 1, BC4_EIGHT_STEPS, BYTE_SETS, BYTE_SETS, &eight);
        int r0 = eight.m_Q1[0], r1 = eight.m_Q0[0];
        // Steps that land exactly can need endpoints past the fitted ones.
        {
            const int radius = 6;
            const int c0 = eight.m_Q0[0], c1 = eight.m_Q1[0];
            float best = eight.m_Error;
            for (int q0 = c0 - radius; q0 <= c0 + radius && best > 0; ++q0)
                for (int q1 = c1 - radius; q1 <= c1 + radius && best > 0; ++q1)
                {
                    if (q0 < 0 || q1 > 255 || q0 >= q1)
                        continue;
                    const int v0[4] = {q0}, v1[4] = {q1};
                    uint8_t steps[MAX_COLORS];
                    const float error = NearestSteps(d, 1, BC4_EIGHT_STEPS, v0, v1, steps);
                    if (error < best)
                    {
                        best = error;
                        r0 = q1;
                        r1 = q0;
                    }
                }
            eight.m_Error = best;
        }
        // Six steps from r0 up to r1 besides 0 and 255, for blocks reaching either.
        if (ends)
        {
            Fit six;
            FitPlacements(d, 1, BC4_SIX_STEPS, BYTE_SETS, BYTE_SETS, &six);
            if ((six.m_Error < eight.m_Error || r0 <= r1) && six.m_Q0[0] <= six.m_Q1[0])
            {
                r0 = six.m_Q0[0];
                r1 = six.m_Q1[0];
            }
        }
        out->m_Q0[0] = r0;
        out->m_Q1[0] = r1;
        out->m_P[0] = out->m_P[1] = 0;
        // Endpoints that rounded to r0 <= r1 read as the six-step palette.
        if (r0 > r1)
        {
            const int v0[4] = {r1}, v1[4] = {r0};
            SelectorCodes(set, 0, 1, BC4_EIGHT_STEPS, v0, v1, out);
        }
        else
        {
            const int v0[4] = {r0}, v1[4] = {r1};
            SelectorCodes(set, 0, 1, BC4_SIX_STEPS, v0, v1, out);
        }
    }

    void WriteBC4(const BlockFit& fit, const uint8_t codes[16], uint8_t out[8])
    {
        out[0] = (uint8_t)fit.m_Q0[0];
        out[1] = (uint8_t)fit.m_Q1[0];
        uint64_t bits = 0;
        for (uint32_t i = 0; i < 16; ++i)
            bits |= (uint64_t)codes[i] << (3 * i);
        for (uint32_t i = 0; i < 6; ++i)
            out[2 + i] = (uint8_t)(bits >> (8 * i));
    }

    // ---- BC7 ----

    // LSB-first bit writer over one 16-byte block.
    struct BlockWriter
    {
        uint8_t* m_Out;
        uint32_t m_Bit;
        void Put(uint32_t value, uint32_t bits)
        {
            for (uint32_t i = 0; i < bits; ++i, ++m_Bit)
                if ((value >> i) & 1)
                    m_Out[m_Bit >> 3] |= (uint8_t)(1u << (m_Bit & 7));
        }
    };

    // The format leaves the first pixel's top code bit implied 0: where it
    // is set, the endpoints (and p-bits) change places and the codes turn over.
    static void AnchorFirstCode(BlockFit* fit, uint32_t channels, uint8_t codes[16], uint32_t bits)
    {
        const uint8_t top = (uint8_t)(1u << (bits - 1)), max = (uint8_t)((1u << bits) - 1);
        if (!(codes[0] & top))
            return;
        for (uint32_t c = 0; c < channels; ++c)
        {
            const int t = fit->m_Q0[c];
            fit->m_Q0[c] = fit->m_Q1[c];
            fit->m_Q1[c] = t;
        }
        const int p = fit->m_P[0];
        fit->m_P[0] = fit->m_P[1];
        fit->m_P[1] = p;
        for (uint32_t i = 0; i < 16; ++i)
            codes[i] = (uint8_t)(max - codes[i]);
    }

    // Mode 6: RGBA endpoints of 7 bits and one p-bit each, 4-bit codes. The
    // colours are placed by their position along the axis, then refitted
    // under each choice of p-bits.
    void FitBC7Mode6(const ColorSet& set, BlockFit* out)
    {
        Distinct d;
        FromSet(set, 0, 4, &d);
        float t[MAX_COLORS];
        SortAlongAxis(&d, 4, t);
        uint8_t steps[MAX_COLORS];
        for (uint32_t i = 0; i < d.m_Count; ++i)
            steps[i] = (uint8_t)(t[i] * 15 + 0.5f);
        Fit best;
        best.m_Error = 1e30f;
        int best_p = 0;
        for (int p = 0; p < 4; ++p)
        {
            const CodeSet* set0 = &g_CodesMode6[p & 1];
            const CodeSet* set1 = &g_CodesMode6[p >> 1];
            const CodeSet* const sets0[4] = {set0, set0, set0, set0};
            const CodeSet* const sets1[4] = {set1, set1, set1, set1};
            Fit fit;
            fit.m_Error = 1e30f;
            FitSteps(d, 4, BC7_FOUR_BITS, sets0, sets1, steps, &fit);
            for (uint32_t iteration = 0; iteration < 2; ++iteration)
            {
                Fit next = fit;
                FitSteps(d, 4, BC7_FOUR_BITS, sets0, sets1, fit.m_Steps, &next);
                if (next.m_Error >= fit.m_Error)
                    break;
                fit = next;
            }
            if (fit.m_Error < best.m_Error)
            {
                best = fit;
                best_p = p;
            }
        }
        out->m_P[0] = best_p & 1;
        out->m_P[1] = best_p >> 1;
        int v0[4], v1[4];
        for (uint32_t c = 0; c < 4; ++c)
        {
            out->m_Q0[c] = best.m_Q0[c];
            out->m_Q1[c] = best.m_Q1[c];
            v0[c] = g_CodesMode6[out->m_P[0]].m_Values[best.m_Q0[c]];
            v1[c] = g_CodesMode6[out->m_P[1]].m_Values[best.m_Q1[c]];
        }
        SelectorCodes(set, 0, 4, BC7_FOUR_BITS, v0, v1, out);
    }

    void FitBC7Mode5Color(const ColorSet& set, BlockFit* out)
    {
        static const CodeSet* const SETS[4] = {&g_Codes7, &g_Codes7, &g_Codes7, &g_Codes7};
        FitSet(set, 0, 3, BC7_TWO_BITS, SETS, SETS, out);
    }

    void FitBC7Mode5Alpha(const ColorSet& set, BlockFit* out)
    {
        FitSet(set, 0, 1, BC7_TWO_BITS, BYTE_SETS, BYTE_SETS, out);
    }

    void WriteBC7Mode6(BlockFit fit, uint8_t codes[16], uint8_t out[16])
    {
        AnchorFirstCode(&fit, 4, codes, 4);
        memset(out, 0, 16);
        BlockWriter w = {out, 0};
        w.Put(1u << 6, 7);
        for (uint32_t c = 0; c < 4; ++c)
        {
            w.Put((uint32_t)fit.m_Q0[c], 7);
            w.Put((uint32_t)fit.m_Q1[c], 7);
        }
        w.Put((uint32_t)fit.m_P[0], 1);
        w.Put((uint32_t)fit.m_P[1], 1);
        for (uint32_t i = 0; i < 16; ++i)
            w.Put(codes[i], i == 0 ? 3 : 4);
    }

    void WriteBC7Mode5(BlockFit color, uint8_t color_codes[16], BlockFit alpha, uint8_t alpha_codes[16], uint8_t out[16])
    {
        AnchorFirstCode(&color, 3, color_codes, 2);
        AnchorFirstCode(&alpha, 1, alpha_codes, 2);
        memset(out, 0, 16);
        BlockWriter w = {out, 0};
        w.Put(1u << 5, 6);
        w.Put(0, 2); // no channel rotation
        for (uint32_t c = 0; c < 3; ++c)
        {
            w.Put((uint32_t)color.m_Q0[c], 7);
            w.Put((uint32_t)color.m_Q1[c], 7);
        }
        w.Put((uint32_t)alpha.m_Q0[0], 8);
        w.Put((uint32_t)alpha.m_Q1[0], 8);
        for (uint32_t i = 0; i < 16; ++i)
            w.Put(color_codes[i], i == 0 ? 1 : 2);
        for (uint32_t i = 0; i < 16; ++i)
            w.Put(alpha_codes[i], i == 0 ? 1 : 2);
    }

    static int Identity(int v) { return v; }
    static int Expand5(int v) { return (v << 3) | (v >> 2); }
    static int Expand6(int v) { return (v << 2) | (v >> 4); }
    static int Expand7(int v) { return (v << 1) | (v >> 6); }
    static int Mode6Even(int v) { return v * 2; }
    static int Mode6Odd(int v) { return v * 2 + 1; }

    void InitBlockEncoders()
    {
        BuildCodeSet(&g_Codes5, 32, Expand5);
        BuildCodeSet(&g_Codes6, 64, Expand6);
        BuildCodeSet(&g_Codes7, 128, Expand7);
        BuildCodeSet(&g_Codes8, 256, Identity);
        BuildCodeSet(&g_CodesMode6[0], 128, Mode6Even);
        BuildCodeSet(&g_CodesMode6[1], 128, Mode6Odd);
        BuildSingleColorTable(g_SingleColor5, g_Codes5);
        BuildSingleColorTable(g_SingleColor6, g_Codes6);
    }
}
}
