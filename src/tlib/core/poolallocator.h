// Page allocator: raw bytes and text copies from fixed-size pages, freed all
// at once. No alignment, no lock: the owner serialises access.
#ifndef TN_TLIB_CORE_POOLALLOCATOR_H
#define TN_TLIB_CORE_POOLALLOCATOR_H

#include <stdint.h>

namespace tnPoolAllocator
{
    // Followed in memory by the page's storage.
    struct Page
    {
        uint32_t m_Used; // bytes of storage taken
        Page*    m_Next; // older page
    };

    struct Pool
    {
        uint32_t m_PageSize; // storage bytes per page
        Page*    m_Pages;    // newest first, never null
    };

    typedef Pool* HPool;

    HPool New(uint32_t page_size);
    void  Delete(HPool pool);

    // size bytes that follow the previous block byte by byte; size must not
    // exceed the page size.
    void* Alloc(HPool pool, uint32_t size);
    // A copy of the terminated text.
    char* Duplicate(HPool pool, const char* text);
}

#endif
