// Nodes: versioned handles over a fixed pool, the sibling lists, lookup,
// properties and their names, the state word and the named references.
#include "gui/gui_test_util.h"

#include <functional>

using namespace tnGuiTest;

namespace
{
    // Fixture for tests that look at the node lists directly. Named creates nodes whose ids Order
    // can turn back into text; Order reads the links in the slots and not the public functions, so
    // it shows the stored order including nodes marked deleted.
    class GuiNodeTest : public GuiTest
    {
    protected:
        // The ids of a sibling list in drawing order, e.g. "a b c".
        std::string Order(HNode parent = 0)
        {
            // The roots form a list of their own that starts in the scene, while children start at
            // their parent's m_ChildHead. Both are chained through m_NextIndex and end with
            // INVALID_INDEX.
            uint16_t index = parent ? Node(parent)->m_ChildHead : m_Scene->m_RenderHead;
            std::string order;
            while (index != INVALID_INDEX)
            {
                const InternalNode* n = &m_Scene->m_Nodes[index];
                // A node without an entry in m_Names adds an empty name, so lists to be compared
                // should contain nodes made by Named.
                order += (order.empty() ? "" : " ") + m_Names[n->m_NodeId];
                index = n->m_NextIndex;
            }
            return order;
        }

        // Appends the node to the end of its list: the roots without a parent, the parent's
        // children with one. Two nodes may be given the same name.
        HNode Named(const char* name, HNode parent = 0)
        {
            const HNode node = Box();
            SetNodeId(m_Scene, node, name);
            m_Names[tnHashString64(name)] = name;
            if (parent)
            {
                EXPECT_EQ(RESULT_OK, SetNodeParent(m_Scene, node, parent, false));
            }
            return node;
        }

        // Sets just the flag, as a deferred deletion does. The node stays valid and in its list
        // until UpdateScene or FinalScene removes it.
        void MarkDeleted(HNode node) { Node(node)->m_Deleted |= 1; }
        bool IsDirty(HNode node) { return GetStateBits(Node(node)->m_State, STATE_DIRTY_SHIFT) != 0; }
        void ClearDirty(HNode node) { SetStateBits(&Node(node)->m_State, STATE_DIRTY_SHIFT, 0); }

        // From id hash to the name it was made from, so that Order needs no reverse hashing.
        std::map<tnHash64, std::string> m_Names;
    };

    // Compares component by component with the tolerance of EXPECT_FLOAT_EQ, which allows for
    // rounding in the transforms and reports which component is off.
    void ExpectVector(const tnVMath::Vector4& expected, const tnVMath::Vector4& actual)
    {
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(expected[i], actual[i]) << "component " << i;
    }
}

TEST_F(GuiNodeTest, HandlesCarryAVersionThatNeverIsZero)
{
    const HNode first = Box();
    // The version is in the upper 16 bits and the slot in the lower 16, so the first node of a
    // scene is version 1 in slot 0.
    EXPECT_EQ(0x00010000u, first);
    EXPECT_TRUE(IsNodeValid(m_Scene, first));
    DeleteNode(m_Scene, first, true);
    EXPECT_FALSE(IsNodeValid(m_Scene, first));

    const HNode reused = Box();
    // The same slot comes back with version 2, which is why the old handle stays invalid although
    // its slot is in use again.
    EXPECT_EQ(0x00020000u, reused);
    EXPECT_FALSE(IsNodeValid(m_Scene, first));
    DeleteNode(m_Scene, reused, true);

    // Versions 3 to 65534, then the counter wraps past 0 to 1.
    for (uint32_t version = 3; version <= 65534; ++version)
    {
        const HNode node = Box();
        // Stops at the first mismatch, since later versions would be off as well and would add
        // tens of thousands of failures.
        if (node >> 16 != version)
        {
            ADD_FAILURE() << "version " << (node >> 16) << " where " << version << " was due";
            break;
        }
        // Frees slot 0 again, so the next pass gets the same slot with the next version.
        DeleteNode(m_Scene, node, true);
    }
    // Version 65534 is followed by 1, so neither 65535 nor 0 turns up in a handle. Skipping 0
    // keeps the handle value 0 free to mean "no node", even for slot 0.
    EXPECT_EQ(0x00010000u, Box());
    EXPECT_FALSE(IsNodeValid(m_Scene, 0));
    // A plausible version, but for slot 5, which no node of this scene has used.
    EXPECT_FALSE(IsNodeValid(m_Scene, 0x00010005));
}

TEST_F(GuiNodeTest, AFullPoolRefusesNewNodesAndClones)
{
    NewSceneParams params;
    params.m_MaxNodes = 2;
    // Box works on m_Scene, so the small scene takes its place.
    m_Scene = NewTestScene(params);
    const HNode a = Box();
    ASSERT_NE(0u, Box());
    LogCapture log;
    EXPECT_EQ(0u, Box());
    HNode clone = 0;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, CloneNode(m_Scene, a, &clone));
    // The output must not be touched when the clone is refused, or the caller would hold a handle
    // to nothing.
    EXPECT_EQ(0u, clone);
    // One line from Box and one from CloneNode, which needs a free slot like any new node.
    EXPECT_EQ(2u, log.Count("ERROR:GUI: Could not create the node since the buffer is full (2)."));
    EXPECT_EQ(2u, GetNodeCount(m_Scene));
}

TEST_F(GuiNodeTest, SlotsAreReusedLastFreedFirstAndTheArrayShrinksFromTheTop)
{
    const HNode a = Box();
    const HNode b = Box();
    const HNode c = Box();
    DeleteNode(m_Scene, c, true);
    // c had the highest slot, so the array shrinks from 3 to 2 entries.
    EXPECT_EQ(2u, m_Scene->m_Nodes.Size());
    DeleteNode(m_Scene, a, true);
    // Slot 0 lies below b, which is still in use, so the array keeps its size. The free slot is
    // marked by an m_Index of INVALID_INDEX, and the node count differs from the array size from
    // here on.
    EXPECT_EQ(2u, m_Scene->m_Nodes.Size());
    EXPECT_EQ(INVALID_INDEX, m_Scene->m_Nodes[0].m_Index);
    EXPECT_EQ(1u, GetNodeCount(m_Scene));
    // Slots were freed in the order 2, 0 and come back as 0, 2. The second Box makes the array
    // grow again.
    EXPECT_EQ(0u, Box() & 0xffff);
    EXPECT_EQ(2u, Box() & 0xffff);
    EXPECT_TRUE(IsNodeValid(m_Scene, b));
}

TEST_F(GuiNodeTest, ANewNodeStartsFromItsDefaults)
{
    // A pie node, so that the node type contributes bits of its own to the state word compared
    // below.
    const HNode node = NewNode(m_Scene, tnVMath::Point3(1, 2, 3), tnVMath::Vector3(4, 5, 6), NODE_TYPE_PIE);
    const InternalNode* n = Node(node);
    struct Case { Property m_Property; tnVMath::Vector4 m_Value; };
    // The w components differ by kind: position gets 1 as a point, size and scale get 0. The pie
    // starts with inner radius 0 and a fill angle of 360, the text with leading 1 and tracking 0.
    const Case cases[] =
    {
        { PROPERTY_POSITION, tnVMath::Vector4(1, 2, 3, 1) },
        { PROPERTY_ROTATION, tnVMath::Vector4(0, 0, 0, 0) },
        { PROPERTY_SCALE, tnVMath::Vector4(1, 1, 1, 0) },
        { PROPERTY_COLOR, tnVMath::Vector4(1, 1, 1, 1) },
        { PROPERTY_SIZE, tnVMath::Vector4(4, 5, 6, 0) },
        { PROPERTY_OUTLINE, tnVMath::Vector4(0, 0, 0, 1) },
        { PROPERTY_SHADOW, tnVMath::Vector4(0, 0, 0, 1) },
        { PROPERTY_SLICE9, tnVMath::Vector4(0, 0, 0, 0) },
        { PROPERTY_PIE_PARAMS, tnVMath::Vector4(0, 360, 0, 0) },
        { PROPERTY_TEXT_PARAMS, tnVMath::Vector4(1, 0, 0, 0) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Property);
        ExpectVector(c.m_Value, GetNodeProperty(m_Scene, node, c.m_Property));
    }
    ExpectVector(tnVMath::Vector4(1.0f), n->m_LocalAdjustScale);
    EXPECT_EQ(32u, GetNodePerimeterVertices(m_Scene, node));
    EXPECT_EQ(PIEBOUNDS_ELLIPSE, GetNodeOuterBounds(m_Scene, node));
    const uint32_t state = (NODE_TYPE_PIE << STATE_NODE_TYPE_SHIFT) | (1u << STATE_ENABLED_SHIFT) | (1u << STATE_DIRTY_SHIFT) |
                           (1u << STATE_CLIPPING_VISIBLE_SHIFT);
    // Compares the whole word, so a default that sets any other bit fails here. The test of the
    // state fields below depends on those fields starting at 0.
    EXPECT_EQ(state, n->m_State);
    EXPECT_EQ(tnHashString64(""), GetNodeLayerId(m_Scene, node));
    // Index 0 goes with the layer of the empty name; the first layer added to a scene gets 1.
    EXPECT_EQ(0, n->m_LayerIndex);
    EXPECT_EQ(INVALID_INDEX, n->m_ParentIndex);
    EXPECT_EQ(INVALID_INDEX, n->m_ChildHead);
    EXPECT_EQ(-1, n->m_SceneTraversalCacheVersion);
    EXPECT_EQ(0u, GetNodeId(m_Scene, node));
}

TEST_F(GuiNodeTest, ParentingRefusesLoopsAndKeepsTheOrder)
{
    const HNode a = Named("a");
    const HNode b = Named("b", a);
    const HNode c = Named("c", b);
    // A node can be neither its own parent nor, in the next line, the child of its grandchild c.
    // Either would make a ring that a walk over the tree could not leave.
    EXPECT_EQ(RESULT_INF_RECURSION, SetNodeParent(m_Scene, a, a, false));
    EXPECT_EQ(RESULT_INF_RECURSION, SetNodeParent(m_Scene, a, c, false));
    // The refused calls must not have unlinked a or c on the way.
    EXPECT_EQ("a", Order());
    EXPECT_EQ("c", Order(b));
    // Setting the parent a node already has is no loop and is accepted.
    EXPECT_EQ(RESULT_OK, SetNodeParent(m_Scene, c, b, false));

    const HNode d = Named("d", a);
    EXPECT_EQ("b d", Order(a));
    // A parent of 0 makes the node a root again, placed after the existing ones.
    EXPECT_EQ(RESULT_OK, SetNodeParent(m_Scene, b, 0, false));
    EXPECT_EQ("a b", Order());
    EXPECT_EQ("d", Order(a));
    (void)d;
}

TEST_F(GuiNodeTest, KeepingTheSceneTransformCarriesTheTranslationOver)
{
    // Twice the scene's resolution in both directions, so scene units and world units differ by a
    // factor of 2 and mixing them up would show.
    SetPhysicalResolution(m_Context, 1280, 720);
    SetSceneResolution(m_Scene, 640, 360);
    const HNode node = Box(100, 50);
    const HNode parent = Box(10, 10);
    ASSERT_EQ(RESULT_OK, SetNodeParent(m_Scene, node, parent, true));
    // 100 - 10 = 90 and 50 - 10 = 40: the position becomes relative to the parent, in scene units.
    ExpectVector(tnVMath::Vector4(90, 40, 0, 1), GetNodeProperty(m_Scene, node, PROPERTY_POSITION));
    const tnVMath::Vector3 world = GetNodeWorldTransform(m_Scene, node).getTranslation();
    // The place on the screen is unchanged: (90 + 10) * 2 = 200 and (40 + 10) * 2 = 100.
    EXPECT_FLOAT_EQ(200.0f, world.getX());
    EXPECT_FLOAT_EQ(100.0f, world.getY());

    ASSERT_EQ(RESULT_OK, SetNodeParent(m_Scene, node, 0, true));
    ExpectVector(tnVMath::Vector4(100, 50, 0, 1), GetNodeProperty(m_Scene, node, PROPERTY_POSITION));

    // Without keeping the transform the numbers stay at 7 and 8 and now count from the parent, so
    // the node moves on the screen.
    const HNode plain = Box(7, 8);
    ASSERT_EQ(RESULT_OK, SetNodeParent(m_Scene, plain, parent, false));
    ExpectVector(tnVMath::Vector4(7, 8, 0, 1), GetNodeProperty(m_Scene, plain, PROPERTY_POSITION));
}

TEST_F(GuiNodeTest, MovingAboveAndBelow)
{
    // m_Roots and m_UnderA are the two lists after the move, written as Order gives them. A node
    // that is lower is drawn earlier and so stands further left.
    struct Case { const char* m_Name; std::function<void(HNode a, HNode b, HNode c, HNode x)> m_Move; const char* m_Roots; const char* m_UnderA; };
    // Starts from the roots "a b c" with x under a. A target of 0 means the end of the node's own
    // list, and a target in another list takes the node there, so x becomes a root in the last two
    // cases.
    const Case cases[] =
    {
        { "below everything", [this](HNode, HNode, HNode c, HNode) { MoveNodeBelow(m_Scene, c, 0); }, "c a b", "x" },
        { "above everything", [this](HNode a, HNode, HNode, HNode) { MoveNodeAbove(m_Scene, a, 0); }, "b c a", "x" },
        { "above a sibling", [this](HNode a, HNode b, HNode, HNode) { MoveNodeAbove(m_Scene, a, b); }, "b a c", "x" },
        { "below a sibling", [this](HNode, HNode b, HNode c, HNode) { MoveNodeBelow(m_Scene, c, b); }, "a c b", "x" },
        { "below the first", [this](HNode a, HNode, HNode c, HNode) { MoveNodeBelow(m_Scene, c, a); }, "c a b", "x" },
        { "above itself", [this](HNode a, HNode, HNode, HNode) { MoveNodeAbove(m_Scene, a, a); }, "a b c", "x" },
        { "into another list", [this](HNode, HNode b, HNode, HNode x) { MoveNodeAbove(m_Scene, x, b); }, "a b x c", "" },
        { "out of its list below", [this](HNode a, HNode, HNode, HNode x) { MoveNodeBelow(m_Scene, x, a); }, "x a b c", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A move changes the lists, so the four nodes are made anew for each case.
        ClearNodes(m_Scene);
        const HNode a = Named("a");
        const HNode b = Named("b");
        const HNode cc = Named("c");
        const HNode x = Named("x", a);
        c.m_Move(a, b, cc, x);
        EXPECT_EQ(c.m_Roots, Order());
        EXPECT_EQ(c.m_UnderA, Order(a));
    }
}

TEST_F(GuiNodeTest, WalkingSkipsNodesMarkedDeleted)
{
    const HNode parent = Named("parent");
    const HNode first = Named("first", parent);
    const HNode second = Named("second", parent);
    const HNode third = Named("third", parent);

    MarkDeleted(first);
    MarkDeleted(third);
    // The head of the list is first, which is marked, so the walk goes on to second.
    EXPECT_EQ(second, GetFirstChildNode(m_Scene, parent));
    // third follows in the list but is marked, and nothing comes after it, so the walk ends with
    // 0.
    EXPECT_EQ(0u, GetNextNode(m_Scene, second));
    MarkDeleted(second);
    EXPECT_EQ(0u, GetFirstChildNode(m_Scene, parent));

    // Without a node: the lowest-slot root, whatever the drawing order.
    const HNode later_root = Named("later");
    // Puts the later root first in drawing order while its slot stays the highest, so the two
    // orders disagree and the next line shows which one counts.
    MoveNodeBelow(m_Scene, later_root, 0);
    EXPECT_EQ(parent, GetFirstChildNode(m_Scene, 0));
    MarkDeleted(parent);
    // With the root in slot 0 marked, the search goes on to the later root and passes over the
    // slots of the children between them.
    EXPECT_EQ(later_root, GetFirstChildNode(m_Scene, 0));
}

TEST_F(GuiNodeTest, LookupPrefersALiveNode)
{
    const HNode marked = Named("twin");
    const HNode live = Named("twin");
    MarkDeleted(marked);
    // The marked node has the lower slot and would be met first, so the search must go on past it.
    EXPECT_EQ(live, GetNodeById(m_Scene, "twin"));
    MarkDeleted(live);
    // When both are marked the name is still found, here as the node that was made second. Marked
    // nodes are a fallback and not hidden from the lookup.
    EXPECT_EQ(live, GetNodeById(m_Scene, "twin"));
    EXPECT_EQ(0u, GetNodeByHash(m_Scene, tnHashString64("nobody")));
    SetNodeIdHash(m_Scene, marked, tnHashString64("single"));
    EXPECT_EQ(marked, GetNodeById(m_Scene, "single"));
}

TEST_F(GuiNodeTest, PropertiesByName)
{
    // Must be on before the misspelt name is hashed below, or the error message could not show it
    // as text. It is a global setting and is switched off again for the other tests.
    tnHashEnableReverseHash(true);
    const HNode node = Box();
    SetNodeProperty(m_Scene, node, PROPERTY_COLOR, tnVMath::Vector4(1, 0.5f, 0.25f, 0.75f));
    // A single component comes back in all four components of the result, so the caller need not
    // know which one the name stood for.
    ExpectVector(tnVMath::Vector4(0.75f), GetNodePropertyHash(m_Scene, node, tnHashString64("color.w")));
    ExpectVector(tnVMath::Vector4(0.5f), GetNodePropertyHash(m_Scene, node, tnHashString64("color.y")));
    ExpectVector(tnVMath::Vector4(1, 0.5f, 0.25f, 0.75f), GetNodePropertyHash(m_Scene, node, tnHashString64("color")));
    SetNodeProperty(m_Scene, node, PROPERTY_PIE_PARAMS, tnVMath::Vector4(3, 90, 0, 0));
    // The pie's numbers have names of their own: inner_radius is x and fill_angle is y of
    // PROPERTY_PIE_PARAMS.
    ExpectVector(tnVMath::Vector4(90.0f), GetNodePropertyHash(m_Scene, node, tnHashString64("fill_angle")));
    ExpectVector(tnVMath::Vector4(3.0f), GetNodePropertyHash(m_Scene, node, tnHashString64("inner_radius")));

    LogCapture log;
    // An unknown name gives a zero vector, which a real property could also hold, so the log line
    // is what tells the two apart.
    ExpectVector(tnVMath::Vector4(0.0f), GetNodePropertyHash(m_Scene, node, tnHashString64("colour")));
    EXPECT_EQ(1u, log.Count("ERROR:GUI: Property 'colour' not found"));
    tnHashEnableReverseHash(false);

    uint32_t names = 0;
    for (const char* vector : { "position", "rotation", "scale", "color", "size", "outline", "shadow", "slice9" })
    {
        for (const char* suffix : { "", ".x", ".y", ".z", ".w" })
        {
            const std::string name = std::string(vector) + suffix;
            EXPECT_TRUE(HasPropertyHash(m_Scene, node, tnHashString64(name.c_str()))) << name;
            ++names;
        }
    }
    for (const char* name : { "inner_radius", "fill_angle", "leading", "tracking" })
    {
        EXPECT_TRUE(HasPropertyHash(m_Scene, node, tnHashString64(name))) << name;
        ++names;
    }
    // 8 vectors with 5 names each are 40, and the 4 single numbers make 44. It guards against a
    // list above losing an entry unnoticed.
    EXPECT_EQ(44u, names);
    EXPECT_FALSE(HasPropertyHash(m_Scene, node, tnHashString64("position.v")));
    // The vector that holds inner_radius and fill_angle has no name itself.
    EXPECT_FALSE(HasPropertyHash(m_Scene, node, tnHashString64("pie_params")));

    EXPECT_EQ(tnHashString64("position"), GetPropertyHash(PROPERTY_POSITION));
    EXPECT_EQ(tnHashString64("shadow"), GetPropertyHash(PROPERTY_SHADOW));
    // Not the reverse of the name lookup: "slice9" is found by name above, but asking for the hash
    // of PROPERTY_SLICE9 gives 0, as for the text parameters.
    EXPECT_EQ(0u, GetPropertyHash(PROPERTY_SLICE9));
    EXPECT_EQ(0u, GetPropertyHash(PROPERTY_TEXT_PARAMS));
}

TEST_F(GuiNodeTest, OnlyPropertySettersAndEnablingMarkTheNodeDirty)
{
    const HNode parent = Box();
    const HNode child = Box();
    ASSERT_EQ(RESULT_OK, SetNodeParent(m_Scene, child, parent, false));
    struct Case { const char* m_Name; std::function<void()> m_Change; bool m_Dirty; };
    // Run in this order on the same node, so "enabling" acts on the node that "disabling" has just
    // switched off.
    const Case cases[] =
    {
        { "property", [&] { SetNodeProperty(m_Scene, parent, PROPERTY_SCALE, tnVMath::Vector4(2.0f)); }, true },
        { "position", [&] { SetNodePosition(m_Scene, parent, tnVMath::Point3(1, 2, 3)); }, true },
        { "pivot", [&] { SetNodePivot(m_Scene, parent, PIVOT_NE); }, false },
        { "text", [&] { SetNodeText(m_Scene, parent, "text"); }, false },
        { "leading", [&] { SetNodeTextLeading(m_Scene, parent, 2.0f); }, false },
        { "disabling", [&] { SetNodeEnabled(m_Scene, parent, false); }, false },
        { "enabling", [&] { SetNodeEnabled(m_Scene, parent, true); }, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Both flags are cleared before each change, so what is seen afterwards comes from that
        // change alone.
        ClearDirty(parent);
        ClearDirty(child);
        c.m_Change();
        EXPECT_EQ(c.m_Dirty, IsDirty(parent));
    }
    // The flag of the child was cleared before the last case, so it was enabling the parent that
    // marked the child too.
    EXPECT_TRUE(IsDirty(child));
    // The w of 1 survives, as SetNodePosition takes a point and replaces x, y and z.
    ExpectVector(tnVMath::Vector4(1, 2, 3, 1), GetNodeProperty(m_Scene, parent, PROPERTY_POSITION));
    EXPECT_FLOAT_EQ(1.0f, GetNodePosition(m_Scene, parent).getX());
}

TEST_F(GuiNodeTest, EnabledWithOrWithoutTheAncestors)
{
    const HNode a = Box();
    const HNode b = Box();
    const HNode c = Box();
    SetNodeParent(m_Scene, b, a, false);
    SetNodeParent(m_Scene, c, b, false);
    SetNodeEnabled(m_Scene, a, false);
    // Disabling a leaves c's own flag alone; with the last argument true the parents b and a are
    // asked as well. This is why enabling a is enough to bring c back below.
    EXPECT_TRUE(IsNodeEnabled(m_Scene, c, false));
    EXPECT_FALSE(IsNodeEnabled(m_Scene, c, true));
    EXPECT_FALSE(IsNodeEnabled(m_Scene, a, false));
    SetNodeEnabled(m_Scene, a, true);
    EXPECT_TRUE(IsNodeEnabled(m_Scene, c, true));
}

TEST_F(GuiNodeTest, StateWordFields)
{
    const HNode node = Box();
    struct Case
    {
        const char* m_Name;
        std::function<void(uint32_t)> m_Set;
        std::function<uint32_t()> m_Get;
        // The position of the field's lowest bit. Written out as a number here and not taken from
        // the constants, so a moved field is noticed.
        uint32_t m_Shift;
        uint32_t m_Value;
    };
    // A local copy of the pointer, so the lambdas capture it by value and do not need the fixture.
    Scene* s = m_Scene;
    const Case cases[] =
    {
        { "blend mode", [=](uint32_t v) { SetNodeBlendMode(s, node, (BlendMode)v); }, [=] { return (uint32_t)GetNodeBlendMode(s, node); }, 0, BLEND_MODE_MULT },
        { "x anchor", [=](uint32_t v) { SetNodeXAnchor(s, node, (XAnchor)v); }, [=] { return (uint32_t)GetNodeXAnchor(s, node); }, 8, XANCHOR_RIGHT },
        { "y anchor", [=](uint32_t v) { SetNodeYAnchor(s, node, (YAnchor)v); }, [=] { return (uint32_t)GetNodeYAnchor(s, node); }, 10, YANCHOR_TOP },
        { "pivot", [=](uint32_t v) { SetNodePivot(s, node, (Pivot)v); }, [=] { return (uint32_t)GetNodePivot(s, node); }, 12, PIVOT_NW },
        { "adjust mode", [=](uint32_t v) { SetNodeAdjustMode(s, node, (AdjustMode)v); }, [=] { return (uint32_t)GetNodeAdjustMode(s, node); }, 16, ADJUST_MODE_STRETCH },
        { "size mode", [=](uint32_t v) { SetNodeSizeMode(s, node, (SizeMode)v); }, [=] { return (uint32_t)GetNodeSizeMode(s, node); }, 18, SIZE_MODE_AUTO },
        { "line break", [=](uint32_t v) { SetNodeLineBreak(s, node, v); }, [=] { return (uint32_t)GetNodeLineBreak(s, node); }, 19, 1 },
        { "inherit alpha", [=](uint32_t v) { SetNodeInheritAlpha(s, node, v); }, [=] { return (uint32_t)GetNodeInheritAlpha(s, node); }, 22, 1 },
        { "clipping mode", [=](uint32_t v) { SetNodeClippingMode(s, node, (ClippingMode)v); }, [=] { return (uint32_t)GetNodeClippingMode(s, node); }, 23, CLIPPING_MODE_STENCIL },
        { "clipping inverted", [=](uint32_t v) { SetNodeClippingInverted(s, node, v); }, [=] { return (uint32_t)GetNodeClippingInverted(s, node); }, 26, 1 },
        { "bone", [=](uint32_t v) { SetNodeIsBone(s, node, v); }, [=] { return (uint32_t)GetNodeIsBone(s, node); }, 27, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // The fields set by the earlier cases are still in the word, so a setter that disturbs a
        // neighbour is caught.
        const uint32_t before = Node(node)->m_State;
        c.m_Set(c.m_Value);
        EXPECT_EQ(c.m_Value, c.m_Get());
        // Holds because these fields start at 0. The x anchor, for example, adds XANCHOR_RIGHT
        // from bit 8 on and must leave the other bits as they were.
        EXPECT_EQ(before | (c.m_Value << c.m_Shift), Node(node)->m_State);
    }
    // Handled apart because this bit starts at 1: clearing it does not fit the pattern of adding a
    // value to the word.
    SetNodeClippingVisible(m_Scene, node, false);
    EXPECT_FALSE(GetNodeClippingVisible(m_Scene, node));
    EXPECT_EQ(NODE_TYPE_BOX, GetNodeType(m_Scene, node));
}

TEST_F(GuiNodeTest, ResettingRestoresTheResetPointAndDropsAnimations)
{
    const HNode node = Box(1, 2);
    SetNodeResetPoint(m_Scene, node);
    const uint32_t saved_state = Node(node)->m_State;
    // Has no reset point, so ResetNodes must leave its later position alone.
    const HNode without = Box(5, 5);

    SetNodeProperty(m_Scene, node, PROPERTY_COLOR, tnVMath::Vector4(0.0f));
    SetNodePosition(m_Scene, node, tnVMath::Point3(9, 9, 9));
    SetNodePivot(m_Scene, node, PIVOT_SW);
    // A new node is dirty, and the saved word includes that bit. Clearing it here means that it
    // has to come back with the restored state.
    ClearDirty(node);
    SetNodePosition(m_Scene, without, tnVMath::Point3(6, 6, 6));
    // Static so that the release callback can reach it without a capture, which a plain function
    // pointer does not allow. It is set to 0 separately because the initialisation happens once in
    // a process.
    static int released;
    released = 0;
    tnEasing::Curve curve;
    curve.m_ReleaseCallback = [](tnEasing::Curve*) { ++released; };
    AnimateNodeHash(m_Scene, node, tnHashString64("position.x"), tnVMath::Vector4(100.0f), curve, PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f,
                    [](Scene*, HNode, bool, void*, void*) { Recorder::Add("callback"); }, 0, 0);

    ResetNodes(m_Scene);
    ExpectVector(tnVMath::Vector4(1, 2, 0, 1), GetNodeProperty(m_Scene, node, PROPERTY_POSITION));
    ExpectVector(tnVMath::Vector4(1.0f), GetNodeProperty(m_Scene, node, PROPERTY_COLOR));
    EXPECT_EQ(saved_state, Node(node)->m_State);
    ExpectVector(tnVMath::Vector4(6, 6, 6, 1), GetNodeProperty(m_Scene, without, PROPERTY_POSITION));
    EXPECT_EQ(0u, m_Scene->m_Animations.Size());
    // The curve's release callback runs when the animation is dropped, and exactly once.
    EXPECT_EQ(1, released);
    // One second would have completed the animation, so an empty list of events shows that its
    // completion was dropped and not merely late.
    UpdateScene(m_Scene, 1.0f);
    EXPECT_TRUE(m_Recorder.m_Events.empty());
}

TEST_F(GuiNodeTest, TexturesFontsAndLayersByName)
{
    int texture = 0, font = 0;
    ASSERT_EQ(RESULT_OK, AddTexture(m_Scene, "tex", &texture, NODE_TEXTURE_TYPE_TEXTURE, 64, 32));
    ASSERT_EQ(RESULT_OK, AddFont(m_Scene, "font", &font));
    ASSERT_EQ(RESULT_OK, AddLayer(m_Scene, "layer"));
    const HNode node = Box();

    NodeTextureType type;
    ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, node, "tex"));
    EXPECT_EQ(&texture, GetNodeTexture(m_Scene, node, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_TEXTURE, type);
    // A failed call is not without effect: the texture pointer and its type are cleared, while the
    // id still names the earlier texture, as the checks after this show.
    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, SetNodeTexture(m_Scene, node, "missing"));
    EXPECT_EQ(nullptr, GetNodeTexture(m_Scene, node, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_NONE, type);
    EXPECT_EQ(tnHashString64("tex"), GetNodeTextureId(m_Scene, node));

    // Tried before a font has been set, so the id is expected to be 0 and not an earlier name.
    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, SetNodeFont(m_Scene, node, "missing"));
    EXPECT_EQ(0u, GetNodeFontId(m_Scene, node));
    EXPECT_EQ(RESULT_OK, SetNodeFont(m_Scene, node, "font"));
    EXPECT_EQ(&font, GetNodeFont(m_Scene, node));
    EXPECT_EQ(tnHashString64("font"), GetNodeFontId(m_Scene, node));

    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, SetNodeLayer(m_Scene, node, "missing"));
    EXPECT_EQ(tnHashString64(""), GetNodeLayerId(m_Scene, node));
    EXPECT_EQ(RESULT_OK, SetNodeLayerHash(m_Scene, node, tnHashString64("layer")));
    EXPECT_EQ(tnHashString64("layer"), GetNodeLayerId(m_Scene, node));
    // The first layer added has index 1, since 0 belongs to the nodes without a layer.
    EXPECT_EQ(1, Node(node)->m_LayerIndex);
}

TEST_F(GuiNodeTest, AutoSizeTakesTheTextureSize)
{
    int texture = 0;
    ASSERT_EQ(RESULT_OK, AddTexture(m_Scene, "tex", &texture, NODE_TEXTURE_TYPE_TEXTURE, 64, 32));
    // 3 bytes for RGB, 2 pixels wide and 5 high: 30 bytes.
    const uint8_t pixels[3 * 2 * 5] = {};
    ASSERT_EQ(RESULT_OK, NewDynamicTexture(m_Scene, tnHashString64("dyn"), 2, 5, TYPE_RGB, false, pixels, sizeof(pixels)));

    // m_AutoFirst chooses the order of the two calls. Both the setting of a texture and the switch
    // to automatic size have to take over the size.
    struct Case { const char* m_Name; NodeType m_Type; const char* m_Texture; bool m_AutoFirst; float m_Width; float m_Height; };
    const Case cases[] =
    {
        { "texture, auto before", NODE_TYPE_BOX, "tex", true, 64, 32 },
        { "texture, auto after", NODE_TYPE_PIE, "tex", false, 64, 32 },
        { "dynamic texture", NODE_TYPE_BOX, "dyn", true, 2, 5 },
        { "dynamic texture, auto after", NODE_TYPE_BOX, "dyn", false, 2, 5 },
        { "spine node", NODE_TYPE_SPINE, "tex", true, 10, 10 },
        { "particle-effect node", NODE_TYPE_PARTICLEFX, "tex", false, 10, 10 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const HNode node = NewNode(m_Scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(10, 10, 0), c.m_Type);
        if (c.m_AutoFirst)
            SetNodeSizeMode(m_Scene, node, SIZE_MODE_AUTO);
        ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, node, c.m_Texture));
        if (!c.m_AutoFirst)
            SetNodeSizeMode(m_Scene, node, SIZE_MODE_AUTO);
        // Spine and particle-effect nodes keep the 10 by 10 they were made with, although the
        // texture itself is set.
        EXPECT_EQ(c.m_Width, GetNodeSize(m_Scene, node).getX());
        EXPECT_EQ(c.m_Height, GetNodeSize(m_Scene, node).getY());
    }

    const HNode dynamic = Box();
    ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, dynamic, "dyn"));
    NodeTextureType type;
    // A dynamic texture has no resource pointer to give. The null alone would look like a missing
    // texture, so callers have to look at the type.
    EXPECT_EQ(nullptr, GetNodeTexture(m_Scene, dynamic, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_DYNAMIC, type);
}

TEST_F(GuiNodeTest, AClonedNodeCopiesAllButItsIdentity)
{
    const HNode parent = Box();
    const HNode source = Box(3, 4);
    SetNodeParent(m_Scene, source, parent, false);
    // One more root after parent, so that the check of the render tail proves the clone was
    // appended behind it.
    Box(0, 0, 1, 1);
    SetNodeId(m_Scene, source, "source");
    SetNodeProperty(m_Scene, source, PROPERTY_COLOR, tnVMath::Vector4(0.1f, 0.2f, 0.3f, 0.4f));
    SetNodeText(m_Scene, source, "label");
    SetNodePivot(m_Scene, source, PIVOT_S);

    HNode clone = 0;
    ASSERT_EQ(RESULT_OK, CloneNode(m_Scene, source, &clone));
    // The id is not copied, so a lookup of "source" cannot find the clone.
    EXPECT_EQ(0u, GetNodeId(m_Scene, clone));
    ExpectVector(tnVMath::Vector4(0.1f, 0.2f, 0.3f, 0.4f), GetNodeProperty(m_Scene, clone, PROPERTY_COLOR));
    ExpectVector(tnVMath::Vector4(3, 4, 0, 1), GetNodeProperty(m_Scene, clone, PROPERTY_POSITION));
    EXPECT_STREQ("label", GetNodeText(m_Scene, clone));
    // The text is equal but held in separate memory, so deleting or changing one node does not
    // touch the other's.
    EXPECT_NE(GetNodeText(m_Scene, source), GetNodeText(m_Scene, clone));
    EXPECT_EQ(PIVOT_S, GetNodePivot(m_Scene, clone));
    // The source has a parent, but the clone starts as a root at the end of the drawing order.
    EXPECT_EQ(INVALID_INDEX, Node(clone)->m_ParentIndex);
    EXPECT_EQ(clone & 0xffff, m_Scene->m_RenderTail);
    EXPECT_EQ(-1, Node(clone)->m_SceneTraversalCacheVersion);
    EXPECT_EQ(0, Node(clone)->m_Deleted);

    const HNode child = Box();
    SetNodeParent(m_Scene, child, source, false);
    HNode childless = 0;
    ASSERT_EQ(RESULT_OK, CloneNode(m_Scene, source, &childless));
    // Cloning takes the node alone. The link to the source's child must not be copied either, or
    // two nodes would claim the same child list.
    EXPECT_EQ(0u, GetFirstChildNode(m_Scene, childless));
}

TEST_F(GuiNodeTest, DeletingANodeDeletesItsSubtree)
{
    const HNode a = Box();
    const HNode b = Box();
    const HNode c = Box();
    const HNode other = Box();
    SetNodeParent(m_Scene, b, a, false);
    SetNodeParent(m_Scene, c, b, false);
    // Gives the deepest node a text of its own, so the deletion also goes through a node that
    // holds memory.
    SetNodeText(m_Scene, c, "owned text");
    DeleteNode(m_Scene, a, true);
    EXPECT_FALSE(IsNodeValid(m_Scene, a));
    EXPECT_FALSE(IsNodeValid(m_Scene, b));
    EXPECT_FALSE(IsNodeValid(m_Scene, c));
    EXPECT_TRUE(IsNodeValid(m_Scene, other));
    EXPECT_EQ(1u, GetNodeCount(m_Scene));
    // The one node left must be both ends of the root list, which shows that a was unlinked
    // properly.
    EXPECT_EQ(other & 0xffff, m_Scene->m_RenderHead);
    EXPECT_EQ(other & 0xffff, m_Scene->m_RenderTail);
}

TEST_F(GuiNodeTest, MarkedNodesGoAtTheNextUpdate)
{
    const HNode parent = Box();
    const HNode child = Box();
    const HNode kept = Box();
    SetNodeParent(m_Scene, child, parent, false);
    MarkDeleted(parent);
    EXPECT_TRUE(IsNodeValid(m_Scene, parent));
    EXPECT_EQ(RESULT_OK, UpdateScene(m_Scene, 0.1f));
    EXPECT_FALSE(IsNodeValid(m_Scene, parent));
    // The child was not marked itself; it goes with its parent.
    EXPECT_FALSE(IsNodeValid(m_Scene, child));
    EXPECT_TRUE(IsNodeValid(m_Scene, kept));

    // Not marked either, and yet gone after FinalScene, which removes spine nodes along with the
    // marked ones. An ordinary box such as kept survives it.
    const HNode spine = NewNode(m_Scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(1, 1, 0), NODE_TYPE_SPINE);
    const HNode marked = Box();
    MarkDeleted(marked);
    EXPECT_EQ(RESULT_OK, FinalScene(m_Scene));
    EXPECT_FALSE(IsNodeValid(m_Scene, spine));
    EXPECT_FALSE(IsNodeValid(m_Scene, marked));
    EXPECT_TRUE(IsNodeValid(m_Scene, kept));
}

TEST_F(GuiNodeTest, ClearingStartsTheSceneOver)
{
    Box();
    const HNode b = Box();
    SetNodeText(m_Scene, b, "text");
    // A running animation with a completion, to show that clearing drops it without calling the
    // callback.
    AnimateNodeHash(m_Scene, b, tnHashString64("scale"), tnVMath::Vector4(2.0f), tnEasing::Curve(), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f,
                    [](Scene*, HNode, bool, void*, void*) { Recorder::Add("callback"); }, 0, 0);
    ClearNodes(m_Scene);
    EXPECT_EQ(0u, GetNodeCount(m_Scene));
    EXPECT_EQ(0u, m_Scene->m_Animations.Size());
    EXPECT_EQ(INVALID_INDEX, m_Scene->m_RenderHead);
    // The slots start over from 0, so the free slots of the former nodes are not handed out in
    // their old order.
    EXPECT_EQ(0u, Box() & 0xffff);
    EXPECT_TRUE(m_Recorder.m_Events.empty());
}

TEST_F(GuiNodeTest, PieAndTextAccessors)
{
    const HNode node = NewNode(m_Scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(1, 1, 0), NODE_TYPE_PIE);
    SetNodeInnerRadius(m_Scene, node, 4.0f);
    SetNodePieFillAngle(m_Scene, node, 270.0f);
    SetNodePerimeterVertices(m_Scene, node, 64);
    SetNodeOuterBounds(m_Scene, node, PIEBOUNDS_RECTANGLE);
    SetNodeTextLeading(m_Scene, node, 1.5f);
    SetNodeTextTracking(m_Scene, node, 0.25f);
    EXPECT_EQ(4.0f, GetNodeInnerRadius(m_Scene, node));
    EXPECT_EQ(270.0f, GetNodePieFillAngle(m_Scene, node));
    EXPECT_EQ(64u, GetNodePerimeterVertices(m_Scene, node));
    EXPECT_EQ(PIEBOUNDS_RECTANGLE, GetNodeOuterBounds(m_Scene, node));
    EXPECT_EQ(1.5f, GetNodeTextLeading(m_Scene, node));
    EXPECT_EQ(0.25f, GetNodeTextTracking(m_Scene, node));
    // Inner radius and fill angle are x and y of one property. The vertex count and the outer
    // bounds set above do not appear in it, as z and w stay 0.
    ExpectVector(tnVMath::Vector4(4, 270, 0, 0), GetNodeProperty(m_Scene, node, PROPERTY_PIE_PARAMS));
    ExpectVector(tnVMath::Vector4(1.5f, 0.25f, 0, 0), GetNodeProperty(m_Scene, node, PROPERTY_TEXT_PARAMS));
    SetNodeText(m_Scene, node, "one");
    // A null text removes the node's text, so the getter gives null and not an empty string.
    SetNodeText(m_Scene, node, 0);
    EXPECT_EQ(nullptr, GetNodeText(m_Scene, node));
}
