// String pool: bump allocation of texts in pages, one copy per hash.
#include "tlib/core/stringpool.h"

#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>

namespace tnStringPool
{
    static Page* NewPage(Page* next)
    {
        Page* page = (Page*)malloc(sizeof(Page));
        TN_ASSERT(page != 0);
        page->m_Next = next;
        page->m_Used = 0;
        return page;
    }

    HStringPool New()
    {
        // Created with new, and released with delete, because the table is a C++ object that needs
        // its constructor and destructor run.
        StringPool* pool = new StringPool;
        pool->m_Pages = NewPage(0);
        return pool;
    }

    void Delete(HStringPool pool)
    {
        Page* page = pool->m_Pages;
        while (page)
        {
            Page* next = page->m_Next;
            free(page);
            page = next;
        }
        delete pool;
    }

    const char* Add(HStringPool pool, const char* text, uint32_t length, uint32_t hash)
    {
        // An empty text takes no page space or table entry, and its hash is ignored.
        if (length == 0)
            return "";

        uint32_t n = length + 1;
        TN_ASSERT(n <= PAGE_SIZE);

        // Looked up before any space is taken, so a repeated text costs nothing.
        const char** found = pool->m_Table.Get(hash);
        if (found)
            return *found;

        Page* page = pool->m_Pages;
        if (PAGE_SIZE - page->m_Used < n)
        {
            page = NewPage(page);
            pool->m_Pages = page;
        }

        char* copy = page->m_Data + page->m_Used;
        // n includes the terminator, which is copied along with the text.
        memcpy(copy, text, n);
        page->m_Used += n;

        // Room is made before Put, which needs a free entry. The capacity grows by 512 and the
        // first argument is two thirds of the new capacity: from 512 entries the call is
        // SetCapacity(682, 1024).
        if (pool->m_Table.Full())
        {
            uint32_t c = pool->m_Table.Capacity();
            pool->m_Table.SetCapacity((2 * c + 1024) / 3, c + 512);
        }
        pool->m_Table.Put(hash, copy);
        return copy;
    }
}
