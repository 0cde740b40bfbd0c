// The trigger overlap cache of a physics world: turns the trigger pairs seen
// in each step into entry reports for new pairs and exit reports for pairs
// no longer seen. Objects are opaque addresses (the library's bodies).
#ifndef TN_PHYSICS_OVERLAP_CACHE_H
#define TN_PHYSICS_OVERLAP_CACHE_H

#include <stdint.h>

#include <tnsdk/tlib/hashtable.h>

#include "physics/physics.h"

namespace tnPhysics
{
    struct Overlap
    {
        void*    m_Object; // the other object
        uint32_t m_Count;  // reports since the last reset
    };

    // One per object that is or was in an overlap. Invariant: X is among Y's
    // overlaps exactly when Y is among X's.
    struct OverlapEntry
    {
        Overlap* m_Overlaps; // m_OverlapCapacity slots
        void*    m_UserData;
        uint32_t m_OverlapCount;
        uint16_t m_Group;
    };

    struct OverlapCache
    {
        explicit OverlapCache(uint32_t overlap_capacity);
        ~OverlapCache();

        tnHashTable64<OverlapEntry> m_OverlapTable; // keyed by the object's address
        uint32_t                    m_OverlapCapacity;

    private:
        OverlapCache(const OverlapCache&) = delete;
        OverlapCache& operator=(const OverlapCache&) = delete;
    };

    struct OverlapCacheAddData
    {
        TriggerEnterCallback m_TriggerEnteredCallback;
        void*                m_TriggerEnteredUserData;
        void*                m_ObjectA;
        void*                m_UserDataA;
        void*                m_ObjectB;
        void*                m_UserDataB;
        uint16_t             m_GroupA;
        uint16_t             m_GroupB;
    };

    struct OverlapCachePruneData
    {
        TriggerExitCallback m_TriggerExitedCallback;
        void*               m_TriggerExitedUserData;
    };

    // 96 buckets, 128 entries.
    void OverlapCacheInit(OverlapCache* cache);
    // Every pair counts 0 seen.
    void OverlapCacheReset(OverlapCache* cache);
    // Records one overlapping pair of this step; reports a new pair.
    void OverlapCacheAdd(OverlapCache* cache, const OverlapCacheAddData& data);
    // Reports and forgets the pairs not seen since the last reset.
    void OverlapCachePrune(OverlapCache* cache, const OverlapCachePruneData& data);
    // Forgets an object and its pairs without reports.
    void OverlapCacheRemove(OverlapCache* cache, void* object);

    // A step's trigger pass: each pair found overlapping, reported through
    // the step's enter callback when new, then the step's exits.
    void AddTriggerOverlap(OverlapCache* cache, const StepWorldContext& step, void* object_a, void* user_data_a,
                           uint16_t group_a, void* object_b, void* user_data_b, uint16_t group_b);
    void PruneTriggerOverlaps(OverlapCache* cache, const StepWorldContext& step);
}

#endif
