// ETC1S slice decoding. Every symbol read from the file is range-checked
// before it indexes anything.
#include "graphics/transcoder/basis_etc1s.h"

#include <string.h>

namespace tnGraphics
{
namespace Basis
{
    // Turns compressed ETC1S data into codebooks and per-block codebook indices. Huffman tables
    // are rebuilt from their stored code lengths and then decode the endpoint and selector
    // codebooks, the slice tables and the blocks of a slice. A slice decoder is set up with Init,
    // then Next is called once per block in raster order, predicting the endpoint from neighbours
    // and the selector from a history. Each step depends on the bit position and state left by the
    // one before, so calls cannot be skipped or reordered. Damaged input is reported by returning
    // false, and outputs may then be partly filled.
    uint32_t BitReader::DecodeVLC(uint32_t chunk_bits)
    {
        const uint32_t chunk_size = 1u << chunk_bits;
        uint32_t v = 0;
        // Groups arrive lowest first, with the top bit of each saying that another follows. With
        // chunk_bits 4, the groups 18 and 1 give 2 + (1 << 4) = 18. Past the end of the data the
        // bits are 0, which ends the loop.
        for (uint32_t shift = 0; shift < 32; shift += chunk_bits)
        {
            const uint32_t s = GetBits(chunk_bits + 1);
            v |= (s & (chunk_size - 1)) << shift;
            if (!(s & chunk_size))
                break;
        }
        return v;
    }

    // An unbuilt table fails to decode instead of reading its empty arrays: a zero mask sends
    // Decode to DecodeLong, which finds no codes of any length.
    HuffmanTable::HuffmanTable()
    : m_FastMask(0), m_Single(-1), m_SingleLength(0)
    {
        memset(m_LengthCount, 0, sizeof(m_LengthCount));
    }

    // Mirrors the lowest length bits, so 110 with length 3 becomes 011.
    static uint32_t ReverseBits(uint32_t code, uint32_t length)
    {
        uint32_t r = 0;
        for (uint32_t i = 0; i < length; ++i)
            r |= ((code >> i) & 1) << (length - 1 - i);
        return r;
    }

    bool HuffmanTable::Build(const uint8_t* code_sizes, uint32_t symbol_count)
    {
        if (symbol_count > HUFFMAN_MAX_SYMBOLS)
            return false;
        // Clears what an earlier Build left, since Decode tests m_Single before anything else.
        m_Single = -1;
        memset(m_LengthCount, 0, sizeof(m_LengthCount));
        uint32_t used = 0;
        for (uint32_t s = 0; s < symbol_count; ++s)
        {
            if (code_sizes[s] > HUFFMAN_MAX_CODE_SIZE)
                return false;
            m_LengthCount[code_sizes[s]]++;
        }
        m_LengthCount[0] = 0;
        int32_t left = 1;
        for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_SIZE; ++len)
        {
            // left counts the codes still free at this length. Three codes of length 1 give 2 - 3
            // = -1 and are refused. Unused codes are allowed here and make Decode fail if they
            // turn up in the data.
            left = (left << 1) - m_LengthCount[len];
            if (left < 0)
                return false;
            used += m_LengthCount[len];
        }

        uint32_t offsets[HUFFMAN_MAX_CODE_SIZE + 2];
        // Each length gets its own stretch of m_Sorted. Code sizes {2, 1, 0, 2} give offsets 0 for
        // length 1 and 1 for length 2, so the sorted symbols are 1, 0, 3.
        offsets[1] = 0;
        for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_SIZE; ++len)
            offsets[len + 1] = offsets[len] + m_LengthCount[len];
        m_Sorted.SetCapacity(used ? used : 1);
        m_Sorted.SetSize(used);
        for (uint32_t s = 0; s < symbol_count; ++s)
            if (code_sizes[s])
                m_Sorted[offsets[code_sizes[s]]++] = (uint16_t)s;

        // With one code there is nothing to tell apart: Decode skips its length without looking at
        // the bits, and no fast table is needed.
        if (used == 1)
        {
            m_Single = m_Sorted[0];
            m_SingleLength = code_sizes[m_Single];
            return true;
        }

        // Canonical codes in order of length then symbol; the fast table is
        // indexed by the bits as they arrive, i.e. the code reversed, and
        // covers the codes up to FAST_BITS long.
        uint32_t longest = 0;
        for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_SIZE; ++len)
            longest = m_LengthCount[len] ? len : longest;
        const uint32_t fast_bits = longest < FAST_BITS ? longest : FAST_BITS;
        m_Fast.SetCapacity(1u << fast_bits);
        m_Fast.SetSize(1u << fast_bits);
        memset(m_Fast.Begin(), 0, m_Fast.Size() * sizeof(uint32_t));
        m_FastMask = (1u << fast_bits) - 1;
        uint32_t code = 0, index = 0;
        for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_SIZE; ++len)
        {
            for (uint32_t i = 0; i < m_LengthCount[len]; ++i, ++index, ++code)
            {
                // The entry stays 0 so that Decode falls back to DecodeLong; index and code still
                // advance in the loop header.
                if (len > fast_bits)
                    continue;
                // The length is at least 1, so a filled entry is never 0 and 0 can mean "not
                // here".
                const uint32_t entry = ((uint32_t)m_Sorted[index] << 5) | len;
                // The bits above the code belong to the next symbols, so each combination of them
                // needs the same entry. Code 110 reversed is 3, and with 5 fast bits it fills 3,
                // 11, 19 and 27.
                for (uint32_t r = ReverseBits(code, len); r <= m_FastMask; r += 1u << len)
                    m_Fast[r] = entry;
            }
            code <<= 1;
        }
        return true;
    }

    // Walks the lengths upwards, keeping the first code of each length and its place in m_Sorted.
    // It works from the bits already peeked and consumes them only on a match.
    bool HuffmanTable::DecodeLong(BitReader& bits, uint32_t peek, uint32_t* out_symbol) const
    {
        // Codes longer than the fast table, one bit at a time.
        uint32_t code = 0, first = 0, index = 0;
        for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_SIZE; ++len)
        {
            code |= (peek >> (len - 1)) & 1;
            const uint32_t count = m_LengthCount[len];
            // Codes of this length run from first to first + count - 1. With one code of length 1
            // and two of length 2, the bits 1, 1 miss at length 1, then give code 3, first 2 and
            // index 1, which picks m_Sorted[2].
            if (code - first < count)
            {
                bits.Skip(len);
                *out_symbol = m_Sorted[index + code - first];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return false;
    }

    // The code lengths are themselves Huffman coded: a small table is read first, and its symbols
    // give either a length from 0 to 16 or a run. The expanded lengths then go to Build.
    bool HuffmanTable::Read(BitReader& bits)
    {
        enum
        {
            SMALL_ZERO_RUN = 17,
            BIG_ZERO_RUN   = 18,
            SMALL_REPEAT   = 19,
            BIG_REPEAT     = 20,
            CODE_LENGTH_CODES = 21,
        };
        static const uint8_t ORDER[CODE_LENGTH_CODES] = {
            SMALL_ZERO_RUN, BIG_ZERO_RUN, SMALL_REPEAT, BIG_REPEAT, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16,
        };

        const uint32_t total = bits.GetBits(14);
        const uint32_t code_length_codes = bits.GetBits(5);
        if (code_length_codes < 1 || code_length_codes > CODE_LENGTH_CODES)
            return false;
        uint8_t cl_sizes[CODE_LENGTH_CODES] = {};
        // Sizes come in ORDER, not by symbol, and those not sent stay 0, so a stream can leave off
        // the unused tail.
        for (uint32_t i = 0; i < code_length_codes; ++i)
            cl_sizes[ORDER[i]] = (uint8_t)bits.GetBits(3);
        HuffmanTable cl;
        if (!cl.Build(cl_sizes, CODE_LENGTH_CODES))
            return false;

        tnArray<uint8_t> lengths;
        lengths.SetCapacity(total ? total : 1);
        lengths.SetSize(total);
        uint8_t* sizes = lengths.Begin();
        uint32_t n = 0;
        while (n < total)
        {
            uint32_t sym;
            // Checked for each symbol because reading past the end yields zero bits, which could
            // still decode as valid lengths.
            if (!cl.Decode(bits, &sym) || bits.Overrun())
                return false;
            if (sym <= HUFFMAN_MAX_CODE_SIZE)
            {
                sizes[n++] = (uint8_t)sym;
                continue;
            }
            uint32_t run;
            uint8_t value = 0;
            switch (sym)
            {
            // The extra bits are added to the shortest run of each kind: 3 to 10 or 11 to 138
            // zeros, 3 to 6 or 7 to 134 repeats. Extra bits of 5 after SMALL_ZERO_RUN mean 8
            // zeros.
            case SMALL_ZERO_RUN: run = bits.GetBits(3) + 3; break;
            case BIG_ZERO_RUN:   run = bits.GetBits(7) + 11; break;
            case SMALL_REPEAT:   run = bits.GetBits(2) + 3; break;
            default:             run = bits.GetBits(7) + 7; break;
            }
            if (sym == SMALL_REPEAT || sym == BIG_REPEAT)
            {
                // A repeat copies the length before it, so one must exist and be nonzero; zeros
                // have run symbols of their own.
                if (n == 0 || sizes[n - 1] == 0)
                    return false;
                value = sizes[n - 1];
            }
            // Comparing with the room left keeps the memset inside the array.
            if (run > total - n)
                return false;
            memset(sizes + n, value, run);
            n += run;
        }
        // A total of 0 builds an empty table and succeeds; decoding from it fails later.
        return !bits.Overrun() && Build(sizes, total);
    }

    // Entries are stored as differences from the one before, so they have to be decoded in order
    // from the first. The stream holds three colour tables, the intensity table and a grayscale
    // flag ahead of them.
    bool ReadEndpoints(const uint8_t* data, uint32_t size, uint32_t count, tnArray<Endpoint>& out)
    {
        BitReader bits(data, size);
        HuffmanTable color_delta[3];
        HuffmanTable inten_delta;
        for (HuffmanTable& t : color_delta)
            if (!t.Read(bits))
                return false;
        if (!inten_delta.Read(bits))
            return false;
        const bool grayscale = bits.GetBits(1) != 0;

        // The table that codes a colour delta depends on the previous value.
        static const uint8_t PREV_HI[2] = {9, 21};
        out.SetCapacity(count);
        out.SetSize(count);
        uint8_t prev_color[3] = {16, 16, 16};
        uint32_t prev_inten = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            Endpoint& e = out[i];
            uint32_t delta;
            if (!inten_delta.Decode(bits, &delta))
                return false;
            // Sums wrap modulo 8, which lets a positive delta step down: 2 + 7 = 9 becomes 1.
            e.m_Inten = (uint8_t)((prev_inten + delta) & 7);
            prev_inten = e.m_Inten;
            for (uint32_t c = 0; c < (grayscale ? 1u : 3u); ++c)
            {
                // Previous values 0 to 9 use table 0, 10 to 21 table 1 and 22 to 31 table 2, so
                // the starting value 16 uses table 1.
                const uint32_t model = prev_color[c] <= PREV_HI[0] ? 0 : prev_color[c] <= PREV_HI[1] ? 1 : 2;
                if (!color_delta[model].Decode(bits, &delta))
                    return false;
                // Wraps modulo 32 as the intensity does modulo 8: 30 + 5 becomes 3.
                prev_color[c] = (uint8_t)((prev_color[c] + delta) & 31);
                e.m_Color5[c] = prev_color[c];
            }
            // A grayscale codebook codes a single channel per entry, which stands for all three.
            if (grayscale)
                e.m_Color5[1] = e.m_Color5[2] = e.m_Color5[0];
        }
        return !bits.Overrun();
    }

    // Adds one row to the selector, in both the row form and the ETC1 form. m_Used gathers values
    // across rows, so it must be cleared before the first one.
    static void SetSelectorRow(Selector& s, uint32_t y, uint8_t row)
    {
        s.m_Rows[y] = row;
        for (uint32_t x = 0; x < 4; ++x)
        {
            // Column 0 is in the lowest two bits: the row 0xE4 holds 0, 1, 2, 3 from left to
            // right.
            const uint32_t v = (row >> (x * 2)) & 3;
            s.m_Used |= (uint8_t)(1u << v);
            // Selectors 0..3 are the modifiers -b, -a, +a, +b: ETC1 indices 3, 2, 0, 1.
            const uint32_t msb = v < 2, lsb = v == 0 || v == 3;
            // ETC1 numbers pixels down the columns, so pixel (2, 1) is bit 9 of the low plane and
            // bit 25 of the high one.
            const uint32_t bit = x * 4 + y;
            s.m_Etc1Bits = (s.m_Etc1Bits & ~((1u << (16 + bit)) | (1u << bit))) | (msb << (16 + bit)) | (lsb << bit);
        }
    }

    bool ReadSelectors(const uint8_t* data, uint32_t size, uint32_t count, tnArray<Selector>& out)
    {
        BitReader bits(data, size);
        // Global and hybrid codebooks are not part of the format.
        if (bits.GetBits(1) || bits.GetBits(1))
            return false;
        const bool raw = bits.GetBits(1) != 0;
        HuffmanTable delta_model;
        // The delta table is present only when the rows are not stored raw; reading it in raw mode
        // would consume selector data.
        if (!raw && !delta_model.Read(bits))
            return false;
        out.SetCapacity(count);
        out.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            Selector& s = out[i];
            s.m_Etc1Bits = 0;
            s.m_Used = 0;
            for (uint32_t y = 0; y < 4; ++y)
            {
                uint32_t byte;
                // The first selector has no predecessor, so its rows are plain bytes even in delta
                // mode. Later ones are XORed with the same row of the selector before.
                if (raw || i == 0)
                    byte = bits.GetBits(8);
                else
                {
                    // The table may define symbols beyond a byte, and these cannot be a row
                    // difference.
                    if (!delta_model.Decode(bits, &byte) || byte > 255)
                        return false;
                    byte ^= out[i - 1].m_Rows[y];
                }
                SetSelectorRow(s, y, (uint8_t)byte);
            }
        }
        return !bits.Overrun();
    }

    bool ReadSliceTables(const uint8_t* data, uint32_t size, SliceTables* out)
    {
        BitReader bits(data, size);
        // The tables follow one another in one bit stream, so this order is part of the format.
        if (!out->m_EndpointPred.Read(bits) || !out->m_DeltaEndpoint.Read(bits) || !out->m_Selector.Read(bits) ||
            !out->m_SelectorHistoryRle.Read(bits))
            return false;
        out->m_SelectorHistorySize = bits.GetBits(13);
        return !bits.Overrun();
    }

    // Four blocks with four predictions each make 256 combinations, and the extra symbol 256 means
    // that the last combination repeats.
    static const uint32_t ENDPOINT_PRED_TOTAL_SYMBOLS      = 4 * 4 * 4 * 4 + 1;
    static const uint32_t ENDPOINT_PRED_REPEAT_LAST_SYMBOL = ENDPOINT_PRED_TOTAL_SYMBOLS - 1;
    static const uint32_t ENDPOINT_PRED_MIN_REPEAT_COUNT   = 3;
    static const uint32_t ENDPOINT_PRED_COUNT_VLC_BITS     = 4;
    static const uint32_t SELECTOR_RLE_COUNT_THRESH        = 3;
    // Run symbols 0 to 62 give a length directly, while 63 announces a longer one coded as a VLC.
    static const uint32_t SELECTOR_RLE_COUNT_TOTAL         = 64;
    static const uint32_t SELECTOR_RLE_VLC_BITS            = 7;

    // Sets no positions or sizes, so Init must succeed before Next is called.
    SliceDecoder::SliceDecoder()
    : m_Tables(0), m_Bits(0, 0)
    {
    }

    // Prepares a slice from its first block and can be called again for another one. The tables
    // and the data are kept by pointer, so both must outlive the decoding.
    bool SliceDecoder::Init(const SliceTables* tables, uint32_t endpoint_count, uint32_t selector_count,
                            const uint8_t* data, uint32_t size, uint32_t blocks_x, uint32_t blocks_y)
    {
        if (!blocks_x || !blocks_y || !endpoint_count || !selector_count)
            return false;
        m_Tables = tables;
        m_Bits = BitReader(data, size);
        m_EndpointCount = endpoint_count;
        m_SelectorCount = selector_count;
        m_BlocksX = blocks_x;
        m_BlocksY = blocks_y;
        m_X = m_Y = 0;
        // Holds two rows that swap roles by the parity of y. They start at zero, so a prediction
        // from above in the first row gives endpoint 0.
        m_RowEndpoints.SetCapacity(blocks_x * 2);
        m_RowEndpoints.SetSize(blocks_x * 2);
        memset(m_RowEndpoints.Begin(), 0, blocks_x * 2 * sizeof(uint16_t));
        // One entry per pair of blocks, rounded up, so 5 blocks need 3 entries.
        m_OddRowPreds.SetCapacity((blocks_x + 1) / 2);
        m_OddRowPreds.SetSize((blocks_x + 1) / 2);
        memset(m_OddRowPreds.Begin(), 0, m_OddRowPreds.Size());
        const uint32_t history = tables->m_SelectorHistorySize;
        m_History.SetCapacity(history ? history : 1);
        m_History.SetSize(history);
        if (history)
            memset(m_History.Begin(), 0, history * sizeof(uint32_t));
        // New selectors enter in the back half of the history, starting at its first slot.
        m_HistoryRover = history / 2;
        m_SelectorRleCount = 0;
        m_PredBits = 0;
        m_PrevPredSymbol = 0;
        m_PredRepeatCount = 0;
        m_PrevEndpoint = 0;
        return true;
    }

    // Returns false after the last block as well as on bad data, so the caller has to count blocks
    // to tell the two apart.
    bool SliceDecoder::Next(uint32_t* out_endpoint, uint32_t* out_selector)
    {
        if (m_Y >= m_BlocksY)
            return false;
        const uint32_t x = m_X, y = m_Y;
        uint16_t* current = m_RowEndpoints.Begin() + (y & 1) * m_BlocksX;
        const uint16_t* above = m_RowEndpoints.Begin() + ((y & 1) ^ 1) * m_BlocksX;

        // One prediction symbol covers a 2 x 2 group: 2 bits per block, the
        // lower row's 4 bits kept for the odd row.
        if ((x & 1) == 0)
        {
            if ((y & 1) == 0)
            {
                if (m_PredRepeatCount)
                {
                    m_PredRepeatCount--;
                    m_PredBits = m_PrevPredSymbol;
                }
                else
                {
                    uint32_t sym;
                    if (!m_Tables->m_EndpointPred.Decode(m_Bits, &sym) || sym >= ENDPOINT_PRED_TOTAL_SYMBOLS)
                        return false;
                    if (sym == ENDPOINT_PRED_REPEAT_LAST_SYMBOL)
                    {
                        // The repeat includes the current group, hence the - 1: a VLC of 0 leaves
                        // 2 more groups after this one, 3 in all.
                        m_PredRepeatCount = m_Bits.DecodeVLC(ENDPOINT_PRED_COUNT_VLC_BITS) + ENDPOINT_PRED_MIN_REPEAT_COUNT - 1;
                        m_PredBits = m_PrevPredSymbol;
                    }
                    else
                    {
                        m_PredBits = sym;
                        m_PrevPredSymbol = sym;
                    }
                }
                // Symbol 0xE4 gives predictions 0 and 1 to the upper pair and 2 and 3 to the lower
                // pair; the latter wait here until the next row.
                m_OddRowPreds[x >> 1] = (uint8_t)(m_PredBits >> 4);
            }
            else
                m_PredBits = m_OddRowPreds[x >> 1];
        }

        // The even column takes the lowest two bits, and the shift leaves the next two for the odd
        // column.
        const uint32_t pred = m_PredBits & 3;
        m_PredBits >>= 2;
        uint32_t endpoint;
        switch (pred)
        {
        case 0: // the left block's
            endpoint = m_PrevEndpoint;
            break;
        case 1: // the block above's
            endpoint = above[x];
            break;
        case 2: // the upper left block's
            // Column 0 has nothing to its upper left, and above[x - 1] would read outside the row.
            if (x == 0)
                return false;
            endpoint = above[x - 1];
            break;
        default: // a delta from the previous block's
        {
            uint32_t delta;
            if (!m_Tables->m_DeltaEndpoint.Decode(m_Bits, &delta) || delta >= m_EndpointCount)
                return false;
            endpoint = m_PrevEndpoint + delta;
            // Both terms are below the count, so one subtraction is enough: with 100 endpoints, 95
            // + 10 wraps to 5.
            if (endpoint >= m_EndpointCount)
                endpoint -= m_EndpointCount;
            break;
        }
        }
        if (endpoint >= m_EndpointCount)
            return false;
        current[x] = (uint16_t)endpoint;
        m_PrevEndpoint = endpoint;

        // The selector's bits follow the endpoint's, so it is decoded second. The position moves
        // on only once both have succeeded.
        if (!DecodeSelector(out_selector) || m_Bits.Overrun())
            return false;
        *out_endpoint = endpoint;
        if (++m_X == m_BlocksX)
        {
            m_X = 0;
            ++m_Y;
        }
        return true;
    }

    // Symbols below the selector count are direct indices, the next history_size ones refer to
    // history slots, and the one after those starts a run of slot 0. With 100 selectors and 8
    // slots these are 0 to 99, 100 to 107, and 108.
    bool SliceDecoder::DecodeSelector(uint32_t* out_selector)
    {
        const uint32_t history_size = m_History.Size();
        const uint32_t rle_symbol = m_SelectorCount + history_size;
        uint32_t sym;
        if (m_SelectorRleCount > 0)
        {
            m_SelectorRleCount--;
            // A run stands for repeated references to slot 0, so it goes through the same history
            // path below.
            sym = m_SelectorCount;
        }
        else
        {
            if (!m_Tables->m_Selector.Decode(m_Bits, &sym) || sym > rle_symbol)
                return false;
            if (sym == rle_symbol)
            {
                uint32_t run;
                if (!m_Tables->m_SelectorHistoryRle.Decode(m_Bits, &run) || run >= SELECTOR_RLE_COUNT_TOTAL)
                    return false;
                if (run == SELECTOR_RLE_COUNT_TOTAL - 1)
                    m_SelectorRleCount = m_Bits.DecodeVLC(SELECTOR_RLE_VLC_BITS) + SELECTOR_RLE_COUNT_THRESH;
                else
                    m_SelectorRleCount = run + SELECTOR_RLE_COUNT_THRESH;
                // The current block uses up one of the run: run symbol 0 means 3 blocks, of which
                // 2 remain.
                m_SelectorRleCount--;
                sym = m_SelectorCount;
            }
        }

        if (sym >= m_SelectorCount)
        {
            // A reference into the history; the first entry stays in place.
            const uint32_t index = sym - m_SelectorCount;
            // Also stops a run symbol when the history is empty, since slot 0 does not exist then.
            if (index >= history_size)
                return false;
            const uint32_t selector = m_History[index];
            // A used entry trades places with the one at half its index, so slot 6 goes to 3, then
            // 1, then 0 as it is used again.
            if (index)
            {
                m_History[index] = m_History[index / 2];
                m_History[index / 2] = selector;
            }
            *out_selector = selector;
            return true;
        }
        if (history_size)
        {
            // Direct selectors overwrite the back half in turn, with 8 slots 4 to 7 and then 4
            // again. Entries promoted to the front half are moved out only by later swaps.
            m_History[m_HistoryRover++] = sym;
            if (m_HistoryRover == history_size)
                m_HistoryRover = history_size / 2;
        }
        *out_selector = sym;
        return true;
    }
}
}
