// BC encoders: endpoints from the block's principal axis (range fit), one
// least-squares refinement, indices to the nearest palette entry.
#include "graphics/transcoder/block_bc.h"

#include <math.h>
#include <string.h>

namespace tnGraphics
{
namespace Basis
{
    // For every 8-bit value, the 5- or 6-bit endpoint pair whose 2/3 point
    // comes closest (hi, lo), for blocks of one colour.
    static uint8_t g_SingleColor5[256][2];
    static uint8_t g_SingleColor6[256][2];

    static int Expand5(int v) { return (v << 3) | (v >> 2); }
    static int Expand6(int v) { return (v << 2) | (v >> 4); }

    static void BuildSingleColorTable(uint8_t table[256][2], int bits)
    {
        const int levels = 1 << bits;
        for (int v = 0; v < 256; ++v)
        {
            int best = 1 << 30;
            for (int hi = 0; hi < levels; ++hi)
                for (int lo = 0; lo < levels; ++lo)
                {
                    const int eh = bits == 5 ? Expand5(hi) : Expand6(hi);
                    const int el = bits == 5 ? Expand5(lo) : Expand6(lo);
                    const int d = (2 * eh + el) / 3 - v;
                    // Prefer close endpoints: decoders differ in rounding the interpolation.
                    const int score = d * d * 1024 + (eh - el) * (eh - el);
                    if (score < best)
                    {
                        best = score;
                        table[v][0] = (uint8_t)hi;
                        table[v][1] = (uint8_t)lo;
                    }
                }
        }
    }

    void InitBlockEncoders()
    {
        BuildSingleColorTable(g_SingleColor5, 5);
        BuildSingleColorTable(g_SingleColor6, 6);
    }

    static float Clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

    // The mean and the principal axis of 16 points of n channels.
    static void FitLine(const float points[16][4], uint32_t n, float mean[4], float axis[4])
    {
        for (uint32_t c = 0; c < n; ++c)
        {
            float sum = 0;
            for (uint32_t i = 0; i < 16; ++i)
                sum += points[i][c];
            mean[c] = sum / 16;
        }
        float cov[4][4] = {};
        for (uint32_t i = 0; i < 16; ++i)
            for (uint32_t a = 0; a < n; ++a)
                for (uint32_t b = a; b < n; ++b)
                    cov[a][b] += (points[i][a] - mean[a]) * (points[i][b] - mean[b]);
        for (uint32_t a = 0; a < n; ++a)
            for (uint32_t b = 0; b < a; ++b)
                cov[a][b] = cov[b][a];
        // Power iteration from the grey axis, which ETC1S blocks lie on
        // unless a channel clamps.
        for (uint32_t c = 0; c < n; ++c)
            axis[c] = 1;
        for (uint32_t iteration = 0; iteration < 8; ++iteration)
        {
            float next[4] = {};
            float length = 0;
            for (uint32_t a = 0; a < n; ++a)
            {
                for (uint32_t b = 0; b < n; ++b)
                    next[a] += cov[a][b] * axis[b];
                length = fabsf(next[a]) > length ? fabsf(next[a]) : length;
            }
            if (length < 1e-6f)
                break;
            for (uint32_t c = 0; c < n; ++c)
                axis[c] = next[c] / length;
        }
    }

    // The projections' extremes on the axis.
    static void RangeFit(const float points[16][4], uint32_t n, float lo[4], float hi[4])
    {
        float mean[4], axis[4];
        FitLine(points, n, mean, axis);
        float tmin = 1e30f, tmax = -1e30f, norm = 0;
        for (uint32_t c = 0; c < n; ++c)
            norm += axis[c] * axis[c];
        for (uint32_t i = 0; i < 16; ++i)
        {
            float t = 0;
            for (uint32_t c = 0; c < n; ++c)
                t += (points[i][c] - mean[c]) * axis[c];
            tmin = t < tmin ? t : tmin;
            tmax = t > tmax ? t : tmax;
        }
        for (uint32_t c = 0; c < n; ++c)
        {
            lo[c] = Clampf(mean[c] + axis[c] * tmin / norm, 0, 255);
            hi[c] = Clampf(mean[c] + axis[c] * tmax / norm, 0, 255);
        }
    }

    // Solves the endpoints that fit the points best for fixed weights
    // (w: the share of the second endpoint). False when the weights do not
    // determine them.
    static bool LeastSquares(const float points[16][4], uint32_t n, const float weights[16], float e0[4], float e1[4])
    {
        float aa = 0, ab = 0, bb = 0, ax[4] = {}, bx[4] = {};
        for (uint32_t i = 0; i < 16; ++i)
        {
            const float b = weights[i], a = 1 - b;
            aa += a * a;
            ab += a * b;
            bb += b * b;
            for (uint32_t c = 0; c < n; ++c)
            {
                ax[c] += a * points[i][c];
                bx[c] += b * points[i][c];
            }
        }
        const float det = aa * bb - ab * ab;
        if (fabsf(det) < 1e-6f)
            return false;
        for (uint32_t c = 0; c < n; ++c)
        {
            e0[c] = Clampf((ax[c] * bb - bx[c] * ab) / det, 0, 255);
            e1[c] = Clampf((bx[c] * aa - ax[c] * ab) / det, 0, 255);
        }
        return true;
    }

    static void ToPoints(const uint8_t pixels[16][4], float points[16][4])
    {
        for (uint32_t i = 0; i < 16; ++i)
            for (uint32_t c = 0; c < 4; ++c)
                points[i][c] = pixels[i][c];
    }

    // ---- BC1 ----

    static uint16_t Pack565(const float c[3])
    {
        const int r = (int)(c[0] * 31 / 255 + 0.5f), g = (int)(c[1] * 63 / 255 + 0.5f), b = (int)(c[2] * 31 / 255 + 0.5f);
        return (uint16_t)((r << 11) | (g << 5) | b);
    }

    static void Unpack565(uint16_t v, int out[3])
    {
        out[0] = Expand5(v >> 11);
        out[1] = Expand6((v >> 5) & 63);
        out[2] = Expand5(v & 31);
    }

    // Indices of the four-colour palette of (c0, c1), by palette order
    // c0, c1, 2/3 c0 + 1/3 c1, 1/3 c0 + 2/3 c1; the squared error.
    static uint32_t Bc1Indices(const uint8_t pixels[16][4], uint16_t c0, uint16_t c1, uint32_t* out_indices)
    {
        int e0[3], e1[3], palette[4][3];
        Unpack565(c0, e0);
        Unpack565(c1, e1);
        for (uint32_t c = 0; c < 3; ++c)
        {
            palette[0][c] = e0[c];
            palette[1][c] = e1[c];
            palette[2][c] = (2 * e0[c] + e1[c]) / 3;
            palette[3][c] = (e0[c] + 2 * e1[c]) / 3;
        }
        uint32_t indices = 0, error = 0;
        for (uint32_t i = 0; i < 16; ++i)
        {
            uint32_t best = ~0u, best_index = 0;
            for (uint32_t k = 0; k < 4; ++k)
            {
                uint32_t d = 0;
                for (uint32_t c = 0; c < 3; ++c)
                {
                    const int diff = pixels[i][c] - palette[k][c];
                    d += (uint32_t)(diff * diff);
                }
                if (d < best)
                {
                    best = d;
                    best_index = k;
                }
            }
            indices |= best_index << (2 * i);
            error += best;
        }
        *out_indices = indices;
        return error;
    }

    static void WriteBc1(uint16_t c0, uint16_t c1, uint32_t indices, uint8_t out[8])
    {
        // Four-colour mode needs c0 > c1: swapping exchanges indices 0/1 and 2/3.
        if (c0 < c1)
        {
            const uint16_t t = c0;
            c0 = c1;
            c1 = t;
            indices ^= 0x55555555u;
        }
        else if (c0 == c1)
            indices = 0;
        out[0] = (uint8_t)c0;
        out[1] = (uint8_t)(c0 >> 8);
        out[2] = (uint8_t)c1;
        out[3] = (uint8_t)(c1 >> 8);
        for (uint32_t i = 0; i < 4; ++i)
            out[4 + i] = (uint8_t)(indices >> (8 * i));
    }

    void EncodeBC1(const uint8_t pixels[16][4], uint8_t out[8])
    {
        bool single = true;
        for (uint32_t i = 1; i < 16 && single; ++i)
            single = pixels[i][0] == pixels[0][0] && pixels[i][1] == pixels[0][1] && pixels[i][2] == pixels[0][2];
        if (single)
        {
            const uint8_t* p = pixels[0];
            const uint16_t c0 = (uint16_t)((g_SingleColor5[p[0]][0] << 11) | (g_SingleColor6[p[1]][0] << 5) | g_SingleColor5[p[2]][0]);
            const uint16_t c1 = (uint16_t)((g_SingleColor5[p[0]][1] << 11) | (g_SingleColor6[p[1]][1] << 5) | g_SingleColor5[p[2]][1]);
            // Every pixel takes the 2/3 point: index 2.
            WriteBc1(c0, c1, 0xAAAAAAAAu, out);
            return;
        }

        float points[16][4], lo[4], hi[4];
        ToPoints(pixels, points);
        RangeFit(points, 3, lo, hi);
        uint16_t c0 = Pack565(hi), c1 = Pack565(lo);
        uint32_t indices;
        uint32_t error = Bc1Indices(pixels, c0, c1, &indices);
        static const float WEIGHTS[4] = {0, 1, 1.0f / 3, 2.0f / 3};
        for (uint32_t iteration = 0; iteration < 2 && error; ++iteration)
        {
            float weights[16], e0[4], e1[4];
            for (uint32_t i = 0; i < 16; ++i)
                weights[i] = WEIGHTS[(indices >> (2 * i)) & 3];
            if (!LeastSquares(points, 3, weights, e0, e1))
                break;
            const uint16_t n0 = Pack565(e0), n1 = Pack565(e1);
            uint32_t n_indices;
            const uint32_t n_error = Bc1Indices(pixels, n0, n1, &n_indices);
            if (n_error >= error)
                break;
            c0 = n0;
            c1 = n1;
            indices = n_indices;
            error = n_error;
        }
        WriteBc1(c0, c1, indices, out);
    }

    // ---- BC4 ----

    void EncodeBC4(const uint8_t values[16], uint8_t out[8])
    {
        int lo = 255, hi = 0;
        for (uint32_t i = 0; i < 16; ++i)
        {
            lo = values[i] < lo ? values[i] : lo;
            hi = values[i] > hi ? values[i] : hi;
        }
        out[0] = (uint8_t)hi;
        out[1] = (uint8_t)lo;
        uint64_t indices = 0;
        if (hi > lo)
        {
            // Palette order: hi, lo, then six steps from hi to lo.
            int palette[8] = {hi, lo};
            for (int k = 2; k < 8; ++k)
                palette[k] = ((8 - k) * hi + (k - 1) * lo + 3) / 7;
            for (uint32_t i = 0; i < 16; ++i)
            {
                int best = 1 << 30;
                uint32_t best_index = 0;
                for (uint32_t k = 0; k < 8; ++k)
                {
                    const int d = values[i] - palette[k];
                    if (d * d < best)
                    {
                        best = d * d;
                        best_index = k;
                    }
                }
                indices |= (uint64_t)best_index << (3 * i);
            }
        }
        for (uint32_t i = 0; i < 6; ++i)
            out[2 + i] = (uint8_t)(indices >> (8 * i));
    }

    // ---- BC7 ----

    static const int BC7_WEIGHTS2[4] = {0, 21, 43, 64};
    static const int BC7_WEIGHTS4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

    static int Bc7Interpolate(int e0, int e1, int weight)
    {
        return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
    }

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

    // Nearest palette entries for channels [first, first + n) of the points;
    // the squared error.
    static uint32_t Bc7Indices(const uint8_t pixels[16][4], uint32_t first, uint32_t n, const int e0[4], const int e1[4],
                               const int* weights, uint32_t levels, uint8_t out_indices[16])
    {
        int palette[16][4];
        for (uint32_t k = 0; k < levels; ++k)
            for (uint32_t c = first; c < first + n; ++c)
                palette[k][c] = Bc7Interpolate(e0[c], e1[c], weights[k]);
        uint32_t error = 0;
        for (uint32_t i = 0; i < 16; ++i)
        {
            uint32_t best = ~0u;
            for (uint32_t k = 0; k < levels; ++k)
            {
                uint32_t d = 0;
                for (uint32_t c = first; c < first + n; ++c)
                {
                    const int diff = pixels[i][c] - palette[k][c];
                    d += (uint32_t)(diff * diff);
                }
                if (d < best)
                {
                    best = d;
                    out_indices[i] = (uint8_t)k;
                }
            }
            error += best;
        }
        return error;
    }

    // Mode 6 endpoint: 7 bits per channel and one p-bit shared by its channels.
    static void QuantizeMode6(const float e[4], int out_q[4], int* out_p, int out_value[4])
    {
        float best = 1e30f;
        for (int p = 0; p < 2; ++p)
        {
            float error = 0;
            int q[4];
            for (uint32_t c = 0; c < 4; ++c)
            {
                q[c] = (int)Clampf(floorf((e[c] - p) / 2 + 0.5f), 0, 127);
                const float d = e[c] - (float)(q[c] * 2 + p);
                error += d * d;
            }
            if (error < best)
            {
                best = error;
                *out_p = p;
                for (uint32_t c = 0; c < 4; ++c)
                {
                    out_q[c] = q[c];
                    out_value[c] = q[c] * 2 + p;
                }
            }
        }
    }

    struct Mode6
    {
        int     m_Q[2][4];
        int     m_P[2];
        uint8_t m_Indices[16];
    };

    static uint32_t FitMode6(const uint8_t pixels[16][4], const float points[16][4], Mode6* out)
    {
        float lo[4], hi[4];
        RangeFit(points, 4, lo, hi);
        int v0[4], v1[4];
        QuantizeMode6(lo, out->m_Q[0], &out->m_P[0], v0);
        QuantizeMode6(hi, out->m_Q[1], &out->m_P[1], v1);
        uint32_t error = Bc7Indices(pixels, 0, 4, v0, v1, BC7_WEIGHTS4, 16, out->m_Indices);
        if (error)
        {
            float weights[16], e0[4], e1[4];
            for (uint32_t i = 0; i < 16; ++i)
                weights[i] = BC7_WEIGHTS4[out->m_Indices[i]] / 64.0f;
            if (LeastSquares(points, 4, weights, e0, e1))
            {
                Mode6 next;
                QuantizeMode6(e0, next.m_Q[0], &next.m_P[0], v0);
                QuantizeMode6(e1, next.m_Q[1], &next.m_P[1], v1);
                const uint32_t next_error = Bc7Indices(pixels, 0, 4, v0, v1, BC7_WEIGHTS4, 16, next.m_Indices);
                if (next_error < error)
                {
                    *out = next;
                    error = next_error;
                }
            }
        }
        return error;
    }

    static void WriteMode6(Mode6 m, uint8_t out[16])
    {
        // The first index's top bit is implied 0: swap the endpoints if needed.
        if (m.m_Indices[0] & 8)
        {
            for (uint32_t c = 0; c < 4; ++c)
            {
                const int t = m.m_Q[0][c];
                m.m_Q[0][c] = m.m_Q[1][c];
                m.m_Q[1][c] = t;
            }
            const int t = m.m_P[0];
            m.m_P[0] = m.m_P[1];
            m.m_P[1] = t;
            for (uint32_t i = 0; i < 16; ++i)
                m.m_Indices[i] = (uint8_t)(15 - m.m_Indices[i]);
        }
        memset(out, 0, 16);
        BlockWriter w = {out, 0};
        w.Put(1u << 6, 7);
        for (uint32_t c = 0; c < 4; ++c)
        {
            w.Put((uint32_t)m.m_Q[0][c], 7);
            w.Put((uint32_t)m.m_Q[1][c], 7);
        }
        w.Put((uint32_t)m.m_P[0], 1);
        w.Put((uint32_t)m.m_P[1], 1);
        for (uint32_t i = 0; i < 16; ++i)
            w.Put(m.m_Indices[i], i == 0 ? 3 : 4);
    }

    struct Mode5
    {
        int     m_Color[2][3];   // 7-bit
        int     m_Alpha[2];      // 8-bit
        uint8_t m_ColorIndices[16];
        uint8_t m_AlphaIndices[16];
    };

    static int Expand7(int v) { return (v << 1) | (v >> 6); }

    static uint32_t FitMode5(const uint8_t pixels[16][4], const float points[16][4], Mode5* out)
    {
        float lo[4], hi[4];
        RangeFit(points, 3, lo, hi);
        int v0[4] = {}, v1[4] = {};
        for (uint32_t c = 0; c < 3; ++c)
        {
            out->m_Color[0][c] = (int)(lo[c] * 127 / 255 + 0.5f);
            out->m_Color[1][c] = (int)(hi[c] * 127 / 255 + 0.5f);
            v0[c] = Expand7(out->m_Color[0][c]);
            v1[c] = Expand7(out->m_Color[1][c]);
        }
        uint32_t error = Bc7Indices(pixels, 0, 3, v0, v1, BC7_WEIGHTS2, 4, out->m_ColorIndices);

        int alo = 255, ahi = 0;
        for (uint32_t i = 0; i < 16; ++i)
        {
            alo = pixels[i][3] < alo ? pixels[i][3] : alo;
            ahi = pixels[i][3] > ahi ? pixels[i][3] : ahi;
        }
        out->m_Alpha[0] = v0[3] = alo;
        out->m_Alpha[1] = v1[3] = ahi;
        error += Bc7Indices(pixels, 3, 1, v0, v1, BC7_WEIGHTS2, 4, out->m_AlphaIndices);
        return error;
    }

    static void WriteMode5(Mode5 m, uint8_t out[16])
    {
        if (m.m_ColorIndices[0] & 2)
        {
            for (uint32_t c = 0; c < 3; ++c)
            {
                const int t = m.m_Color[0][c];
                m.m_Color[0][c] = m.m_Color[1][c];
                m.m_Color[1][c] = t;
            }
            for (uint32_t i = 0; i < 16; ++i)
                m.m_ColorIndices[i] = (uint8_t)(3 - m.m_ColorIndices[i]);
        }
        if (m.m_AlphaIndices[0] & 2)
        {
            const int t = m.m_Alpha[0];
            m.m_Alpha[0] = m.m_Alpha[1];
            m.m_Alpha[1] = t;
            for (uint32_t i = 0; i < 16; ++i)
                m.m_AlphaIndices[i] = (uint8_t)(3 - m.m_AlphaIndices[i]);
        }
        memset(out, 0, 16);
        BlockWriter w = {out, 0};
        w.Put(1u << 5, 6);
        w.Put(0, 2); // no channel rotation
        for (uint32_t c = 0; c < 3; ++c)
        {
            w.Put((uint32_t)m.m_Color[0][c], 7);
            w.Put((uint32_t)m.m_Color[1][c], 7);
        }
        w.Put((uint32_t)m.m_Alpha[0], 8);
        w.Put((uint32_t)m.m_Alpha[1], 8);
        for (uint32_t i = 0; i < 16; ++i)
            w.Put(m.m_ColorIndices[i], i == 0 ? 1 : 2);
        for (uint32_t i = 0; i < 16; ++i)
            w.Put(m.m_AlphaIndices[i], i == 0 ? 1 : 2);
    }

    void EncodeBC7(const uint8_t pixels[16][4], uint8_t out[16])
    {
        float points[16][4];
        ToPoints(pixels, points);
        Mode6 m6;
        const uint32_t error6 = FitMode6(pixels, points, &m6);
        // Mode 5 codes alpha apart from colour: better where alpha does not
        // follow the colour, or where mode 6's p-bits cannot hit it.
        if (error6)
        {
            Mode5 m5;
            const uint32_t error5 = FitMode5(pixels, points, &m5);
            if (error5 < error6)
            {
                WriteMode5(m5, out);
                return;
            }
        }
        WriteMode6(m6, out);
    }
}
}
