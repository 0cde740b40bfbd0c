// The render pass: clipper records with their stencil scopes, render entries
// keyed by layer, drawing order and clipping, the parents' world transforms
// through a per-pass cache, and the arrays handed to the renderer.
#include "gui/gui.h"

#include <algorithm>

#include "gui/gui_private.h"
#include "particle/particle.h"
#include "tlib/diag/log.h"

namespace tnGui
{
    namespace
    {
        // Marks a clipper record whose visible key is not set yet. Real keys use at most bits 0 to
        // 41, so none of them equals it.
        const uint64_t NO_RENDER_KEY = ~0ull;
        // The entry array grows by this much when emitters overflow it.
        const uint32_t ENTRY_GROWTH = 16;
        // The sequence has 8 bits in the key. It stays at 255 once it gets there, because wrapping
        // to 0 would sort late clippers ahead of early ones.
        const uint32_t MAX_CLIPPER_SEQUENCE = 255;

        // Stencil values are 8 bits: whatever a shift moves past bit 7 is dropped.
        inline uint8_t ShiftLeft8(uint32_t value, uint32_t shift)
        {
            // The test on the shift also covers offsets of 32 and more, where a C++ shift of a
            // 32-bit value is undefined. For example, 3 shifted by 7 gives 0x180, of which 0x80 is
            // kept.
            return shift >= 8 ? 0 : (uint8_t)((value << shift) & 0xffu);
        }

        // The bits below bit 'bits'.
        inline uint8_t LowMask8(uint32_t bits)
        {
            // For example, 3 gives 0x07. From 8 up the answer is the whole byte, which also keeps
            // the shift below the width of the type.
            return bits >= 8 ? 0xff : (uint8_t)((1u << bits) - 1u);
        }

        // Inverted clippers take single bits from bit 7 down.
        inline uint8_t InvertedBit(uint32_t used)
        {
            // The first inverted clipper gets 0x80, the second 0x40 and the eighth 0x01; a ninth
            // gets no bit.
            return used >= 8 ? 0 : (uint8_t)(0x80u >> used);
        }

        // Number of bits needed to hold the values 0 to k, so 0 stays free for "in none of the
        // clippers". 1 gives 1, 3 gives 2, 4 gives 3, and 0 gives 0.
        inline uint32_t BitWidth(uint32_t k)
        {
            uint32_t w = 0;
            for (; k; k >>= 1)
                ++w;
            return w;
        }

        inline StencilScope MakeScope(uint8_t reference, uint8_t test_mask, uint8_t write_mask, uint8_t colour_mask)
        {
            StencilScope scope;
            scope.m_RefVal = reference;
            scope.m_TestMask = test_mask;
            scope.m_WriteMask = write_mask;
            scope.m_ColorMask = colour_mask;
            return scope;
        }

        // Only logs: the callers carry on with scopes whose excess bits were dropped. It is called
        // once for each clipper that does not fit, in each pass.
        void WarnStencilExceeded()
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Stencil buffer exceeded, clipping will not work as expected.");
        }

        inline bool IsEnabled(const InternalNode* n)
        {
            return GetStateBits(n->m_State, STATE_ENABLED_SHIFT) != 0;
        }

        inline bool IsClipping(const InternalNode* n)
        {
            return GetStateBits(n->m_State, STATE_CLIPPING_MODE_SHIFT, STATE_CLIPPING_MODE_BITS) == CLIPPING_MODE_STENCIL;
        }

        // The non-inverted clippers met on one level, linked through their records.
        struct ClipperLevel
        {
            uint16_t m_Head;
            uint16_t m_Tail;
            uint32_t m_Count;
        };

        // The state inside one top-level clipping subtree.
        struct ClippingState
        {
            uint32_t m_Sequence; // 8 bits in the key
            uint32_t m_TopOrder; // the subtree's place among the top-level nodes
        };
    }

    // ---- Clipper records and stencil scopes ----

    static const StencilScope* ParentContentScope(Context* context, uint16_t parent)
    {
        // The pointer goes into the clipper array, so it holds only as long as that array is
        // neither reallocated nor emptied. Null means there is no enclosing clipper.
        return parent == INVALID_INDEX ? 0 : &context->m_StencilClippingNodes[parent].m_ChildScope;
    }

    // Adds a record with zeroed scopes, which ScopeInvertedClipper or BuildClippers fills in
    // later. Each clipping node takes one record, which stays within the room RenderScene
    // reserves.
    static uint16_t NewClipper(Context* context, uint16_t node_index, uint16_t parent)
    {
        tnArray<InternalClippingNode>& clippers = context->m_StencilClippingNodes;
        InternalClippingNode clipper = {};
        clipper.m_VisibleRenderKey = NO_RENDER_KEY;
        clipper.m_ParentIndex = parent;
        clipper.m_NextNonInvertedSiblingIndex = INVALID_INDEX;
        clipper.m_NodeIndex = node_index;
        clippers.Push(clipper);
        return (uint16_t)(clippers.Size() - 1);
    }

    static void ScopeInvertedClipper(Context* context, uint16_t index, uint32_t bit_offset, uint32_t inverted, bool visible)
    {
        InternalClippingNode& clipper = context->m_StencilClippingNodes[index];
        const StencilScope* parent = ParentContentScope(context, clipper.m_ParentIndex);
        const uint8_t parent_ref = parent ? parent->m_RefVal : 0;
        const uint8_t parent_test = parent ? parent->m_TestMask : 0;
        // The clipper's own shape is tested against the parent's content and writes its single bit
        // together with the parent's low bits. Colour is written only if the clipper is visible.
        clipper.m_Scope = MakeScope(InvertedBit(inverted) | (parent_ref & LowMask8(bit_offset)), parent_test, 0xff, visible ? 0xf : 0);
        // Content keeps the parent's reference, where the new bit is 0, but adds that bit to the
        // test mask, so it belongs outside the shape. A first inverted clipper at the root writes
        // 0x80; its children have reference 0 and test mask 0x80.
        clipper.m_ChildScope = MakeScope(parent_ref, clipper.m_Scope.m_RefVal | parent_test, 0, 0xf);
        if (bit_offset + inverted + 1 > 8)
            WarnStencilExceeded();
    }

    // Walks one level: through nodes that do not clip into their enabled
    // descendants, into inverted clippers' children; non-inverted clippers
    // are listed for the level.
    static void WalkClippers(Scene* scene, uint16_t first, uint32_t bit_offset, uint32_t* inverted, uint16_t parent, ClipperLevel* level)
    {
        Context* context = scene->m_Context;
        for (uint16_t i = first; i != INVALID_INDEX; i = scene->m_Nodes[i].m_NextIndex)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // A disabled node hides its whole subtree and keeps an old m_ClipperIndex.
            // CollectEntries skips the same nodes, so the old index is not read in the pass.
            if (!IsEnabled(n))
                continue;
            if (!IsClipping(n))
            {
                // A node that does not clip points at the enclosing clipper, while a clipper
                // points at its own record. Later steps tell the two apart by comparing the
                // record's m_NodeIndex with the node.
                n->m_ClipperIndex = parent;
                WalkClippers(scene, n->m_ChildHead, bit_offset, inverted, parent, level);
                continue;
            }
            const uint16_t index = NewClipper(context, i, parent);
            n->m_ClipperIndex = index;
            if (GetStateBits(n->m_State, STATE_CLIPPING_INVERTED_SHIFT))
            {
                ScopeInvertedClipper(context, index, bit_offset, *inverted, GetStateBits(n->m_State, STATE_CLIPPING_VISIBLE_SHIFT) != 0);
                // The count is shared through the pointer by the rest of the level, so later
                // siblings and the children walked next take lower bits than this clipper.
                ++*inverted;
                // Children of an inverted clipper stay on this level with the same bit_offset. A
                // non-inverted clipper among them joins the same list, though its record has the
                // inverted one as parent, so the list can mix parents.
                WalkClippers(scene, n->m_ChildHead, bit_offset, inverted, index, level);
                continue;
            }
            // The children of a non-inverted clipper are not walked here: their bit offset depends
            // on the width of this level's field, which is known only after the whole level is
            // counted.
            if (level->m_Tail == INVALID_INDEX)
                level->m_Head = index;
            else
                context->m_StencilClippingNodes[level->m_Tail].m_NextNonInvertedSiblingIndex = index;
            level->m_Tail = index;
            ++level->m_Count;
        }
    }

    // Handles one level in two steps: the walk counts and links the clippers, then each gets its
    // value and its subtree is built as a new level. The inverted count comes in by value, so
    // sibling subtrees start from the same count and may reuse each other's inverted bits.
    static void BuildClippers(Scene* scene, uint16_t first, uint32_t bit_offset, uint32_t inverted, uint16_t parent)
    {
        Context* context = scene->m_Context;
        tnArray<InternalClippingNode>& clippers = context->m_StencilClippingNodes;
        ClipperLevel level = { INVALID_INDEX, INVALID_INDEX, 0 };
        WalkClippers(scene, first, bit_offset, &inverted, parent, &level);

        // The level's clippers take the values 1 to k in a field of w bits.
        const uint32_t w = BitWidth(level.m_Count);
        uint32_t i = 0;
        for (uint16_t c = level.m_Head; c != INVALID_INDEX; c = clippers[c].m_NextNonInvertedSiblingIndex, ++i)
        {
            InternalClippingNode& clipper = clippers[c];
            const StencilScope* p = ParentContentScope(context, clipper.m_ParentIndex);
            const uint8_t parent_ref = p ? p->m_RefVal : 0;
            const uint8_t parent_test = p ? p->m_TestMask : 0;
            clipper.m_Scope = MakeScope(ShiftLeft8(i + 1, bit_offset) | parent_ref, parent_test, 0xff, 0);
            clipper.m_ChildScope = MakeScope(clipper.m_Scope.m_RefVal, ShiftLeft8((1u << w) - 1u, bit_offset) | parent_test, 0, 0xf);
            // The fields grow up from bit 0 and the inverted bits grow down from bit 7, so they
            // collide when their sum passes 8: offset 5, width 2 and two inverted bits make 9.
            if (inverted + bit_offset + w > 8)
                WarnStencilExceeded();
            // The recursion comes after both scopes are set, because clippers below derive theirs
            // from this record's m_ChildScope.
            BuildClippers(scene, scene->m_Nodes[clipper.m_NodeIndex].m_ChildHead, bit_offset + w, inverted, c);
        }
    }

    // ---- Render entries ----

    static void AppendEntry(Context* context, uint64_t key, HNode node, const void* render_data, bool* grew)
    {
        // Two entries per node are reserved, enough for a clipper's mask and visible entries, but
        // a particle node adds one per emitter. The flag tells RenderScene that the arrays
        // parallel to this one must grow too.
        tnArray<RenderEntry>& entries = context->m_RenderNodes;
        if (entries.Full())
        {
            entries.OffsetCapacity(ENTRY_GROWTH);
            *grew = true;
        }
        RenderEntry entry;
        entry.m_RenderKey = key;
        entry.m_Node = node;
        entry.m_RenderData = render_data;
        entries.Push(entry);
    }

    static uint64_t NodeKey(const ClippingState* clipping, uint32_t layer, uint32_t order)
    {
        // Outside clippers the layer (bits 38 to 41) outranks the order (bits 25 to 37). Layer 1
        // with order 0 therefore sorts after layer 0 with order 3.
        if (!clipping)
            return (uint64_t)(layer & 0xf) << 38 | (uint64_t)(order & 0x1fff) << 25;
        // Inside a clipper the subtree's place fills bits 25 to 37, then come the sequence (17 to
        // 24), the layer (13 to 16) and the order (0 to 12). Bits 38 up stay 0, so the whole
        // subtree sorts with the unclipped nodes of layer 0, and layers only reorder nodes that
        // share a sequence.
        return (uint64_t)(clipping->m_TopOrder & 0x1fff) << 25 | (uint64_t)(clipping->m_Sequence & 0xff) << 17 |
               (uint64_t)(layer & 0xf) << 13 | (uint64_t)(order & 0x1fff);
    }

    // The sequence is passed separately because a visible clipper may need the value from before
    // its children raised it. The order goes in unmasked and must fit 13 bits; the callers pass 0
    // for the mask and 1 for the visible entry.
    static uint64_t ClipperKey(const ClippingState* clipping, uint32_t sequence, uint32_t layer, uint32_t order)
    {
        return (uint64_t)(clipping->m_TopOrder & 0x1fff) << 25 | (uint64_t)(sequence & 0xff) << 17 | (uint64_t)(layer & 0xf) << 13 | order;
    }

    static void RaiseSequence(ClippingState* clipping)
    {
        if (clipping->m_Sequence < MAX_CLIPPER_SEQUENCE)
            ++clipping->m_Sequence;
    }

    // Appends the entries of a sibling list and its subtrees; returns the order counter.
    static uint32_t CollectEntries(Scene* scene, uint16_t first, uint32_t order, ClippingState* clipping, uint16_t parent_layer,
                                   bool* grew)
    {
        Context* context = scene->m_Context;
        const tnHash64 empty_layer = tnHashString64("");
        for (uint16_t i = first; i != INVALID_INDEX; i = scene->m_Nodes[i].m_NextIndex)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (!IsEnabled(n))
                continue;
            // A node with no layer of its own takes its parent's, and the result is passed down to
            // its children. The root call passes 0.
            const uint16_t layer = n->m_LayerHash != empty_layer ? n->m_LayerIndex : parent_layer;
            const HNode handle = GetNodeHandle(n);

            // True only for a clipper itself; nodes inside one carry the enclosing clipper's
            // index.
            if (n->m_ClipperIndex != INVALID_INDEX && context->m_StencilClippingNodes[n->m_ClipperIndex].m_NodeIndex == i)
            {
                ClippingState top;
                ClippingState* state = clipping;
                if (!clipping)
                {
                    top.m_Sequence = 1;
                    // The whole subtree takes a single place in the top-level order, however many
                    // nodes it holds. Its state lives in this stack frame and is shared by pointer
                    // with all calls below.
                    top.m_TopOrder = order++;
                    state = &top;
                }
                else
                {
                    // A nested clipper opens a new sequence, so its mask sorts after the outer
                    // content gathered so far and before its own content.
                    RaiseSequence(state);
                }
                // Kept in a local because nested clippers raise the shared counter during the call
                // below.
                const uint32_t sequence = state->m_Sequence;
                AppendEntry(context, ClipperKey(state, sequence, 0, 0), handle, 0, grew);
                // Content starts at order 2, leaving 0 for the mask and 1 for the visible entry.
                // The returned counter is dropped, since this subtree does not share the numbering
                // of the clipper's siblings.
                CollectEntries(scene, n->m_ChildHead, 2, state, layer, grew);
                // On layer 0 the clipper is drawn right after its own mask, beneath its children.
                // On a higher layer it uses the sequence reached after its children, so it sorts
                // by layer with the content that follows the last nested clipper.
                const uint64_t visible_key = ClipperKey(state, layer == 0 ? sequence : state->m_Sequence, layer, 1);
                // Stored even when no visible entry follows. RenderScene compares entry keys with
                // it to tell the visible entry from the mask.
                context->m_StencilClippingNodes[n->m_ClipperIndex].m_VisibleRenderKey = visible_key;
                if (GetStateBits(n->m_State, STATE_CLIPPING_VISIBLE_SHIFT))
                    AppendEntry(context, visible_key, handle, 0, grew);
                // Content after a nested clipper must sort behind that clipper's subtree. With an
                // outer sequence of 1, the nested one uses 2 and the siblings after it use 3.
                if (clipping)
                    RaiseSequence(clipping);
                continue;
            }

            if (GetNodeTypeBits(n) == NODE_TYPE_PARTICLEFX)
            {
                // A particle node gives one entry per emitter with batch data, each with its own
                // order. Without a live instance it adds none, yet its children are still
                // collected.
                tnParticle::Context* particles = scene->m_ParticlefxContext;
                const tnArray<ParticlefxInstanceRecord>& live = scene->m_AliveParticlefxs;
                for (uint32_t j = 0; j < live.Size(); ++j)
                {
                    if (live[j].m_Node != handle)
                        continue;
                    const uint32_t emitter_count = tnParticle::GetInstanceEmitterCount(particles, live[j].m_Instance);
                    for (uint32_t e = 0; e < emitter_count; ++e)
                    {
                        const tnParticle::EmitterBatchInfo* info = 0;
                        if (!tnParticle::GetEmitterBatchInfo(particles, live[j].m_Instance, e, &info))
                            continue;
                        AppendEntry(context, NodeKey(clipping, layer, order), handle, info, grew);
                        ++order;
                    }
                }
            }
            else
            {
                AppendEntry(context, NodeKey(clipping, layer, order), handle, 0, grew);
                ++order;
            }
            // Children continue the numbering, so within a layer a parent is drawn before its
            // children, and they before its next sibling.
            order = CollectEntries(scene, n->m_ChildHead, order, clipping, layer, grew);
        }
        return order;
    }

    // ---- Transforms ----

    static bool NeedsLocalTransform(const Scene* scene, const InternalNode* n)
    {
        // A change of resolution affects local transforms only if the scene adjusts its nodes.
        // m_ResChanged stays set until the end of the pass, so it counts for all nodes.
        return GetStateBits(n->m_State, STATE_DIRTY_SHIFT) || (scene->m_ResChanged && scene->m_AdjustReference != ADJUST_REFERENCE_NONE);
    }

    static float OpacityOf(const InternalNode* n, const float* parent_opacity)
    {
        const float alpha = n->m_Properties[PROPERTY_COLOR].getW();
        return parent_opacity && GetStateBits(n->m_State, STATE_INHERIT_ALPHA_SHIFT) ? alpha * *parent_opacity : alpha;
    }

    // The node's world transform without size and pivot, and its opacity, once per pass.
    static const SceneTraversalCacheEntry* GetCachedTransform(Scene* scene, InternalNode* n)
    {
        Context* context = scene->m_Context;
        const bool cached = n->m_SceneTraversalCacheVersion == context->m_SceneTraversalCacheVersion;
        if (!cached)
        {
            // The slot is claimed before the parents are visited. The array was sized in full
            // beforehand, so entry pointers stay valid while the recursion claims more slots.
            // Going through uint16_t lets the signed counter pass 32767 and still be read back as
            // an unsigned index.
            const uint16_t fill = (uint16_t)context->m_SceneTraversalCacheFill;
            n->m_SceneTraversalCacheVersion = context->m_SceneTraversalCacheVersion;
            n->m_SceneTraversalCacheIndex = fill;
            context->m_SceneTraversalCacheFill = (int16_t)(uint16_t)(fill + 1u);
        }
        SceneTraversalCacheEntry* entry = &context->m_SceneTraversalCache[n->m_SceneTraversalCacheIndex];
        // The parent is resolved first, since both its matrix and its opacity enter this node's
        // entry.
        const SceneTraversalCacheEntry* parent =
            n->m_ParentIndex != INVALID_INDEX ? GetCachedTransform(scene, &scene->m_Nodes[n->m_ParentIndex]) : 0;
        if (cached && !NeedsLocalTransform(scene, n))
            return entry;
        UpdateLocalTransform(scene, n);
        entry->m_Transform = parent ? parent->m_Transform * n->m_LocalTransform : n->m_LocalTransform;
        entry->m_Opacity = OpacityOf(n, parent ? &parent->m_Opacity : 0);
        return entry;
    }

    void CalculateNodeTransformAndAlpha(Scene* scene, HNode node, uint32_t flags, tnVMath::Matrix4* out_transform, float* out_opacity)
    {
        CalculateNodeTransform(scene, node, flags, out_transform);
        const InternalNode* n = GetNode(scene, node);
        float opacity = n->m_Properties[PROPERTY_COLOR].getW();
        // Climbs until a node does not inherit, whose own alpha still counts. With 0.5 inheriting
        // from 0.8 that does not inherit, the result is 0.4 whatever lies above. It does not use
        // the pass's cache.
        while (GetStateBits(n->m_State, STATE_INHERIT_ALPHA_SHIFT) && n->m_ParentIndex != INVALID_INDEX)
        {
            n = &scene->m_Nodes[n->m_ParentIndex];
            opacity *= n->m_Properties[PROPERTY_COLOR].getW();
        }
        *out_opacity = opacity;
    }

    // ---- The pass ----

    template <typename T>
    static void Reserve(tnArray<T>& array, uint32_t capacity)
    {
        // Storage only grows here and is kept between passes; the size goes back to 0 so that the
        // pass can push from the start.
        if (array.Capacity() < capacity)
            array.SetCapacity(capacity);
        array.SetSize(0);
    }

    // Runs the pass in a fixed order: clippers, entries, sort, then one transform, opacity and
    // scope per sorted entry, and last the renderer's callback.
    void RenderScene(Scene* scene, const RenderSceneParams& params, void* context_pointer)
    {
        Context* context = scene->m_Context;
        UpdateDynamicTextures(scene, params, context_pointer);

        const uint32_t capacity = 2 * GetNodeCount(scene);
        Reserve(context->m_RenderNodes, capacity);
        Reserve(context->m_RenderTransforms, capacity);
        Reserve(context->m_RenderOpacities, capacity);
        Reserve(context->m_StencilClippingNodes, capacity);
        Reserve(context->m_StencilScopes, capacity);
        Reserve(context->m_SceneTraversalCache, capacity);
        // Cache entries are written by slot index rather than pushed, so the array must have its
        // full size from the start.
        context->m_SceneTraversalCache.SetSize(context->m_SceneTraversalCache.Capacity());

        // Nodes start at generation -1, which no pass takes.
        int16_t generation = (int16_t)(uint16_t)((uint16_t)context->m_SceneTraversalCacheVersion + 1u);
        // The counter wraps through the negative numbers: after -2 comes -1, which is replaced by
        // 0. A new generation makes all cached entries stale without touching the nodes.
        if (generation == -1)
            generation = 0;
        context->m_SceneTraversalCacheVersion = generation;
        context->m_SceneTraversalCacheFill = 0;

        // Clippers come first: CollectEntries reads each node's clipper index and writes the
        // visible keys into the records.
        BuildClippers(scene, scene->m_RenderHead, 0, 0, INVALID_INDEX);
        bool grew = false;
        CollectEntries(scene, scene->m_RenderHead, 0, 0, 0, &grew);

        tnArray<RenderEntry>& entries = context->m_RenderNodes;
        // std::sort keeps no order among equal keys, so the drawing order rests entirely on the
        // key.
        std::sort(entries.Begin(), entries.End(), [](const RenderEntry& a, const RenderEntry& b) { return a.m_RenderKey < b.m_RenderKey; });
        if (grew)
        {
            // The loop below pushes one element per entry into each of these, so they need at
            // least the room the entry array has now.
            context->m_RenderTransforms.SetCapacity(entries.Capacity());
            context->m_RenderOpacities.SetCapacity(entries.Capacity());
            context->m_StencilScopes.SetCapacity(entries.Capacity());
        }

        const tnArray<InternalClippingNode>& clippers = context->m_StencilClippingNodes;
        for (uint32_t e = 0; e < entries.Size(); ++e)
        {
            const RenderEntry& entry = entries[e];
            InternalNode* n = GetNode(scene, entry.m_Node);
            SizeNodeFromFrame(scene, n);
            // The parent's cached matrix leaves out size and pivot, which belong to the parent's
            // own quad and must not scale or shift its children.
            const SceneTraversalCacheEntry* parent =
                n->m_ParentIndex != INVALID_INDEX ? GetCachedTransform(scene, &scene->m_Nodes[n->m_ParentIndex]) : 0;
            UpdateLocalTransform(scene, n);
            tnVMath::Matrix4 local = n->m_LocalTransform;
            // Applied to a copy, so that m_LocalTransform stays without size and pivot for the
            // cached transforms of this node's children.
            ApplyNodeTransformFlags(n, CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_PIVOT, &local);

            const StencilScope* scope = 0;
            if (n->m_ClipperIndex != INVALID_INDEX)
            {
                const InternalClippingNode& clipper = clippers[n->m_ClipperIndex];
                // Ordinary nodes are drawn as content of their clipper. A clipper's visible entry
                // counts as content of the clipper around it, with a null scope if there is none,
                // and its other entry draws the mask.
                if (clipper.m_NodeIndex != n->m_Index)
                    scope = &clipper.m_ChildScope;
                else if (entry.m_RenderKey == clipper.m_VisibleRenderKey)
                    scope = ParentContentScope(context, clipper.m_ParentIndex);
                else
                    scope = &clipper.m_Scope;
            }

            // Pushed in sorted order, so index e means the same entry in all four arrays.
            context->m_RenderTransforms.Push(parent ? parent->m_Transform * local : local);
            context->m_RenderOpacities.Push(OpacityOf(n, parent ? &parent->m_Opacity : 0));
            context->m_StencilScopes.Push(scope);
        }
        // Cleared only after the loop, because NeedsLocalTransform reads it for the nodes of this
        // pass.
        scene->m_ResChanged = 0;

        // The arrays belong to the context and are refilled by the next pass, and the scopes point
        // into its clipper records.
        params.m_RenderNodes(scene, entries.Begin(), context->m_RenderTransforms.Begin(), context->m_RenderOpacities.Begin(),
                             context->m_StencilScopes.Begin(), entries.Size(), context_pointer);
    }
}
