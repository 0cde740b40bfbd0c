// The descriptor list, the registry and the enum and field lookups.
#include "tdf/tdf.h"

#include <stdio.h>
#include <string.h>
#include <tnsdk/tlib/hashtable.h>
#include "tlib/core/hash.h"
#include "tlib/core/memory.h"

namespace tnTDF
{
    // Zero before static initialisation runs; registrations prepend to it.
    static MessageDesc* g_FirstDescriptor = 0;

    static const uint32_t REGISTRY_BUCKETS = 587;
    static const uint32_t REGISTRY_GROWTH = 128;

    // A function-local static is constructed on the first call, so the table does not depend on
    // the order of static initialisers.
    static tnHashTable<uint64_t, MessageDesc*>& Registry()
    {
        static tnHashTable<uint64_t, MessageDesc*> registry;
        return registry;
    }

    // A bit per registered key's low bits. Most ids a script posts name no
    // descriptor; one load tells most of them so.
    static const uint32_t KEY_FILTER_BITS = 4096;
    static uint64_t g_KeyFilter[KEY_FILTER_BITS / 64];

    static inline void AddToKeyFilter(uint64_t key)
    {
        // The bucket count is a power of two, so the mask keeps the low 12 bits. Key 0x12345 gives
        // bit 0x345 = 837, which is bit 5 of word 13.
        const uint32_t bit = (uint32_t)key & (KEY_FILTER_BITS - 1);
        g_KeyFilter[bit / 64] |= (uint64_t)1 << (bit % 64);
    }

    // False is certain, while true may come from another key with the same low 12 bits, so the
    // caller still has to ask the table.
    static inline bool MayBeKey(uint64_t key)
    {
        const uint32_t bit = (uint32_t)key & (KEY_FILTER_BITS - 1);
        return (g_KeyFilter[bit / 64] >> (bit % 64)) & 1;
    }

    Registration::Registration(MessageDesc* desc)
    {
        RegisterMessageDescriptor(this, desc);
    }

    Registration* RegisterMessageDescriptor(Registration* registration, MessageDesc* desc)
    {
        // The list is linked through the descriptors themselves. Register each one once:
        // registering the head again would point it at itself, and walking the list would never
        // end.
        desc->m_Next = g_FirstDescriptor;
        g_FirstDescriptor = desc;
        return registration;
    }

    MessageDesc* GetFirstDescriptor()
    {
        return g_FirstDescriptor;
    }

    // Lookups find nothing until this has run, and a descriptor registered later stays unknown
    // until the next call.
    void BuildDescriptorRegistry()
    {
        tnHashTable<uint64_t, MessageDesc*>& registry = Registry();
        registry.Clear();
        memset(g_KeyFilter, 0, sizeof(g_KeyFilter));
        for (MessageDesc* desc = g_FirstDescriptor; desc; desc = desc->m_Next)
        {
            // Grows before the insert, so that Put has room.
            if (registry.Full())
                registry.SetCapacity(REGISTRY_BUCKETS, registry.Capacity() + REGISTRY_GROWTH);
            // Hashed from the name just as FindDescriptorByName does, so both arrive at the same
            // key; m_NameHash is not consulted.
            uint64_t key = tnHashString64(desc->m_Name);
            // The list runs newest first, so a key already present belongs to a newer descriptor,
            // which stays.
            if (registry.Get(key))
                continue;
            registry.Put(key, desc);
            AddToKeyFilter(key);
        }
    }

    MessageDesc* FindDescriptorByHash(uint64_t name_hash)
    {
        if (!MayBeKey(name_hash))
            return 0;
        MessageDesc** desc = Registry().Get(name_hash);
        return desc ? *desc : 0;
    }

    MessageDesc* FindDescriptorByName(const char* name)
    {
        return FindDescriptorByHash(tnHashString64(name));
    }

    int32_t GetEnumValue(const EnumDesc* desc, const char* name)
    {
        TN_ASSERT(desc);
        TN_ASSERT(name);
        for (uint32_t i = 0; i < desc->m_EnumValueCount; ++i)
        {
            if (strcmp(desc->m_EnumValues[i].m_Name, name) == 0)
                return desc->m_EnumValues[i].m_Value;
        }
        // An enum value equal to INT32_MIN could not be told from a failed lookup.
        return INT32_MIN;
    }

    const char* GetEnumName(const EnumDesc* desc, int32_t value)
    {
        for (uint32_t i = 0; i < desc->m_EnumValueCount; ++i)
        {
            if (desc->m_EnumValues[i].m_Value == value)
                return desc->m_EnumValues[i].m_Name;
        }
        return 0;
    }

    const FieldDesc* FindFieldByNumber(const MessageDesc* desc, uint32_t number, uint32_t* index)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            if (desc->m_Fields[i].m_Number == number)
            {
                // The index is optional, and is left untouched when no field matches.
                if (index)
                    *index = i;
                return &desc->m_Fields[i];
            }
        }
        return 0;
    }

    Result LoadMessageFromFile(const char* path, const MessageDesc* desc, void** message)
    {
        FILE* file = fopen(path, "rb");
        if (!file)
            return RESULT_IO_ERROR;
        // Stays -1 if the seek fails, so the check below covers a failed seek and a failed ftell
        // alike.
        long size = -1;
        if (fseek(file, 0, SEEK_END) == 0)
            size = ftell(file);
        if (size < 0 || size > (long)UINT32_MAX || fseek(file, 0, SEEK_SET) != 0)
        {
            fclose(file);
            return RESULT_IO_ERROR;
        }

        void* buffer = 0;
        // An empty file still gets one byte, as LoadMessage asserts a non-null buffer; it then
        // parses as a message with every field absent.
        if (tnMemory::AlignedMalloc(&buffer, 16, size ? (uint32_t)size : 1) != tnMemory::RESULT_OK)
        {
            fclose(file);
            return RESULT_IO_ERROR;
        }
        size_t read = fread(buffer, 1, (size_t)size, file);
        fclose(file);
        // Stands when the read comes up short, so a partial file is never parsed.
        Result result = RESULT_IO_ERROR;
        if (read == (size_t)size)
            result = LoadMessage(buffer, (uint32_t)size, desc, message, 0, 0);
        // Can go even after a successful load, because LoadMessage copies texts and bytes into its
        // own block.
        tnMemory::AlignedFree(buffer);
        return result;
    }

    // One free releases everything, since arrays, texts and sub-messages lie in the message's
    // block.
    void FreeLoadedMessage(void* message)
    {
        TN_ASSERT(message);
        tnMemory::AlignedFree(message);
    }
}
