// The untyped reallocation behind tnArray::SetCapacity.
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/array.h>

namespace tnArrayUtil
{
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
            new_storage = (uint8_t*)malloc((size_t)capacity * type_size);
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
