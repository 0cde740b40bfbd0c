// A small-object heap of two-ended bump regions in 16 KiB blocks, for the
// bytes the preloader keeps while a request waits for its children. Not
// thread-safe.
#ifndef TN_RESOURCE_BLOCK_ALLOCATOR_H
#define TN_RESOURCE_BLOCK_ALLOCATOR_H

#include <stdint.h>

namespace tnBlockAllocator
{
    enum
    {
        MAX_BLOCK_COUNT = 8,
        BLOCK_SIZE      = 16384, // bytes
    };

    struct BlockData
    {
        uint32_t m_AllocationCount;
        uint32_t m_LowWaterMark;  // offset of the lowest allocation
        uint32_t m_HighWaterMark; // offset past the highest allocation
    };

    struct Context
    {
        BlockData m_BlockDatas[MAX_BLOCK_COUNT];
        uint8_t*  m_Blocks[MAX_BLOCK_COUNT];
        // Block 0 lives here, so it always exists.
        uint8_t   m_Block0[BLOCK_SIZE] __attribute__((aligned(16)));
    };

    typedef Context* HContext;

    HContext CreateContext();
    void     DeleteContext(HContext context);
    // 2-byte aligned; sizes above 8190 bytes come from the general heap.
    void*    Allocate(HContext context, uint32_t size);
    // size must be the one allocated.
    void     Free(HContext context, void* pointer, uint32_t size);
}

#endif
