// tnHashTable: an integer-keyed hash table with a fixed bucket count and a
// fixed entry capacity. Keys are hashes already and are used as they are.
// Putting into a full table asserts, so owners check Full() first.
#ifndef TNSDK_TLIB_HASHTABLE_H
#define TNSDK_TLIB_HASHTABLE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>

// n % d for a fixed d, by a multiply with d's reciprocal: a table's bucket
// is key % bucket count on every lookup, and a 64-bit division takes tens of
// cycles. Exact for every 64-bit n: with l = ceil(log2(d)),
// m = floor(2^64 * (2^l - d) / d) + 1 and t the high half of n * m,
// n / d = (t + ((n - t) >> min(l, 1))) >> max(l - 1, 0).
struct tnReciprocal
{
    uint64_t m_Multiplier;
    uint8_t  m_Shift1;
    uint8_t  m_Shift2;
};

inline tnReciprocal tnReciprocalOf(uint32_t d)
{
    TN_ASSERT(d > 0);
    uint32_t l = 0;
    while (((uint64_t)1 << l) < d)
        ++l;
    const unsigned __int128 excess = (unsigned __int128)(((uint64_t)1 << l) - d) << 64;
    tnReciprocal r;
    r.m_Multiplier = (uint64_t)(excess / d) + 1;
    r.m_Shift1 = (uint8_t)(l < 1 ? l : 1);
    r.m_Shift2 = (uint8_t)(l > 0 ? l - 1 : 0);
    return r;
}

// n % d, given d's tnReciprocalOf parts.
inline uint32_t tnRemainder(uint64_t n, uint32_t d, uint64_t multiplier, uint8_t shift1, uint8_t shift2)
{
    const uint64_t t = (uint64_t)(((unsigned __int128)n * multiplier) >> 64);
    const uint64_t q = (t + ((n - t) >> shift1)) >> shift2;
    return (uint32_t)(n - q * d);
}

template <typename KEY, typename VALUE>
class tnHashTable
{
public:
    enum { INVALID_INDEX = 0xffffffff };

    struct Entry
    {
        KEY      m_Key;
        VALUE    m_Value;
        uint32_t m_Next;
    };

    tnHashTable()
    {
        memset((void*)this, 0, sizeof(*this));
        m_FreeEntries = INVALID_INDEX;
    }

    // Bytes a caller buffer needs for the user-allocated form; computed in
    // size_t, since large tables pass 4 GiB.
    static constexpr size_t BufferSize(uint32_t table_size, uint32_t capacity)
    {
        return EntriesOffset(table_size) + (size_t)capacity * sizeof(Entry);
    }

    // Places the buckets and then the entries in one caller buffer of at least
    // BufferSize(table_size, capacity) bytes; the table never frees it.
    tnHashTable(void* buffer, uint32_t table_size, uint32_t capacity)
    {
        TN_ASSERT(table_size < 0xffffffff);
        TN_ASSERT(capacity < 0xffffffff);
        memset((void*)this, 0, sizeof(*this));
        m_FreeEntries = INVALID_INDEX;
        m_Buckets = (uint32_t*)buffer;
        memset(m_Buckets, 0xff, sizeof(uint32_t) * table_size);
        SetBucketCount(table_size);
        m_Entries = (Entry*)((uint8_t*)buffer + EntriesOffset(table_size));
        m_EntriesNextUnused = m_Entries;
        m_EntriesEnd = m_Entries + capacity;
        m_UserAllocated = 1;
    }

    ~tnHashTable()
    {
        if (!m_UserAllocated)
        {
            free(m_Buckets);
            free(m_Entries);
        }
    }

    void Clear()
    {
        if (m_Buckets)
            memset(m_Buckets, 0xff, sizeof(uint32_t) * m_HashTableSize);
        m_EntriesNextUnused = m_Entries;
        m_FreeEntries = INVALID_INDEX;
        m_Count = 0;
    }

    uint32_t Size() const { return m_Count; }
    uint32_t Capacity() const { return (uint32_t)(m_EntriesEnd - m_Entries); }
    bool Full() const { return m_Count == Capacity(); }
    bool Empty() const { return m_Count == 0; }

    void SetCapacity(uint32_t table_size, uint32_t capacity)
    {
        TN_ASSERT(table_size > 0);
        TN_ASSERT(table_size < 0xffffffff);
        TN_ASSERT(capacity < 0xffffffff);
        TN_ASSERT(capacity >= Capacity());
        TN_ASSERT_MSG(!m_UserAllocated, "SetCapacity is not allowed for user-allocated hash tables");

        if (m_Buckets == 0)
        {
            m_Buckets = (uint32_t*)malloc(sizeof(uint32_t) * table_size);
            TN_ASSERT(m_Buckets != 0);
            memset(m_Buckets, 0xff, sizeof(uint32_t) * table_size);
            SetBucketCount(table_size);
            m_Entries = (Entry*)malloc(sizeof(Entry) * (capacity ? capacity : 1));
            TN_ASSERT(m_Entries != 0);
            m_EntriesNextUnused = m_Entries;
            m_EntriesEnd = m_Entries + capacity;
            m_FreeEntries = INVALID_INDEX;
            m_Count = 0;
            return;
        }

        tnHashTable<KEY, VALUE> next;
        next.SetCapacity(table_size, capacity);
        for (uint32_t b = 0; b < m_HashTableSize; ++b)
        {
            uint32_t i = m_Buckets[b];
            while (i != INVALID_INDEX)
            {
                Entry* e = &m_Entries[i];
                next.Put(e->m_Key, e->m_Value);
                i = e->m_Next;
            }
        }
        free(m_Buckets);
        free(m_Entries);
        memcpy((void*)this, (const void*)&next, sizeof(*this));
        // 'next' no longer owns the storage it handed over.
        memset((void*)&next, 0, sizeof(next));
    }

    void Put(KEY key, const VALUE& value)
    {
        TN_ASSERT(!Full());
        TN_ASSERT(m_HashTableSize != 0);
        Entry* entry = FindEntry(key);
        if (entry)
        {
            entry->m_Value = value;
            return;
        }

        uint32_t index;
        if (m_EntriesNextUnused < m_EntriesEnd)
        {
            index = (uint32_t)(m_EntriesNextUnused - m_Entries);
            m_EntriesNextUnused++;
        }
        else
        {
            TN_ASSERT_MSG(m_FreeEntries != 0xffffffff, "No free entries in hashtable");
            index = m_FreeEntries;
            m_FreeEntries = m_Entries[index].m_Next;
        }

        entry = &m_Entries[index];
        entry->m_Key = key;
        entry->m_Value = value;
        entry->m_Next = INVALID_INDEX;

        uint32_t bucket = Bucket(key);
        uint32_t* link = &m_Buckets[bucket];
        while (*link != INVALID_INDEX)
            link = &m_Entries[*link].m_Next;
        *link = index;
        m_Count++;
    }

    VALUE* Get(KEY key)
    {
        Entry* entry = FindEntry(key);
        return entry ? &entry->m_Value : 0;
    }

    const VALUE* Get(KEY key) const
    {
        return const_cast<tnHashTable<KEY, VALUE>*>(this)->Get(key);
    }

    void Erase(KEY key)
    {
        TN_ASSERT(m_HashTableSize != 0);
        uint32_t bucket = Bucket(key);
        uint32_t entry_ptr = m_Buckets[bucket];
        TN_ASSERT(entry_ptr != 0xffffffff);

        uint32_t* link = &m_Buckets[bucket];
        while (entry_ptr != INVALID_INDEX)
        {
            Entry* e = &m_Entries[entry_ptr];
            if (e->m_Key == key)
            {
                *link = e->m_Next;
                m_Count--;
                e->m_Next = m_FreeEntries;
                m_FreeEntries = entry_ptr;
                return;
            }
            link = &e->m_Next;
            entry_ptr = e->m_Next;
        }
        TN_ASSERT_MSG(false, "Key not found (erase)");
    }

    // Calls fn(context, &key, &value) for every entry, bucket by bucket.
    template <typename CONTEXT>
    void Iterate(void (*fn)(CONTEXT* context, const KEY* key, VALUE* value), CONTEXT* context)
    {
        for (uint32_t b = 0; b < m_HashTableSize; ++b)
        {
            uint32_t i = m_Buckets[b];
            while (i != INVALID_INDEX)
            {
                Entry* e = &m_Entries[i];
                uint32_t next = e->m_Next;
                fn(context, &e->m_Key, &e->m_Value);
                i = next;
            }
        }
    }

    void Swap(tnHashTable<KEY, VALUE>& rhs)
    {
        uint8_t tmp[sizeof(*this)];
        memcpy(tmp, (const void*)this, sizeof(*this));
        memcpy((void*)this, (const void*)&rhs, sizeof(*this));
        memcpy((void*)&rhs, tmp, sizeof(*this));
    }

private:
    // The parts of the reciprocal sit in the flags word's padding and after
    // it, so the table's fields still fill one 64-byte line.
    void SetBucketCount(uint32_t table_size)
    {
        m_HashTableSize = table_size;
        // A table without buckets finds nothing and takes nothing.
        if (table_size == 0)
            return;
        const tnReciprocal r = tnReciprocalOf(table_size);
        m_BucketMultiplier = r.m_Multiplier;
        m_BucketShift1 = r.m_Shift1;
        m_BucketShift2 = r.m_Shift2;
    }

    uint32_t Bucket(KEY key) const
    {
        return tnRemainder((uint64_t)key, m_HashTableSize, m_BucketMultiplier, m_BucketShift1, m_BucketShift2);
    }

    static constexpr size_t EntriesOffset(uint32_t table_size)
    {
        return ((size_t)table_size * sizeof(uint32_t) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
    }

    Entry* FindEntry(KEY key)
    {
        if (m_HashTableSize == 0)
            return 0;
        uint32_t i = m_Buckets[Bucket(key)];
        while (i != INVALID_INDEX)
        {
            Entry* e = &m_Entries[i];
            if (e->m_Key == key)
                return e;
            i = e->m_Next;
        }
        return 0;
    }

    uint32_t* m_Buckets;
    uint32_t  m_HashTableSize;
    Entry*    m_Entries;
    Entry*    m_EntriesNextUnused;
    Entry*    m_EntriesEnd;
    uint32_t  m_FreeEntries;
    uint32_t  m_Count;
    uint16_t  m_UserAllocated : 1;
    uint8_t   m_BucketShift1;
    uint8_t   m_BucketShift2;
    uint64_t  m_BucketMultiplier;

    tnHashTable(const tnHashTable<KEY, VALUE>&) = delete;
    tnHashTable& operator=(const tnHashTable<KEY, VALUE>&) = delete;
};

template <typename VALUE> using tnHashTable64 = tnHashTable<uint64_t, VALUE>;
template <typename VALUE> using tnHashTable32 = tnHashTable<uint32_t, VALUE>;

#endif
