// The trigger overlap cache: entries for new pairs, exits for pairs no longer
// seen, the per-object capacity, table growth and removal.
#include <gtest/gtest.h>

#include <vector>

#include "common/log_capture.h"
#include "physics/overlap_cache.h"

using namespace tnPhysics;

namespace
{
    const char* const CAPACITY_LINE =
        "ERROR:PHYSICS: Trigger overlap capacity reached, overlap will not be stored for enter/exit callbacks.";

    // These numbers stand in for pointers and are only compared, not dereferenced. Object 1
    // becomes address 1 while its user data becomes 0x10001, so a callback handing back the object
    // pointer instead of the user data would fail the comparison.
    void* Object(uintptr_t address) { return (void*)address; }
    void* UserData(uintptr_t address) { return (void*)(address + 0x10000); }

    class OverlapCacheTest : public ::testing::Test
    {
    protected:
        void Make(uint32_t capacity)
        {
            // Each test calls this once, before any step, and picks the capacity itself. TearDown
            // frees the cache.
            m_Cache = new OverlapCache(capacity);
            OverlapCacheInit(m_Cache);
        }
        void TearDown() override { delete m_Cache; }

        void Add(uintptr_t a, uintptr_t b)
        {
            OverlapCacheAddData data;
            data.m_TriggerEnteredCallback = OnEnter;
            data.m_TriggerEnteredUserData = this;
            data.m_ObjectA = Object(a);
            data.m_UserDataA = UserData(a);
            data.m_ObjectB = Object(b);
            data.m_UserDataB = UserData(b);
            data.m_GroupA = (uint16_t)a;
            data.m_GroupB = (uint16_t)b;
            OverlapCacheAdd(m_Cache, data);
        }

        // One step: reset, the pairs seen, prune.
        void Step(const std::vector<std::pair<uintptr_t, uintptr_t>>& pairs)
        {
            // The order matters: prune reports as exits the stored pairs that were not added since
            // this reset, so leaving a pair out of the list is how a test ends it.
            OverlapCacheReset(m_Cache);
            for (const auto& pair : pairs)
                Add(pair.first, pair.second);
            Prune();
        }

        void Prune()
        {
            OverlapCachePruneData data;
            data.m_TriggerExitedCallback = OnExit;
            data.m_TriggerExitedUserData = this;
            OverlapCachePrune(m_Cache, data);
        }

        // The table is keyed by the object's address. The result is null when the object has no
        // entry, so tests reading through it rely on the entry existing.
        OverlapEntry* Entry(uintptr_t object) { return m_Cache->m_OverlapTable.Get((uint64_t)object); }

        // A static callback has no fixture of its own; Add and Prune pass this as the user data,
        // and the cast brings it back.
        static void OnEnter(const TriggerEnter& enter, void* user_data) { ((OverlapCacheTest*)user_data)->m_Enters.push_back(enter); }
        static void OnExit(const TriggerExit& exit, void* user_data) { ((OverlapCacheTest*)user_data)->m_Exits.push_back(exit); }

        OverlapCache*             m_Cache = nullptr;
        std::vector<TriggerEnter> m_Enters;
        std::vector<TriggerExit>  m_Exits;
    };
}

TEST_F(OverlapCacheTest, PairEntersOnceAndExitsWhenNoLongerSeen)
{
    Make(16);
    Step({{1, 2}});
    ASSERT_EQ(1u, m_Enters.size());
    EXPECT_EQ(UserData(1), m_Enters[0].m_UserDataA);
    EXPECT_EQ(UserData(2), m_Enters[0].m_UserDataB);
    EXPECT_EQ(1, m_Enters[0].m_GroupA);
    EXPECT_EQ(2, m_Enters[0].m_GroupB);

    Step({{1, 2}});
    EXPECT_EQ(1u, m_Enters.size());
    EXPECT_EQ(0u, m_Exits.size());

    Step({});
    ASSERT_EQ(1u, m_Exits.size());
    // The exit may be reported from either object's entry, so both orders are accepted, but user
    // data and groups must swap together.
    const bool from_1 = m_Exits[0].m_UserDataA == UserData(1);
    EXPECT_EQ(from_1 ? UserData(2) : UserData(1), m_Exits[0].m_UserDataB);
    EXPECT_EQ(from_1 ? 1 : 2, m_Exits[0].m_GroupA);
    EXPECT_EQ(from_1 ? 2 : 1, m_Exits[0].m_GroupB);
    // The exit clears the pair on both sides, while the two entries themselves stay in the table.
    EXPECT_EQ(0u, Entry(1)->m_OverlapCount);
    EXPECT_EQ(0u, Entry(2)->m_OverlapCount);

    Step({});
    EXPECT_EQ(1u, m_Exits.size());
}

TEST_F(OverlapCacheTest, PairAddedTwiceInOneStepCountsTwo)
{
    Make(16);
    OverlapCacheReset(m_Cache);
    // Reset and Add are called directly, with no prune, so the counts are read as the adds left
    // them. The second add raises the count on both sides without a second enter.
    Add(1, 2);
    Add(1, 2);
    EXPECT_EQ(1u, m_Enters.size());
    ASSERT_EQ(1u, Entry(1)->m_OverlapCount);
    EXPECT_EQ(2u, Entry(1)->m_Overlaps[0].m_Count);
    EXPECT_EQ(2u, Entry(2)->m_Overlaps[0].m_Count);
}

TEST_F(OverlapCacheTest, FullOverlapsDropTheNewPairEveryStep)
{
    tnTest::LogCapture log;
    Make(1);
    for (uint32_t step = 1; step <= 3; ++step)
    {
        // With one slot, 1 holds 2 and has no room for 3. The refused pair logs once per step and
        // the capture is not cleared, so the total equals the step number.
        Step({{1, 2}, {1, 3}});
        EXPECT_EQ(step, log.CountLine(CAPACITY_LINE));
    }
    ASSERT_EQ(1u, m_Enters.size());
    EXPECT_EQ(UserData(2), m_Enters[0].m_UserDataB);
    EXPECT_EQ(nullptr, Entry(3));
    EXPECT_EQ(0u, m_Exits.size());
}

TEST_F(OverlapCacheTest, FullOtherSideUndoesTheFirstSide)
{
    tnTest::LogCapture log;
    Make(2);
    // With two slots each, 1 fills with 2 and 3, and 4 fills with 5 and 6. Object 2 holds only 1,
    // so it still has a free slot.
    const std::vector<std::pair<uintptr_t, uintptr_t>> pairs = {{1, 2}, {1, 3}, {4, 5}, {4, 6}};
    Step(pairs);
    // 2 has room for 4, 4 has none for 2: 2 must not keep 4, or the invariant breaks.
    std::vector<std::pair<uintptr_t, uintptr_t>> more = pairs;
    more.push_back({2, 4});
    Step(more);
    EXPECT_EQ(1u, log.CountLine(CAPACITY_LINE));
    ASSERT_EQ(1u, Entry(2)->m_OverlapCount);
    EXPECT_EQ(Object(1), Entry(2)->m_Overlaps[0].m_Object);
    // Without the extra pair nothing changes: 2 and 4 were never stored together, so there is no
    // fifth enter and no exit.
    Step(pairs);
    EXPECT_EQ(4u, m_Enters.size());
    EXPECT_EQ(0u, m_Exits.size());
}

TEST_F(OverlapCacheTest, ZeroCapacityStoresEmptyEntriesAndNeverExits)
{
    tnTest::LogCapture log;
    Make(0);
    Step({{1, 2}});
    // Both objects are new here, and each side logs that it cannot store the other, yet the enter
    // is still reported. In the next step the entries exist, and the add stops at the first full
    // side with one line.
    EXPECT_EQ(2u, log.CountLine(CAPACITY_LINE));
    EXPECT_EQ(1u, m_Enters.size());
    ASSERT_NE(nullptr, Entry(1));
    ASSERT_NE(nullptr, Entry(2));
    EXPECT_EQ(0u, Entry(1)->m_OverlapCount);

    log.Clear();
    Step({{1, 2}});
    EXPECT_EQ(1u, log.CountLine(CAPACITY_LINE));
    Step({});
    EXPECT_EQ(0u, m_Exits.size());
}

TEST_F(OverlapCacheTest, TableGrowsBeforeThe98thEntry)
{
    Make(16);
    EXPECT_EQ(128u, m_Cache->m_OverlapTable.Capacity());
    // 96 filler objects, then 107 and 108 as the 97th and 98th.
    std::vector<std::pair<uintptr_t, uintptr_t>> fillers;
    // The 48 pairs use the keys 1000 to 1095, which are 96 distinct objects and leave 107 and 108
    // free for later.
    for (uintptr_t i = 0; i < 48; ++i)
        fillers.push_back({1000 + 2 * i, 1001 + 2 * i});
    Step(fillers);
    EXPECT_EQ(128u, m_Cache->m_OverlapTable.Capacity());
    std::vector<std::pair<uintptr_t, uintptr_t>> all = fillers;
    all.push_back({107, 108});
    Step(all);
    EXPECT_EQ(98u, m_Cache->m_OverlapTable.Size());
    EXPECT_EQ(144u, m_Cache->m_OverlapTable.Capacity());

    // Exits come in bucket order: with 108 buckets 108 (bucket 0) is visited
    // before 107 (bucket 107); with 96 or 144 buckets 107 comes first.
    Step(fillers);
    // Bucket order is the key modulo the bucket count: 108 % 108 is 0, but 108 % 96 is 12, after
    // 107 % 96, which is 11. The side visited first becomes A, although the pair was added as 107,
    // 108.
    ASSERT_EQ(1u, m_Exits.size());
    EXPECT_EQ(UserData(108), m_Exits[0].m_UserDataA);
    EXPECT_EQ(UserData(107), m_Exits[0].m_UserDataB);
}

TEST_F(OverlapCacheTest, RemovedObjectReportsNoExit)
{
    Make(16);
    Step({{1, 2}, {1, 3}});
    // Removal also takes 1 out of the lists of 2 and 3. Otherwise the next prune would find pairs
    // there that were not seen and report exits for an object already gone.
    OverlapCacheRemove(m_Cache, Object(1));
    EXPECT_EQ(nullptr, Entry(1));
    EXPECT_EQ(0u, Entry(2)->m_OverlapCount);
    EXPECT_EQ(0u, Entry(3)->m_OverlapCount);
    Step({});
    EXPECT_EQ(0u, m_Exits.size());
    // Removing an object the cache never saw changes nothing.
    OverlapCacheRemove(m_Cache, Object(9));
    EXPECT_EQ(2u, m_Cache->m_OverlapTable.Size());
}
