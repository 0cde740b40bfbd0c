/*
 * Runs a block allocator through create, allocate, free and delete, then reads the context's own
 * counts and water marks, so the tests pin the internal layout as well as the returned pointers.
 * Small requests are placed in numbered blocks behind a 2-byte header that holds the block's
 * index; larger ones, and small ones that find every block full, come from the heap. Free is given
 * the same size as the matching Allocate. A context has to be emptied before it is deleted, so the
 * tests hand back what they took first.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <vector>
#include "resource/block_allocator.h"

namespace
{
    // Measures from the header, not from the pointer, so the first allocation in a block gives 0.
    // The pointer must lie in the given block. For the second 100-byte allocation the pointer is
    // 104 bytes in, and 104 - 2 = 102.
    uint32_t Offset(tnBlockAllocator::HContext context, uint32_t block, void* pointer)
    {
        // The 2-byte header sits before the pointer.
        return (uint32_t)((uint8_t*)pointer - 2 - context->m_Blocks[block]);
    }
}

// The limit applies to size plus header: 8190 + 2 = 8192 is exactly half a block and still goes
// in, while 8191 + 2 = 8193 goes to the heap. Size 0 also yields a pointer that counts as an
// allocation and must be freed.
TEST(BlockAllocator, SizesAboveHalfABlockUseTheHeap)
{
    tnBlockAllocator::HContext context = tnBlockAllocator::CreateContext();
    struct Case { uint32_t size; bool in_block; };
    const Case cases[] = { { 0, true }, { 1, true }, { 8190, true }, { 8191, false }, { 20000, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        void* p = tnBlockAllocator::Allocate(context, c.size);
        ASSERT_NE(nullptr, p);
        // An even address lets the two bytes before it be read as a uint16_t header.
        EXPECT_EQ(0u, (uintptr_t)p % 2);
        // Writes the full requested size, so a region shorter than c.size would be overrun here.
        memset(p, 0xab, c.size);
        EXPECT_EQ(c.in_block ? 1u : 0u, context->m_BlockDatas[0].m_AllocationCount);
        tnBlockAllocator::Free(context, p, c.size);
        EXPECT_EQ(0u, context->m_BlockDatas[0].m_AllocationCount);
    }
    tnBlockAllocator::DeleteContext(context);
}

// The live part of a block lies between its two water marks. Freeing the allocation at the low
// mark moves that mark up to the next one, which opens room at the front while later allocations
// are still live.
TEST(BlockAllocator, FreedInOrderRaisesTheLowWaterMark)
{
    tnBlockAllocator::HContext context = tnBlockAllocator::CreateContext();
    void* p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = tnBlockAllocator::Allocate(context, 100);
    EXPECT_EQ(0u, Offset(context, 0, p[0]));
    EXPECT_EQ(102u, Offset(context, 0, p[1]));
    EXPECT_EQ(204u, Offset(context, 0, p[2]));
    // Three allocations of 100 + 2 bytes: 3 * 102 = 306.
    EXPECT_EQ(306u, context->m_BlockDatas[0].m_HighWaterMark);

    tnBlockAllocator::Free(context, p[0], 100);
    EXPECT_EQ(102u, context->m_BlockDatas[0].m_LowWaterMark);
    tnBlockAllocator::Free(context, p[1], 100);
    EXPECT_EQ(204u, context->m_BlockDatas[0].m_LowWaterMark);
    EXPECT_EQ(306u, context->m_BlockDatas[0].m_HighWaterMark);

    // At most 202 bytes fit below the raised mark.
    void* below = tnBlockAllocator::Allocate(context, 202);
    // 202 + 2 = 204 bytes fill the room below the mark exactly, so the header lands at 0 and the
    // low mark drops with it.
    EXPECT_EQ(0u, Offset(context, 0, below));
    EXPECT_EQ(0u, context->m_BlockDatas[0].m_LowWaterMark);
    tnBlockAllocator::Free(context, below, 202);
    void* above = tnBlockAllocator::Allocate(context, 203);
    // 203 + 2 = 205 bytes exceed the 204 below the mark, so this one starts at the high mark
    // instead.
    EXPECT_EQ(306u, Offset(context, 0, above));
    tnBlockAllocator::Free(context, above, 203);

    tnBlockAllocator::Free(context, p[2], 100);
    EXPECT_EQ(0u, context->m_BlockDatas[0].m_AllocationCount);
    tnBlockAllocator::DeleteContext(context);
}

TEST(BlockAllocator, FreedInReverseLowersTheHighWaterMark)
{
    tnBlockAllocator::HContext context = tnBlockAllocator::CreateContext();
    void* p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = tnBlockAllocator::Allocate(context, 100);
    tnBlockAllocator::Free(context, p[2], 100);
    // The last allocation ended at the high mark, so freeing it pulls the mark back to where it
    // began: 306 - 102 = 204.
    EXPECT_EQ(204u, context->m_BlockDatas[0].m_HighWaterMark);
    tnBlockAllocator::Free(context, p[1], 100);
    EXPECT_EQ(102u, context->m_BlockDatas[0].m_HighWaterMark);
    EXPECT_EQ(0u, context->m_BlockDatas[0].m_LowWaterMark);
    tnBlockAllocator::Free(context, p[0], 100);

    // An emptied block 0 starts afresh.
    void* again = tnBlockAllocator::Allocate(context, 10);
    EXPECT_EQ(0u, Offset(context, 0, again));
    tnBlockAllocator::Free(context, again, 10);
    tnBlockAllocator::DeleteContext(context);
}

TEST(BlockAllocator, BlocksAreMadeOnDemandAndFreedWhenEmpty)
{
    tnBlockAllocator::HContext context = tnBlockAllocator::CreateContext();
    // Two 8190-byte allocations (8192 with the header) fill a block.
    std::vector<void*> allocations;
    for (uint32_t i = 0; i < 2 * tnBlockAllocator::MAX_BLOCK_COUNT; ++i)
        allocations.push_back(tnBlockAllocator::Allocate(context, 8190));
    for (uint32_t b = 0; b < tnBlockAllocator::MAX_BLOCK_COUNT; ++b)
    {
        SCOPED_TRACE(b);
        // The allocations fill the blocks in index order, two to a block, so allocations[2 * b]
        // and allocations[2 * b + 1] belong to block b.
        ASSERT_NE(nullptr, context->m_Blocks[b]);
        EXPECT_EQ(2u, context->m_BlockDatas[b].m_AllocationCount);
        EXPECT_EQ((uint32_t)tnBlockAllocator::BLOCK_SIZE, context->m_BlockDatas[b].m_HighWaterMark);
    }

    // Every block full: the general heap takes it, and takes it back.
    void* heap = tnBlockAllocator::Allocate(context, 10);
    // A heap allocation carries MAX_BLOCK_COUNT in its header, one past the last valid block
    // index, which lets Free tell it from a block allocation.
    EXPECT_EQ(tnBlockAllocator::MAX_BLOCK_COUNT, (uint32_t)((uint16_t*)heap)[-1]);
    tnBlockAllocator::Free(context, heap, 10);

    // Block 3 empties and goes away; the next allocation that needs room makes it again.
    tnBlockAllocator::Free(context, allocations[6], 8190);
    tnBlockAllocator::Free(context, allocations[7], 8190);
    // Allocations 6 and 7 are the pair in block 3, since 6 / 2 = 3. With both gone the block's
    // pointer is cleared.
    EXPECT_EQ(nullptr, context->m_Blocks[3]);
    void* again = tnBlockAllocator::Allocate(context, 100);
    ASSERT_NE(nullptr, context->m_Blocks[3]);
    EXPECT_EQ(0u, Offset(context, 3, again));
    EXPECT_EQ(102u, context->m_BlockDatas[3].m_HighWaterMark);
    // Empties block 3 a second time, so the loop below can skip entries 6 and 7 and still find its
    // pointer null.
    tnBlockAllocator::Free(context, again, 100);

    for (size_t i = 0; i < allocations.size(); ++i)
    {
        if (i != 6 && i != 7)
            tnBlockAllocator::Free(context, allocations[i], 8190);
    }
    for (uint32_t b = 1; b < tnBlockAllocator::MAX_BLOCK_COUNT; ++b)
        EXPECT_EQ(nullptr, context->m_Blocks[b]);
    tnBlockAllocator::DeleteContext(context);
}

// EXPECT_DEATH runs its statement in a child process, so the context here is unchanged by the
// calls that die and can be used on afterwards.
TEST(BlockAllocatorDeathTest, Assertions)
{
    tnBlockAllocator::HContext context = tnBlockAllocator::CreateContext();
    void* p = tnBlockAllocator::Allocate(context, 10);
    EXPECT_DEATH(tnBlockAllocator::DeleteContext(context), "context->m_BlockDatas\\[0\\].m_AllocationCount == 0");

    // Passing &foreign[1] to Free makes foreign[0] the header it reads. 9 is beyond the range of
    // block indices, 5 is in range but that block was not made, and 0 names block 0, which has no
    // allocations left once p is freed.
    uint16_t foreign[4] = { 9, 0, 0, 0 };
    EXPECT_DEATH(tnBlockAllocator::Free(context, &foreign[1], 2), "block_index < MAX_BLOCK_COUNT");
    foreign[0] = 5;
    EXPECT_DEATH(tnBlockAllocator::Free(context, &foreign[1], 2), "block != 0x0");
    tnBlockAllocator::Free(context, p, 10);
    foreign[0] = 0;
    EXPECT_DEATH(tnBlockAllocator::Free(context, &foreign[1], 2), "block_data->m_AllocationCount > 0");

    // Block 0 full, so the next allocation makes block 1, which outlives block 0's.
    void* big[2] = { tnBlockAllocator::Allocate(context, 8190), tnBlockAllocator::Allocate(context, 8190) };
    void* second = tnBlockAllocator::Allocate(context, 10);
    tnBlockAllocator::Free(context, big[0], 8190);
    tnBlockAllocator::Free(context, big[1], 8190);
    // Block 0 is empty by now, so its count check passes and the assertion that fires is the one
    // on block 1, still held by second.
    EXPECT_DEATH(tnBlockAllocator::DeleteContext(context), "context->m_Blocks\\[i\\] == 0x0");
    tnBlockAllocator::Free(context, second, 10);
    tnBlockAllocator::DeleteContext(context);
}
