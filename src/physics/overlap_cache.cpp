// Trigger overlap cache.
#include "physics/overlap_cache.h"

#include <stdlib.h>

#include "physics/physics_private.h"

namespace tnPhysics
{
    // Keeps, for each object, a list of the objects it overlaps and derives enter and exit reports
    // from how often each pair was seen. A step resets the counts, adds every pair found, then
    // prunes, which reports and drops the pairs still at 0. Each pair is stored on both sides, and
    // every change here is made to both lists. The table must be given its size by
    // OverlapCacheInit before the first add.
    static const uint32_t INITIAL_BUCKETS = 96;
    static const uint32_t INITIAL_ENTRIES = 128;
    static const uint32_t ENTRY_GROWTH = 16;

    static inline uint64_t Key(void* object)
    {
        return (uint64_t)(uintptr_t)object;
    }

    static void LogCapacityReached()
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                     "Trigger overlap capacity reached, overlap will not be stored for enter/exit callbacks.");
    }

    OverlapCache::OverlapCache(uint32_t overlap_capacity)
    : m_OverlapCapacity(overlap_capacity)
    {
    }

    // The list is null when the capacity is 0, which free accepts.
    static void FreeOverlaps(void*, const uint64_t*, OverlapEntry* entry)
    {
        free(entry->m_Overlaps);
        entry->m_Overlaps = 0;
    }

    OverlapCache::~OverlapCache()
    {
        m_OverlapTable.Iterate(FreeOverlaps, (void*)0);
    }

    void OverlapCacheInit(OverlapCache* cache)
    {
        cache->m_OverlapTable.SetCapacity(INITIAL_BUCKETS, INITIAL_ENTRIES);
    }

    // Clears the counts but keeps the pairs: the next add recognises them as known, and the prune
    // can tell which were not seen again.
    static void ResetEntry(void*, const uint64_t*, OverlapEntry* entry)
    {
        for (uint32_t i = 0; i < entry->m_OverlapCount; ++i)
            entry->m_Overlaps[i].m_Count = 0;
    }

    void OverlapCacheReset(OverlapCache* cache)
    {
        // Walking an empty table still visits every bucket.
        if (cache->m_OverlapTable.Empty())
            return;
        cache->m_OverlapTable.Iterate(ResetEntry, (void*)0);
    }

    static Overlap* FindOverlap(OverlapEntry* entry, void* object)
    {
        for (uint32_t i = 0; i < entry->m_OverlapCount; ++i)
            if (entry->m_Overlaps[i].m_Object == object)
                return &entry->m_Overlaps[i];
        return 0;
    }

    // Moves the last overlap into the removed one's slot.
    static void RemoveOverlap(OverlapEntry* entry, void* object)
    {
        for (uint32_t i = 0; i < entry->m_OverlapCount; ++i)
        {
            if (entry->m_Overlaps[i].m_Object == object)
            {
                // The order of the list is not kept. Removing the last overlap copies it onto
                // itself and just shortens the list.
                entry->m_Overlaps[i] = entry->m_Overlaps[--entry->m_OverlapCount];
                return;
            }
        }
    }

    // Finds the pair on one side: counts it when known, appends it when there
    // is room. False when the side is full (logged).
    static bool AddToEntry(OverlapEntry* entry, void* other, uint32_t capacity, bool* known)
    {
        Overlap* overlap = FindOverlap(entry, other);
        if (overlap)
        {
            overlap->m_Count++;
            *known = true;
            return true;
        }
        // With a capacity of 0 this holds at once, so the null list of such an entry is never
        // written to.
        if (entry->m_OverlapCount == capacity)
        {
            LogCapacityReached();
            return false;
        }
        Overlap& added = entry->m_Overlaps[entry->m_OverlapCount++];
        added.m_Object = other;
        added.m_Count = 1;
        *known = false;
        return true;
    }

    // Grows the table first when it is more than three quarters full.
    static void MakeEntry(OverlapCache* cache, void* object, void* user_data, uint16_t group, void* other)
    {
        tnHashTable64<OverlapEntry>& table = cache->m_OverlapTable;
        // With 128 entries the limit is 96: a table holding 97 grows to 144 entries and 108
        // buckets before the next one goes in.
        if (table.Size() > table.Capacity() * 3 / 4)
        {
            const uint32_t capacity = table.Capacity() + ENTRY_GROWTH;
            table.SetCapacity(capacity * 3 / 4, capacity);
        }
        OverlapEntry entry;
        // The user data and group are kept in the entry because the exit report is built later,
        // when only the table is at hand.
        entry.m_UserData = user_data;
        entry.m_Group = group;
        entry.m_OverlapCount = 0;
        entry.m_Overlaps = 0;
        if (cache->m_OverlapCapacity == 0)
        {
            LogCapacityReached();
        }
        else
        {
            entry.m_Overlaps = (Overlap*)malloc(sizeof(Overlap) * cache->m_OverlapCapacity);
            entry.m_Overlaps[0].m_Object = other;
            entry.m_Overlaps[0].m_Count = 1;
            entry.m_OverlapCount = 1;
        }
        // The table's entry takes over the list; OverlapCacheRemove or the cache's destructor
        // frees it.
        table.Put(Key(object), entry);
    }

    void OverlapCacheAdd(OverlapCache* cache, const OverlapCacheAddData& data)
    {
        tnHashTable64<OverlapEntry>& table = cache->m_OverlapTable;
        const uint32_t capacity = cache->m_OverlapCapacity;
        // Stays false unless a side already lists the other object. A pair added three times in
        // one step counts 3 but is reported as entered once.
        bool known = false;

        OverlapEntry* entry_a = table.Get(Key(data.m_ObjectA));
        // When A is full nothing has changed yet, so leaving here keeps both sides in step.
        if (entry_a && !AddToEntry(entry_a, data.m_ObjectB, capacity, &known))
            return;

        OverlapEntry* entry_b = table.Get(Key(data.m_ObjectB));
        if (entry_b && !AddToEntry(entry_b, data.m_ObjectA, capacity, &known))
        {
            // B is full, so A's half of the pair is taken back. That half was appended just now:
            // had A known B before, B would have known A and not needed room.
            if (entry_a)
                RemoveOverlap(entry_a, data.m_ObjectB);
            return;
        }

        // Making an entry may rehash the table: the pointers above are stale from here.
        if (!entry_a)
            MakeEntry(cache, data.m_ObjectA, data.m_UserDataA, data.m_GroupA, data.m_ObjectB);
        if (!entry_b)
            MakeEntry(cache, data.m_ObjectB, data.m_UserDataB, data.m_GroupB, data.m_ObjectA);

        // Runs after both sides are stored. Without a callback the pair is tracked all the same.
        if (!known && data.m_TriggerEnteredCallback)
        {
            TriggerEnter enter;
            enter.m_UserDataA = data.m_UserDataA;
            enter.m_UserDataB = data.m_UserDataB;
            enter.m_GroupA = data.m_GroupA;
            enter.m_GroupB = data.m_GroupB;
            data.m_TriggerEnteredCallback(enter, data.m_TriggerEnteredUserData);
        }
    }

    struct PruneContext
    {
        OverlapCache*                m_Cache;
        const OverlapCachePruneData* m_Data;
    };

    static void PruneEntry(PruneContext* context, const uint64_t* key, OverlapEntry* entry)
    {
        // Turns the key back into the address it was made from, to find this object in the other
        // side's list.
        void* object = (void*)(uintptr_t)*key;
        tnHashTable64<OverlapEntry>& table = context->m_Cache->m_OverlapTable;
        uint32_t i = 0;
        // The index stays put after a removal, as the last overlap has moved into that slot.
        // Counts 0, 2, 0 become 0, 2 after the first removal and 2 after the second, and then i
        // passes on to 1.
        while (i < entry->m_OverlapCount)
        {
            Overlap& overlap = entry->m_Overlaps[i];
            if (overlap.m_Count > 0)
            {
                ++i;
                continue;
            }
            // Used without a null test: a listed object has an entry of its own, since adding
            // stores both sides and OverlapCacheRemove clears both.
            OverlapEntry* other = table.Get(Key(overlap.m_Object));
            if (context->m_Data->m_TriggerExitedCallback)
            {
                TriggerExit exit;
                exit.m_UserDataA = entry->m_UserData;
                exit.m_UserDataB = other->m_UserData;
                exit.m_GroupA = entry->m_Group;
                exit.m_GroupB = other->m_Group;
                // Both entry pointers are used again after the callback, so it must not add to or
                // remove from this cache.
                context->m_Data->m_TriggerExitedCallback(exit, context->m_Data->m_TriggerExitedUserData);
            }
            // Taking the pair off the other side keeps it from being reported a second time when
            // the walk reaches that entry. Entries left without overlaps remain in the table.
            RemoveOverlap(other, object);
            entry->m_Overlaps[i] = entry->m_Overlaps[--entry->m_OverlapCount];
        }
    }

    void OverlapCachePrune(OverlapCache* cache, const OverlapCachePruneData& data)
    {
        if (cache->m_OverlapTable.Empty())
            return;
        PruneContext context = {cache, &data};
        cache->m_OverlapTable.Iterate(PruneEntry, &context);
    }

    // Call it before the object's address can be reused, or a new object there would inherit the
    // old entry with its pairs and user data.
    void OverlapCacheRemove(OverlapCache* cache, void* object)
    {
        tnHashTable64<OverlapEntry>& table = cache->m_OverlapTable;
        OverlapEntry* entry = table.Get(Key(object));
        if (!entry)
            return;
        for (uint32_t i = 0; i < entry->m_OverlapCount; ++i)
        {
            OverlapEntry* other = table.Get(Key(entry->m_Overlaps[i].m_Object));
            if (other)
                RemoveOverlap(other, object);
        }
        // The list must go before the erase, after which the entry may no longer be read.
        free(entry->m_Overlaps);
        table.Erase(Key(object));
    }

    void AddTriggerOverlap(OverlapCache* cache, const StepWorldContext& step, void* object_a, void* user_data_a,
                           uint16_t group_a, void* object_b, void* user_data_b, uint16_t group_b)
    {
        OverlapCacheAddData data;
        data.m_TriggerEnteredCallback = step.m_TriggerEnteredCallback;
        data.m_TriggerEnteredUserData = step.m_TriggerEnteredUserData;
        data.m_ObjectA = object_a;
        data.m_UserDataA = user_data_a;
        data.m_ObjectB = object_b;
        data.m_UserDataB = user_data_b;
        data.m_GroupA = group_a;
        data.m_GroupB = group_b;
        OverlapCacheAdd(cache, data);
    }

    // Call it once all of the step's pairs are added; a pair still to come would count 0 and be
    // reported as an exit.
    void PruneTriggerOverlaps(OverlapCache* cache, const StepWorldContext& step)
    {
        OverlapCachePruneData data;
        data.m_TriggerExitedCallback = step.m_TriggerExitedCallback;
        data.m_TriggerExitedUserData = step.m_TriggerExitedUserData;
        OverlapCachePrune(cache, data);
    }
}
