/*
 * Checks a pool that carves blocks one after another from pages of a fixed size. Alloc takes bytes
 * from the newest page and starts another when the request does not fit, Duplicate copies a string
 * into the pool, and Delete ends the pool together with its blocks.
 */
#include <gtest/gtest.h>

#include <string.h>
#include "tlib/core/poolallocator.h"

TEST(PoolAllocator, BlocksFollowByteByByte)
{
    tnPoolAllocator::HPool pool = tnPoolAllocator::New(4096);
    char* a = (char*)tnPoolAllocator::Alloc(pool, 3);
    char* b = (char*)tnPoolAllocator::Alloc(pool, 8);
    // No padding is added: after 3 bytes the next block starts at offset 3, so alignment is up to
    // the caller.
    EXPECT_EQ(a + 3, b);
    memset(a, 1, 3);
    memset(b, 2, 8);
    EXPECT_EQ(1, a[2]);
    tnPoolAllocator::Delete(pool);
}

TEST(PoolAllocator, FullPageStartsAnother)
{
    struct Case { const char* name; uint32_t first; uint32_t second; bool new_page; };
    // With 64-byte pages, 60 + 4 just fits, while 61 + 4 and 1 + 64 both need 65.
    const Case cases[] = {
        { "fits exactly", 60, 4, false },
        { "one byte short", 61, 4, true },
        { "whole page after a byte", 1, 64, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnPoolAllocator::HPool pool = tnPoolAllocator::New(64);
        char* a = (char*)tnPoolAllocator::Alloc(pool, c.first);
        tnPoolAllocator::Page* first_page = pool->m_Pages;
        char* b = (char*)tnPoolAllocator::Alloc(pool, c.second);
        EXPECT_EQ(c.new_page, pool->m_Pages != first_page);
        if (c.new_page)
        {
            // The new page goes to the head of the list, and the rest of the old one stays unused.
            EXPECT_EQ(first_page, pool->m_Pages->m_Next);
            EXPECT_EQ(c.first, first_page->m_Used);
            EXPECT_EQ(c.second, pool->m_Pages->m_Used);
        }
        else
        {
            EXPECT_EQ(a + c.first, b);
        }
        memset(b, 0, c.second); // the block is writable to its end
        tnPoolAllocator::Delete(pool);
    }
}

TEST(PoolAllocator, DuplicateCopiesTheTerminator)
{
    tnPoolAllocator::HPool pool = tnPoolAllocator::New(4096);
    const char* url = "http://127.0.0.1/a";
    char* a = tnPoolAllocator::Duplicate(pool, url);
    char* b = tnPoolAllocator::Duplicate(pool, "");
    EXPECT_STREQ(url, a);
    EXPECT_NE(url, a);
    // A copy takes its length plus one byte, so even "" occupies a byte.
    EXPECT_EQ(a + strlen(url) + 1, b);
    EXPECT_STREQ("", b);
    tnPoolAllocator::Delete(pool);
}

TEST(PoolAllocatorDeathTest, SizeAbovePageSize)
{
    EXPECT_DEATH({
        tnPoolAllocator::HPool pool = tnPoolAllocator::New(16);
        tnPoolAllocator::Alloc(pool, 17);
    }, "size <= pool->m_PageSize");
}
