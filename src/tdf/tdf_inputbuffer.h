// The read cursor over protobuf wire bytes. A view of a sub-message keeps the
// start of the whole input, so positions are offsets from the whole input.
#ifndef TN_TDF_TDF_INPUTBUFFER_H
#define TN_TDF_TDF_INPUTBUFFER_H

#include <stdint.h>
#include <string.h>

namespace tnTDF
{
    struct InputBuffer
    {
        const uint8_t* m_Start;
        const uint8_t* m_End;
        const uint8_t* m_Current;

        InputBuffer(const void* start, uint32_t size)
        : m_Start((const uint8_t*)start), m_End((const uint8_t*)start + size), m_Current((const uint8_t*)start)
        {
        }

        bool Eof() const { return m_Current >= m_End; }
        uint32_t Tell() const { return (uint32_t)(m_Current - m_Start); }
        uint32_t Remaining() const { return (uint32_t)(m_End - m_Current); }

        // At most 10 bytes; the 32-bit form keeps the low bits, so a negative
        // int32 written as 10 bytes reads back.
        bool ReadVarint64(uint64_t* value)
        {
            uint64_t result = 0;
            for (uint32_t i = 0; i < 10; ++i)
            {
                if (m_Current >= m_End)
                    return false;
                uint8_t b = *m_Current++;
                result |= (uint64_t)(b & 0x7f) << (7 * i);
                if ((b & 0x80) == 0)
                {
                    *value = result;
                    return true;
                }
            }
            return false;
        }

        bool ReadVarint32(uint32_t* value)
        {
            uint64_t v;
            if (!ReadVarint64(&v))
                return false;
            *value = (uint32_t)v;
            return true;
        }

        bool ReadFixed32(uint32_t* value)
        {
            if (Remaining() < 4)
                return false;
            memcpy(value, m_Current, 4);
            m_Current += 4;
            return true;
        }

        bool ReadFixed64(uint64_t* value)
        {
            if (Remaining() < 8)
                return false;
            memcpy(value, m_Current, 8);
            m_Current += 8;
            return true;
        }

        // Reads a length and returns a view of that many bytes, advancing past them.
        bool ReadLengthDelimited(InputBuffer* view)
        {
            uint32_t length;
            if (!ReadVarint32(&length) || length > Remaining())
                return false;
            view->m_Start = m_Start;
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
                case 0: { uint64_t v; return ReadVarint64(&v); }
                case 1: if (Remaining() < 8) return false; m_Current += 8; return true;
                case 2: { InputBuffer view(0, 0); return ReadLengthDelimited(&view); }
                case 5: if (Remaining() < 4) return false; m_Current += 4; return true;
                default: return false;
            }
        }
    };
}

#endif
