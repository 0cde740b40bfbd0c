// Nodes: the versioned slots of a scene, their sibling lists, lookup by id,
// the property vectors and names, the state word and the named references.
#include "gui/gui.h"

#include <stdlib.h>
#include <string.h>

#include "gui/gui_private.h"
#include "tlib/diag/log.h"

namespace tnGui
{
    // ---- Property names ----

    namespace
    {
        // Stands in the component field for a name that means all four floats, so it must lie
        // outside the component range 0 to 3.
        const int WHOLE_VECTOR = -1;

        // Ties one hashed name to the place its value is stored. Several names can point into the
        // same vector: "color" and "color.w" both lead to PROPERTY_COLOR, the first as a whole and
        // the second as component 3.
        struct PropertyName
        {
            tnHash64 m_Hash;
            Property m_Property;
            int      m_Component; // 0 to 3, or WHOLE_VECTOR
        };

        // Eight vectors with five names each, the whole and four components, make 40; the four
        // single names for pie and text parameters bring it to 44. A new name needs a higher count
        // here, because the constructor fills a fixed array.
        const uint32_t PROPERTY_NAME_COUNT = 44;

        // Holds the lookup in both directions: m_Names goes from a hash to a property,
        // m_PropertyHashes from a property back to the hash of its whole-vector name.
        struct PropertyNames
        {
            PropertyName m_Names[PROPERTY_NAME_COUNT];
            // Indexed by Property. Entries that the constructor does not fill stay 0, which
            // GetPropertyHash passes on as "no name".
            tnHash64     m_PropertyHashes[PROPERTY_COUNT];

            PropertyNames()
            {
                // Runs parallel to VECTOR_PROPERTIES: the same position in both arrays describes
                // the same vector, so entries must be added or moved in pairs.
                static const char* const VECTORS[] = { "position", "rotation", "scale", "color", "size", "outline", "shadow", "slice9" };
                static const Property VECTOR_PROPERTIES[] = { PROPERTY_POSITION, PROPERTY_ROTATION, PROPERTY_SCALE, PROPERTY_COLOR,
                                                              PROPERTY_SIZE, PROPERTY_OUTLINE, PROPERTY_SHADOW, PROPERTY_SLICE9 };
                static const char* const SUFFIXES[] = { ".x", ".y", ".z", ".w" };
                uint32_t count = 0;
                memset(m_PropertyHashes, 0, sizeof(m_PropertyHashes));
                for (uint32_t v = 0; v < sizeof(VECTORS) / sizeof(VECTORS[0]); ++v)
                {
                    const tnHash64 whole = tnHashString64(VECTORS[v]);
                    m_Names[count++] = { whole, VECTOR_PROPERTIES[v], WHOLE_VECTOR };
                    // Properties past PROPERTY_SHADOW get names for lookup but no reverse hash,
                    // which matches the range check in GetPropertyHash.
                    if (VECTOR_PROPERTIES[v] <= PROPERTY_SHADOW)
                        m_PropertyHashes[VECTOR_PROPERTIES[v]] = whole;
                    for (int c = 0; c < 4; ++c)
                    {
                        // The longest result is "position" or "rotation" plus a two-character
                        // suffix, 11 bytes with the terminator. A longer vector name has to keep
                        // fitting, since strcpy and strcat do not check.
                        char name[32];
                        strcpy(name, VECTORS[v]);
                        strcat(name, SUFFIXES[c]);
                        m_Names[count++] = { tnHashString64(name), VECTOR_PROPERTIES[v], c };
                    }
                }
                // These parameters have names of their own for single components and no
                // whole-vector name, so a script-style lookup can reach inner_radius but not the
                // pie vector as one value.
                m_Names[count++] = { tnHashString64("inner_radius"), PROPERTY_PIE_PARAMS, 0 };
                m_Names[count++] = { tnHashString64("fill_angle"), PROPERTY_PIE_PARAMS, 1 };
                m_Names[count++] = { tnHashString64("leading"), PROPERTY_TEXT_PARAMS, 0 };
                m_Names[count++] = { tnHashString64("tracking"), PROPERTY_TEXT_PARAMS, 1 };
                // Catches a name added without raising the count, or a count raised without a
                // name, which would leave an uninitialised entry for FindPropertyName to compare
                // against.
                TN_ASSERT(count == PROPERTY_NAME_COUNT);
            }
        };

        // Built once, on first use.
        const PropertyNames& GetPropertyNames()
        {
            static const PropertyNames names;
            return names;
        }
    }

    // Null when the name is not a property name.
    static const PropertyName* FindPropertyName(tnHash64 name_hash)
    {
        // A linear scan over the 44 entries, comparing hashes only. The returned pointer refers to
        // the static table and stays good for the rest of the run.
        const PropertyNames& names = GetPropertyNames();
        for (uint32_t i = 0; i < PROPERTY_NAME_COUNT; ++i)
        {
            if (names.m_Names[i].m_Hash == name_hash)
                return &names.m_Names[i];
        }
        return 0;
    }

    // Gives direct access to the stored floats, so a caller can read or write them in place.
    // "color.w" yields the address of the fourth float and a count of 1, "color" the address of
    // the first and a count of 4. For an unknown name it returns false, leaves both outputs
    // untouched and never looks at the node.
    bool GetPropertyFloats(Scene* scene, HNode node, tnHash64 name_hash, float** out_first, uint32_t* out_count)
    {
        const PropertyName* name = FindPropertyName(name_hash);
        if (!name)
            return false;
        float* values = &GetNode(scene, node)->m_Properties[name->m_Property][0];
        *out_first = name->m_Component == WHOLE_VECTOR ? values : values + name->m_Component;
        *out_count = name->m_Component == WHOLE_VECTOR ? 4 : 1;
        return true;
    }

    tnHash64 GetPropertyHash(Property property)
    {
        // The unsigned cast turns a negative value into a very large one, so this single
        // comparison guards both ends of the array.
        if ((uint32_t)property > PROPERTY_SHADOW)
            return 0;
        return GetPropertyNames().m_PropertyHashes[property];
    }

    // ---- Handles ----

    InternalNode* GetNode(Scene* scene, HNode node)
    {
        // A handle carries the version in its upper 16 bits and the slot index in its lower 16.
        // For example 0x00030005 is slot 5 as used by version 3.
        const uint16_t version = (uint16_t)(node >> 16);
        const uint16_t index = (uint16_t)(node & 0xffff);
        TN_ASSERT(index < scene->m_Nodes.Size());
        InternalNode* n = &scene->m_Nodes[index];
        // A slot is reused under a new version, so this catches a handle kept from an earlier
        // occupant of the same slot. Callers that may hold such a handle have to ask IsNodeValid
        // first.
        TN_ASSERT(n->m_Version == version);
        TN_ASSERT(n->m_Index == index);
        return n;
    }

    // The same checks as GetNode, answered with false where GetNode asserts. A freed slot fails
    // because its own index is INVALID_INDEX, and handle 0 fails because StampVersion never gives
    // out version 0.
    bool IsNodeValid(Scene* scene, HNode node)
    {
        const uint16_t version = (uint16_t)(node >> 16);
        const uint16_t index = (uint16_t)(node & 0xffff);
        if (index >= scene->m_Nodes.Size())
            return false;
        const InternalNode* n = &scene->m_Nodes[index];
        return n->m_Version == version && n->m_Index == index;
    }

    uint32_t GetNodeCount(Scene* scene)
    {
        // Counts the slots taken from the pool, including nodes that are unlinked but still
        // waiting for their slot to be freed. The size of m_Nodes can be larger, as it also spans
        // free slots between used ones.
        return scene->m_NodePool.Size();
    }

    // ---- Sibling lists ----

    static InternalNode* NodeAt(Scene* scene, uint16_t index)
    {
        // Turning INVALID_INDEX into null lets the list code and the walks up the parent chain use
        // a plain null test as their end.
        return index == INVALID_INDEX ? 0 : &scene->m_Nodes[index];
    }

    // The first and last fields of the list the node belongs to (its parent's children, or the roots).
    static void ListEnds(Scene* scene, uint16_t parent_index, uint16_t** out_head, uint16_t** out_tail)
    {
        // The results are addresses of the fields, so Link and Unlink can update a child list and
        // the root list with the same code. They point into the parent's slot or the scene, so
        // m_Nodes must not be resized while they are held.
        InternalNode* parent = NodeAt(scene, parent_index);
        *out_head = parent ? &parent->m_ChildHead : &scene->m_RenderHead;
        *out_tail = parent ? &parent->m_ChildTail : &scene->m_RenderTail;
    }

    // Links n under parent_index right after prev_index, or first without one.
    static void Link(Scene* scene, InternalNode* n, uint16_t parent_index, uint16_t prev_index)
    {
        // Expects n to be out of every list and its m_Index to be set already, since that index is
        // what the neighbours store. With children 4, 7 and a new node 9 after 4, node 9 gets next
        // 7, node 4 gets next 9, and node 7 gets prev 9 at the end.
        uint16_t* head;
        uint16_t* tail;
        ListEnds(scene, parent_index, &head, &tail);
        n->m_ParentIndex = parent_index;
        n->m_PrevIndex = prev_index;
        InternalNode* prev = NodeAt(scene, prev_index);
        if (prev)
        {
            // Read the successor before overwriting it on the next line; the other way round n
            // would become its own next.
            n->m_NextIndex = prev->m_NextIndex;
            prev->m_NextIndex = n->m_Index;
            // Only when n follows the old last node does the end of the list move.
            if (*tail == prev_index)
                *tail = n->m_Index;
        }
        else
        {
            n->m_NextIndex = *head;
            *head = n->m_Index;
            // An empty list has no last node, so its first entry becomes both head and tail.
            if (*tail == INVALID_INDEX)
                *tail = n->m_Index;
        }
        // Both branches above have set m_NextIndex by now, so the backward link is repaired once
        // for either case.
        InternalNode* next = NodeAt(scene, n->m_NextIndex);
        if (next)
            next->m_PrevIndex = n->m_Index;
    }

    // Takes n out of its list but leaves its own children attached, which is how a whole subtree
    // moves when a node gets a new parent. Calling it on a node that is already unlinked changes
    // nothing: it has no neighbours, and neither end of the root list names it.
    static void Unlink(Scene* scene, InternalNode* n)
    {
        uint16_t* head;
        uint16_t* tail;
        ListEnds(scene, n->m_ParentIndex, &head, &tail);
        InternalNode* prev = NodeAt(scene, n->m_PrevIndex);
        InternalNode* next = NodeAt(scene, n->m_NextIndex);
        if (prev)
            prev->m_NextIndex = n->m_NextIndex;
        if (next)
            next->m_PrevIndex = n->m_PrevIndex;
        // The ends are tested separately from the neighbours, because a single node is both head
        // and tail. Both then become INVALID_INDEX, taken from its empty links.
        if (*head == n->m_Index)
            *head = n->m_NextIndex;
        if (*tail == n->m_Index)
            *tail = n->m_PrevIndex;
        // Cleared last, since the list ends and both neighbours are found through these three
        // fields.
        n->m_PrevIndex = INVALID_INDEX;
        n->m_NextIndex = INVALID_INDEX;
        n->m_ParentIndex = INVALID_INDEX;
    }

    static void LinkLast(Scene* scene, InternalNode* n, uint16_t parent_index)
    {
        // With an empty list the tail is INVALID_INDEX, and Link then puts the node first, so no
        // special case is needed here.
        uint16_t* head;
        uint16_t* tail;
        ListEnds(scene, parent_index, &head, &tail);
        Link(scene, n, parent_index, *tail);
    }

    // ---- Creation and deletion ----

    // An index for a new node, or false (logged) when the pool is full.
    static bool AllocateSlot(Scene* scene, uint16_t* out_index)
    {
        // Checked before Pop so that a full pool ends in a logged failure with nothing changed.
        if (scene->m_NodePool.Remaining() == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not create the node since the buffer is full (%d).",
                         (int)scene->m_NodePool.Capacity());
            return false;
        }
        const uint16_t index = scene->m_NodePool.Pop();
        const uint32_t size = scene->m_Nodes.Size();
        // The pool can hand out an index beyond the current end of the array, because FreeSlot
        // shortens the array. With size 3 and index 5 the array grows to 6, slots 3 and 4 are
        // marked as unused, and slot 5 is left for the caller to fill.
        if (index >= size)
        {
            scene->m_Nodes.SetSize(index + 1);
            for (uint32_t i = size; i < index; ++i)
                scene->m_Nodes[i].m_Index = INVALID_INDEX;
        }
        *out_index = index;
        return true;
    }

    // Needed after the slot is zeroed, because 0 is a valid slot index: without this a new node
    // would claim slot 0 as its parent, sibling and child.
    static void ClearLinks(InternalNode* n)
    {
        n->m_PrevIndex = INVALID_INDEX;
        n->m_NextIndex = INVALID_INDEX;
        n->m_ParentIndex = INVALID_INDEX;
        n->m_ChildHead = INVALID_INDEX;
        n->m_ChildTail = INVALID_INDEX;
        n->m_SceneTraversalCacheIndex = INVALID_INDEX;
        n->m_SceneTraversalCacheVersion = -1;
        n->m_ClipperIndex = INVALID_INDEX;
    }

    // Gives the slot its identity and returns the handle. It must come before the node is linked,
    // because Link writes n->m_Index into the neighbours and the list ends.
    static HNode StampVersion(Scene* scene, InternalNode* n, uint16_t index)
    {
        uint16_t version = scene->m_NextVersionNumber;
        // Skipping version 0 keeps every handle different from 0, which callers use for "no node".
        if (version == 0)
            version = 1;
        // The counter belongs to the scene and not to the slot, so it advances with each new node.
        // After 65534 the remainder is 0, which the next call turns into 1.
        scene->m_NextVersionNumber = (uint16_t)((version + 1) % 65535);
        n->m_Version = version;
        n->m_Index = index;
        return GetNodeHandle(n);
    }

    // Creates a root node at the end of the root list, so it has no parent until SetNodeParent
    // gives it one. Returns 0 when the pool is full; AllocateSlot has logged that.
    HNode NewNode(Scene* scene, const tnVMath::Point3& position, const tnVMath::Vector3& size, NodeType node_type)
    {
        uint16_t index;
        if (!AllocateSlot(scene, &index))
            return 0;
        InternalNode* n = &scene->m_Nodes[index];
        // A reused slot must not keep anything of its last occupant. It also clears the whole
        // state word, so the flags set further down are the only ones on apart from the node type.
        memset((void*)n, 0, sizeof(*n));
        n->m_Properties[PROPERTY_POSITION] = tnVMath::Vector4(tnVMath::Vector3(position), 1.0f);
        n->m_Properties[PROPERTY_ROTATION] = tnVMath::Vector4(0.0f);
        n->m_Properties[PROPERTY_SCALE] = tnVMath::Vector4(1.0f, 1.0f, 1.0f, 0.0f);
        n->m_Properties[PROPERTY_COLOR] = tnVMath::Vector4(1.0f, 1.0f, 1.0f, 1.0f);
        n->m_Properties[PROPERTY_SIZE] = tnVMath::Vector4(size, 0.0f);
        n->m_Properties[PROPERTY_OUTLINE] = tnVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        n->m_Properties[PROPERTY_SHADOW] = tnVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        n->m_Properties[PROPERTY_SLICE9] = tnVMath::Vector4(0.0f);
        // The components follow the name table: inner_radius 0 and fill_angle 360.
        n->m_Properties[PROPERTY_PIE_PARAMS] = tnVMath::Vector4(0.0f, 360.0f, 0.0f, 0.0f);
        // Component 0 is leading, which starts at 1, and component 1 is tracking, which starts at
        // 0.
        n->m_Properties[PROPERTY_TEXT_PARAMS] = tnVMath::Vector4(1.0f, 0.0f, 0.0f, 0.0f);
        n->m_LocalTransform = tnVMath::Matrix4::identity();
        n->m_LocalAdjustScale = tnVMath::Vector4(1.0f);
        n->m_PerimeterVertices = 32;
        n->m_OuterBounds = PIEBOUNDS_ELLIPSE;
        SetStateBits(&n->m_State, STATE_NODE_TYPE_SHIFT, node_type, STATE_NODE_TYPE_BITS);
        SetStateBits(&n->m_State, STATE_ENABLED_SHIFT, 1);
        SetStateBits(&n->m_State, STATE_DIRTY_SHIFT, 1);
        SetStateBits(&n->m_State, STATE_CLIPPING_VISIBLE_SHIFT, 1);
        n->m_LayerHash = tnHashString64("");
        n->m_LayerIndex = 0;
        n->m_LayoutDescsRow = INVALID_LAYOUT_ROW;
        ClearLinks(n);

        const HNode handle = StampVersion(scene, n, index);
        LinkLast(scene, n, INVALID_INDEX);
        return handle;
    }

    // Makes a root node from a copy of the source's leading fields. The children are not cloned
    // and the id is not carried over. If no slot is free, out_node is left as it was.
    Result CloneNode(Scene* scene, HNode node, HNode* out_node)
    {
        const InternalNode* source = GetNode(scene, node);
        uint16_t index;
        if (!AllocateSlot(scene, &index))
            return RESULT_OUT_OF_RESOURCES;
        InternalNode* n = &scene->m_Nodes[index];
        memset((void*)n, 0, sizeof(*n));
        // Copies only what lies before m_NodeId in InternalNode; from there on the fields keep the
        // zeros of the memset unless they are set below. Moving a field across m_NodeId therefore
        // changes whether clones inherit it.
        memcpy((void*)n, (const void*)source, offsetof(InternalNode, m_NodeId));
        // FreeSlot frees the text of each node, so the clone needs a string of its own; sharing
        // the pointer would free it twice.
        n->m_Text = source->m_Text ? strdup(source->m_Text) : 0;
        // Instances of the rig and particle systems belong to their source.
        n->m_RigInstance = 0;
        // Unlike the rig, a particle instance is not recreated here, so the clone starts without
        // one.
        n->m_ParticleInstance = 0;
        ClearLinks(n);
        *out_node = StampVersion(scene, n, index);
        LinkLast(scene, n, INVALID_INDEX);
        // Comes last because CloneSpineNode works with the handle of the clone, which exists only
        // after the version has been stamped.
        if (source->m_RigInstance)
            CloneSpineNode(scene, node, *out_node);
        return RESULT_OK;
    }

    // Returns the slot to the pool. The children must be gone first, as DeleteNode sees to, or
    // they would keep the index of a parent that no longer exists.
    void FreeSlot(Scene* scene, InternalNode* n)
    {
        // Kept in a local because the memset below wipes it while it is still needed for the size
        // check.
        const uint16_t index = n->m_Index;
        Unlink(scene, n);
        scene->m_NodePool.Push(index);
        free(n->m_Text);
        memset((void*)n, 0, sizeof(*n));
        // Marks the slot as free. The zeroed m_Text also makes the later free in ClearNodes
        // harmless for it.
        n->m_Index = INVALID_INDEX;
        // Only the last slot shortens the array, and by one at a time. With size 6, freeing slot 5
        // leaves size 5, while freeing slot 2 leaves a hole that loops over the array have to
        // skip.
        if (index + 1u == scene->m_Nodes.Size())
            scene->m_Nodes.SetSize(index);
    }

    // Deletes depth first: type-specific instances, then children, then animations, then the node
    // itself. Callbacks can run in between and delete nodes, which is why the handle is checked
    // again before n is used further.
    void DeleteNode(Scene* scene, HNode node, bool delete_immediately)
    {
        InternalNode* n = GetNode(scene, node);
        if (GetNodeTypeBits(n) == NODE_TYPE_SPINE)
        {
            DeleteSpineNode(scene, node);
            // Its animation callback may have deleted the node already.
            if (!IsNodeValid(scene, node))
                return;
        }
        else if (GetNodeTypeBits(n) == NODE_TYPE_PARTICLEFX)
        {
            DeleteParticlefxNode(scene, n, delete_immediately);
        }

        // Each deletion unlinks the child, whatever its callbacks do to its siblings.
        while (n->m_ChildHead != INVALID_INDEX)
            DeleteNode(scene, GetNodeHandle(&scene->m_Nodes[n->m_ChildHead]), delete_immediately);

        RemoveNodeAnimations(scene, node);

        // A callback of a removed animation may have deleted the node already.
        if (!IsNodeValid(scene, node))
            return;
        // A node with the pending bit set is only taken out of its list unless immediate deletion
        // is asked for. Its slot, version and text stay, so its handle remains valid until
        // FreeSlot is called for it.
        if (delete_immediately || !GetStateBits(n->m_State, STATE_DELETION_PENDING_SHIFT))
            FreeSlot(scene, n);
        else
            Unlink(scene, n);
    }

    void ClearNodes(Scene* scene)
    {
        // Instances still playing would outlive their nodes and callbacks.
        DestroyParticlefxInstances(scene);
        // The strings are owned through plain pointers, so they have to be released before the
        // array size drops to 0.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            free(scene->m_Nodes[i].m_Text);
            scene->m_Nodes[i].m_Text = 0;
        }
        scene->m_Nodes.SetSize(0);
        DropAnimations(scene);
        // The ends of the root list live in the scene and would otherwise keep naming slots that
        // are gone. The version counter is left running, so the next nodes do not start again with
        // the versions of the old ones.
        scene->m_RenderHead = INVALID_INDEX;
        scene->m_RenderTail = INVALID_INDEX;
        scene->m_NodePool.Clear();
    }

    // ---- Identity and lookup ----

    void SetNodeId(Scene* scene, HNode node, const char* id)
    {
        SetNodeIdHash(scene, node, tnHashString64(id));
    }

    void SetNodeIdHash(Scene* scene, HNode node, tnHash64 id)
    {
        // No check for duplicates is made; several nodes may share an id, and GetNodeByHash then
        // picks among them.
        GetNode(scene, node)->m_NodeId = id;
    }

    tnHash64 GetNodeId(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_NodeId;
    }

    HNode GetNodeById(Scene* scene, const char* id)
    {
        return GetNodeByHash(scene, tnHashString64(id));
    }

    // Searches in slot order, which need not be the order of the sibling lists. A node not marked
    // deleted wins at once; if there are only marked ones, the last of them is returned, and 0 if
    // no node has the id.
    HNode GetNodeByHash(Scene* scene, tnHash64 id)
    {
        HNode marked = 0;
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            const InternalNode* n = &scene->m_Nodes[i];
            if (!IsSlotInUse(n) || n->m_NodeId != id)
                continue;
            if ((n->m_Deleted & 1) == 0)
                return GetNodeHandle(n);
            marked = GetNodeHandle(n);
        }
        return marked;
    }

    // ---- Hierarchy and order ----

    Result SetNodeParent(Scene* scene, HNode node, HNode parent, bool keep_scene_transform)
    {
        // Also catches a call in which both handles are 0, before GetNode is asked for a node that
        // does not exist.
        if (node == parent)
            return RESULT_INF_RECURSION;
        InternalNode* n = GetNode(scene, node);
        InternalNode* p = parent ? GetNode(scene, parent) : 0;
        // Walks from the new parent up to its root. Meeting n on the way means the parent lies
        // inside n's own subtree, and linking would close a loop that no walk up the parents could
        // leave.
        for (InternalNode* a = p; a; a = NodeAt(scene, a->m_ParentIndex))
        {
            if (a == n)
                return RESULT_INF_RECURSION;
        }
        const uint16_t parent_index = p ? p->m_Index : (uint16_t)INVALID_INDEX;
        // Nothing is relinked in this case, so the node also keeps its place among its siblings.
        if (n->m_ParentIndex == parent_index)
            return RESULT_OK;

        if (keep_scene_transform)
        {
            tnVMath::Matrix4 world;
            // Has to be computed while the node still hangs under its old parent; after relinking,
            // the old scene position could no longer be derived.
            CalculateNodeTransform(scene, node, 0, &world);
            const tnVMath::Vector3 w = world.getTranslation();
            tnVMath::Vector3 pt(0.0f, 0.0f, 0.0f);
            tnVMath::Vector4 reference_scale;
            float ox = 0.0f, oy = 0.0f;
            if (p)
            {
                tnVMath::Matrix4 parent_world;
                CalculateNodeTransform(scene, parent, 0, &parent_world);
                pt = parent_world.getTranslation();
                reference_scale = p->m_LocalAdjustScale;
            }
            else
            {
                // A root has no parent to take the adjusted scale from, so the reference scale of
                // the scene takes its place.
                reference_scale = GetReferenceScale(scene);
            }
            const tnVMath::Vector4 adjust = ApplyAdjustMode(n, reference_scale);
            if (!p)
            {
                const Context* context = scene->m_Context;
                // Half of the screen space left over once the scene is scaled, which centres it.
                // With a physical width of 1920, a scene width of 1000 and an adjust scale of 1.5,
                // the offset is (1920 - 1500) * 0.5 = 210. Under a parent the offsets stay 0.
                ox = ((float)context->m_PhysicalWidth - adjust.getX() * (float)scene->m_Width) * 0.5f;
                oy = ((float)context->m_PhysicalHeight - adjust.getY() * (float)scene->m_Height) * 0.5f;
            }
            const bool x_anchored = GetStateBits(n->m_State, STATE_XANCHOR_SHIFT, STATE_XANCHOR_BITS) != XANCHOR_NONE;
            const bool y_anchored = GetStateBits(n->m_State, STATE_YANCHOR_SHIFT, STATE_YANCHOR_BITS) != YANCHOR_NONE;
            // Solves for the local value that gives the same scene position under the new parent.
            // For an unanchored root at x 510, with offset 210 and scale 1.5, this is (510 - 210)
            // / 1.5 = 200. An anchored axis skips the offset and divides by the reference scale
            // instead.
            const float x = (w.getX() - pt.getX() - (x_anchored ? 0.0f : ox)) / (x_anchored ? reference_scale.getX() : adjust.getX());
            const float y = (w.getY() - pt.getY() - (y_anchored ? 0.0f : oy)) / (y_anchored ? reference_scale.getY() : adjust.getY());
            n->m_Properties[PROPERTY_POSITION] = tnVMath::Vector4(x, y, w.getZ() - pt.getZ(), 1.0f);
            SetDirty(n);
        }

        Unlink(scene, n);
        LinkLast(scene, n, parent_index);
        return RESULT_OK;
    }

    // Above goes right after the reference, or on top of all roots; below
    // right before it, or under all roots.
    static void MoveNode(Scene* scene, HNode node, HNode reference, bool above)
    {
        if (node == 0 || node == reference)
            return;
        InternalNode* n = GetNode(scene, node);
        // Must happen before the links of the reference are read. In the order 5, 3, 8, moving 3
        // below 8 needs the previous index of 8 to be 5; without the unlink it would still be 3
        // and the node would be linked after itself.
        Unlink(scene, n);
        if (reference)
        {
            const InternalNode* r = GetNode(scene, reference);
            // The node joins the list of the reference, so it takes over that parent too. When the
            // reference is first in its list, its previous index is INVALID_INDEX and Link puts
            // the node in front.
            Link(scene, n, r->m_ParentIndex, above ? r->m_Index : r->m_PrevIndex);
        }
        else if (above)
        {
            LinkLast(scene, n, INVALID_INDEX);
        }
        else
        {
            // Without a previous node Link inserts at the head, which makes this the first of the
            // roots.
            Link(scene, n, INVALID_INDEX, INVALID_INDEX);
        }
    }

    void MoveNodeAbove(Scene* scene, HNode node, HNode reference)
    {
        MoveNode(scene, node, reference, true);
    }

    void MoveNodeBelow(Scene* scene, HNode node, HNode reference)
    {
        MoveNode(scene, node, reference, false);
    }

    // The first node from index on that is not marked deleted, or 0.
    static HNode FirstLiveSibling(Scene* scene, uint16_t index)
    {
        // Nodes marked deleted can still be linked, so they are stepped over instead of ending the
        // walk.
        while (index != INVALID_INDEX)
        {
            const InternalNode* n = &scene->m_Nodes[index];
            if ((n->m_Deleted & 1) == 0)
                return GetNodeHandle(n);
            index = n->m_NextIndex;
        }
        return 0;
    }

    HNode GetFirstChildNode(Scene* scene, HNode node)
    {
        TN_ASSERT(scene != 0);
        if (node)
            return FirstLiveSibling(scene, GetNode(scene, node)->m_ChildHead);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            const InternalNode* n = &scene->m_Nodes[i];
            // A node whose deletion is pending has been unlinked by DeleteNode and thus has no
            // parent either; the last test keeps it from passing for a root.
            if (IsSlotInUse(n) && (n->m_Deleted & 1) == 0 && n->m_ParentIndex == INVALID_INDEX &&
                !GetStateBits(n->m_State, STATE_DELETION_PENDING_SHIFT))
                return GetNodeHandle(n);
        }
        return 0;
    }

    HNode GetNextNode(Scene* scene, HNode node)
    {
        return FirstLiveSibling(scene, GetNode(scene, node)->m_NextIndex);
    }

    // ---- Properties ----

    void SetNodeProperty(Scene* scene, HNode node, Property property, const tnVMath::Vector4& value)
    {
        TN_ASSERT(property < PROPERTY_COUNT);
        InternalNode* n = GetNode(scene, node);
        n->m_Properties[property] = value;
        SetDirty(n);
    }

    tnVMath::Vector4 GetNodeProperty(Scene* scene, HNode node, Property property)
    {
        TN_ASSERT(property < PROPERTY_COUNT);
        return GetNode(scene, node)->m_Properties[property];
    }

    void SetNodePosition(Scene* scene, HNode node, const tnVMath::Point3& position)
    {
        InternalNode* n = GetNode(scene, node);
        // The fourth component is written as 1, as in NewNode and SetNodeParent; GetNodePosition
        // drops it again.
        n->m_Properties[PROPERTY_POSITION] = tnVMath::Vector4(tnVMath::Vector3(position), 1.0f);
        SetDirty(n);
    }

    tnVMath::Point3 GetNodePosition(Scene* scene, HNode node)
    {
        return tnVMath::Point3(GetNode(scene, node)->m_Properties[PROPERTY_POSITION].getXYZ());
    }

    tnVMath::Vector3 GetNodeSize(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_SIZE].getXYZ();
    }

    tnVMath::Vector4 GetNodeSlice9(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_SLICE9];
    }

    // Reads a property by its hashed name. A component name spreads its value over all four
    // components: with a size of (200, 50, 0, 0), "size.y" gives (50, 50, 50, 50). An unknown name
    // is logged and gives zeros.
    tnVMath::Vector4 GetNodePropertyHash(Scene* scene, HNode node, tnHash64 property)
    {
        InternalNode* n = GetNode(scene, node);
        const PropertyName* name = FindPropertyName(property);
        if (!name)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Property '%s' not found", tnHashReverseSafe64(property));
            return tnVMath::Vector4(0.0f);
        }
        const tnVMath::Vector4& value = n->m_Properties[name->m_Property];
        if (name->m_Component == WHOLE_VECTOR)
            return value;
        return tnVMath::Vector4(value[name->m_Component]);
    }

    bool HasPropertyHash(Scene* scene, HNode node, tnHash64 property)
    {
        // The result is not used; the call is there for the assertions on the handle, as the
        // answer itself is the same for every node.
        GetNode(scene, node);
        return FindPropertyName(property) != 0;
    }

    // Stores the current properties and state as the values ResetNodes goes back to. A second call
    // replaces the earlier reset point.
    void SetNodeResetPoint(Scene* scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        memcpy((void*)n->m_ResetPointProperties, (const void*)n->m_Properties, sizeof(n->m_Properties));
        n->m_ResetPointState = n->m_State;
        n->m_HasResetPoint = 1;
    }

    void ResetNodes(Scene* scene)
    {
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // Nodes that never had a reset point keep their current values; restoring them would
            // copy whatever the unset fields hold.
            if (!IsSlotInUse(n) || !n->m_HasResetPoint)
                continue;
            memcpy((void*)n->m_Properties, (const void*)n->m_ResetPointProperties, sizeof(n->m_Properties));
            n->m_State = n->m_ResetPointState;
        }
        // Done for the whole scene, including the animations of nodes that were not restored
        // above.
        DropAnimations(scene);
    }

    // ---- State word ----

    static uint32_t GetField(Scene* scene, HNode node, uint32_t shift, uint32_t bits = 1)
    {
        return GetStateBits(GetNode(scene, node)->m_State, shift, bits);
    }

    static void SetField(Scene* scene, HNode node, uint32_t shift, uint32_t value, uint32_t bits = 1)
    {
        SetStateBits(&GetNode(scene, node)->m_State, shift, value, bits);
    }

    void SetNodeBlendMode(Scene* scene, HNode node, BlendMode blend_mode) { SetField(scene, node, STATE_BLEND_MODE_SHIFT, blend_mode, STATE_BLEND_MODE_BITS); }
    BlendMode GetNodeBlendMode(Scene* scene, HNode node) { return (BlendMode)GetField(scene, node, STATE_BLEND_MODE_SHIFT, STATE_BLEND_MODE_BITS); }
    NodeType GetNodeType(Scene* scene, HNode node) { return (NodeType)GetField(scene, node, STATE_NODE_TYPE_SHIFT, STATE_NODE_TYPE_BITS); }
    void SetNodeXAnchor(Scene* scene, HNode node, XAnchor x_anchor) { SetField(scene, node, STATE_XANCHOR_SHIFT, x_anchor, STATE_XANCHOR_BITS); }
    XAnchor GetNodeXAnchor(Scene* scene, HNode node) { return (XAnchor)GetField(scene, node, STATE_XANCHOR_SHIFT, STATE_XANCHOR_BITS); }
    void SetNodeYAnchor(Scene* scene, HNode node, YAnchor y_anchor) { SetField(scene, node, STATE_YANCHOR_SHIFT, y_anchor, STATE_YANCHOR_BITS); }
    YAnchor GetNodeYAnchor(Scene* scene, HNode node) { return (YAnchor)GetField(scene, node, STATE_YANCHOR_SHIFT, STATE_YANCHOR_BITS); }
    void SetNodePivot(Scene* scene, HNode node, Pivot pivot) { SetField(scene, node, STATE_PIVOT_SHIFT, pivot, STATE_PIVOT_BITS); }
    Pivot GetNodePivot(Scene* scene, HNode node) { return (Pivot)GetField(scene, node, STATE_PIVOT_SHIFT, STATE_PIVOT_BITS); }
    void SetNodeAdjustMode(Scene* scene, HNode node, AdjustMode adjust_mode) { SetField(scene, node, STATE_ADJUST_MODE_SHIFT, adjust_mode, STATE_ADJUST_MODE_BITS); }
    AdjustMode GetNodeAdjustMode(Scene* scene, HNode node) { return (AdjustMode)GetField(scene, node, STATE_ADJUST_MODE_SHIFT, STATE_ADJUST_MODE_BITS); }
    SizeMode GetNodeSizeMode(Scene* scene, HNode node) { return (SizeMode)GetField(scene, node, STATE_SIZE_MODE_SHIFT, STATE_SIZE_MODE_BITS); }
    void SetNodeLineBreak(Scene* scene, HNode node, bool line_break) { SetField(scene, node, STATE_LINE_BREAK_SHIFT, line_break); }
    bool GetNodeLineBreak(Scene* scene, HNode node) { return GetField(scene, node, STATE_LINE_BREAK_SHIFT) != 0; }
    void SetNodeInheritAlpha(Scene* scene, HNode node, bool inherit_alpha) { SetField(scene, node, STATE_INHERIT_ALPHA_SHIFT, inherit_alpha); }
    bool GetNodeInheritAlpha(Scene* scene, HNode node) { return GetField(scene, node, STATE_INHERIT_ALPHA_SHIFT) != 0; }
    void SetNodeClippingMode(Scene* scene, HNode node, ClippingMode mode) { SetField(scene, node, STATE_CLIPPING_MODE_SHIFT, mode, STATE_CLIPPING_MODE_BITS); }
    ClippingMode GetNodeClippingMode(Scene* scene, HNode node) { return (ClippingMode)GetField(scene, node, STATE_CLIPPING_MODE_SHIFT, STATE_CLIPPING_MODE_BITS); }
    void SetNodeClippingVisible(Scene* scene, HNode node, bool visible) { SetField(scene, node, STATE_CLIPPING_VISIBLE_SHIFT, visible); }
    bool GetNodeClippingVisible(Scene* scene, HNode node) { return GetField(scene, node, STATE_CLIPPING_VISIBLE_SHIFT) != 0; }
    void SetNodeClippingInverted(Scene* scene, HNode node, bool inverted) { SetField(scene, node, STATE_CLIPPING_INVERTED_SHIFT, inverted); }
    bool GetNodeClippingInverted(Scene* scene, HNode node) { return GetField(scene, node, STATE_CLIPPING_INVERTED_SHIFT) != 0; }
    void SetNodeIsBone(Scene* scene, HNode node, bool is_bone) { SetField(scene, node, STATE_IS_BONE_SHIFT, is_bone); }
    bool GetNodeIsBone(Scene* scene, HNode node) { return GetField(scene, node, STATE_IS_BONE_SHIFT) != 0; }

    void SetDirtyRecursive(Scene* scene, InternalNode* n)
    {
        SetDirty(n);
        // Visits the whole subtree, siblings in a loop and levels by recursion, so the stack depth
        // follows the depth of the hierarchy.
        for (uint16_t child = n->m_ChildHead; child != INVALID_INDEX; child = scene->m_Nodes[child].m_NextIndex)
            SetDirtyRecursive(scene, &scene->m_Nodes[child]);
    }

    void SetNodeEnabled(Scene* scene, HNode node, bool enabled)
    {
        InternalNode* n = GetNode(scene, node);
        SetStateBits(&n->m_State, STATE_ENABLED_SHIFT, enabled);
        // Enabling marks the node and everything below it as dirty, while disabling changes only
        // the flag. The flags of the children are not touched in either case.
        if (enabled)
            SetDirtyRecursive(scene, n);
    }

    // With recursive set, the node counts as enabled only if it and all its ancestors are, so a
    // child can have its own flag on and still give false.
    bool IsNodeEnabled(Scene* scene, HNode node, bool recursive)
    {
        const InternalNode* n = GetNode(scene, node);
        if (!recursive)
            return GetStateBits(n->m_State, STATE_ENABLED_SHIFT) != 0;
        for (; n; n = NodeAt(scene, n->m_ParentIndex))
        {
            if (!GetStateBits(n->m_State, STATE_ENABLED_SHIFT))
                return false;
        }
        return true;
    }

    // ---- Text ----

    void SetNodeText(Scene* scene, HNode node, const char* text)
    {
        InternalNode* n = GetNode(scene, node);
        free(n->m_Text);
        // The node keeps a private copy, so the caller may release its string afterwards. Null
        // removes the text.
        n->m_Text = text ? strdup(text) : 0;
    }

    const char* GetNodeText(Scene* scene, HNode node)
    {
        // The string still belongs to the node; the pointer ends with the next SetNodeText or when
        // the slot is freed. It is null for a node without text.
        return GetNode(scene, node)->m_Text;
    }

    void SetNodeTextLeading(Scene* scene, HNode node, float leading)
    {
        // The same float that the property name "leading" reaches; tracking uses the second
        // component in the same way.
        GetNode(scene, node)->m_Properties[PROPERTY_TEXT_PARAMS].setX(leading);
    }

    float GetNodeTextLeading(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_TEXT_PARAMS].getX();
    }

    void SetNodeTextTracking(Scene* scene, HNode node, float tracking)
    {
        GetNode(scene, node)->m_Properties[PROPERTY_TEXT_PARAMS].setY(tracking);
    }

    float GetNodeTextTracking(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_TEXT_PARAMS].getY();
    }

    // ---- Fonts and layers ----

    Result SetNodeFont(Scene* scene, HNode node, const char* font_id)
    {
        return SetNodeFontHash(scene, node, tnHashString64(font_id));
    }

    Result SetNodeFontHash(Scene* scene, HNode node, tnHash64 font_id)
    {
        InternalNode* n = GetNode(scene, node);
        // The lookup comes before any change, so an unknown font leaves the node with the font it
        // had.
        void** font = scene->m_Fonts.Get(font_id);
        if (!font)
            return RESULT_RESOURCE_NOT_FOUND;
        n->m_FontHash = font_id;
        // Hash and pointer are stored together: the pointer saves looking the font up again, and
        // the hash answers GetNodeFontId.
        n->m_Font = *font;
        return RESULT_OK;
    }

    void* GetNodeFont(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_Font;
    }

    tnHash64 GetNodeFontId(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_FontHash;
    }

    Result SetNodeLayer(Scene* scene, HNode node, const char* layer_id)
    {
        return SetNodeLayerHash(scene, node, tnHashString64(layer_id));
    }

    Result SetNodeLayerHash(Scene* scene, HNode node, tnHash64 layer_id)
    {
        InternalNode* n = GetNode(scene, node);
        uint16_t* index = scene->m_Layers.Get(layer_id);
        if (!index)
            return RESULT_RESOURCE_NOT_FOUND;
        n->m_LayerHash = layer_id;
        // The index is copied from the scene's table at this moment, and an unknown layer leaves
        // both fields as they were.
        n->m_LayerIndex = *index;
        return RESULT_OK;
    }

    tnHash64 GetNodeLayerId(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_LayerHash;
    }

    // ---- Textures ----

    // Sizes an auto-sized box or pie from the texture it names.
    static void SizeFromTexture(Scene* scene, InternalNode* n)
    {
        // Works from m_TextureHash, so callers must have stored the new hash before. In manual
        // mode, and for spine and particle nodes, the size is left alone.
        if (GetStateBits(n->m_State, STATE_SIZE_MODE_SHIFT) != SIZE_MODE_AUTO || IsSpineOrParticlefx(n))
            return;
        const TextureInfo* texture = scene->m_Textures.Get(n->m_TextureHash);
        if (texture)
        {
            // An entry without a source gives no size to use. It still ends the search, so a
            // dynamic texture with the same id is not consulted.
            if (!texture->m_TextureSource)
                return;
            // Only width and height come from the texture; the other two components of the size
            // stay as they are.
            n->m_Properties[PROPERTY_SIZE].setX(texture->m_OriginalWidth);
            n->m_Properties[PROPERTY_SIZE].setY(texture->m_OriginalHeight);
            return;
        }
        const DynamicTexture* dynamic = scene->m_DynamicTextures.Get(n->m_TextureHash);
        if (dynamic)
        {
            n->m_Properties[PROPERTY_SIZE].setX((float)dynamic->m_Width);
            n->m_Properties[PROPERTY_SIZE].setY((float)dynamic->m_Height);
        }
    }

    void SetNodeSizeMode(Scene* scene, HNode node, SizeMode size_mode)
    {
        InternalNode* n = GetNode(scene, node);
        SetStateBits(&n->m_State, STATE_SIZE_MODE_SHIFT, size_mode, STATE_SIZE_MODE_BITS);
        // Switching to auto takes effect at once with the texture already set; switching to manual
        // keeps the last size as a starting point.
        SizeFromTexture(scene, n);
    }

    Result SetNodeTexture(Scene* scene, HNode node, const char* texture_id)
    {
        return SetNodeTextureHash(scene, node, tnHashString64(texture_id));
    }

    Result SetNodeTextureHash(Scene* scene, HNode node, tnHash64 texture_id)
    {
        InternalNode* n = GetNode(scene, node);
        // Has to be decided on the old texture type, before it is overwritten. The flipbook is
        // cancelled even when the new texture then turns out not to exist.
        if (n->m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
            CancelFlipbook(scene, n);

        // Registered textures are looked up first, so they win over a dynamic texture with the
        // same id.
        if (const TextureInfo* texture = scene->m_Textures.Get(texture_id))
        {
            n->m_TextureHash = texture_id;
            n->m_Texture = texture->m_TextureSource;
            n->m_TextureType = texture->m_TextureType;
            SizeFromTexture(scene, n);
            return RESULT_OK;
        }
        if (const DynamicTexture* dynamic = scene->m_DynamicTextures.Get(texture_id))
        {
            n->m_TextureHash = texture_id;
            n->m_Texture = dynamic->m_Handle;
            n->m_TextureType = NODE_TEXTURE_TYPE_DYNAMIC;
            SizeFromTexture(scene, n);
            return RESULT_OK;
        }
        // Unlike an unknown font or layer, an unknown texture does not leave the old one in place:
        // the node ends up without a texture.
        n->m_Texture = 0;
        n->m_TextureType = NODE_TEXTURE_TYPE_NONE;
        return RESULT_RESOURCE_NOT_FOUND;
    }

    void* GetNodeTexture(Scene* scene, HNode node, NodeTextureType* out_texture_type)
    {
        const InternalNode* n = GetNode(scene, node);
        *out_texture_type = (NodeTextureType)n->m_TextureType;
        // The type says what the pointer refers to, so the two must be used together. Without a
        // texture the pointer is null.
        return n->m_Texture;
    }

    tnHash64 GetNodeTextureId(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_TextureHash;
    }
}
