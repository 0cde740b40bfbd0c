// Placement of a loaded message in its block.
#ifndef TN_TDF_TDF_LOADCONTEXT_H
#define TN_TDF_TDF_LOADCONTEXT_H

#include <stdint.h>
#include <tnsdk/tlib/assert.h>

namespace tnTDF
{
    struct LoadContext
    {
        uint8_t*        m_Start;
        uint32_t        m_Size;
        uint64_t        m_Current; // placement cursor, offset from m_Start
        uint32_t        m_Options;

        // Reserves size bytes, aligned as asked; returns the offset.
        uint32_t Reserve(uint64_t size, uint32_t align)
        {
            uint64_t offset = (m_Current + align - 1) & ~(uint64_t)(align - 1);
            m_Current = offset + size;
            TN_ASSERT(m_Current <= m_Size);
            return (uint32_t)offset;
        }

        uint8_t* Address(uint32_t offset) { return m_Start + offset; }
    };
}

#endif
