// Node transforms: adjustment to the window, pivots and sizes, the parent
// chain, picking, and the scene's layouts.
#include "gui/gui_test_util.h"

#include <math.h>

using namespace tnGuiTest;

namespace
{
    class GuiTransformTest : public GuiTest
    {
    protected:
        // Puts a point through the node's transform. The default point is the origin, so without
        // flags the answer is the node's position in the window. With the size included, points
        // from 0 to 1 span the rectangle.
        tnVMath::Vector3 World(HNode node, uint32_t flags = 0, const tnVMath::Vector4& point = tnVMath::Vector4(0, 0, 0, 1))
        {
            tnVMath::Matrix4 transform;
            CalculateNodeTransform(m_Scene, node, flags, &transform);
            return (transform * point).getXYZ();
        }

        void ClearDirty(HNode node) { SetStateBits(&Node(node)->m_State, STATE_DIRTY_SHIFT, 0); }
    };

    // Leaves z out and allows a small error, since the values come from matrix products.
    void ExpectXY(float x, float y, const tnVMath::Vector3& v)
    {
        EXPECT_NEAR(x, v.getX(), 1e-3f);
        EXPECT_NEAR(y, v.getY(), 1e-3f);
    }

    // Global because the layout callback has no context argument to carry a list. A test that
    // reads it clears it first.
    std::vector<std::string> g_Applied;

    void Apply(Scene*, HNode node, const void* desc)
    {
        // The low 16 bits of the handle give the node's index, which is 0 and 1 for the first two
        // nodes of a scene. The description is the string the test registered, or null when the
        // node has none for that layout.
        g_Applied.push_back(std::to_string(node & 0xffff) + " " + (desc ? (const char*)desc : "none"));
    }
}

TEST_F(GuiTransformTest, RootsAreAdjustedToTheWindow)
{
    // The window is twice as wide as the 640 x 960 layout and equally high, so the factors are 2
    // in x and 1 in y. Fit takes the smaller, zoom the larger, and stretch uses each on its own
    // axis.
    SetPhysicalResolution(m_Context, 1280, 960);
    struct Case { const char* m_Name; AdjustMode m_Mode; XAnchor m_XAnchor; YAnchor m_YAnchor; float m_X; float m_Y;
                  float m_WorldX; float m_WorldY; float m_AdjustX; float m_AdjustY; };
    // Unanchored nodes sit at the centre, 320, 480, which lands on the window's centre, 640, 480,
    // in all three modes. On an anchored axis the position follows that axis's own factor whatever
    // the mode: 40 becomes 80 in x even under fit, and 100 stays 100 in y even under zoom.
    const Case cases[] =
    {
        { "fit", ADJUST_MODE_FIT, XANCHOR_NONE, YANCHOR_NONE, 320, 480, 640, 480, 1, 1 },
        { "zoom", ADJUST_MODE_ZOOM, XANCHOR_NONE, YANCHOR_NONE, 320, 480, 640, 480, 2, 2 },
        { "stretch", ADJUST_MODE_STRETCH, XANCHOR_NONE, YANCHOR_NONE, 320, 480, 640, 480, 2, 1 },
        { "fit anchored left", ADJUST_MODE_FIT, XANCHOR_LEFT, YANCHOR_NONE, 40, 480, 80, 480, 1, 1 },
        { "zoom anchored left", ADJUST_MODE_ZOOM, XANCHOR_LEFT, YANCHOR_NONE, 40, 480, 80, 480, 2, 2 },
        { "stretch anchored right", ADJUST_MODE_STRETCH, XANCHOR_RIGHT, YANCHOR_NONE, 40, 480, 80, 480, 2, 1 },
        { "zoom anchored top", ADJUST_MODE_ZOOM, XANCHOR_NONE, YANCHOR_TOP, 320, 100, 640, 100, 2, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const HNode node = Box(c.m_X, c.m_Y);
        SetNodeAdjustMode(m_Scene, node, c.m_Mode);
        SetNodeXAnchor(m_Scene, node, c.m_XAnchor);
        SetNodeYAnchor(m_Scene, node, c.m_YAnchor);
        ExpectXY(c.m_WorldX, c.m_WorldY, World(node));
        EXPECT_EQ(c.m_AdjustX, Node(node)->m_LocalAdjustScale.getX());
        EXPECT_EQ(c.m_AdjustY, Node(node)->m_LocalAdjustScale.getY());
        EXPECT_EQ(1.0f, Node(node)->m_LocalAdjustScale.getZ());
        EXPECT_EQ(1.0f, Node(node)->m_LocalAdjustScale.getW());
        DeleteNode(m_Scene, node, true);
    }
}

TEST_F(GuiTransformTest, UnderTheRootReferenceChildrenAreNotAdjusted)
{
    SetPhysicalResolution(m_Context, 1280, 960);
    const HNode parent = Box(320, 480);
    const HNode child = Box(10, 20);
    SetNodeParent(m_Scene, child, parent, false);
    // Stretch would double the x offset if the child were adjusted, giving 640 + 20 = 660 instead
    // of the 650 expected below.
    SetNodeAdjustMode(m_Scene, child, ADJUST_MODE_STRETCH);
    ExpectXY(650, 500, World(child));
    EXPECT_EQ(1.0f, Node(child)->m_LocalAdjustScale.getX());
    EXPECT_EQ(1.0f, Node(child)->m_LocalAdjustScale.getY());
    ExpectXY(10, 20, Node(child)->m_LocalTransform.getTranslation());
}

TEST_F(GuiTransformTest, PerNodeChildrenAdjustAgainstTheirParent)
{
    SetPhysicalResolution(m_Context, 1280, 960);
    SetSceneAdjustReference(m_Scene, ADJUST_REFERENCE_PER_NODE);
    const HNode parent = Box(100, 100);
    // Stretching moves the parent from 100 to 200 in x and leaves y at 100. The child's offset of
    // 10 is then added unscaled, giving 210, 110.
    SetNodeAdjustMode(m_Scene, parent, ADJUST_MODE_STRETCH);
    const HNode child = Box(10, 10);
    SetNodeParent(m_Scene, child, parent, false);

    tnVMath::Matrix4 world;
    CalculateNodeTransform(m_Scene, child, 0, &world);
    ExpectXY(210, 110, world.getTranslation());
    // The parent's adjustment is not applied twice.
    EXPECT_NEAR(1.0f, tnVMath::Length(world.getCol(0).getXYZ()), 1e-5f);
    EXPECT_NEAR(1.0f, tnVMath::Length(world.getCol(1).getXYZ()), 1e-5f);
    EXPECT_EQ(1.0f, Node(child)->m_LocalAdjustScale.getX());
}

TEST_F(GuiTransformTest, AResolutionChangeRebuildsUnlessNothingIsAdjusted)
{
    struct Case { AdjustReference m_Reference; float m_Expected; };
    const Case cases[] = { { ADJUST_REFERENCE_ROOT, 77 }, { ADJUST_REFERENCE_NONE, 10 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Reference);
        SetSceneAdjustReference(m_Scene, c.m_Reference);
        const HNode node = Box(10, 10);
        // This first call builds the transform and leaves it cached for position 10.
        World(node);
        m_Scene->m_ResChanged = 1;
        // Writes the property directly instead of through a setter, so the flag above is what can
        // cause a rebuild. A result of 77 means the transform was built again, and 10 means the
        // cached one was used.
        Node(node)->m_Properties[PROPERTY_POSITION].setX(77);
        EXPECT_NEAR(c.m_Expected, World(node).getX(), 1e-3f);
        // Reset so that the next row starts without a pending resolution change.
        m_Scene->m_ResChanged = 0;
        DeleteNode(m_Scene, node, true);
    }
}

TEST_F(GuiTransformTest, PivotsPlaceTheRectangle)
{
    struct Case { Pivot m_Pivot; float m_X; float m_Y; };
    // Where the lower-left corner of a 100 x 50 rectangle lands, relative to the position.
    const Case cases[] =
    {
        { PIVOT_CENTER, -50, -25 }, { PIVOT_N, -50, -50 }, { PIVOT_NE, -100, -50 }, { PIVOT_E, -100, -25 },
        { PIVOT_SE, -100, 0 }, { PIVOT_S, -50, 0 }, { PIVOT_SW, 0, 0 }, { PIVOT_W, 0, -25 }, { PIVOT_NW, 0, -50 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Pivot);
        const HNode node = Box(300, 400, 100, 50);
        SetNodePivot(m_Scene, node, c.m_Pivot);
        const uint32_t flags = CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_PIVOT;
        // The point 0, 0 is the lower-left corner. For PIVOT_NE it lands at 300 - 100, 400 - 50,
        // which is 200, 350.
        ExpectXY(300 + c.m_X, 400 + c.m_Y, World(node, flags));
        // The point 1, 1 is the opposite corner, a full 100 x 50 further on. For PIVOT_NE that is
        // 300, 400, the node's own position.
        ExpectXY(400 + c.m_X, 450 + c.m_Y, World(node, flags, tnVMath::Vector4(1, 1, 0, 1)));
        // Without the size the pivot moves by units of 1.
        ExpectXY(300 + c.m_X / 100, 400 + c.m_Y / 50, World(node, CALCULATE_NODE_PIVOT));
        DeleteNode(m_Scene, node, true);
    }
}

TEST_F(GuiTransformTest, TextNodesScaleBySizeOnlyWithTheBoundary)
{
    const HNode text = NewNode(m_Scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(100, 50, 0), NODE_TYPE_TEXT);
    SetNodePivot(m_Scene, text, PIVOT_SW);
    // Without the boundary flag the size is not applied to a text node, so a unit stays a unit.
    // With it the same point reaches the far corner, 100, 50.
    ExpectXY(1, 1, World(text, CALCULATE_NODE_INCLUDE_SIZE, tnVMath::Vector4(1, 1, 0, 1)));
    ExpectXY(100, 50, World(text, CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_BOUNDARY, tnVMath::Vector4(1, 1, 0, 1)));
    SetNodePivot(m_Scene, text, PIVOT_NE);
    // The pivot still moves the text by its full size, even though the size does not scale it
    // here.
    ExpectXY(-100, -50, World(text, CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_PIVOT));
}

TEST_F(GuiTransformTest, WorldTransformsComposeThroughTheAncestors)
{
    const HNode grandparent = Box(100, 0, 500, 500);
    SetNodeProperty(m_Scene, grandparent, PROPERTY_SCALE, tnVMath::Vector4(2, 2, 1, 0));
    const HNode parent = Box(10, 0, 300, 300);
    SetNodeProperty(m_Scene, parent, PROPERTY_ROTATION, tnVMath::Vector4(0, 0, 90, 0));
    SetNodeParent(m_Scene, parent, grandparent, false);
    const HNode child = Box(5, 0);
    SetNodeParent(m_Scene, child, parent, false);
    // No size or pivot of an ancestor enters.
    ExpectXY(120, 10, GetNodeWorldTransform(m_Scene, child).getTranslation());
    // The middle of the child's rectangle coincides with its position, because its pivot is the
    // centre.
    ExpectXY(120, 10, World(child, CALCULATE_NODE_PIVOT | CALCULATE_NODE_INCLUDE_SIZE, tnVMath::Vector4(0.5f, 0.5f, 0, 1)));
}

TEST_F(GuiTransformTest, PickingHitsTheNodeRectangle)
{
    const HNode node = Box(320, 480, 100, 100);
    struct Case { float m_X; float m_Y; bool m_Hit; };
    // The rectangle is centred on 320, 480, so it covers 270 to 370 in x and 430 to 530 in y. The
    // points lie one unit inside or outside an edge.
    const Case cases[] = { { 369, 480, true }, { 371, 480, false }, { 271, 431, true }, { 269, 480, false }, { 320, 531, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_X);
        EXPECT_EQ(c.m_Hit, PickNode(m_Scene, node, c.m_X, c.m_Y));
    }

    // A node without area cannot be hit, not even at its own position, and one zero side is enough
    // for that.
    const HNode flat = Box(320, 480, 0, 0);
    EXPECT_FALSE(PickNode(m_Scene, flat, 320, 480));
    const HNode thin = Box(320, 480, 100, 0);
    EXPECT_FALSE(PickNode(m_Scene, thin, 320, 480));

    const HNode deep = Box(320, 480, 100, 100);
    // Moving the node along z does not take it away from under the point.
    SetNodePosition(m_Scene, deep, tnVMath::Point3(320, 480, 5));
    EXPECT_TRUE(PickNode(m_Scene, deep, 360, 480));

    // The point is in the project's default display coordinates.
    SetDefaultResolution(m_Context, 320, 480);
    // The display is now half the layout's size, so the point is doubled: 184 becomes 368, inside
    // the edge at 370, while 186 becomes 372, outside it.
    EXPECT_TRUE(PickNode(m_Scene, node, 184, 240));
    EXPECT_FALSE(PickNode(m_Scene, node, 186, 240));
}

TEST_F(GuiTransformTest, LayoutListAndDescriptions)
{
    // Lets the error for the unknown layout print its name instead of a bare hash.
    tnHashEnableReverseHash(true);
    const HNode a = Box();
    const HNode b = Box();
    const HNode without = Box();
    (void)without;
    // Room for two added layouts and for two nodes with descriptions. The default layout comes on
    // top, hence the count of 3 in the message below.
    AllocateLayouts(m_Scene, 2, 2);
    EXPECT_EQ(RESULT_OK, AddLayout(m_Scene, "landscape"));
    EXPECT_EQ(RESULT_OK, AddLayout(m_Scene, "portrait"));
    LogCapture full;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, AddLayout(m_Scene, "square"));
    EXPECT_EQ(1u, full.Count("ERROR:GUI: Could not add layout to scene since the buffer is full (3)."));

    EXPECT_EQ(3, GetLayoutCount(m_Scene));
    tnHash64 id = 0;
    EXPECT_EQ(RESULT_OK, GetLayoutId(m_Scene, 0, &id));
    EXPECT_EQ(tnHashString64(""), id);
    EXPECT_EQ(RESULT_OK, GetLayoutId(m_Scene, 2, &id));
    EXPECT_EQ(tnHashString64("portrait"), id);
    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, GetLayoutId(m_Scene, 3, &id));
    EXPECT_EQ(1, GetLayoutIndex(m_Scene, tnHashString64("landscape")));

    // The last two arguments are the first and last layout index, both included. This call fills
    // all three layouts of "a", and the next overwrites index 2 alone, leaving "a default" for
    // landscape.
    EXPECT_EQ(RESULT_OK, SetNodeLayoutDesc(m_Scene, a, "a default", 0, 2));
    EXPECT_EQ(RESULT_OK, SetNodeLayoutDesc(m_Scene, a, "a portrait", 2, 2));
    EXPECT_EQ(RESULT_OK, SetNodeLayoutDesc(m_Scene, b, "b landscape", 1, 1));
    // The two calls for "a" share one row and "b" took the other, so a third node gets none. It is
    // then missing from the callback lists below.
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, SetNodeLayoutDesc(m_Scene, without, "no row left", 0, 0));

    struct Case { const char* m_Layout; std::vector<std::string> m_Applied; size_t m_Errors; };
    // A node with a row is called even when it has no description for the layout, and gets null.
    // An unknown layout logs an error and applies the default descriptions, yet its id is still
    // what GetLayout answers.
    const Case cases[] =
    {
        { "portrait", { "0 a portrait", "1 none" }, 0 },
        { "landscape", { "0 a default", "1 b landscape" }, 0 },
        { "", { "0 a default", "1 none" }, 0 },
        { "unknown", { "0 a default", "1 none" }, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Layout);
        g_Applied.clear();
        // Cleared so that the check after SetLayout shows the layout change itself marks the node
        // dirty.
        SetStateBits(&Node(a)->m_State, STATE_DIRTY_SHIFT, 0);
        LogCapture log;
        SetLayout(m_Scene, tnHashString64(c.m_Layout), Apply);
        EXPECT_EQ(c.m_Applied, g_Applied);
        EXPECT_EQ(tnHashString64(c.m_Layout), GetLayout(m_Scene));
        EXPECT_EQ(c.m_Errors, log.Count("ERROR:GUI: Could not get index for layout 'unknown'"));
        EXPECT_TRUE(GetStateBits(Node(a)->m_State, STATE_DIRTY_SHIFT));
    }

    ClearLayouts(m_Scene);
    EXPECT_EQ(1, GetLayoutCount(m_Scene));
    EXPECT_EQ(tnHashString64(""), GetLayout(m_Scene));
    g_Applied.clear();
    SetLayout(m_Scene, tnHashString64(""), Apply);
    // Clearing also took the nodes' rows away, so there is no node left to apply a layout to.
    EXPECT_TRUE(g_Applied.empty());
    tnHashEnableReverseHash(false);
}

TEST_F(GuiTransformTest, FinalisingResetsTheLayouts)
{
    AllocateLayouts(m_Scene, 1, 1);
    ASSERT_EQ(RESULT_OK, AddLayout(m_Scene, "wide"));
    const HNode node = Box();
    ASSERT_EQ(RESULT_OK, SetNodeLayoutDesc(m_Scene, node, "wide", 1, 1));
    SetLayout(m_Scene, tnHashString64("wide"), Apply);
    // Finalising resets the scene in place: the same scene and node are read below, with just the
    // default layout left and the node's row given up.
    EXPECT_EQ(RESULT_OK, FinalScene(m_Scene));
    EXPECT_EQ(1, GetLayoutCount(m_Scene));
    EXPECT_EQ(tnHashString64(""), GetLayout(m_Scene));
    EXPECT_EQ(INVALID_LAYOUT_ROW, Node(node)->m_LayoutDescsRow);
}
