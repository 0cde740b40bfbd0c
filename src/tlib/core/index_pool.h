// tnIndexPool: a pool of free 16- or 32-bit indices. A fresh pool hands out
// 0, 1, 2, ... and reuses freed indices last-freed-first.
#ifndef TN_TLIB_CORE_INDEX_POOL_H
#define TN_TLIB_CORE_INDEX_POOL_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>

// Keeps the free indices in m_Pool from slot m_Size up to m_Capacity, with m_Size counting the
// indices handed out. Pop takes the slot at m_Size and steps forward; Push steps back and
// overwrites that slot, so slots below m_Size hold stale values. A default-constructed pool has no
// storage until SetCapacity is called, while a pool on caller storage keeps its first capacity.
template <typename T>
class tnIndexPool
{
public:
    tnIndexPool() : m_Pool(0), m_Capacity(0), m_Size(0), m_UserAllocated(0) {}

    // Uses caller storage of 'capacity' slots; the pool never frees it.
    tnIndexPool(T* storage, T capacity) : m_Pool(storage), m_Capacity(capacity), m_Size(0), m_UserAllocated(1)
    {
        TN_ASSERT(storage != 0);
        Clear();
    }

    ~tnIndexPool()
    {
        if (!m_UserAllocated)
            free(m_Pool);
    }

    void SetCapacity(T capacity)
    {
        // Shrinking is refused, since indices at or above a smaller capacity may still be held by
        // callers.
        TN_ASSERT(capacity >= m_Capacity);
        TN_ASSERT_MSG(!m_UserAllocated, "SetCapacity is not allowed for user-allocated index pools");
        if (capacity == m_Capacity)
            return;
        T* pool = (T*)malloc(sizeof(T) * capacity);
        TN_ASSERT(pool != 0);
        if (m_Pool)
            memcpy(pool, m_Pool, sizeof(T) * m_Capacity);
        // New indices queue behind the old free ones: growing from 2 to 4 after one Pop leaves 1,
        // 2, 3 to come.
        for (uint32_t i = m_Capacity; i < capacity; ++i)
            pool[i] = (T)i;
        free(m_Pool);
        m_Pool = pool;
        m_Capacity = capacity;
    }

    T Pop()
    {
        TN_ASSERT(m_Pool);
        TN_ASSERT(m_Size < m_Capacity);
        return m_Pool[m_Size++];
    }

    void Push(T index)
    {
        TN_ASSERT(m_Pool);
        TN_ASSERT(m_Size != 0 && m_Size <= m_Capacity);
        // After Pop gave 0, 1 and 2, Push(1) writes 1 to slot 2 and the next Pop returns it. Push
        // an index once per Pop, or two later Pops will return it.
        m_Pool[--m_Size] = index;
    }

    void Clear()
    {
        // Indices still held by callers count as free again, so callers must drop them first.
        m_Size = 0;
        for (uint32_t i = 0; i < m_Capacity; ++i)
            m_Pool[i] = (T)i;
    }

    // Calls fn(context, index) for every free index.
    template <typename CONTEXT>
    void IterateRemaining(void (*fn)(CONTEXT* context, T index), CONTEXT* context)
    {
        TN_ASSERT(m_Pool);
        for (uint32_t i = m_Size; i < m_Capacity; ++i)
            fn(context, m_Pool[i]);
    }

    T Remaining() const { return (T)(m_Capacity - m_Size); }
    T Size() const { return m_Size; }
    T Capacity() const { return m_Capacity; }

private:
    T* m_Pool;
    T  m_Capacity;
    T  m_Size;
    uint16_t m_UserAllocated : 1;

    tnIndexPool(const tnIndexPool<T>&) = delete;
    tnIndexPool& operator=(const tnIndexPool<T>&) = delete;
};

typedef tnIndexPool<uint16_t> tnIndexPool16;
typedef tnIndexPool<uint32_t> tnIndexPool32;

#endif
