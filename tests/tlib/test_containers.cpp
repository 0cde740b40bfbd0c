/*
 * Exercises containers whose capacity is fixed up front: an array, a chained hash table, an index
 * pool and an object pool. Each test builds its own containers and shares no state with the
 * others. Capacity is set before elements go in, or comes with a caller's buffer, and putting too
 * much into an array or a table asserts instead of growing it. The death tests match the text of
 * the failed condition, so rewording an assertion in a container breaks them. Their statements run
 * in a child process, which leaves the parent's container unchanged for the next check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include <tnsdk/tlib/object_pool.h>
#include "tlib/core/index_pool.h"

TEST(Array, CapacityIsExplicit)
{
    tnArray<int> a;
    EXPECT_EQ(0u, a.Capacity());
    EXPECT_TRUE(a.Empty());
    // Size 0 equals capacity 0, so an array without storage is full as well as empty.
    EXPECT_TRUE(a.Full());
    EXPECT_EQ(nullptr, a.Begin());

    a.SetCapacity(4);
    for (int i = 0; i < 4; ++i)
        a.Push(i * 10);
    EXPECT_TRUE(a.Full());
    EXPECT_EQ(0u, a.Remaining());
    EXPECT_EQ(30, a.Back());
    EXPECT_EQ(0, a.Front());

    int* storage = a.Begin();
    a.SetCapacity(4); // same capacity: no reallocation
    EXPECT_EQ(storage, a.Begin());

    // Adds to the present capacity, 4 + 2 = 6, while the size stays 4 and the elements are carried
    // over.
    a.OffsetCapacity(2);
    EXPECT_EQ(6u, a.Capacity());
    EXPECT_EQ(4u, a.Size());
    EXPECT_EQ(20, a[2]);

    a.SetCapacity(2); // shrinking keeps the first elements
    EXPECT_EQ(2u, a.Size());
    EXPECT_EQ(10, a[1]);

    a.SetCapacity(0);
    EXPECT_EQ(nullptr, a.Begin());
    EXPECT_EQ(0u, a.Size());
}

TEST(Array, PushArrayPopEraseSwap)
{
    tnArray<int> a;
    a.SetCapacity(8);
    const int values[] = { 1, 2, 3, 4, 5 };
    a.PushArray(values, 5);
    EXPECT_EQ(5u, a.Size());
    // The result is the element now at the index: { 1, 2, 3, 4, 5 } becomes { 1, 5, 3, 4 }, which
    // returns 5 and leaves 4 at the back. Element order is not kept.
    EXPECT_EQ(5, a.EraseSwap(1)); // last moves into position 1
    EXPECT_EQ(4u, a.Size());
    EXPECT_EQ(4, a.Back());
    a.Pop();
    EXPECT_EQ(3u, a.Size());
    // The size may be raised up to the capacity without pushing. Only the size is checked, since
    // nothing has been stored in the five added positions.
    a.SetSize(8);
    EXPECT_EQ(8u, a.Size());
}

TEST(Array, UserAllocated)
{
    int storage[3] = { 7, 8, 9 };
    // Arguments are buffer, size, capacity. The array works directly on the caller's memory, so
    // the push below replaces the 9 in storage[2].
    tnArray<int> a(storage, 2, 3);
    EXPECT_EQ(2u, a.Size());
    EXPECT_EQ(3u, a.Capacity());
    a.Push(1);
    EXPECT_EQ(1, storage[2]);
    EXPECT_DEATH(a.SetCapacity(10), "SetCapacity is not allowed for user-allocated arrays");
}

TEST(ArrayDeath, Preconditions)
{
    tnArray<int> a;
    // The expected text is a regular expression, so the parentheses of the condition need
    // escaping.
    EXPECT_DEATH(a.Push(1), "Capacity\\(\\) - Size\\(\\) > 0");
    EXPECT_DEATH(a.Pop(), "Size\\(\\) > 0");
    EXPECT_DEATH(a.Back(), "Size\\(\\) > 0");
    EXPECT_DEATH(a[0], "i < Size\\(\\)");
    EXPECT_DEATH(a.EraseSwap(0), "index < Size\\(\\)");
    a.SetCapacity(2);
    const int values[] = { 1, 2, 3 };
    EXPECT_DEATH(a.PushArray(values, 3), "Capacity\\(\\) - Size\\(\\) >= count");
    EXPECT_DEATH(a.SetSize(3), "size <= Capacity\\(\\)");
    // A null buffer is refused even when size and capacity are both 0.
    EXPECT_DEATH(tnArray<int>(nullptr, 0, 0), "user_array != 0");
    int one[1];
    EXPECT_DEATH(tnArray<int>(one, 2, 1), "size <= capacity");
}

TEST(HashTable, PutGetEraseAndReuse)
{
    tnHashTable<uint64_t, int> t;
    EXPECT_EQ(nullptr, t.Get(1)); // no buckets yet
    // Three buckets and room for four entries: the bucket count and the capacity are independent.
    t.SetCapacity(3, 4);
    EXPECT_TRUE(t.Empty());
    t.Put(1, 10);
    t.Put(4, 40); // same bucket as 1
    t.Put(2, 20);
    t.Put(1, 11); // overwrite
    EXPECT_EQ(3u, t.Size());
    EXPECT_EQ(11, *t.Get(1));
    EXPECT_EQ(40, *t.Get(4));
    // 7 % 3 = 1, so this miss has to walk the chain holding 1 and 4 instead of ending at an empty
    // bucket.
    EXPECT_EQ(nullptr, t.Get(7));

    t.Erase(1);
    EXPECT_EQ(nullptr, t.Get(1));
    EXPECT_EQ(40, *t.Get(4)); // the rest of the chain survives
    t.Put(5, 50);              // takes the last never-used entry
    t.Put(6, 60);              // now reuses the erased one
    EXPECT_TRUE(t.Full());
    EXPECT_EQ(4u, t.Size());
    EXPECT_EQ(60, *t.Get(6));
}

TEST(HashTable, ErasedEntriesReusedMostRecentFirst)
{
    tnHashTable<uint32_t, int> t;
    t.SetCapacity(16, 3);
    t.Put(1, 1); t.Put(2, 2); t.Put(3, 3);
    // The value addresses identify the entries. All three are in use, so each later Put must take
    // an erased one, and the addresses show which.
    const int* e1 = t.Get(1);
    const int* e2 = t.Get(2);
    t.Erase(1);
    t.Erase(2);
    t.Put(10, 10);
    EXPECT_EQ(e2, t.Get(10));
    t.Put(11, 11);
    EXPECT_EQ(e1, t.Get(11));
}

TEST(HashTable, GrowKeepsEntriesAndIterateVisitsAll)
{
    tnHashTable<uint64_t, uint64_t> t;
    t.SetCapacity(7, 10);
    for (uint64_t k = 0; k < 10; ++k)
        t.Put(k * 1000003, k);
    // The bucket count changes too, so the entries must be chained anew: key 1000003 belongs in
    // bucket 4 of 7 but in bucket 5 of 31.
    t.SetCapacity(31, 100);
    EXPECT_EQ(100u, t.Capacity());
    EXPECT_EQ(10u, t.Size());
    for (uint64_t k = 0; k < 10; ++k)
        EXPECT_EQ(k, *t.Get(k * 1000003));

    uint64_t sum = 0;
    t.Iterate<uint64_t>([](uint64_t* s, const uint64_t*, uint64_t* v) { *s += *v; }, &sum);
    EXPECT_EQ(45u, sum);

    t.Clear();
    EXPECT_EQ(0u, t.Size());
    EXPECT_EQ(nullptr, t.Get(0));
    EXPECT_EQ(100u, t.Capacity());
}

// Iterate walks the buckets in order, so the order it visits keys in shows
// which bucket each went to: it must be key % bucket count, at the edges of
// both the key's width and the bucket count's.
template <typename KEY>
static void ExpectBucketsAreKeyModuloSize(uint32_t table_size, const std::vector<KEY>& keys)
{
    SCOPED_TRACE(table_size);
    tnHashTable<KEY, uint32_t> t;
    // The capacity equals the number of keys, and keys must be distinct: a repeated key would
    // overwrite its entry and leave visited shorter than expected.
    t.SetCapacity(table_size, (uint32_t)keys.size());
    for (uint32_t i = 0; i < keys.size(); ++i)
        t.Put(keys[i], i);
    std::vector<uint32_t> expected(keys.size());
    for (uint32_t i = 0; i < keys.size(); ++i)
        expected[i] = i;
    // The sort has to be stable because keys sharing a bucket are expected in insertion order.
    // With 7 buckets, 0 and 7 both land in bucket 0 and must be visited in that order.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t a, uint32_t b) { return keys[a] % table_size < keys[b] % table_size; });
    std::vector<uint32_t> visited;
    t.template Iterate<std::vector<uint32_t>>([](std::vector<uint32_t>* v, const KEY*, uint32_t* i) { v->push_back(*i); }, &visited);
    EXPECT_EQ(expected, visited);
    for (uint32_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(i, *t.Get(keys[i]));
}

// The remainder by reciprocal against the division's, at the edges of the key's
// width and of the divisor's, and over a spread of keys between.
TEST(HashTable, ReciprocalRemainderIsTheDivisionsForEveryKey)
{
    const uint32_t divisors[] = { 1, 2, 3, 5, 7, 11, 16, 587, 1000, 1024, 65535, 65537, 0x7fffffffu, 0x80000000u, 0x80000001u,
                                  0xfffffffeu, 0xffffffffu };
    for (uint32_t d : divisors)
    {
        SCOPED_TRACE(d);
        const tnReciprocal r = tnReciprocalOf(d);
        auto remainder = [&](uint64_t n) { return tnRemainder(n, d, r.m_Multiplier, r.m_Shift1, r.m_Shift2); };
        // These sit where the quotient steps and at the ends of the 32-bit and 64-bit ranges. The
        // ull suffixes keep the sums in 64 bits: for d = 0xffffffff, d + 1ull is 0x100000000 and
        // does not wrap to 0.
        const uint64_t edges[] = { 0, 1, d - 1ull, d, d + 1ull, 2ull * d - 1, 2ull * d, 0xffffffffull, 0x100000000ull,
                                   (uint64_t)d << 32, ((uint64_t)d << 32) - 1, 0x7fffffffffffffffull, 0x8000000000000000ull,
                                   0xffffffffffffffffull - d, 0xfffffffffffffffeull, 0xffffffffffffffffull };
        for (uint64_t n : edges)
            ASSERT_EQ(n % d, remainder(n)) << n;
        // The start must not be zero, since the shifts and xors below would then produce only
        // zeros. Being fixed, it gives every divisor the same keys.
        uint64_t n = 0x9e3779b97f4a7c15ull;
        for (int i = 0; i < 20000; ++i)
        {
            n ^= n << 13; n ^= n >> 7; n ^= n << 17;
            ASSERT_EQ(n % d, remainder(n)) << n;
            // The upper half alone covers keys that fit in 32 bits.
            ASSERT_EQ((n >> 32) % d, remainder(n >> 32)) << (n >> 32);
        }
    }
}

TEST(HashTable, BucketIsKeyModuloSize)
{
    const uint32_t sizes[] = { 1, 2, 3, 7, 11, 16, 587, 1000, 1024, 65537 };
    for (uint32_t size : sizes)
    {
        std::vector<uint64_t> keys64 = { 0, 1, size - 1ull, size, size + 1ull, 2ull * size - 1, 0xffffffffull, 0x100000000ull,
                                         0x7fffffffffffffffull, 0x8000000000000000ull, 0xfffffffffffffffeull, 0xffffffffffffffffull,
                                         0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full };
        // Small sizes repeat keys: size 1 starts the list with 0, 1, 0, 1, 2, 1. The helper needs
        // distinct ones.
        std::sort(keys64.begin(), keys64.end());
        keys64.erase(std::unique(keys64.begin(), keys64.end()), keys64.end());
        ExpectBucketsAreKeyModuloSize<uint64_t>(size, keys64);

        std::vector<uint32_t> keys32 = { 0, 1, size - 1, size, size + 1u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu, 0x9e3779b9u };
        std::sort(keys32.begin(), keys32.end());
        keys32.erase(std::unique(keys32.begin(), keys32.end()), keys32.end());
        ExpectBucketsAreKeyModuloSize<uint32_t>(size, keys32);
    }
}

TEST(HashTable, UserAllocated)
{
    alignas(16) uint8_t buffer[1024];
    // The extra parentheses stop the macro from splitting its argument at the comma between the
    // template parameters.
    ASSERT_LE((tnHashTable<uint64_t, uint32_t>::BufferSize(5, 8)), sizeof(buffer));
    tnHashTable<uint64_t, uint32_t> t(buffer, 5, 8);
    for (uint32_t i = 0; i < 8; ++i)
        t.Put(i, i);
    EXPECT_TRUE(t.Full());
    EXPECT_EQ(7u, *t.Get(7));
}

TEST(HashTable, BufferSizeOfLargeTables)
{
    // Entries of <uint64_t, uint32_t> are 16 bytes, 8-aligned, after the buckets.
    typedef tnHashTable<uint64_t, uint32_t> Table;
    ASSERT_EQ(16u, sizeof(Table::Entry));
    struct Case { uint32_t table_size; uint32_t capacity; uint64_t expected; };
    // First row: 5 buckets of 4 bytes take 20, rounded up to 24 to align the entries, and 8
    // entries of 16 bytes take 128. The other totals exceed 32 bits; (1u << 28) * 16 would wrap to
    // 0 in 32-bit arithmetic.
    const Case cases[] = {
        { 5, 8, 24 + 128 },
        { 16, 1u << 28, 64 + 4294967296ull },
        { 1u << 30, 1, 4294967296ull + 16 },
        { 0xfffffffeu, 0xfffffffeu, 17179869176ull + 68719476704ull },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(c.expected, (uint64_t)Table::BufferSize(c.table_size, c.capacity));
    }
}

TEST(HashTableDeath, Preconditions)
{
    tnHashTable<uint64_t, int> t;
    EXPECT_DEATH(t.Erase(1), "m_HashTableSize != 0");
    EXPECT_DEATH(t.SetCapacity(0, 4), "table_size > 0");
    t.SetCapacity(2, 2);
    EXPECT_DEATH(t.SetCapacity(2, 1), "capacity >= Capacity\\(\\)");
    // Erasing an absent key has two assertions. Here the key's bucket is empty; below, 3 shares
    // bucket 1 with key 1, so the chain is searched to its end first.
    EXPECT_DEATH(t.Erase(1), "entry_ptr != 0xffffffff");
    t.Put(1, 1);
    EXPECT_DEATH(t.Erase(3), "Key not found \\(erase\\)");
    t.Put(2, 2);
    // A full table asserts even when the key is present.
    EXPECT_DEATH(t.Put(3, 3), "!Full\\(\\)");
    EXPECT_DEATH(t.Put(1, 5), "!Full\\(\\)");

    // A caller buffer with no buckets finds nothing and takes nothing.
    alignas(16) uint8_t buffer[64];
    // Unlike SetCapacity, the constructor accepts 0 buckets. With capacity 2 the table is not
    // full, so Put gets as far as the bucket check.
    tnHashTable<uint64_t, int> none(buffer, 0, 2);
    EXPECT_EQ(nullptr, none.Get(1));
    EXPECT_DEATH(none.Put(1, 1), "m_HashTableSize != 0");
}

TEST(IndexPool, LastFreedFirst)
{
    tnIndexPool16 pool;
    pool.SetCapacity(4);
    for (uint16_t i = 0; i < 4; ++i)
        EXPECT_EQ(i, pool.Pop());
    EXPECT_EQ(0u, pool.Remaining());
    pool.Push(2);
    pool.Push(0);
    EXPECT_EQ(0u, pool.Pop());
    EXPECT_EQ(2u, pool.Pop());

    pool.Push(3);
    // Three indices are out, so 6 - 3 = 3 remain: the returned 3, then the new 4 and 5.
    pool.SetCapacity(6); // handed-out indices stay handed out
    EXPECT_EQ(3u, pool.Size());
    EXPECT_EQ(3u, pool.Remaining());
    std::vector<uint16_t> free_indices;
    pool.IterateRemaining<std::vector<uint16_t>>([](std::vector<uint16_t>* v, uint16_t i) { v->push_back(i); }, &free_indices);
    EXPECT_EQ((std::vector<uint16_t>{ 3, 4, 5 }), free_indices);

    pool.Clear();
    EXPECT_EQ(0u, pool.Size());
    EXPECT_EQ(0u, pool.Pop());
}

TEST(IndexPoolDeath, Preconditions)
{
    tnIndexPool32 pool;
    EXPECT_DEATH(pool.Pop(), "m_Pool");
    pool.SetCapacity(1);
    // Nothing has been handed out yet, so there is no index to give back.
    EXPECT_DEATH(pool.Push(0), "m_Size != 0 && m_Size <= m_Capacity");
    pool.Pop();
    EXPECT_DEATH(pool.Pop(), "m_Size < m_Capacity");
    EXPECT_DEATH(pool.SetCapacity(0), "capacity >= m_Capacity");
}

TEST(ObjectPool, IndicesStayValidWhileObjectsMove)
{
    tnObjectPool<int> pool;
    pool.SetCapacity(3);
    uint32_t a = pool.Alloc(); pool.Set(a, 100);
    uint32_t b = pool.Alloc(); pool.Set(b, 200);
    uint32_t c = pool.Alloc(); pool.Set(c, 300);
    EXPECT_TRUE(pool.Full());

    // The raw objects go from { 100, 200, 300 } to { 300, 200 }. The index c must be redirected to
    // position 0, which is why callers keep indices and not positions.
    pool.Free(a, true); // c's object moves into a's position
    EXPECT_EQ(2u, pool.Size());
    EXPECT_EQ(300, pool.Get(c));
    EXPECT_EQ(200, pool.Get(b));
    EXPECT_EQ(300, pool.GetRawObjects()[0]);

    uint32_t d = pool.Alloc(); // reuses a's entry
    EXPECT_EQ(a, d);
    pool.Set(d, 400);
    EXPECT_EQ(400, pool.Get(d));
    EXPECT_EQ(300, pool.Get(c));

    int sum = 0;
    // The raw objects are contiguous and hold live ones only: 300 + 200 + 400 = 900.
    for (int v : pool.GetRawObjects())
        sum += v;
    EXPECT_EQ(900, sum);
}
