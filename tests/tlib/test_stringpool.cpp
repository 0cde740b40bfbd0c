/*
 * Checks a string pool that packs texts into a chain of fixed-size pages and finds them again
 * through a hash table. The tests read the pool's page chain, fill levels and table directly, so
 * they are tied to the 4096-byte page and to table growth in steps of 512. The caller supplies the
 * hash with each text: the Add helper computes it from the whole text, while some tests pass
 * chosen values to steer the table.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>
#include "tlib/core/hash.h"
#include "tlib/core/stringpool.h"

namespace
{
    uint32_t Hash(const std::string& text)
    {
        return tnHashBufferNoReverse32(text.c_str(), (uint32_t)text.size());
    }

    const char* Add(tnStringPool::HStringPool pool, const std::string& text)
    {
        return tnStringPool::Add(pool, text.c_str(), (uint32_t)text.size(), Hash(text));
    }

    uint32_t PageCount(tnStringPool::HStringPool pool)
    {
        uint32_t n = 0;
        // The chain starts at the newest page, so m_Pages is also the page the latest text went to
        // when a new one was opened.
        for (tnStringPool::Page* page = pool->m_Pages; page; page = page->m_Next)
            ++n;
        return n;
    }

    struct PoolTest : public ::testing::Test
    {
        void SetUp() override { m_Pool = tnStringPool::New(); }
        void TearDown() override { tnStringPool::Delete(m_Pool); }
        tnStringPool::HStringPool m_Pool;
    };

    void CollectKey(std::vector<uint32_t>* keys, const uint32_t* key, const char**)
    {
        keys->push_back(*key);
    }
}

TEST_F(PoolTest, StartsWithOneEmptyPage)
{
    EXPECT_EQ(1u, PageCount(m_Pool));
    EXPECT_EQ(0u, m_Pool->m_Pages->m_Used);
    // New makes the first page at once, but the table gets its capacity with the first text
    // stored.
    EXPECT_EQ(0u, m_Pool->m_Table.Capacity());
}

TEST_F(PoolTest, SameHashSharesOneCopy)
{
    char text[] = "Frame";
    const char* a = tnStringPool::Add(m_Pool, text, 5, Hash("Frame"));
    text[0] = 'X'; // the pool keeps its own copy
    const char* b = tnStringPool::Add(m_Pool, "Frame", 5, Hash("Frame"));
    EXPECT_EQ(a, b);
    EXPECT_STREQ("Frame", a);
    // Five characters and the terminator.
    EXPECT_EQ(6u, m_Pool->m_Pages->m_Used);
    EXPECT_EQ(1u, m_Pool->m_Table.Size());

    // The hash is trusted, not the text.
    EXPECT_EQ(a, tnStringPool::Add(m_Pool, "Other", 5, Hash("Frame")));
    EXPECT_EQ(6u, m_Pool->m_Pages->m_Used);
}

TEST_F(PoolTest, EmptyTextIsNotStored)
{
    // The length decides, not the pointer: "ignored" with length 0 counts as empty.
    const char* empty = tnStringPool::Add(m_Pool, "ignored", 0, 1234);
    EXPECT_STREQ("", empty);
    EXPECT_EQ(0u, m_Pool->m_Table.Size());
    EXPECT_EQ(0u, m_Pool->m_Table.Capacity());
    EXPECT_EQ(0u, m_Pool->m_Pages->m_Used);
}

TEST_F(PoolTest, TextsFillPages)
{
    struct Case { const char* name; uint32_t used_before; uint32_t length; bool new_page; uint32_t newest_used; };
    // A text needs its length plus one byte. With 4090 used, 6 are left: length 10 needs 11 and
    // opens a page, length 5 needs 6 and ends at exactly 4096. Length 4095 needs a whole page, so
    // even 2 used bytes push it to a new one.
    const Case cases[] = {
        { "longest text fills a fresh page", 2, 4095, true, 4096 },
        { "11 bytes do not fit the last 6", 4090, 10, true, 11 },
        { "6 bytes fit the last 6 exactly", 4090, 5, false, 4096 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnStringPool::HStringPool pool = tnStringPool::New();
        // One text of used_before bytes, terminator included.
        Add(pool, std::string(c.used_before - 1, 'f'));
        ASSERT_EQ(c.used_before, pool->m_Pages->m_Used);
        // Kept because m_Pages moves on when a page is added.
        tnStringPool::Page* first_page = pool->m_Pages;

        std::string text(c.length, 't');
        const char* copy = Add(pool, text);
        EXPECT_EQ(text, copy);
        EXPECT_EQ(c.new_page ? 2u : 1u, PageCount(pool));
        EXPECT_EQ(c.newest_used, pool->m_Pages->m_Used);
        if (c.new_page)
        {
            EXPECT_EQ(pool->m_Pages->m_Data, copy);
            EXPECT_EQ(c.used_before, first_page->m_Used); // the rest of the old page stays empty
        }
        else
        {
            EXPECT_EQ(first_page->m_Data + c.used_before, copy);
        }
        tnStringPool::Delete(pool);
    }
}

TEST_F(PoolTest, TableGrowsBy512Entries)
{
    Add(m_Pool, "first");
    EXPECT_EQ(512u, m_Pool->m_Table.Capacity());

    char text[16];
    // "first" and these 511 names fill the 512 entries exactly, so only the next text makes the
    // table grow.
    for (uint32_t i = 1; i < 512; ++i)
    {
        snprintf(text, sizeof(text), "name%u", i);
        Add(m_Pool, text);
    }
    EXPECT_EQ(512u, m_Pool->m_Table.Capacity());
    Add(m_Pool, "one more");
    EXPECT_EQ(1024u, m_Pool->m_Table.Capacity());
    EXPECT_EQ(513u, m_Pool->m_Table.Size());

    // Every copy is still found after the growth.
    for (uint32_t i = 1; i < 512; i += 97)
    {
        snprintf(text, sizeof(text), "name%u", i);
        EXPECT_STREQ(text, Add(m_Pool, text));
    }
    // The unchanged size shows that the texts were found and not added again.
    EXPECT_EQ(513u, m_Pool->m_Table.Size());
}

TEST_F(PoolTest, FirstAddMakes341Buckets)
{
    // Keys land in bucket key % 341; the table is visited bucket by bucket,
    // so 341 (bucket 0) comes before 1 (bucket 1) although added after it.
    tnStringPool::Add(m_Pool, "a", 1, 1);
    tnStringPool::Add(m_Pool, "b", 1, 341);
    tnStringPool::Add(m_Pool, "c", 1, 342);
    std::vector<uint32_t> keys;
    m_Pool->m_Table.Iterate(CollectKey, &keys);
    // 342 % 341 is 1, so 342 shares bucket 1 with key 1 and follows it in the order added.
    std::vector<uint32_t> expected = { 341, 1, 342 };
    EXPECT_EQ(expected, keys);
}

TEST(StringPoolDeathTest, TextMustFitAPage)
{
    // 4096 characters need 4097 bytes with the terminator, one more than a page holds.
    std::string text(4096, 'a');
    EXPECT_DEATH({
        tnStringPool::HStringPool pool = tnStringPool::New();
        tnStringPool::Add(pool, text.c_str(), 4096, 7);
    }, "n <= PAGE_SIZE");
}
