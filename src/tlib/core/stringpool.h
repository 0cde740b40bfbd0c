// Interned texts in 4 KiB pages, keyed by a caller-supplied 32-bit hash.
// Texts live until the pool is deleted. No lock: the owner serialises access.
#ifndef TN_TLIB_CORE_STRINGPOOL_H
#define TN_TLIB_CORE_STRINGPOOL_H

#include <stdint.h>
#include <tnsdk/tlib/hashtable.h>

namespace tnStringPool
{
    static const uint32_t PAGE_SIZE = 4096;

    struct Page
    {
        Page*    m_Next; // older page
        uint32_t m_Used; // bytes of m_Data taken
        char     m_Data[PAGE_SIZE];
    };

    struct StringPool
    {
        tnHashTable32<const char*> m_Table;
        Page*                      m_Pages; // newest first, never null
    };

    typedef StringPool* HStringPool;

    HStringPool New();
    void        Delete(HStringPool pool);

    // The stored copy of text, whose terminator must follow its length
    // characters. The hash is trusted: texts with equal hashes share the first copy.
    // length + 1 must fit a page.
    const char* Add(HStringPool pool, const char* text, uint32_t length, uint32_t hash);
}

#endif
