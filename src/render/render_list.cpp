// The render list: entries submitted each frame, bucketed by tag list, keyed,
// sorted and dispatched per draw; and the drawing of the render objects the
// dispatches add.
#include <algorithm>
#include <float.h>
#include <string.h>
#include "render/render.h"
#include "render/render_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnRender
{
    namespace
    {
        enum
        {
            // Smallest number of entries added when the list runs out of room, so that many small
            // allocations do not each grow it.
            RENDER_LIST_MIN_GROWTH = 256,
            RENDER_LIST_RANGE_GROWTH = 16,
        };

        // Packs the sort fields so that comparing keys as plain integers compares minor order
        // first, then major order, order, dispatch and batch key. Minor order 0, major order 1,
        // order 5, dispatch 2 and batch key 0x12345678 give 0x0100000502345678. Only the low 24
        // bits of the batch key fit, which is why the sort pairs also carry it whole.
        uint64_t MakeSortKey(const RenderListEntry& entry, uint32_t order)
        {
            return ((uint64_t)entry.m_MinorOrder << 60) | ((uint64_t)entry.m_MajorOrder << 56) | ((uint64_t)(order & 0xFFFFFF) << 32) |
                   ((uint64_t)entry.m_Dispatch << 24) | (uint64_t)(entry.m_BatchKey & 0xFFFFFF);
        }

        // 0xFFFFF8 for the nearest, 8 for the farthest, in single precision.
        uint32_t DepthOrder(float z, float min, float scale)
        {
            // Larger depths give smaller orders, so an ascending sort draws the farthest entries
            // first. With min 0 and max 1, a depth of 0.5 gives 16777208 - 8388600 = 8388608. Both
            // constants are below 2^24, where a float still holds every whole number exactly.
            const float order = 16777208.0f - (z - min) * (scale * 16777200.0f);
            // A depth that is not finite (a point on the camera plane) must not reach the conversion.
            if (!(order >= 0.0f))
                return 0;
            // Without this clamp a value of 16777216 would be masked to 0 and sort as the farthest
            // instead of the nearest.
            if (order > 16777215.0f)
                return 0xFFFFFF;
            return (uint32_t)((uint64_t)order & 0xFFFFFF);
        }

        // Stable ascending sort of the pairs by key: least significant byte
        // first, skipping the bytes that every key shares.
        void RadixSort(RenderListSortPair* pairs, RenderListSortPair* scratch, uint32_t count)
        {
            // With fewer than two pairs there is nothing to order, and returning here also keeps
            // pairs[0] from being read when the count is zero.
            if (count < 2)
                return;
            // The bits in which some key differs from the first.
            const uint64_t first = pairs[0].m_Key;
            uint64_t differ = 0;
            for (uint32_t i = 0; i < count; ++i)
                differ |= pairs[i].m_Key ^ first;
            // All keys are equal, and a stable sort would leave the pairs as they are.
            if (differ == 0)
                return;
            uint32_t shifts[8];
            uint32_t passes = 0;
            // Each byte position with a differing bit gets one pass. Keys that differ only in
            // bytes 0 and 4 take two passes, with shifts 0 and 32.
            for (uint32_t b = 0; b < 8; ++b)
            {
                if ((differ >> (8 * b)) & 0xFF)
                    shifts[passes++] = 8 * b;
            }
            uint32_t histogram[8][256];
            memset(histogram, 0, passes * sizeof(histogram[0]));
            // The counts for all passes are gathered in one read. They stay valid because the
            // passes move pairs around but never change a key.
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint64_t key = pairs[i].m_Key;
                for (uint32_t p = 0; p < passes; ++p)
                    histogram[p][(key >> shifts[p]) & 0xFF]++;
            }
            RenderListSortPair* from = pairs;
            RenderListSortPair* to = scratch;
            for (uint32_t p = 0; p < passes; ++p)
            {
                const uint32_t shift = shifts[p];
                uint32_t* counts = histogram[p];
                uint32_t offset = 0;
                // Turns the counts into start positions: counts of 2, 0 and 3 become 0, 2 and 2,
                // and the next value would start at 5.
                for (uint32_t v = 0; v < 256; ++v)
                {
                    const uint32_t n = counts[v];
                    counts[v] = offset;
                    offset += n;
                }
                // Walking forward keeps pairs with the same byte in the order the previous pass
                // left them. Sorting from the lowest byte up depends on that.
                for (uint32_t i = 0; i < count; ++i)
                    to[counts[(from[i].m_Key >> shift) & 0xFF]++] = from[i];
                std::swap(from, to);
            }
            // The buffers swap roles after each pass, so an odd number of passes leaves the result
            // in scratch. Callers expect it in pairs.
            if (from != pairs)
                memcpy(pairs, from, count * sizeof(RenderListSortPair));
        }

        // Sorts the indices stably by the key key_of(index) gives; the sorted
        // pairs stay in m_RenderListSortPairs.
        template <typename KEY_OF>
        void SortIndices(RenderContext* render_context, uint32_t* indices, uint32_t count, KEY_OF key_of)
        {
            // These arrays are shared with MakeSortBuffer, which overwrites them for each draw, so
            // the pairs left here do not outlive the next draw.
            tnArray<RenderListSortPair>& pairs = render_context->m_RenderListSortPairs;
            tnArray<RenderListSortPair>& scratch = render_context->m_RenderListSortScratch;
            // Sized by the capacity of the indices rather than by count, so the arrays grow only
            // when the render list itself has grown.
            const uint32_t capacity = render_context->m_RenderListSortIndices.Capacity();
            // Pairs and scratch are grown together, here and in MakeSortBuffer, so testing the
            // capacity of one covers both.
            if (pairs.Capacity() < capacity)
            {
                pairs.SetCapacity(capacity);
                scratch.SetCapacity(capacity);
            }
            pairs.SetSize(count);
            scratch.SetSize(count);
            const RenderListEntry* entries = render_context->m_RenderList.Begin();
            for (uint32_t i = 0; i < count; ++i)
            {
                pairs[i].m_Key = key_of(indices[i]);
                pairs[i].m_Index = indices[i];
                pairs[i].m_BatchKey = entries[indices[i]].m_BatchKey;
            }
            RadixSort(pairs.Begin(), scratch.Begin(), count);
            // Only the order of the indices changes. The entries stay where they are, so the
            // dispatch functions can be given one entry buffer and a range of indices into it.
            for (uint32_t i = 0; i < count; ++i)
                indices[i] = pairs[i].m_Index;
        }

        void Dispatch(RenderContext* render_context, const RenderListDispatch& dispatch, RenderListOperation operation,
                      RenderListEntry* buf, uint32_t* begin, uint32_t* end)
        {
            RenderListDispatchParams params;
            params.m_Context = render_context;
            params.m_UserData = dispatch.m_UserData;
            params.m_Operation = operation;
            params.m_Buf = buf;
            params.m_Begin = begin;
            params.m_End = end;
            dispatch.m_DispatchFn(params);
        }

        // Calls every registered dispatch, including those that get no batch in this draw. The
        // buffer and range are null for these calls, so a dispatch function must look at the
        // operation before reading entries.
        void DispatchAll(RenderContext* render_context, RenderListOperation operation)
        {
            for (const RenderListDispatch& dispatch : render_context->m_RenderListDispatch)
                Dispatch(render_context, dispatch, operation, 0, 0, 0);
        }

        void UploadObjectConstants(tnGraphics::HContext graphics_context, const RenderObject* render_object)
        {
            for (uint32_t i = 0; i < MAX_CONSTANT_COUNT; ++i)
            {
                const Constant& c = render_object->m_Constants[i];
                // A location of -1 marks a slot that holds no constant. The slots need not be
                // filled from the front, so the loop goes through all of them.
                if (c.m_Location != -1)
                    tnGraphics::SetConstantV4(graphics_context, &c.m_Value, c.m_Location);
            }
        }

        // Carries the two values UploadNamedConstant needs through the single context pointer that
        // Iterate passes on. It lives on the stack of Draw for the length of that call.
        struct ConstantBufferUpload
        {
            tnGraphics::HContext m_GraphicsContext;
            Material*            m_Material;
        };

        void UploadNamedConstant(ConstantBufferUpload* upload, const uint64_t* name_hash, tnVMath::Vector4* value)
        {
            // The buffer names its constants by hash, and the location depends on the material in
            // use. A name the material does not have is passed over without an error, so one
            // buffer can serve objects with different materials.
            const int32_t* location = upload->m_Material->m_NameHashToLocation.Get(*name_hash);
            if (location)
                tnGraphics::SetConstantV4(upload->m_GraphicsContext, value, *location);
        }
    }

    // Starts a new list. Dispatch numbers and entry pointers obtained before this call no longer
    // apply, so dispatches have to be registered again before entries use them. The usual order
    // after this is RenderListMakeDispatch and RenderListAlloc, then RenderListSubmit, then the
    // draws.
    void RenderListBegin(RenderContext* render_context)
    {
        render_context->m_RenderList.SetSize(0);
        render_context->m_RenderListSortIndices.SetSize(0);
        render_context->m_RenderListDispatch.SetSize(0);
        render_context->m_RenderListRanges.SetSize(0);
    }

    // Reserves a run of entries for the caller to fill and hand to RenderListSubmit. Entries that
    // are never submitted take up room but are not drawn. A later call may grow the list, so fill
    // and submit a run before allocating the next one.
    RenderListEntry* RenderListAlloc(RenderContext* render_context, uint32_t entries)
    {
        tnArray<RenderListEntry>& list = render_context->m_RenderList;
        if (list.Remaining() < entries)
        {
            // With room for 10 entries, a request for 20 lacks 10 and grows the list by 256, while
            // a request for 300 lacks 290 and grows it by 290.
            const uint32_t missing = entries - list.Remaining();
            list.OffsetCapacity((int32_t)std::max<uint32_t>(RENDER_LIST_MIN_GROWTH, missing));
            // The index array follows the capacity of the list, so that every allocated entry can
            // be submitted once. RenderListSubmit asserts on that room and does not grow the array
            // itself.
            render_context->m_RenderListSortIndices.SetCapacity(list.Capacity());
        }
        RenderListEntry* first = list.End();
        list.SetSize(list.Size() + entries);
        return first;
    }

    // Returns the number that entries store in m_Dispatch. When the table is full, the entries
    // given RENDER_LIST_NO_DISPATCH are still sorted, but DrawRenderList passes over their runs.
    uint8_t RenderListMakeDispatch(RenderContext* render_context, RenderListDispatchFn fn, void* user_data)
    {
        tnArray<RenderListDispatch>& dispatches = render_context->m_RenderListDispatch;
        if (dispatches.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Exhausted number of render dispatches. Too many collections?");
            return RENDER_LIST_NO_DISPATCH;
        }
        RenderListDispatch dispatch;
        dispatch.m_DispatchFn = fn;
        dispatch.m_UserData = user_data;
        dispatches.Push(dispatch);
        return (uint8_t)(dispatches.Size() - 1);
    }

    // Adds the entries from begin up to but not including end. The range must lie inside the
    // render list. What is stored is positions in the list, not pointers, so they hold when the
    // list grows.
    void RenderListSubmit(RenderContext* render_context, RenderListEntry* begin, RenderListEntry* end)
    {
        if (begin == end)
            return;
        TN_ASSERT(end - begin <= (intptr_t)render_context->m_RenderListSortIndices.Remaining());
        TN_ASSERT(end <= render_context->m_RenderList.End());
        const uint32_t first = (uint32_t)(begin - render_context->m_RenderList.Begin());
        const uint32_t count = (uint32_t)(end - begin);
        tnArray<uint32_t>& indices = render_context->m_RenderListSortIndices;
        const uint32_t size = indices.Size();
        indices.SetSize(size + count);
        uint32_t* out = indices.Begin() + size;
        for (uint32_t i = 0; i < count; ++i)
            out[i] = first + i;
        // The new indices are not in tag list order yet, so the old ranges no longer describe the
        // array. Emptying them makes the next DrawRenderList sort again. Draws with no submission
        // between them reuse the ranges.
        render_context->m_RenderListRanges.SetSize(0);
    }

    // Splits indices that are already ascending by tag list key into one range per key. It takes
    // the key in the middle, finds both ends of its run by binary search, recurses into the left
    // part and loops over the right. Keys 5, 5, 7, 9, 9 give the ranges for 7, 5 and 9 in that
    // order, so the ranges themselves are not sorted by key.
    void RenderListMakeRanges(RenderContext* render_context, uint32_t begin, uint32_t end)
    {
        const uint32_t* indices = render_context->m_RenderListSortIndices.Begin();
        const RenderListEntry* entries = render_context->m_RenderList.Begin();
        tnArray<RenderListRange>& ranges = render_context->m_RenderListRanges;
        const auto key_less = [entries](uint32_t index, uint32_t key) { return entries[index].m_TagListKey < key; };
        const auto less_key = [entries](uint32_t key, uint32_t index) { return key < entries[index].m_TagListKey; };
        while (begin < end)
        {
            const uint32_t middle = begin + (end - begin) / 2;
            const uint32_t key = entries[indices[middle]].m_TagListKey;
            // The middle index is known to hold the key, so each search needs only its own half.
            // It also means that every range has at least one entry and the loop always advances.
            const uint32_t first = (uint32_t)(std::lower_bound(indices + begin, indices + middle, key, key_less) - indices);
            const uint32_t last = (uint32_t)(std::upper_bound(indices + middle, indices + end, key, less_key) - indices);
            if (ranges.Full())
                ranges.OffsetCapacity(RENDER_LIST_RANGE_GROWTH);
            RenderListRange range;
            range.m_TagListKey = key;
            range.m_Start = first;
            range.m_Count = last - first;
            ranges.Push(range);
            // The left part is at most half of the span, which keeps the recursion within about 32
            // levels even for the largest count.
            RenderListMakeRanges(render_context, begin, first);
            begin = last;
        }
    }

    // Orders the submitted indices by tag list key and builds the ranges. It appends to
    // m_RenderListRanges without emptying it first, so call it only while that array is empty, as
    // DrawRenderList does.
    void SortRenderList(RenderContext* render_context)
    {
        TN_PROFILE("Render", "SortRenderList");
        if (render_context->m_RenderList.Empty())
            return;
        const RenderListEntry* entries = render_context->m_RenderList.Begin();
        tnArray<uint32_t>& indices = render_context->m_RenderListSortIndices;
        // Components submit runs of one tag list each, so the keys mostly
        // ascend already; the stable sort would leave such a list as it is.
        const uint32_t count = indices.Size();
        bool ascending = true;
        if (count != 0)
        {
            uint32_t previous = entries[indices[0]].m_TagListKey;
            for (uint32_t i = 1; i < count && ascending; ++i)
            {
                const uint32_t key = entries[indices[i]].m_TagListKey;
                // Equal neighbours count as ascending. The first drop ends the loop, so an
                // unordered list costs little extra here.
                ascending = previous <= key;
                previous = key;
            }
        }
        if (!ascending)
            SortIndices(render_context, indices.Begin(), count, [entries](uint32_t i) { return (uint64_t)entries[i].m_TagListKey; });
        RenderListMakeRanges(render_context, 0, count);
    }

    // Builds one unsorted key per entry whose tag list matches the tags, and returns how many
    // there are. The pairs are left in m_RenderListSortPairs for DrawRenderList to sort. A tag
    // count of zero accepts every range. The ranges must be up to date before this call.
    uint32_t MakeSortBuffer(RenderContext* render_context, uint32_t tag_count, const uint64_t* tags)
    {
        TN_PROFILE("Render", "MakeSortBuffer");
        tnArray<uint32_t>& indices = render_context->m_RenderListSortIndices;
        tnArray<uint32_t>& sort_buffer = render_context->m_RenderListSortBuffer;
        tnArray<RenderListSortValue>& values = render_context->m_RenderListSortValues;
        tnArray<RenderListSortPair>& pairs = render_context->m_RenderListSortPairs;
        const uint32_t capacity = indices.Capacity();
        // The sort buffer is only made ready here. DrawRenderList fills it once the pairs are
        // sorted.
        if (sort_buffer.Capacity() != capacity)
            sort_buffer.SetCapacity(capacity);
        sort_buffer.SetSize(0);
        if (values.Capacity() != capacity)
            values.SetCapacity(capacity);
        if (pairs.Capacity() < capacity)
        {
            pairs.SetCapacity(capacity);
            render_context->m_RenderListSortScratch.SetCapacity(capacity);
        }
        // Values are indexed by entry, and an entry index may pass the count
        // of submitted indices when some allocated entries were not submitted.
        values.SetSize(render_context->m_RenderList.Size());
        // Every index is in at most one range, so the capacity holds them all.
        pairs.SetSize(capacity);

        RenderListEntry* entries = render_context->m_RenderList.Begin();
        const tnVMath::Matrix4& vp = render_context->m_ViewProj;
        // Only the rows of the matrix that yield z and w are read, since the depth needs neither x
        // nor y of the projected point.
        const float z_x = vp.getElem(0, 2), z_y = vp.getElem(1, 2), z_z = vp.getElem(2, 2), z_w = vp.getElem(3, 2);
        const float w_x = vp.getElem(0, 3), w_y = vp.getElem(1, 3), w_z = vp.getElem(2, 3), w_w = vp.getElem(3, 3);
        float min = FLT_MAX;
        float max = -FLT_MAX;
        // The keys without the depth orders of world entries, whose depths
        // wait in the values until the range of depths is known.
        RenderListSortPair* pair = pairs.Begin();
        for (RenderListRange& range : render_context->m_RenderListRanges)
        {
            const MaterialTagList* list = FindMaterialTagList(render_context, range.m_TagListKey);
            // The ranges outlive a single draw, so the skipped mark left by an earlier predicate
            // has to be removed before the count is used.
            range.m_Count &= ~RENDER_LIST_RANGE_SKIPPED;
            if (tag_count != 0 && !(list && MatchMaterialTags(list->m_Count, list->m_Tags, tag_count, tags)))
            {
                // The mark shares m_Count with the number of entries, so whoever reads the count
                // must mask it off first.
                range.m_Count |= RENDER_LIST_RANGE_SKIPPED;
                continue;
            }
            const uint32_t* index = indices.Begin() + range.m_Start;
            const uint32_t* index_end = index + range.m_Count;
            for (; index != index_end; ++index, ++pair)
            {
                const RenderListEntry& entry = entries[*index];
                pair->m_Index = *index;
                pair->m_BatchKey = entry.m_BatchKey;
                if (entry.m_MajorOrder != RENDER_ORDER_WORLD)
                {
                    pair->m_Key = MakeSortKey(entry, entry.m_Order);
                    continue;
                }
                // The order bits are left at zero, so the second loop can put the depth order in
                // with a plain OR.
                pair->m_Key = MakeSortKey(entry, 0);
                const float x = entry.m_WorldPosition.getX();
                const float y = entry.m_WorldPosition.getY();
                const float z = entry.m_WorldPosition.getZ();
                // Projected z divided by w. The divisor is zero for a point on the camera plane,
                // and the result may then be infinite or not a number.
                const float depth = (x * z_x + y * z_y + z * z_z + z_w) / (x * w_x + y * w_y + z * w_z + w_w);
                values[*index].m_Depth = depth;
                // The running value comes first on purpose: with a depth that is not a number the
                // comparison is false and std::min and std::max return their first argument, so
                // the range is not spoiled.
                min = std::min(min, depth);
                max = std::max(max, depth);
            }
        }
        const uint32_t count = (uint32_t)(pair - pairs.Begin());
        pairs.SetSize(count);

        // The depth range covers only the entries matched by this draw. When all depths are equal
        // the scale is 0 instead of a division by zero, and every finite depth gets the same
        // order, 0xFFFFF8.
        const float scale = max > min ? 1.0f / (max - min) : 0.0f;
        const uint64_t world_bits = (uint64_t)RENDER_ORDER_WORLD << 56;
        for (pair = pairs.Begin(); pair != pairs.End(); ++pair)
        {
            RenderListSortValue& value = values[pair->m_Index];
            if ((pair->m_Key & (3ull << 56)) == world_bits)
                pair->m_Key |= (uint64_t)DepthOrder(value.m_Depth, min, scale) << 32;
            value.m_SortKey = pair->m_Key;
        }
        return count;
    }

    // Draws the submitted entries that match the predicate, or all of them when it is null. It
    // sorts them, lets the dispatch functions turn runs of entries into render objects, and hands
    // those objects to Draw.
    Result DrawRenderList(RenderContext* render_context, Predicate* predicate, NamedConstantBuffer* constant_buffer)
    {
        TN_PROFILE("Render", "DrawRenderList");
        // This comes before the check of the ranges, so anything submitted to the list at this
        // point would empty them and be included in the sort below.
        FlushDebug(render_context, 0xFFFFFE);

        if (render_context->m_RenderListRanges.Empty())
            SortRenderList(render_context);

        const uint32_t count = MakeSortBuffer(render_context, predicate ? predicate->m_TagCount : 0, predicate ? predicate->m_Tags : 0);
        // Nothing matched, so the draw ends without calling any dispatch, not even for the begin
        // and end operations.
        if (count == 0)
            return RESULT_OK;

        RenderListSortPair* pairs = render_context->m_RenderListSortPairs.Begin();
        {
            TN_PROFILE("Render", "DrawRenderList_SORT");
            RadixSort(pairs, render_context->m_RenderListSortScratch.Begin(), count);
        }

        // The objects belong to one draw. Those of the previous draw must go before the dispatches
        // add new ones, or they would be drawn again.
        render_context->m_RenderObjects.SetSize(0);

        DispatchAll(render_context, RENDER_LIST_OPERATION_BEGIN);

        // Runs share dispatch, minor order (both in the sort key) and all 32
        // bits of the batch key; the sorted indices are written as the runs
        // are found, each run before its dispatch.
        const uint64_t RUN_KEY_MASK = (0xFull << 60) | (0xFFull << 24);
        // These pointers are kept across the dispatch calls, so a dispatch function must not
        // allocate entries or resize the sort arrays.
        RenderListEntry* entries = render_context->m_RenderList.Begin();
        RenderContext* context = render_context;
        tnArray<uint32_t>& sort_buffer = render_context->m_RenderListSortBuffer;
        sort_buffer.SetSize(count);
        uint32_t* sorted = sort_buffer.Begin();
        uint32_t run = 0;
        while (run != count)
        {
            const uint64_t run_key = pairs[run].m_Key & RUN_KEY_MASK;
            const uint32_t batch_key = pairs[run].m_BatchKey;
            sorted[run] = pairs[run].m_Index;
            uint32_t next = run + 1;
            // The whole batch key is compared as well, because 0x01000005 and 0x02000005 look the
            // same in the sort key but must not share a batch.
            for (; next != count && (pairs[next].m_Key & RUN_KEY_MASK) == run_key && pairs[next].m_BatchKey == batch_key; ++next)
                sorted[next] = pairs[next].m_Index;
            // Any entry of the run would do, since the dispatch number is part of the run key.
            const RenderListEntry* last_entry = &entries[sorted[next - 1]];
            if (last_entry->m_Dispatch != RENDER_LIST_NO_DISPATCH)
            {
                TN_ASSERT(last_entry->m_Dispatch < context->m_RenderListDispatch.Size());
                Dispatch(context, context->m_RenderListDispatch[last_entry->m_Dispatch], RENDER_LIST_OPERATION_BATCH, entries, sorted + run,
                         sorted + next);
            }
            run = next;
        }

        DispatchAll(render_context, RENDER_LIST_OPERATION_END);

        return Draw(render_context, predicate, constant_buffer);
    }

    // Sets the colour mask and stencil state for one object. Nothing here restores the earlier
    // state, so it also applies to later objects until something sets it again.
    void ApplyStencilTest(RenderContext* render_context, const RenderObject* render_object)
    {
        tnGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        const StencilTestParams& params = render_object->m_StencilTestParams;
        if (params.m_ClearBuffer)
        {
            // A clear command has just emptied the stencil buffer, so the first object that asks
            // for a clear uses up the flag instead. The next object that asks does a real clear.
            if (render_context->m_StencilBufferCleared)
            {
                render_context->m_StencilBufferCleared = 0;
            }
            else
            {
                // A stencil clear only touches the bits the mask lets through, so the mask is
                // opened fully first. The object's own mask is set further down.
                tnGraphics::SetStencilMask(graphics_context, 0xFF);
                tnGraphics::Clear(graphics_context, tnGraphics::BUFFER_TYPE_STENCIL_BIT, 0, 0, 0, 0, 1.0f, 0);
            }
        }

        // Bit 0x8 controls the first component and bit 0x1 the last: a mask of 0xE writes the
        // first three and leaves the fourth alone.
        tnGraphics::SetColorMask(graphics_context, params.m_ColorBufferMask & 0x8, params.m_ColorBufferMask & 0x4, params.m_ColorBufferMask & 0x2,
                                 params.m_ColorBufferMask & 0x1);
        tnGraphics::SetStencilMask(graphics_context, params.m_BufferMask);

        // The reference value and its mask are shared by both faces. Without separate states the
        // front face settings are used for both, and those of the back face are ignored.
        if (params.m_SeparateFaceStates)
        {
            tnGraphics::SetStencilFuncSeparate(graphics_context, tnGraphics::FACE_FRONT, params.m_FrontFace.m_Func, params.m_Ref, params.m_RefMask);
            tnGraphics::SetStencilFuncSeparate(graphics_context, tnGraphics::FACE_BACK, params.m_BackFace.m_Func, params.m_Ref, params.m_RefMask);
            tnGraphics::SetStencilOpSeparate(graphics_context, tnGraphics::FACE_FRONT, params.m_FrontFace.m_OpSFail, params.m_FrontFace.m_OpDPFail,
                                             params.m_FrontFace.m_OpDPPass);
            tnGraphics::SetStencilOpSeparate(graphics_context, tnGraphics::FACE_BACK, params.m_BackFace.m_OpSFail, params.m_BackFace.m_OpDPFail,
                                             params.m_BackFace.m_OpDPPass);
        }
        else
        {
            tnGraphics::SetStencilFunc(graphics_context, params.m_FrontFace.m_Func, params.m_Ref, params.m_RefMask);
            tnGraphics::SetStencilOp(graphics_context, params.m_FrontFace.m_OpSFail, params.m_FrontFace.m_OpDPFail, params.m_FrontFace.m_OpDPPass);
        }
    }

    // Draws the objects gathered in m_RenderObjects in the order they were added. Constants go up
    // in layers, first the material's, then the object's, then the constant buffer's, so the later
    // one wins where they set the same location.
    Result Draw(RenderContext* render_context, Predicate* predicate, NamedConstantBuffer* constant_buffer)
    {
        if (render_context == 0)
            return RESULT_INVALID_CONTEXT;
        tnGraphics::HContext graphics_context = render_context->m_GraphicsContext;

        Material* override_material = render_context->m_Material;
        // Tracks the material whose program is enabled, to avoid enabling it again for each
        // object. It is null at the start when there is no override, so the first object drawn
        // enables its own program.
        Material* material = override_material;
        if (override_material)
            tnGraphics::EnableProgram(graphics_context, override_material->m_Program);

        for (RenderObject* ro : render_context->m_RenderObjects)
        {
            if (ro->m_VertexCount == 0)
                continue;

            // The match uses the tags of the object's own material, even when an override material
            // does the drawing.
            const MaterialTagList* tag_list = FindMaterialTagList(render_context, ro->m_Material->m_TagListKey);
            if (predicate && !(tag_list && MatchMaterialTags(tag_list->m_Count, tag_list->m_Tags, predicate->m_TagCount, predicate->m_Tags)))
                continue;

            if (override_material)
            {
                ApplyMaterialConstants(render_context, override_material, ro);
                for (uint32_t i = 0; i < MAX_CONSTANT_COUNT; ++i)
                {
                    const Constant& c = ro->m_Constants[i];
                    if (c.m_Location == -1)
                        continue;
                    // The stored location belongs to the object's own material, so the constant is
                    // looked up again by name in the override material. Constants it does not have
                    // are left out.
                    const int32_t* location = override_material->m_NameHashToLocation.Get(c.m_NameHash);
                    if (location)
                        tnGraphics::SetConstantV4(graphics_context, &c.m_Value, *location);
                }
            }
            else
            {
                if (ro->m_Material != material)
                {
                    material = ro->m_Material;
                    tnGraphics::EnableProgram(graphics_context, material->m_Program);
                }
                ApplyMaterialConstants(render_context, material, ro);
                UploadObjectConstants(graphics_context, ro);
            }

            if (constant_buffer)
            {
                // Uses the material really in force, so the locations match the enabled program
                // under an override too.
                ConstantBufferUpload upload = {graphics_context, material};
                constant_buffer->m_Constants.Iterate(UploadNamedConstant, &upload);
            }

            if (ro->m_SetBlendFactors)
                tnGraphics::SetBlendFunc(graphics_context, ro->m_SourceBlendFactor, ro->m_DestinationBlendFactor);
            if (ro->m_SetStencilTest)
                ApplyStencilTest(render_context, ro);
            if (ro->m_SetFaceWinding)
                tnGraphics::SetFaceWinding(graphics_context, ro->m_FaceWinding);

            // Remembers what was bound to each unit, so that the loop after the draw call disables
            // exactly those textures and none carries over to the next object.
            tnGraphics::HTexture textures[MAX_TEXTURE_COUNT];
            for (uint32_t unit = 0; unit < MAX_TEXTURE_COUNT; ++unit)
            {
                tnGraphics::HTexture texture = render_context->m_Textures[unit] ? render_context->m_Textures[unit] : ro->m_Textures[unit];
                textures[unit] = texture;
                if (texture)
                {
                    tnGraphics::EnableTexture(graphics_context, unit, texture);
                    ApplyMaterialSampler(render_context, material, unit, texture);
                }
            }

            // The declaration is enabled against the program in use, which is the override's when
            // there is one. It is paired with the disable call after drawing.
            tnGraphics::EnableVertexDeclaration(graphics_context, ro->m_VertexDeclaration, ro->m_VertexBuffer, material->m_Program);
            if (ro->m_IndexBuffer)
                tnGraphics::DrawElements(graphics_context, ro->m_PrimitiveType, ro->m_VertexStart, ro->m_VertexCount, ro->m_IndexType, ro->m_IndexBuffer);
            else
                tnGraphics::Draw(graphics_context, ro->m_PrimitiveType, ro->m_VertexStart, ro->m_VertexCount);
            tnGraphics::DisableVertexDeclaration(graphics_context, ro->m_VertexDeclaration);

            for (uint32_t unit = 0; unit < MAX_TEXTURE_COUNT; ++unit)
            {
                if (textures[unit])
                    tnGraphics::DisableTexture(graphics_context, unit, textures[unit]);
            }
        }
        return RESULT_OK;
    }
}
