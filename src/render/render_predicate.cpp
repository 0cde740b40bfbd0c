// Predicates (sorted material tags a draw selects by) and named constant
// buffers (shader constants a draw sets on top of the material's and the
// object's own).
#include <algorithm>
#include "render/render.h"
#include "render/render_private.h"
#include "tlib/core/hash.h"

namespace tnRender
{
    // Keeps a predicate's tags in a fixed array in ascending order, and constant overrides in a
    // hash table keyed by the 64-bit hash of their name. The names themselves are not stored, so
    // setting and getting must hash a name the same way. The caller owns what a New function
    // returns until it passes it to the matching Delete function.
    enum
    {
        CONSTANT_BUFFER_INITIAL_BUCKETS = 16,
        CONSTANT_BUFFER_INITIAL_CAPACITY = 8,
        CONSTANT_BUFFER_GROWTH = 8,
    };

    Predicate* NewPredicate()
    {
        Predicate* predicate = new Predicate();
        return predicate;
    }

    Result AddPredicateTag(Predicate* predicate, uint64_t tag)
    {
        if (predicate->m_TagCount >= MAX_PREDICATE_TAG_COUNT)
            return RESULT_OUT_OF_RESOURCES;
        predicate->m_Tags[predicate->m_TagCount++] = tag;
        // Sorting after each insertion keeps the order at every moment: adding 5 to {3, 9} leaves
        // {3, 5, 9}. An equal tag is not filtered out and takes a slot of its own.
        std::sort(predicate->m_Tags, predicate->m_Tags + predicate->m_TagCount);
        return RESULT_OK;
    }

    void DeletePredicate(Predicate* predicate)
    {
        delete predicate;
    }

    NamedConstantBuffer* NewNamedConstantBuffer()
    {
        NamedConstantBuffer* buffer = new NamedConstantBuffer();
        buffer->m_Constants.SetCapacity(CONSTANT_BUFFER_INITIAL_BUCKETS, CONSTANT_BUFFER_INITIAL_CAPACITY);
        return buffer;
    }

    void DeleteNamedConstantBuffer(NamedConstantBuffer* buffer)
    {
        delete buffer;
    }

    void SetNamedConstant(NamedConstantBuffer* buffer, const char* name, const tnVMath::Vector4& value)
    {
        tnHashTable64<tnVMath::Vector4>& constants = buffer->m_Constants;
        const uint64_t key = tnHashString64(name);
        tnVMath::Vector4* existing = constants.Get(key);
        if (existing)
        {
            *existing = value;
            return;
        }
        // Only a new key gets here, so overwriting never grows the table. The ninth name raises
        // the capacity from 8 to 16, with 32 buckets.
        if (constants.Full())
        {
            const uint32_t capacity = constants.Capacity() + CONSTANT_BUFFER_GROWTH;
            constants.SetCapacity(2 * capacity, capacity);
        }
        constants.Put(key, value);
    }

    bool GetNamedConstant(NamedConstantBuffer* buffer, const char* name, tnVMath::Vector4& value)
    {
        const tnVMath::Vector4* found = buffer->m_Constants.Get(tnHashString64(name));
        if (found == 0)
            return false;
        // On a miss the caller's value stays untouched.
        value = *found;
        return true;
    }
}
