// Aligned heap blocks.
#ifndef TN_TLIB_CORE_MEMORY_H
#define TN_TLIB_CORE_MEMORY_H

#include <stdint.h>

namespace tnMemory
{
    enum Result
    {
        RESULT_OK            = 0,
        RESULT_BAD_ALIGNMENT = -1,
        RESULT_OUT_OF_MEMORY = -2,
    };

    // Alignment 0, odd or not a power of two: RESULT_BAD_ALIGNMENT.
    Result AlignedMalloc(void** memory, uint32_t alignment, uint32_t size);
    void   AlignedFree(void* memory);
}

#endif
