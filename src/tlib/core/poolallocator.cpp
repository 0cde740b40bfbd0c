// Page allocator: bump allocation within the newest page.
#include "tlib/core/poolallocator.h"

#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>

namespace tnPoolAllocator
{
    // Header and storage share one malloc block, so a single free releases both.
    static Page* NewPage(uint32_t page_size, Page* next)
    {
        Page* page = (Page*)malloc(sizeof(Page) + page_size);
        TN_ASSERT(page != 0);
        page->m_Used = 0;
        page->m_Next = next;
        return page;
    }

    // The storage starts at the first byte after the header.
    static char* Storage(Page* page)
    {
        return (char*)(page + 1);
    }

    HPool New(uint32_t page_size)
    {
        Pool* pool = (Pool*)malloc(sizeof(Pool));
        TN_ASSERT(pool != 0);
        pool->m_PageSize = page_size;
        pool->m_Pages = NewPage(page_size, 0);
        return pool;
    }

    void Delete(HPool pool)
    {
        Page* page = pool->m_Pages;
        while (page)
        {
            // The link is read before its page is freed.
            Page* next = page->m_Next;
            free(page);
            page = next;
        }
        free(pool);
    }

    void* Alloc(HPool pool, uint32_t size)
    {
        TN_ASSERT(size <= pool->m_PageSize);

        Page* page = pool->m_Pages;
        // m_Used never exceeds the page size, so the subtraction cannot wrap. With 100-byte pages
        // and 90 bytes used, a request for 20 opens a new page and the 10 left over stay unused,
        // because older pages are not searched.
        if (pool->m_PageSize - page->m_Used < size)
        {
            page = NewPage(pool->m_PageSize, page);
            pool->m_Pages = page;
        }

        void* block = Storage(page) + page->m_Used;
        page->m_Used += size;
        return block;
    }

    // The terminator is counted in the size, so the longest text that fits is one character
    // shorter than a page.
    char* Duplicate(HPool pool, const char* text)
    {
        uint32_t size = (uint32_t)strlen(text) + 1;
        char* copy = (char*)Alloc(pool, size);
        memcpy(copy, text, size);
        return copy;
    }
}
