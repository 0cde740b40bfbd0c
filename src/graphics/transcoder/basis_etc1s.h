// ETC1S slice decoding: the LSB-first bit reader, the compressed canonical
// Huffman tables, the endpoint and selector codebooks, the slice tables and
// the block decoder that yields each block's codebook indices in raster order.
#ifndef TN_GRAPHICS_TRANSCODER_BASIS_ETC1S_H
#define TN_GRAPHICS_TRANSCODER_BASIS_ETC1S_H

#include <stdint.h>

#include "tnsdk/tlib/array.h"

namespace tnGraphics
{
namespace Basis
{
    // Bits are taken from each byte LSB first. Reading past the end yields
    // zero bits and marks the reader overrun.
    class BitReader
    {
    public:
        BitReader(const uint8_t* data, uint32_t size)
        : m_Cursor(data), m_End(data + size), m_Bits(0), m_Count(0), m_Overrun(false)
        {
        }

        // The next n <= 32 bits without taking them.
        uint32_t PeekBits(uint32_t n)
        {
            if (m_Count < n)
                Refill();
            return (uint32_t)(m_Bits & ((1ull << n) - 1));
        }

        void Skip(uint32_t n)
        {
            if (m_Count < n)
            {
                Refill();
                if (m_Count < n)
                {
                    m_Overrun = true;
                    m_Bits = 0;
                    m_Count = 0;
                    return;
                }
            }
            m_Bits >>= n;
            m_Count -= n;
        }

        // n <= 32.
        uint32_t GetBits(uint32_t n)
        {
            if (n == 0)
                return 0;
            const uint32_t v = PeekBits(n);
            Skip(n);
            return v;
        }

        uint32_t DecodeVLC(uint32_t chunk_bits);
        bool     Overrun() const { return m_Overrun; }

    private:
        void Refill()
        {
            while (m_Count <= 56 && m_Cursor < m_End)
            {
                m_Bits |= (uint64_t)*m_Cursor++ << m_Count;
                m_Count += 8;
            }
        }

        const uint8_t* m_Cursor;
        const uint8_t* m_End;
        uint64_t       m_Bits;
        uint32_t       m_Count;
        bool           m_Overrun;
    };

    static const uint32_t HUFFMAN_MAX_CODE_SIZE = 16;
    static const uint32_t HUFFMAN_MAX_SYMBOLS   = 1 << 14;

    // A canonical Huffman decoding table.
    class HuffmanTable
    {
    public:
        HuffmanTable();
        // Code lengths of 0 mark unused symbols. False for over-subscribed
        // lengths or lengths above 16.
        bool Build(const uint8_t* code_sizes, uint32_t symbol_count);
        // Reads a table stored as its compressed code lengths.
        bool Read(BitReader& bits);
        // Decodes one symbol; false for a code the table lacks.
        bool Decode(BitReader& bits, uint32_t* out_symbol) const
        {
            if (m_Single >= 0)
            {
                bits.Skip(m_SingleLength);
                *out_symbol = (uint32_t)m_Single;
                return true;
            }
            const uint32_t peek = bits.PeekBits(HUFFMAN_MAX_CODE_SIZE);
            const uint32_t fast = m_FastMask ? m_Fast[peek & m_FastMask] : 0;
            if (!fast)
                return DecodeLong(bits, peek, out_symbol);
            bits.Skip(fast & 31);
            *out_symbol = fast >> 5;
            return true;
        }

    private:
        static const uint32_t FAST_BITS = 12;

        bool DecodeLong(BitReader& bits, uint32_t peek, uint32_t* out_symbol) const;

        // By the next bits: (symbol << 5 | length), 0 where the code is
        // longer; as many bits as the longest code, up to FAST_BITS.
        tnArray<uint32_t> m_Fast;
        uint32_t          m_FastMask;
        uint16_t          m_LengthCount[HUFFMAN_MAX_CODE_SIZE + 1];
        // Symbols ordered by code length, then by value.
        tnArray<uint16_t> m_Sorted;
        // The one symbol of a table with a single code, else -1.
        int32_t           m_Single;
        uint8_t           m_SingleLength;
    };

    struct Endpoint
    {
        uint8_t m_Color5[3];
        uint8_t m_Inten;
    };

    struct Selector
    {
        // Row y holds column x's 2-bit selector at bits 2x.
        uint8_t  m_Rows[4];
        // The ETC1 pixel index bits: MSB plane in bits 31..16, LSB plane in
        // 15..0, pixel (x, y) at bit x * 4 + y of each.
        uint32_t m_Etc1Bits;
        // Bit s set where selector value s occurs.
        uint8_t  m_Used;
    };

    bool ReadEndpoints(const uint8_t* data, uint32_t size, uint32_t count, tnArray<Endpoint>& out);
    bool ReadSelectors(const uint8_t* data, uint32_t size, uint32_t count, tnArray<Selector>& out);

    // The four tables every slice is decoded with.
    struct SliceTables
    {
        HuffmanTable m_EndpointPred;
        HuffmanTable m_DeltaEndpoint;
        HuffmanTable m_Selector;
        HuffmanTable m_SelectorHistoryRle;
        uint32_t     m_SelectorHistorySize;
    };

    bool ReadSliceTables(const uint8_t* data, uint32_t size, SliceTables* out);

    // Yields the endpoint and selector index of every block of one slice, in
    // raster order. Every index is checked against its codebook.
    class SliceDecoder
    {
    public:
        SliceDecoder();
        bool Init(const SliceTables* tables, uint32_t endpoint_count, uint32_t selector_count,
                  const uint8_t* data, uint32_t size, uint32_t blocks_x, uint32_t blocks_y);
        bool Next(uint32_t* out_endpoint, uint32_t* out_selector);

    private:
        bool DecodeSelector(uint32_t* out_selector);

        const SliceTables* m_Tables;
        BitReader          m_Bits;
        uint32_t           m_EndpointCount;
        uint32_t           m_SelectorCount;
        uint32_t           m_BlocksX;
        uint32_t           m_BlocksY;
        uint32_t           m_X;
        uint32_t           m_Y;
        // Endpoint indices of the previous and current block rows.
        tnArray<uint16_t>  m_RowEndpoints;
        // Prediction bits of the odd row, two blocks per entry.
        tnArray<uint8_t>   m_OddRowPreds;
        // The approximate move-to-front selector history.
        tnArray<uint32_t>  m_History;
        uint32_t           m_HistoryRover;
        uint32_t           m_SelectorRleCount;
        uint32_t           m_PredBits;
        uint32_t           m_PrevPredSymbol;
        uint32_t           m_PredRepeatCount;
        uint32_t           m_PrevEndpoint;
    };
}
}

#endif
