// Aligned allocation over posix_memalign.
#include "tlib/core/memory.h"

#include <errno.h>
#include <stdlib.h>

namespace tnMemory
{
    // Allocates memory aligned to a power of two of at least 2, raised to the size of a pointer;
    // AlignedFree releases it.
    Result AlignedMalloc(void** memory, uint32_t alignment, uint32_t size)
    {
        if (alignment == 0 || (alignment & 1) != 0)
            return RESULT_BAD_ALIGNMENT;
        // A power of two shares no bit with its predecessor: 12 & 11 = 8 is refused, 16 & 15 = 0
        // passes.
        if ((alignment & (alignment - 1)) != 0)
            return RESULT_BAD_ALIGNMENT;
        // posix_memalign wants at least the size of a pointer.
        if (alignment < sizeof(void*))
            alignment = sizeof(void*);
        int ret = posix_memalign(memory, alignment, size);
        if (ret == 0)
            return RESULT_OK;
        *memory = 0;
        return ret == EINVAL ? RESULT_BAD_ALIGNMENT : RESULT_OUT_OF_MEMORY;
    }

    void AlignedFree(void* memory)
    {
        free(memory);
    }
}
