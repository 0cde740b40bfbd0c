// tnObjectPool: a dense pool of plain objects. Logical indices stay valid for
// an object's life while the object itself moves to keep storage packed.
#ifndef TNSDK_TLIB_OBJECT_POOL_H
#define TNSDK_TLIB_OBJECT_POOL_H

#include <stdint.h>
#include <string.h>
#include <tnsdk/tlib/array.h>

// Two index tables keep the objects contiguous behind stable indices: m_Entries maps a logical
// index to its physical slot, and m_Logical maps a slot back to its owner. Alloc appends to
// m_Objects and Free fills the gap with the last object, so both tables must change together.
// SetCapacity has to come before Alloc, which writes m_Logical by slot without growing it. Freed
// indices are chained through m_NextFree and reused last in, first out.
template <typename T>
class tnObjectPool
{
public:
    enum { INVALID_INDEX = 0xffffffff };

    tnObjectPool() : m_FirstFree(INVALID_INDEX) {}

    void SetCapacity(uint32_t capacity)
    {
        TN_ASSERT(capacity >= m_Objects.Capacity());
        m_Entries.SetCapacity(capacity);
        m_Objects.SetCapacity(capacity);
        m_Logical.SetCapacity(capacity);
        m_Logical.SetSize(capacity);
    }

    // The caller checks Full() first.
    uint32_t Alloc()
    {
        uint32_t n = m_Objects.Size();
        uint32_t index;
        if (m_FirstFree != INVALID_INDEX)
        {
            index = m_FirstFree;
            m_FirstFree = m_Entries[index].m_NextFree;
        }
        else
        {
            index = m_Entries.Size();
            m_Entries.SetSize(index + 1);
        }
        Entry* e = &m_Entries[index];
        e->m_NextFree = INVALID_INDEX;
        e->m_Physical = n;
        m_Objects.SetSize(n + 1);
        m_Logical[n] = index;
        return index;
    }

    void Set(uint32_t index, const T& object) { m_Objects[m_Entries[index].m_Physical] = object; }
    T& Get(uint32_t index) { return m_Objects[m_Entries[index].m_Physical]; }
    const T& Get(uint32_t index) const { return m_Objects[m_Entries[index].m_Physical]; }

    void Free(uint32_t index, bool clear)
    {
        Entry* e = &m_Entries[index];
        uint32_t size = m_Objects.Size();
        TN_ASSERT(e->m_Physical < size);
        if (clear)
            memset((void*)&m_Objects[e->m_Physical], 0, sizeof(T));

        // With owners 0, 1, 2 in slots 0, 1, 2, Free(0) reads owner 2 from the last slot, points
        // entry 2 at slot 0 and names 2 as the owner of slot 0. When the freed object is itself
        // the last, both writes store what is already there.
        uint32_t last_owner = m_Logical[size - 1];
        m_Entries[last_owner].m_Physical = e->m_Physical;
        m_Logical[e->m_Physical] = last_owner;
        m_Objects.EraseSwap(e->m_Physical);

        e->m_NextFree = m_FirstFree;
        m_FirstFree = index;
    }

    tnArray<T>& GetRawObjects() { return m_Objects; }
    const tnArray<T>& GetRawObjects() const { return m_Objects; }
    uint32_t Size() const { return m_Objects.Size(); }
    uint32_t Capacity() const { return m_Objects.Capacity(); }
    bool Full() const { return m_Objects.Full(); }

private:
    struct Entry
    {
        uint32_t m_Physical;
        uint32_t m_NextFree;
    };

    tnArray<T>        m_Objects;
    tnArray<Entry>    m_Entries;
    uint32_t          m_FirstFree;
    tnArray<uint32_t> m_Logical;
};

#endif
