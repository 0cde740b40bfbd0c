// Block allocator: each block is used from both ends of its free space; space
// in the middle comes back only when the block empties.
#include "resource/block_allocator.h"

#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>

namespace tnBlockAllocator
{
    // Header value of an allocation taken from the general heap.
    static const uint16_t HEAP_BLOCK = MAX_BLOCK_COUNT;
    static const uint32_t HEADER_SIZE = sizeof(uint16_t);
    static const uint32_t MAX_BLOCK_ALLOCATION = BLOCK_SIZE / 2;

    // Bytes taken from a block: header plus size, rounded up to even so that each offset, and so
    // each header, stays 2-byte aligned. Size 5 gives 8, and size 8190 gives 8192, the largest
    // that still fits MAX_BLOCK_ALLOCATION.
    static uint32_t AllocationLength(uint32_t size)
    {
        return (size + HEADER_SIZE + 1) & ~1u;
    }

    static void* HeapAllocate(uint32_t size)
    {
        uint16_t* header = (uint16_t*)malloc(size + HEADER_SIZE);
        TN_ASSERT(header);
        *header = HEAP_BLOCK;
        return header + 1;
    }

    static void* Place(uint8_t* block, uint32_t offset, uint16_t block_index)
    {
        uint16_t* header = (uint16_t*)(block + offset);
        *header = block_index;
        return header + 1;
    }

    HContext CreateContext()
    {
        Context* context = (Context*)malloc(sizeof(Context));
        TN_ASSERT(context);
        memset(context->m_BlockDatas, 0, sizeof(context->m_BlockDatas));
        memset(context->m_Blocks, 0, sizeof(context->m_Blocks));
        // The slot points into the context itself, so a context cannot be copied or moved byte for
        // byte, and Free must not hand slot 0 to free.
        context->m_Blocks[0] = context->m_Block0;
        return context;
    }

    void DeleteContext(HContext context)
    {
        TN_ASSERT(context->m_BlockDatas[0].m_AllocationCount == 0);
        // Free clears a slot when its block empties, so a non-null slot means an allocation in it
        // is still live. Allocations from the general heap are not counted here.
        for (uint32_t i = 1; i < MAX_BLOCK_COUNT; ++i)
            TN_ASSERT(context->m_Blocks[i] == 0x0);
        free(context);
    }

    void* Allocate(HContext context, uint32_t size)
    {
        uint32_t length = AllocationLength(size);
        if (length > MAX_BLOCK_ALLOCATION)
            return HeapAllocate(size);

        int32_t missing = -1;
        for (uint16_t i = 0; i < MAX_BLOCK_COUNT; ++i)
        {
            uint8_t* block = context->m_Blocks[i];
            if (!block)
            {
                if (missing == -1)
                    missing = i;
                continue;
            }
            BlockData* data = &context->m_BlockDatas[i];
            // Space below the low mark is tried first. With marks 40 and 100, a length of 12 is
            // placed at offset 28 and the low mark becomes 28; a length of 60 goes to offset 100
            // and the high mark becomes 160.
            if (data->m_LowWaterMark >= length)
            {
                data->m_LowWaterMark -= length;
                data->m_AllocationCount++;
                return Place(block, data->m_LowWaterMark, i);
            }
            if (data->m_HighWaterMark + length <= BLOCK_SIZE)
            {
                uint32_t offset = data->m_HighWaterMark;
                data->m_HighWaterMark += length;
                data->m_AllocationCount++;
                return Place(block, offset, i);
            }
        }

        // A new block is made only when no existing one has room; with all slots in use the
        // general heap serves the request.
        if (missing == -1)
            return HeapAllocate(size);

        uint8_t* block = (uint8_t*)malloc(BLOCK_SIZE);
        TN_ASSERT(block);
        context->m_Blocks[missing] = block;
        BlockData* data = &context->m_BlockDatas[missing];
        data->m_AllocationCount = 1;
        data->m_LowWaterMark = 0;
        data->m_HighWaterMark = length;
        return Place(block, 0, (uint16_t)missing);
    }

    void Free(HContext context, void* pointer, uint32_t size)
    {
        uint16_t* header = (uint16_t*)pointer - 1;
        uint16_t block_index = *header;
        if (block_index == HEAP_BLOCK)
        {
            free(header);
            return;
        }

        TN_ASSERT(block_index < MAX_BLOCK_COUNT);
        uint8_t* block = context->m_Blocks[block_index];
        TN_ASSERT(block != 0x0);
        BlockData* block_data = &context->m_BlockDatas[block_index];
        TN_ASSERT(block_data->m_AllocationCount > 0);
        block_data->m_AllocationCount--;

        if (block_data->m_AllocationCount > 0)
        {
            uint32_t length = AllocationLength(size);
            uint32_t offset = (uint32_t)((uint8_t*)header - block);
            // Only an allocation at either edge gives space back, by moving that mark inward. One
            // in the middle just lowers the count. A size other than the allocated one would leave
            // the mark inside a neighbour.
            if (offset == block_data->m_LowWaterMark)
                block_data->m_LowWaterMark += length;
            else if (offset + length == block_data->m_HighWaterMark)
                block_data->m_HighWaterMark -= length;
            return;
        }

        if (block_index == 0)
        {
            // Block 0 is never freed; an empty one starts afresh.
            block_data->m_LowWaterMark = 0;
            block_data->m_HighWaterMark = 0;
            return;
        }
        free(block);
        // The null slot lets Allocate put a new block here later.
        context->m_Blocks[block_index] = 0;
        block_data->m_LowWaterMark = 0;
        block_data->m_HighWaterMark = 0;
    }
}
