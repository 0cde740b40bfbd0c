// The untyped reallocation behind tnArray::SetCapacity.
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/array.h>

namespace tnArrayUtil
{
    static const size_t CACHE_LINE_BYTES = 64;
    static const size_t LARGE_ARRAY_BYTES = 4096;

    void SetCapacity(uint32_t capacity, uint32_t type_size, uintptr_t* first, uintptr_t* last, uintptr_t* end)
    {
        uint32_t old_capacity = (uint32_t)((*end - *first) / type_size);
        if (capacity == old_capacity)
            return;

        uint32_t size = (uint32_t)((*last - *first) / type_size);
        uint32_t kept = size < capacity ? size : capacity;

        uint8_t* new_storage = 0;
        if (capacity != 0)
        {
            const size_t bytes = (size_t)capacity * type_size;
            // Large arrays start on a cache line: a pass over records whose
            // size is a multiple of a line then reads each field's line only.
            if (bytes >= LARGE_ARRAY_BYTES)
            {
                void* aligned = 0;
                new_storage = posix_memalign(&aligned, CACHE_LINE_BYTES, bytes) == 0 ? (uint8_t*)aligned : 0;
            }
            else
            {
                new_storage = (uint8_t*)malloc(bytes);
            }
            TN_ASSERT_MSG(new_storage != 0, "SetCapacity could not allocate memory");
        }
        if (*first)
        {
            if (new_storage && kept)
                memcpy(new_storage, (void*)*first, (size_t)kept * type_size);
            free((void*)*first);
        }
        *first = (uintptr_t)new_storage;
        *last = (uintptr_t)(new_storage + (size_t)kept * type_size);
        *end = (uintptr_t)(new_storage + (size_t)capacity * type_size);
    }
}
