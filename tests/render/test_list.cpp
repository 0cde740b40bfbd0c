// The render list without a graphics device: allocation, dispatches, tag
// ranges, sort keys and the dispatch protocol of a draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include "common/log_capture.h"
#include "render/render_test_util.h"

namespace
{
    using tnRender::RenderListEntry;

    // One callback as it was received. The user data stays empty for BEGIN and END, which carry no
    // entries.
    struct Call
    {
        tnRender::RenderListOperation m_Operation;
        std::vector<uint64_t>         m_UserData; // the batch's entries
    };

    // Collects the callbacks of a dispatch in the order they arrive. Its address is registered as
    // the dispatch's user data, so it must stay in place for as long as the context may draw with
    // that dispatch.
    struct Recorder
    {
        std::vector<Call> m_Calls;

        std::vector<tnRender::RenderListOperation> Operations() const
        {
            std::vector<tnRender::RenderListOperation> ops;
            for (const Call& c : m_Calls)
                ops.push_back(c.m_Operation);
            return ops;
        }

        // Leaves out BEGIN and END, so a test can compare just the grouping and order of the
        // entries.
        std::vector<std::vector<uint64_t>> Batches() const
        {
            std::vector<std::vector<uint64_t>> batches;
            for (const Call& c : m_Calls)
                if (c.m_Operation == tnRender::RENDER_LIST_OPERATION_BATCH)
                    batches.push_back(c.m_UserData);
            return batches;
        }
    };

    // The dispatch function under which the tests register. It copies the user data out during the
    // callback, so that a test can inspect the batches after the draw has returned.
    void RecordDispatch(const tnRender::RenderListDispatchParams& params)
    {
        Recorder* recorder = (Recorder*)params.m_UserData;
        Call call;
        call.m_Operation = params.m_Operation;
        if (params.m_Operation == tnRender::RENDER_LIST_OPERATION_BATCH)
        {
            // The range holds indices into m_Buf, not entries, and m_End is one past the last. The
            // entries of a batch need not be neighbours in the list.
            for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
                call.m_UserData.push_back(params.m_Buf[*i].m_UserData);
        }
        else
        {
            EXPECT_EQ(nullptr, params.m_Buf);
            EXPECT_EQ(nullptr, params.m_Begin);
            EXPECT_EQ(nullptr, params.m_End);
        }
        recorder->m_Calls.push_back(call);
    }

    // The fields of one render-list entry that a case submits.
    struct ListCase
    {
        // Identifies the entry in the recorded batches; the tests compare these values and not
        // entry positions.
        uint64_t m_UserData;
        uint32_t m_TagListKey;
        uint32_t m_MajorOrder;
        uint32_t m_MinorOrder;
        uint32_t m_Order;
        uint32_t m_BatchKey;
        float    m_Z;
    };

    // Follows the protocol of the list: reserve the entries, fill in their fields, then submit the
    // range that was written. Entries land in the list in the order of the cases, so after a fresh
    // begin, case i is entry i.
    void Submit(tnRender::RenderContext* context, uint8_t dispatch, const std::vector<ListCase>& cases)
    {
        RenderListEntry* entries = tnRender::RenderListAlloc(context, (uint32_t)cases.size());
        for (size_t i = 0; i < cases.size(); ++i)
        {
            RenderListEntry& e = entries[i];
            e.m_WorldPosition = tnVMath::Point3(0.0f, 0.0f, cases[i].m_Z);
            e.m_Order = cases[i].m_Order;
            e.m_BatchKey = cases[i].m_BatchKey;
            e.m_TagListKey = cases[i].m_TagListKey;
            e.m_UserData = cases[i].m_UserData;
            e.m_MinorOrder = cases[i].m_MinorOrder;
            e.m_MajorOrder = cases[i].m_MajorOrder;
            e.m_Dispatch = dispatch;
        }
        tnRender::RenderListSubmit(context, entries, entries + cases.size());
    }

    // The 24-bit order field of the entry's sort key after the last draw.
    uint32_t SortOrder(tnRender::RenderContext* context, uint32_t entry)
    {
        // Takes bits 32 to 55 of the key. A key of 0x00FFFFF800000005 shifts down to 0x00FFFFF8
        // and yields 0xFFFFF8. The sort values are indexed by the entry's position in the list,
        // not by its place in the draw order.
        return (uint32_t)(context->m_RenderListSortValues[entry].m_SortKey >> 32) & 0xFFFFFF;
    }

    // Gives each test an open render list, two materials with one tag each, and one registered
    // dispatch that writes to m_Recorder.
    class RenderListTest : public ::testing::Test
    {
    protected:
        RenderListTest()
        : m_A(m_Device.m_Context, {"a"})
        , m_B(m_Device.m_Context, {"b"})
        {
            tnRender::RenderListBegin(Context());
            m_Dispatch = tnRender::RenderListMakeDispatch(Context(), RecordDispatch, &m_Recorder);
        }

        tnRender::RenderContext* Context() { return m_Device.m_Context; }

        // An entry of material a in the world order, with m_Order and m_MinorOrder at 0. Its place
        // among other such entries then comes from its depth; give distinct batch keys when the
        // entries must not merge into one batch.
        ListCase World(uint64_t user_data, float z, uint32_t batch_key = 0)
        {
            return ListCase{user_data, m_A.Key(), tnRender::RENDER_ORDER_WORLD, 0, 0, batch_key, z};
        }

        // Must be declared before the materials: they are constructed with its context, and
        // members are destroyed in reverse order, so the context outlives them.
        tnTest::DeviceFreeContext m_Device;
        tnTest::TagMaterial       m_A;
        tnTest::TagMaterial       m_B;
        Recorder                  m_Recorder;
        uint8_t                   m_Dispatch;
    };
}

TEST_F(RenderListTest, AllocationGrowsByAtLeast256)
{
    // The rows build on each other, since nothing resets the list between them. The last one asks
    // for zero entries: the capacity stays at 512 + 789 = 1301 and the returned pointer equals
    // End().
    struct Case { uint32_t m_Entries; uint32_t m_Capacity; };
    // 256 for the first; 300 with 255 free grow by 256; 1000 with 211 free grow by 789.
    const Case cases[] = {{1, 256}, {300, 512}, {1000, 1301}, {0, 1301}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Entries);
        RenderListEntry* first = tnRender::RenderListAlloc(Context(), c.m_Entries);
        // The new entries are the tail of the list. Allocation alone moves End(), without any
        // submission.
        EXPECT_EQ(Context()->m_RenderList.End() - c.m_Entries, first);
        EXPECT_EQ(c.m_Capacity, Context()->m_RenderList.Capacity());
        EXPECT_EQ(c.m_Capacity, Context()->m_RenderListSortIndices.Capacity());
    }
}

// World orders are scaled to the depth range of the entries in the list. The smallest z gets
// 0xFFFFF8, the largest gets 8 and so sorts first, and z = 0.5 between 0 and 1 gets the midpoint,
// 0x800000. When all depths are equal the range is zero, and each entry gets 0xFFFFF8.
TEST_F(RenderListTest, WorldDepthOrders)
{
    struct Case { std::vector<float> m_Z; std::vector<uint32_t> m_Orders; };
    const Case cases[] = {
        {{0.25f}, {0xFFFFF8}},
        {{0.5f, 0.5f}, {0xFFFFF8, 0xFFFFF8}},
        {{0.0f, 1.0f}, {0xFFFFF8, 8}},
        {{1.0f, 0.0f, 0.5f}, {8, 0xFFFFF8, 0x800000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Z.size());
        // Starts an empty list for each case, so that entry i is depth i and the depths of earlier
        // cases do not widen the range. The dispatch is registered again for the new list.
        tnRender::RenderListBegin(Context());
        m_Dispatch = tnRender::RenderListMakeDispatch(Context(), RecordDispatch, &m_Recorder);
        std::vector<ListCase> cases;
        for (size_t i = 0; i < c.m_Z.size(); ++i)
            cases.push_back(World(i, c.m_Z[i]));
        Submit(Context(), m_Dispatch, cases);
        // The draw fills in the sort values that SortOrder reads, so it has to come first.
        EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawRenderList(Context(), 0, 0));
        for (size_t i = 0; i < c.m_Orders.size(); ++i)
            EXPECT_EQ(c.m_Orders[i], SortOrder(Context(), (uint32_t)i)) << i;
    }
}

TEST_F(RenderListTest, WorldEntriesDrawBackToFrontThroughTheViewProjection)
{
    // Looking down -z: the entry at z = -9 is the far one.
    tnRender::SetViewMatrix(Context(), tnVMath::Matrix4::identity());
    tnRender::SetProjectionMatrix(Context(), tnVMath::Matrix4::perspective(1.0f, 1.0f, 1.0f, 10.0f));
    // Distinct batch keys keep the three entries in separate batches, which makes their order
    // visible.
    Submit(Context(), m_Dispatch, {World(1, -2.0f, 1), World(2, -9.0f, 2), World(3, -5.0f, 3)});
    tnRender::DrawRenderList(Context(), 0, 0);
    const std::vector<std::vector<uint64_t>> expected = {{2}, {3}, {1}};
    EXPECT_EQ(expected, m_Recorder.Batches());
}

TEST_F(RenderListTest, MinorOrderComesBeforeMajorOrder)
{
    // Entries 4, 3 and 2 share minor order 0 and follow their major orders: before, world, after.
    // Entry 1 has the earliest major order too, but its minor order of 1 puts it last. The m_Order
    // values 5 and 0xFFFFFF do not move an entry across a major order.
    Submit(Context(), m_Dispatch, {
        {1, m_A.Key(), tnRender::RENDER_ORDER_BEFORE_WORLD, 1, 0, 1, 0.0f},
        {2, m_A.Key(), tnRender::RENDER_ORDER_AFTER_WORLD, 0, 0xFFFFFF, 2, 0.0f},
        {3, m_A.Key(), tnRender::RENDER_ORDER_WORLD, 0, 0, 3, 0.0f},
        {4, m_A.Key(), tnRender::RENDER_ORDER_BEFORE_WORLD, 0, 5, 4, 0.0f},
    });
    tnRender::DrawRenderList(Context(), 0, 0);
    const std::vector<std::vector<uint64_t>> expected = {{4}, {3}, {2}, {1}};
    EXPECT_EQ(expected, m_Recorder.Batches());
}

TEST_F(RenderListTest, RunsCompareAllBatchKeyBitsWhileTheSortSeesTwentyFour)
{
    const uint32_t after = tnRender::RENDER_ORDER_AFTER_WORLD;
    // The low 24 bits of the three batch keys are all 0x000005, so only the top byte, 1 or 2,
    // tells them apart.
    Submit(Context(), m_Dispatch, {
        {1, m_A.Key(), after, 0, 7, 0x01000005, 0.0f},
        {2, m_A.Key(), after, 0, 7, 0x01000005, 0.0f},
        {3, m_A.Key(), after, 0, 7, 0x02000005, 0.0f},
    });
    tnRender::DrawRenderList(Context(), 0, 0);
    // Entries 0 and 2 get the same sort key although their batch keys differ. The split into two
    // batches must therefore come from comparing the full keys of neighbours.
    EXPECT_EQ(Context()->m_RenderListSortValues[0].m_SortKey, Context()->m_RenderListSortValues[2].m_SortKey);
    const std::vector<std::vector<uint64_t>> expected = {{1, 2}, {3}};
    EXPECT_EQ(expected, m_Recorder.Batches());
    const std::vector<tnRender::RenderListOperation> ops = {tnRender::RENDER_LIST_OPERATION_BEGIN, tnRender::RENDER_LIST_OPERATION_BATCH,
                                                            tnRender::RENDER_LIST_OPERATION_BATCH, tnRender::RENDER_LIST_OPERATION_END};
    // One BEGIN and one END enclose both batches of the dispatch.
    EXPECT_EQ(ops, m_Recorder.Operations());
}

TEST_F(RenderListTest, PredicatesSelectRanges)
{
    // m_Null draws with a null predicate instead of the one built from m_Tags. m_Calls counts
    // BEGIN and END as well, so two batches make 4 calls and one batch makes 3.
    struct Case { std::vector<const char*> m_Tags; bool m_Null; std::vector<std::vector<uint64_t>> m_Batches; size_t m_Calls; };
    const Case cases[] = {
        {{}, true, {{1}, {2}}, 4},
        {{"a"}, false, {{1}}, 3},
        {{"b"}, false, {{2}}, 3},
        // No range matches: not even BEGIN or END.
        {{"z"}, false, {}, 0},
        {{"a", "b"}, false, {}, 0},
        // No tags: every entry is dispatched (and nothing drawn).
        {{}, false, {{1}, {2}}, 4},
    };
    const uint32_t after = tnRender::RENDER_ORDER_AFTER_WORLD;
    // Submitted once; every case draws this same list with another predicate. The predicate {"a",
    // "b"} finds nothing because one material must carry both tags, and each material here has a
    // single one.
    Submit(Context(), m_Dispatch, {{1, m_A.Key(), after, 0, 1, 1, 0.0f}, {2, m_B.Key(), after, 0, 2, 2, 0.0f}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Calls);
        // The recorder is shared by the cases, so the calls of the previous draw have to go.
        m_Recorder.m_Calls.clear();
        tnRender::Predicate* predicate = tnRender::NewPredicate();
        for (const char* tag : c.m_Tags)
            tnRender::AddPredicateTag(predicate, tnHashString64(tag));
        EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawRenderList(Context(), c.m_Null ? 0 : predicate, 0));
        EXPECT_EQ(c.m_Batches, m_Recorder.Batches());
        EXPECT_EQ(c.m_Calls, m_Recorder.m_Calls.size());
        tnRender::DeletePredicate(predicate);
    }
}

TEST_F(RenderListTest, DispatchesStopAt255)
{
    tnTest::LogCapture log;
    Recorder others;
    // The fixture already took index 0, so these registrations get 1 to 254 and fill the table of
    // 255.
    for (uint32_t i = 1; i < 255; ++i)
        ASSERT_EQ(i, tnRender::RenderListMakeDispatch(Context(), RecordDispatch, &others));
    Recorder dropped;
    // 255 is no index but the answer when the table is full. The error is logged once, and the
    // recorder passed here is never called.
    EXPECT_EQ(255, tnRender::RenderListMakeDispatch(Context(), RecordDispatch, &dropped));
    EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: Exhausted number of render dispatches. Too many collections?"));

    const uint32_t after = tnRender::RENDER_ORDER_AFTER_WORLD;
    Submit(Context(), m_Dispatch, {{1, m_A.Key(), after, 0, 1, 1, 0.0f}});
    // Order 0 would place this entry ahead of the other one, yet it is dropped because its
    // dispatch is 255. The rest of the list still draws.
    Submit(Context(), 255, {{2, m_A.Key(), after, 0, 0, 2, 0.0f}});
    tnRender::DrawRenderList(Context(), 0, 0);
    EXPECT_TRUE(dropped.m_Calls.empty());
    const std::vector<std::vector<uint64_t>> expected = {{1}};
    EXPECT_EQ(expected, m_Recorder.Batches());
    // BEGIN and END of the 254 other dispatches.
    EXPECT_EQ(2u * 254u, others.m_Calls.size());
}

TEST_F(RenderListTest, RangesAreBuiltMiddleFirst)
{
    tnTest::TagMaterial c(Context(), {"c"});
    tnTest::TagMaterial d(Context(), {"d"});
    // The numeric order of the keys does not follow the tag names, so they are sorted to learn
    // which material comes first in the list.
    std::vector<uint32_t> keys = {m_A.Key(), m_B.Key(), c.Key(), d.Key()};
    std::sort(keys.begin(), keys.end());
    // Sorted: k0 k0 k1 k2 k2 k2 k3; the middle (position 3) is k2, then k0 and k1 on its left, then k3.
    const uint32_t counts[] = {2, 1, 3, 1};
    std::vector<ListCase> cases;
    // Submits from the highest key down, so that the sort has to rearrange the entries before the
    // ranges can be built.
    for (int k = 3; k >= 0; --k)
        for (uint32_t n = 0; n < counts[k]; ++n)
            cases.push_back({0, keys[k], tnRender::RENDER_ORDER_AFTER_WORLD, 0, 0, 0, 0.0f});
    Submit(Context(), m_Dispatch, cases);
    // Sorts without drawing, which is enough to build the ranges.
    tnRender::SortRenderList(Context());

    struct Range { uint32_t m_Key; uint32_t m_Start; uint32_t m_Count; };
    // Seven entries have their middle at 7 / 2 = 3, where k2 starts and runs for 3. To the left,
    // positions 0 to 2 have their middle at 1, in k0, which leaves k1 at position 2. To the right
    // only position 6 remains.
    const Range expected[] = {{keys[2], 3, 3}, {keys[0], 0, 2}, {keys[1], 2, 1}, {keys[3], 6, 1}};
    ASSERT_EQ(4u, Context()->m_RenderListRanges.Size());
    for (uint32_t i = 0; i < 4; ++i)
    {
        const tnRender::RenderListRange& r = Context()->m_RenderListRanges[i];
        EXPECT_EQ(expected[i].m_Key, r.m_TagListKey) << i;
        EXPECT_EQ(expected[i].m_Start, r.m_Start) << i;
        EXPECT_EQ(expected[i].m_Count, r.m_Count) << i;
    }
}

TEST_F(RenderListTest, SubmittingBetweenDrawsSortsAgain)
{
    tnTest::PredicateOwner only_b({"b"});
    const uint32_t after = tnRender::RENDER_ORDER_AFTER_WORLD;
    Submit(Context(), m_Dispatch, {{1, m_A.Key(), after, 0, 1, 1, 0.0f}});
    tnRender::DrawRenderList(Context(), 0, 0);

    // Moved to b in place: the ranges of the first draw still hold it under a.
    Context()->m_RenderList[0].m_TagListKey = m_B.Key();
    m_Recorder.m_Calls.clear();
    tnRender::DrawRenderList(Context(), only_b.m_Predicate, 0);
    EXPECT_TRUE(m_Recorder.m_Calls.empty());

    // An empty submission changes nothing; a real one sorts again.
    RenderListEntry* end = Context()->m_RenderList.End();
    tnRender::RenderListSubmit(Context(), end, end);
    tnRender::DrawRenderList(Context(), only_b.m_Predicate, 0);
    EXPECT_TRUE(m_Recorder.m_Calls.empty());

    // This entry has tag a and is not selected itself. Submitting it makes the next draw sort
    // again, and only then is entry 1 found under its new tag b.
    Submit(Context(), m_Dispatch, {{2, m_A.Key(), after, 0, 2, 2, 0.0f}});
    tnRender::DrawRenderList(Context(), only_b.m_Predicate, 0);
    const std::vector<std::vector<uint64_t>> expected = {{1}};
    EXPECT_EQ(expected, m_Recorder.Batches());
}

TEST_F(RenderListTest, UnknownTagListKeyIsLoggedAndSkippedByPredicates)
{
    tnTest::LogCapture log;
    tnTest::PredicateOwner only_a({"a"});
    const uint32_t after = tnRender::RENDER_ORDER_AFTER_WORLD;
    // The first key belongs to no tag list. The lookup fails with one logged error, its range is
    // passed over, and the entry of material a is still drawn.
    Submit(Context(), m_Dispatch, {{1, 0x1234abcd, after, 0, 1, 1, 0.0f}, {2, m_A.Key(), after, 0, 2, 2, 0.0f}});
    tnRender::DrawRenderList(Context(), only_a.m_Predicate, 0);
    EXPECT_EQ(1u, log.CountLine("ERROR:RENDER: Failed to get material tag list with hash 0x1234abcd"));
    const std::vector<std::vector<uint64_t>> expected = {{2}};
    EXPECT_EQ(expected, m_Recorder.Batches());
}

TEST_F(RenderListTest, DrawOrderIsTheStableAscendingOrderOfTheSortKeys)
{
    tnTest::TagMaterial c(Context(), {"c"});
    const uint32_t keys[] = {m_A.Key(), m_B.Key(), c.Key()};
    std::vector<ListCase> cases;
    uint32_t seed = 12345;
    // A small generator with a fixed seed, so each run sees the same list. Unsigned arithmetic
    // wraps around; the shift drops the low bits, which repeat after short periods in such a
    // generator.
    const auto next = [&seed]() { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (uint32_t i = 0; i < 2000; ++i)
    {
        // Few distinct values, so that equal keys are common; batch keys also vary in their top byte.
        const uint32_t batch = (next() % 3) | ((next() % 2) << 24);
        // The elements of a braced list are evaluated from left to right, so the values drawn from
        // the generator do not depend on the compiler.
        cases.push_back({i, keys[next() % 3], next() % 3, next() % 3, next() % 5, batch, 0.0f});
    }
    Submit(Context(), m_Dispatch, cases);
    tnRender::DrawRenderList(Context(), 0, 0);

    // The input to the reference sort is not the submission order but the ranges joined in the
    // order they were built. Equal sort keys keep that order, so starting from anything else would
    // give other ties.
    std::vector<uint32_t> expected;
    for (const tnRender::RenderListRange& r : Context()->m_RenderListRanges)
        for (uint32_t i = r.m_Start; i < r.m_Start + r.m_Count; ++i)
            expected.push_back(Context()->m_RenderListSortIndices[i]);
    const tnRender::RenderListSortValue* values = Context()->m_RenderListSortValues.Begin();
    std::stable_sort(expected.begin(), expected.end(), [values](uint32_t a, uint32_t b) { return values[a].m_SortKey < values[b].m_SortKey; });
    // The sort buffer holds the entry indices in the order in which the draw went through them.
    const std::vector<uint32_t> sorted(Context()->m_RenderListSortBuffer.Begin(), Context()->m_RenderListSortBuffer.End());
    EXPECT_EQ(expected, sorted);

    // The batches are the maximal runs of equal dispatch, batch key and minor order.
    size_t run_count = 1;
    // Each change between neighbours begins a new run, so the count starts at 1 for the first. The
    // tag list key is not compared: a batch may span entries with different tags.
    for (size_t i = 1; i < sorted.size(); ++i)
    {
        const RenderListEntry& a = Context()->m_RenderList[sorted[i - 1]];
        const RenderListEntry& b = Context()->m_RenderList[sorted[i]];
        run_count += a.m_BatchKey != b.m_BatchKey || a.m_MinorOrder != b.m_MinorOrder || a.m_Dispatch != b.m_Dispatch;
    }
    size_t batched = 0;
    for (const std::vector<uint64_t>& batch : m_Recorder.Batches())
        batched += batch.size();
    EXPECT_EQ(run_count, m_Recorder.Batches().size());
    // Together with the number of runs, this shows that the batches hold as many entries as were
    // sorted.
    EXPECT_EQ(sorted.size(), batched);
}
