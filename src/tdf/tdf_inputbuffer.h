// The read cursor over protobuf wire bytes.
#ifndef TN_TDF_TDF_INPUTBUFFER_H
#define TN_TDF_TDF_INPUTBUFFER_H

#include <stdint.h>
#include <string.h>

namespace tnTDF
{
    struct InputBuffer
    {
        const uint8_t* m_End;
        const uint8_t* m_Current;

        InputBuffer(const void* start, uint32_t size)
        : m_End((const uint8_t*)start + size), m_Current((const uint8_t*)start)
        {
        }

        bool Eof() const { return m_Current >= m_End; }
        uint32_t Remaining() const { return (uint32_t)(m_End - m_Current); }

        // At most 10 bytes; the 32-bit form keeps the low bits, so a negative
        // int32 written as 10 bytes reads back.
        bool ReadVarint64(uint64_t* value)
        {
            if (m_Current < m_End && *m_Current < 0x80)
            {
                *value = *m_Current++;
                return true;
            }
            if (Remaining() >= 16)
                return ReadLongVarint64(value);
            uint32_t limit = Remaining() >= 10 ? 10 : Remaining();
            uint64_t result = 0;
            for (uint32_t i = 0; i < limit; ++i)
            {
                uint8_t b = m_Current[i];
                result |= (uint64_t)(b & 0x7f) << (7 * i);
                if (b < 0x80)
                {
                    *value = result;
                    m_Current += i + 1;
                    return true;
                }
            }
            return false;
        }

        // As ReadVarint64, without assembling the value.
        bool SkipVarint()
        {
            if (Remaining() >= 16)
            {
                uint32_t length = LongVarintLength();
                m_Current += length;
                return length != 0;
            }
            uint32_t limit = Remaining() >= 10 ? 10 : Remaining();
            for (uint32_t i = 0; i < limit; ++i)
            {
                if (m_Current[i] < 0x80)
                {
                    m_Current += i + 1;
                    return true;
                }
            }
            return false;
        }

        // With 16 bytes at hand: the length of the varint at the cursor, 0
        // when it runs past 10 bytes. Finds the first byte without the
        // continuation bit among the next 8, then the 2 after them.
        uint32_t LongVarintLength() const
        {
            uint64_t word;
            memcpy(&word, m_Current, 8);
            uint64_t ends = ~word & 0x8080808080808080ull;
            if (ends)
                return (uint32_t)__builtin_ctzll(ends) / 8 + 1;
            if (m_Current[8] < 0x80)
                return 9;
            return m_Current[9] < 0x80 ? 10 : 0;
        }

        // ReadVarint64 with 16 bytes at hand: the seven-bit groups of up to
        // 8 bytes are packed with masks and shifts instead of one at a time.
        bool ReadLongVarint64(uint64_t* value)
        {
            uint32_t length = LongVarintLength();
            if (length == 0)
                return false;
            uint64_t word;
            memcpy(&word, m_Current, 8);
            if (length < 8)
                word &= (1ull << (8 * length)) - 1;
            word &= 0x7f7f7f7f7f7f7f7full;
            word = ((word & 0x7f007f007f007f00ull) >> 1) | (word & 0x007f007f007f007full);
            word = ((word & 0x3fff00003fff0000ull) >> 2) | (word & 0x00003fff00003fffull);
            word = ((word & 0x0fffffff00000000ull) >> 4) | (word & 0x000000000fffffffull);
            if (length > 8)
                word |= (uint64_t)(m_Current[8] & 0x7f) << 56;
            if (length > 9)
                word |= (uint64_t)(m_Current[9] & 0x7f) << 63;
            *value = word;
            m_Current += length;
            return true;
        }

        bool ReadVarint32(uint32_t* value)
        {
            uint64_t v;
            if (!ReadVarint64(&v))
                return false;
            *value = (uint32_t)v;
            return true;
        }

        // Reads a length and returns a view of that many bytes, advancing past them.
        bool ReadLengthDelimited(InputBuffer* view)
        {
            uint32_t length;
            if (!ReadVarint32(&length) || length > Remaining())
                return false;
            view->m_Current = m_Current;
            view->m_End = m_Current + length;
            m_Current += length;
            return true;
        }

        bool ReadTag(uint32_t* number, uint32_t* wire_type)
        {
            uint32_t tag;
            if (!ReadVarint32(&tag))
                return false;
            *wire_type = tag & 7;
            *number = tag >> 3;
            return *number != 0;
        }

        bool Skip(uint32_t wire_type)
        {
            switch (wire_type)
            {
                case 0: return SkipVarint();
                case 1: if (Remaining() < 8) return false; m_Current += 8; return true;
                case 2: { InputBuffer view(0, 0); return ReadLengthDelimited(&view); }
                case 5: if (Remaining() < 4) return false; m_Current += 4; return true;
                default: return false;
            }
        }
    };
}

#endif
