/*
 * Renders small scenes through recording callbacks and compares what the renderer receives: order,
 * stencil scopes, transforms, opacities and texture calls. Add and Clipper build nodes and note
 * their names in m_Names, Render hands m_Log to RenderScene as the callback context, and
 * ExpectDrawn matches the recorded entries against a table by name. The log keeps the entries of
 * the last pass, while texture calls and the call count add up over passes. A test that replaces
 * m_Scene must also clear m_Names, because the map is keyed by node handle.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/vmath_expect.h"
#include "gui/gui_rig_test_util.h"

using namespace tnGuiTest;

namespace
{
    // One entry as the renderer received it.
    struct Drawn
    {
        HNode              m_Node;
        uint64_t           m_Key;
        const void*        m_RenderData;
        tnVMath::Matrix4   m_Transform;
        float              m_Opacity;
        bool               m_Scoped;
        // Copied by value, so the tests can read it after RenderScene has returned. It is a
        // default scope when m_Scoped is false.
        StencilScope       m_Scope;
    };

    struct RenderLog
    {
        std::vector<Drawn>       m_Drawn;
        std::vector<std::string> m_Textures;
        // Counts passes that reached RecordNodes, which tells a pass with no entries from a pass
        // that never called it.
        int                      m_Calls = 0;
    };

    // The arrays run in parallel: index i gives the entry, transform, opacity and scope of one
    // draw. A null scope pointer means the entry is drawn without a stencil scope.
    void RecordNodes(Scene*, const RenderEntry* entries, const tnVMath::Matrix4* transforms, const float* opacities,
                     const StencilScope** scopes, uint32_t count, void* context)
    {
        RenderLog* log = (RenderLog*)context;
        ++log->m_Calls;
        // Drops the previous pass, so a test that renders twice sees the second result alone.
        log->m_Drawn.clear();
        for (uint32_t i = 0; i < count; ++i)
        {
            Drawn d;
            d.m_Node = entries[i].m_Node;
            d.m_Key = entries[i].m_RenderKey;
            d.m_RenderData = entries[i].m_RenderData;
            d.m_Transform = transforms[i];
            d.m_Opacity = opacities[i];
            d.m_Scoped = scopes[i] != 0;
            d.m_Scope = scopes[i] ? *scopes[i] : StencilScope();
            log->m_Drawn.push_back(d);
        }
    }

    void* RecordNewTexture(Scene*, uint32_t width, uint32_t height, ImageType, const void*, void* context)
    {
        ((RenderLog*)context)->m_Textures.push_back("new " + std::to_string(width) + "x" + std::to_string(height));
        // A non-null handle that the recorders never dereference.
        return (void*)0x7e;
    }

    void RecordDeleteTexture(Scene*, void*, void* context)
    {
        ((RenderLog*)context)->m_Textures.push_back("delete");
    }

    void RecordSetTextureData(Scene*, void*, uint32_t, uint32_t, ImageType, const void*, void* context)
    {
        ((RenderLog*)context)->m_Textures.push_back("set");
    }

    // An expected entry: the node's name and its stencil scope, if any.
    struct Expected
    {
        const char* m_Name;
        bool        m_Scoped;
        // Compared just for scoped entries; Plain fills them with zeros.
        uint8_t     m_Ref, m_Test, m_Write, m_Colour;
    };

    const Expected Plain(const char* name) { return { name, false, 0, 0, 0, 0 }; }
    const Expected Scoped(const char* name, uint8_t ref, uint8_t test, uint8_t write, uint8_t colour)
    {
        return { name, true, ref, test, write, colour };
    }

    class GuiRenderTest : public GuiRigTest
    {
    protected:
        // Without an argument it renders m_Scene as it is at the time of the call, so a scene
        // swapped in by a test is picked up.
        void Render(Scene* scene = 0)
        {
            RenderSceneParams params;
            params.m_RenderNodes = RecordNodes;
            params.m_NewTexture = RecordNewTexture;
            params.m_DeleteTexture = RecordDeleteTexture;
            params.m_SetTextureData = RecordSetTextureData;
            RenderScene(scene ? scene : m_Scene, params, &m_Log);
        }

        // A box named for the tables, under the named parent.
        HNode Add(const char* name, const char* parent = 0, NodeType type = NODE_TYPE_BOX)
        {
            const HNode node = NewNode(m_Scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(10, 10, 0), type);
            SetNodeId(m_Scene, node, name);
            m_Names[node] = name;
            // The parent is looked up by id in the current scene, so it has to be added before its
            // children and its name has to be unique there.
            if (parent)
                SetNodeParent(m_Scene, node, GetNodeById(m_Scene, parent), false);
            return node;
        }

        // The defaults give a root clipper that is not inverted and is itself drawn as well as
        // clipping its children.
        HNode Clipper(const char* name, const char* parent = 0, bool inverted = false, bool visible = true)
        {
            const HNode node = Add(name, parent);
            SetNodeClippingMode(m_Scene, node, CLIPPING_MODE_STENCIL);
            SetNodeClippingInverted(m_Scene, node, inverted);
            SetNodeClippingVisible(m_Scene, node, visible);
            return node;
        }

        void ExpectDrawn(const std::vector<Expected>& expected)
        {
            // The sizes must match before the loop indexes both lists. A failed ASSERT leaves this
            // helper, not the test that called it.
            ASSERT_EQ(expected.size(), m_Log.m_Drawn.size());
            for (size_t i = 0; i < expected.size(); ++i)
            {
                SCOPED_TRACE("entry " + std::to_string(i) + " " + expected[i].m_Name);
                const Drawn& d = m_Log.m_Drawn[i];
                // A node that was never named yields an empty string from the map, which fails the
                // comparison.
                EXPECT_EQ(expected[i].m_Name, m_Names[d.m_Node]);
                ASSERT_EQ(expected[i].m_Scoped, d.m_Scoped);
                if (!d.m_Scoped)
                    continue;
                EXPECT_EQ(expected[i].m_Ref, d.m_Scope.m_RefVal);
                EXPECT_EQ(expected[i].m_Test, d.m_Scope.m_TestMask);
                EXPECT_EQ(expected[i].m_Write, d.m_Scope.m_WriteMask);
                EXPECT_EQ(expected[i].m_Colour, d.m_Scope.m_ColorMask);
            }
        }

        RenderLog                    m_Log;
        std::map<HNode, std::string> m_Names;
    };
}

// Scenes of named boxes and clippers, and the entries the renderer gets, in order.
TEST_F(GuiRenderTest, RenderOrderLayersAndClipping)
{
    struct Case
    {
        const char*                         m_Name;
        // Run later, inside the loop, so the nodes go into the scene made for that case and not
        // the one present when the table is built.
        std::function<void()>               m_Build;
        std::vector<Expected>               m_Drawn;
    };
    const Case cases[] = {
        { "layer 1 listed first draws above layer 0",
          [this] {
              // C is added first but its layer comes after the default one, so it is drawn last.
              AddLayer(m_Scene, "one");
              SetNodeLayer(m_Scene, Add("C"), "one");
              Add("A");
              Add("B");
          },
          { Plain("A"), Plain("B"), Plain("C") } },
        { "a child with the empty layer takes its parent's",
          [this] {
              // X sets no layer of its own and goes with P into "two", after Q in "one". If it
              // stayed in the default layer it would be drawn first.
              AddLayer(m_Scene, "one");
              AddLayer(m_Scene, "two");
              SetNodeLayer(m_Scene, Add("P"), "two");
              Add("X", "P");
              SetNodeLayer(m_Scene, Add("Q"), "one");
              SetNodeLayer(m_Scene, Add("R"), "two");
          },
          { Plain("Q"), Plain("P"), Plain("X"), Plain("R") } },
        { "a disabled subtree draws nothing",
          [this] {
              Add("A");
              // Disabling B takes its child C out as well, though C itself is enabled.
              SetNodeEnabled(m_Scene, Add("B", "A"), false);
              Add("C", "B");
              Add("D");
          },
          { Plain("A"), Plain("D") } },
        { "a visible clipping root",
          [this] {
              // A visible clipper gives two entries. The first writes ref 1 to the stencil with
              // the colours masked off, the second draws the box itself. X then tests bit 0 and
              // writes no stencil.
              Clipper("K");
              Add("X", "K");
          },
          { Scoped("K", 1, 0, 0xff, 0), Plain("K"), Scoped("X", 1, 1, 0, 0xf) } },
        { "a clipper without the visible bit",
          [this] {
              // The stencil entry is still needed for X; just the second, visible entry of K goes
              // away.
              Clipper("K", 0, false, false);
              Add("X", "K");
          },
          { Scoped("K", 1, 0, 0xff, 0), Scoped("X", 1, 1, 0, 0xf) } },
        { "three sibling clippers and a clipping child of the second",
          [this] {
              // Three siblings are numbered 1 to 3, which takes two bits. D sits inside B, so it
              // adds the next bit to B's 2: (1 << 2) | 2 = 6, tested under B's mask 3. E tests all
              // three bits with mask 7. D's visible entry uses B's scope 2 under mask 3, since D
              // is clipped by B and not by itself. C comes after the whole subtree of B.
              Clipper("A");
              Clipper("B");
              Clipper("C");
              Clipper("D", "B");
              Add("E", "D");
          },
          { Scoped("A", 1, 0, 0xff, 0), Plain("A"), Scoped("B", 2, 0, 0xff, 0), Plain("B"),
            Scoped("D", (1 << 2) | 2, 3, 0xff, 0), Scoped("D", 2, 3, 0, 0xf), Scoped("E", (1 << 2) | 2, 7, 0, 0xf),
            Scoped("C", 3, 0, 0xff, 0), Plain("C") } },
        { "an inverted root",
          [this] {
              // An inverted clipper takes bit 7, and its child asks for that bit to be 0: ref 0
              // under mask 0x80.
              Clipper("I", 0, true);
              Add("X", "I");
          },
          { Scoped("I", 0x80, 0, 0xff, 0xf), Plain("I"), Scoped("X", 0, 0x80, 0, 0xf) } },
        { "an inverted clipper inside a clipper",
          [this] {
              Clipper("K");
              Clipper("I", "K", true, false);
              Add("X", "I");
          },
          { Scoped("K", 1, 0, 0xff, 0), Plain("K"), Scoped("I", 0x81, 1, 0xff, 0), Scoped("X", 1, 0x81, 0, 0xf) } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Each case gets its own scene, so nodes and layers from the case before cannot change the
        // order or the stencil values.
        m_Scene = NewRigScene();
        m_Names.clear();
        c.m_Build();
        Render();
        ExpectDrawn(c.m_Drawn);
    }
}

TEST_F(GuiRenderTest, EmitterEntriesFollowEachOther)
{
    AddEffect("blend");
    const HNode effect = EffectNode("blend");
    // The node was not made through Add, so its name is entered by hand for ExpectDrawn.
    m_Names[effect] = "F";
    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(m_Scene, effect, 0));
    // One node: the entry array outgrows the nodes' count and grows.
    Render();
    ExpectDrawn({ Plain("F"), Plain("F"), Plain("F") });

    Add("B");
    Render();
    ExpectDrawn({ Plain("F"), Plain("F"), Plain("F"), Plain("B") });
    const uint32_t instance = m_Scene->m_AliveParticlefxs[0].m_Instance;
    for (uint32_t e = 0; e < 3; ++e)
    {
        // Each of the three entries carries the batch info of its own emitter, in emitter order,
        // while the box's entry carries none.
        EXPECT_EQ(tnParticle::GetEmitterBatchInfo(m_Particles, instance, e, 0), m_Log.m_Drawn[e].m_RenderData);
        // The emitter index is added to the key from bit 25 up, so emitter 2 is 2 << 25 =
        // 0x4000000 above emitter 0. This keeps the entries of one node together and in order when
        // sorted by key.
        EXPECT_EQ(m_Log.m_Drawn[0].m_Key + ((uint64_t)e << 25), m_Log.m_Drawn[e].m_Key);
    }
    EXPECT_EQ(nullptr, m_Log.m_Drawn[3].m_RenderData);
}

// Each level holds one clipper inside the one before: level k takes bit k.
TEST_F(GuiRenderTest, NestedClippersUseOneBitALevel)
{
    char names[9][4];
    for (int k = 0; k < 9; ++k)
        snprintf(names[k], sizeof(names[k]), "L%d", k);
    // The root has no parent, and each later clipper hangs under the one made just before it.
    for (int k = 0; k < 8; ++k)
        Clipper(names[k], k ? names[k - 1] : 0);
    Add("X", names[7]);

    LogCapture log;
    Render();
    EXPECT_EQ(0u, log.Size());
    std::vector<Expected> expected;
    for (int k = 0; k < 8; ++k)
    {
        // All bits up to level k: k = 0 gives 1, k = 2 gives 7, k = 7 gives 0xff. Shifting right
        // by one gives the bits of the enclosing level, so level 2 writes 7 where the low two bits
        // already match 3.
        const uint8_t bits = (uint8_t)((2u << k) - 1u);
        expected.push_back(Scoped(names[k], bits, (uint8_t)(bits >> 1), 0xff, 0));
        // The root's visible entry has no clipper around it and is plain; deeper ones are drawn in
        // the scope of the level above.
        if (k == 0)
            expected.push_back(Plain(names[k]));
        else
            expected.push_back(Scoped(names[k], (uint8_t)(bits >> 1), (uint8_t)(bits >> 1), 0, 0xf));
    }
    // X needs all eight levels to match, so the full byte is in use without a warning.
    expected.push_back(Scoped("X", 0xff, 0xff, 0, 0xf));
    ExpectDrawn(expected);

    // A ninth level has no bit left: the warning, and scopes kept in 8 bits.
    Clipper(names[8], names[7]);
    Render();
    EXPECT_EQ(1u, log.Count("WARNING:GUI: Stencil buffer exceeded, clipping will not work as expected."));
    for (const Drawn& d : m_Log.m_Drawn)
    {
        // The write mask picks the entry that writes the stencil and passes over L8's visible
        // entry, which writes nothing.
        if (m_Names[d.m_Node] == "L8" && d.m_Scope.m_WriteMask == 0xff)
        {
            EXPECT_EQ(0xff, d.m_Scope.m_RefVal);
            EXPECT_EQ(0xff, d.m_Scope.m_TestMask);
        }
    }
}

// Inverted clippers take bits from bit 7 down; past bit 0 they have none.
TEST_F(GuiRenderTest, InvertedClippersPastTheLastBit)
{
    char names[9][4];
    for (int k = 0; k < 9; ++k)
    {
        snprintf(names[k], sizeof(names[k]), "I%d", k);
        // The clippers are not visible, so each gives one entry: nine of them and X make the ten
        // counted below.
        Clipper(names[k], k ? names[k - 1] : 0, true, false);
    }
    Add("X", names[8]);
    LogCapture log;
    Render();
    EXPECT_EQ(1u, log.Count("WARNING:GUI: Stencil buffer exceeded, clipping will not work as expected."));
    ASSERT_EQ(10u, m_Log.m_Drawn.size());
    for (int k = 0; k < 9; ++k)
    {
        SCOPED_TRACE(k);
        const StencilScope& scope = m_Log.m_Drawn[k].m_Scope;
        // The ref holds the clipper's own bit alone: 0x80 for k = 0, 0x40 for k = 1, 1 for k = 7.
        // The ninth has no bit left and gets 0.
        EXPECT_EQ(k < 8 ? (uint8_t)(0x80u >> k) : 0, scope.m_RefVal);
        // The cast keeps the low byte, which holds the bits of the enclosing clippers: 0 for k =
        // 0, 0x80 for k = 1, 0xc0 for k = 2 and 0xff for k = 8. Those bits are 0 in the ref, so
        // the draw stays outside all of them.
        EXPECT_EQ((uint8_t)(0xff00u >> k), scope.m_TestMask);
    }
    EXPECT_EQ(0, m_Log.m_Drawn[9].m_Scope.m_RefVal);
    EXPECT_EQ(0xff, m_Log.m_Drawn[9].m_Scope.m_TestMask);
}

TEST_F(GuiRenderTest, WorldTransformsAndOpacities)
{
    const HNode parent = Add("P");
    SetNodePosition(m_Scene, parent, tnVMath::Point3(100, 100, 0));
    SetNodeProperty(m_Scene, parent, PROPERTY_COLOR, tnVMath::Vector4(1, 1, 1, 0.5f));
    const HNode child = Add("X", "P");
    SetNodePosition(m_Scene, child, tnVMath::Point3(10, 0, 0));
    SetNodeProperty(m_Scene, child, PROPERTY_SIZE, tnVMath::Vector4(4, 2, 0, 0));
    SetNodeProperty(m_Scene, child, PROPERTY_COLOR, tnVMath::Vector4(1, 1, 1, 0.5f));
    SetNodePivot(m_Scene, child, PIVOT_SW);
    SetNodeInheritAlpha(m_Scene, child, true);
    const HNode text = Add("T", "P", NODE_TYPE_TEXT);

    Render();
    ExpectDrawn({ Plain("P"), Plain("X"), Plain("T") });
    // The parent: size 10 with a centred pivot.
    const tnVMath::Matrix4 parent_world = tnVMath::AppendScale(tnVMath::Matrix4::translation(tnVMath::Vector3(95, 95, 0)),
                                                               tnVMath::Vector3(10, 10, 1));
    tnTest::ExpectNear(parent_world, m_Log.m_Drawn[0].m_Transform);
    EXPECT_EQ(0.5f, m_Log.m_Drawn[0].m_Opacity);
    // The child: the parent without its size, then its own position, pivot and size.
    tnTest::ExpectNear(tnVMath::AppendScale(tnVMath::Matrix4::translation(tnVMath::Vector3(110, 100, 0)), tnVMath::Vector3(4, 2, 1)),
                       m_Log.m_Drawn[1].m_Transform);
    // The child inherits alpha, so 0.5 * 0.5 = 0.25. Both values are exact in binary, which allows
    // an exact comparison.
    EXPECT_EQ(0.25f, m_Log.m_Drawn[1].m_Opacity);
    // A text node is not scaled by its size; it does not inherit alpha.
    tnTest::ExpectNear(tnVMath::Matrix4::translation(tnVMath::Vector3(95, 95, 0)), m_Log.m_Drawn[2].m_Transform);
    EXPECT_EQ(1.0f, m_Log.m_Drawn[2].m_Opacity);

    // The uncached computation agrees.
    tnVMath::Matrix4 world;
    float opacity = 0.0f;
    // Both flags are needed to match the pass, whose box transforms include the size and the pivot
    // offset.
    CalculateNodeTransformAndAlpha(m_Scene, child, CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_PIVOT, &world, &opacity);
    tnTest::ExpectNear(m_Log.m_Drawn[1].m_Transform, world);
    EXPECT_EQ(0.25f, opacity);
    // The flags are 0 because just the opacity is checked here: the parent's 0.5 must not reach
    // the text node.
    CalculateNodeTransformAndAlpha(m_Scene, text, 0, &world, &opacity);
    EXPECT_EQ(1.0f, opacity);

    // A moved parent moves the child in the next pass.
    SetNodePosition(m_Scene, parent, tnVMath::Point3(0, 0, 0));
    Render();
    // Column 3 is the translation. With the parent at the origin it is the child's own (10, 0, 0),
    // so the parent transform of the first pass must not be reused.
    tnTest::ExpectNear(tnVMath::Vector4(10, 0, 0, 1), m_Log.m_Drawn[1].m_Transform.getCol(3));
}

TEST_F(GuiRenderTest, ThePassGenerationSkipsMinusOne)
{
    const HNode parent = Add("P");
    Add("X", "P");
    // One step before the reserved value: the next pass would be generation -1 and has to go on to
    // 0.
    m_Context->m_SceneTraversalCacheVersion = -2;
    Render();
    EXPECT_EQ(0, m_Context->m_SceneTraversalCacheVersion);
    EXPECT_EQ(0, Node(parent)->m_SceneTraversalCacheVersion);
    // Two nodes were visited, but one cache entry was filled.
    EXPECT_EQ(1, m_Context->m_SceneTraversalCacheFill);
    Render();
    EXPECT_EQ(1, m_Context->m_SceneTraversalCacheVersion);
    // A new node is stamped -1, which no pass matches.
    EXPECT_EQ(-1, Node(Add("Y"))->m_SceneTraversalCacheVersion);
}

TEST_F(GuiRenderTest, ThePassRunsTheTextureStepAndClearsTheResolutionFlag)
{
    const uint8_t pixels[4] = { 1, 2, 3, 4 };
    // Making the texture does not call the renderer; the upload waits for the next pass. The data
    // is one RGBA pixel, four bytes.
    ASSERT_EQ(RESULT_OK, NewDynamicTexture(m_Scene, H("dynamic"), 1, 1, TYPE_RGBA, false, pixels, sizeof(pixels)));
    SetSceneResolution(m_Scene, 640, 960);
    // The flag has to last until a pass has seen the new resolution, and that pass clears it.
    EXPECT_TRUE(m_Scene->m_ResChanged);
    Render();
    // The scene has no nodes, yet the node callback still runs once, with a count of 0.
    EXPECT_EQ(1, m_Log.m_Calls);
    ASSERT_EQ(1u, m_Log.m_Textures.size());
    EXPECT_EQ("new 1x1", m_Log.m_Textures[0]);
    EXPECT_FALSE(m_Scene->m_ResChanged);
    EXPECT_TRUE(m_Log.m_Drawn.empty());
}
