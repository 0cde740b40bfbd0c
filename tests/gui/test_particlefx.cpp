/*
 * Plays particle effects on GUI nodes and checks the places where a play shows up: the scene's
 * live list, the node's own fields and the instance in the particle context. A play that succeeds
 * adds a record to m_AliveParticlefxs that ties the node to an instance, and the tests read these
 * records by index, in play order. After a stop or a non-immediate deletion the instance runs on
 * until its particles are gone, and a later scene update retires the record. Tests that follow an
 * effect to its end therefore run the particles out first and update the scene afterwards.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "common/vmath_expect.h"
#include "gui/gui_rig_test_util.h"
#include "particle/particle_private.h"

using namespace tnGuiTest;

namespace
{
    class GuiParticlefxTest : public GuiRigTest
    {
    protected:
        // Goes through the live list because a node remembers a single instance, while the list
        // has a record for each running one. The index must be below GetParticlefxCount, and it
        // may name another record once one has been removed.
        tnParticle::Instance* InstanceOf(uint32_t live_index)
        {
            return tnParticle::GetInstance(m_Particles, m_Scene->m_AliveParticlefxs[live_index].m_Instance);
        }

        void Update(float dt)
        {
            // Particles step before the scene, so the scene update sees the emitter states of the
            // same frame.
            tnParticle::Update(m_Particles, dt, 0);
            UpdateScene(m_Scene, dt);
        }
    };

    void IgnoreState(uint32_t, tnHash64, tnParticle::EmitterState, void*) {}

    // Callback data whose user data the instance, or the failed play, frees.
    tnParticle::EmitterStateCallbackData OwnedCallbackData()
    {
        tnParticle::EmitterStateCallbackData data;
        data.m_StateChangedCallback = IgnoreState;
        data.m_UserData = malloc(16);
        return data;
    }
}

TEST_F(GuiParticlefxTest, ANodePlayedTwiceHoldsTwoInstancesAndAStopStopsBoth)
{
    tnParticle::Prototype* prototype = AddEffect("basic");
    const HNode node = EffectNode("basic");
    tnHash64 id = 0;
    EXPECT_EQ(RESULT_OK, GetNodeParticlefx(m_Scene, node, &id));
    EXPECT_EQ(H("basic"), id);

    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(m_Scene, node, 0));
    tnParticle::EmitterStateCallbackData data = OwnedCallbackData();
    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(m_Scene, node, &data));
    ASSERT_EQ(2u, GetParticlefxCount(m_Scene));
    const ParticlefxInstanceRecord& second = m_Scene->m_AliveParticlefxs[1];
    EXPECT_EQ(node, second.m_Node);
    EXPECT_EQ(prototype, second.m_Prototype);
    // The node keeps the handle of the latest play, so the first instance can now be found through
    // the live list alone.
    EXPECT_EQ(second.m_Instance, Node(node)->m_ParticleInstance);
    EXPECT_EQ(prototype, Node(node)->m_ParticlefxPrototype);
    // No update has run yet, so both emitters still wait in the prespawn state.
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(tnParticle::EMITTER_STATE_PRESPAWN, InstanceOf(i)->m_Emitters[0].m_State);

    Update(0.5f);
    // The node's handle names the second instance. A stop that followed just that handle would
    // leave the first one spawning.
    EXPECT_EQ(RESULT_OK, StopNodeParticlefx(m_Scene, node));
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(tnParticle::EMITTER_STATE_POSTSPAWN, InstanceOf(i)->m_Emitters[0].m_State);

    // Once their particles are gone both are retired and the node forgets its instance.
    RunParticlesOut(m_Scene);
    UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(0u, GetParticlefxCount(m_Scene));
    EXPECT_EQ(0u, Node(node)->m_ParticleInstance);
    // The end of the effect clears the handle but keeps the node, unlike a node whose deletion is
    // pending.
    EXPECT_TRUE(IsNodeValid(m_Scene, node));
}

TEST_F(GuiParticlefxTest, PlayPlacesTheInstanceAtTheNodeWithItsSize)
{
    AddEffect("basic");
    const HNode node = EffectNode("basic");
    // The properties are set before the play, so the new instance must take them at once, with no
    // update in between.
    SetNodePosition(m_Scene, node, tnVMath::Point3(100, 50, 0));
    SetNodeProperty(m_Scene, node, PROPERTY_SIZE, tnVMath::Vector4(4, 2, 0, 0));
    SetNodeProperty(m_Scene, node, PROPERTY_SCALE, tnVMath::Vector4(3, 1, 1, 0));
    SetNodeProperty(m_Scene, node, PROPERTY_ROTATION, tnVMath::Vector4(0, 0, 90, 0));
    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(m_Scene, node, 0));
    const tnParticle::InstanceTransform& t = InstanceOf(0)->m_WorldTransform;
    tnTest::ExpectNear(tnVMath::Vector3(100, 50, 0), tnVMath::Vector3(t.m_Translation), 1e-4f);
    // The instance has one uniform scale: 12 is the x size 4 times the x scale 3. The y values
    // would give 2 * 1 = 2.
    EXPECT_NEAR(12.0f, t.m_Scale, 1e-4f);
    // Half of the 90 degree turn is 45 degrees, whose sine and cosine are both 0.7071, hence the
    // quaternion (0, 0, s, s).
    const float s = 0.70710677f;
    // A quaternion and its negation are the same rotation, so w is made non-negative before the
    // components are compared.
    const tnVMath::Quat q = t.m_Rotation.getW() < 0 ? -t.m_Rotation : t.m_Rotation;
    tnTest::ExpectNear(tnVMath::Quat(0, 0, s, s), q, 1e-3f);
}

TEST_F(GuiParticlefxTest, PlayErrors)
{
    AddEffect("basic");
    const HNode unset = NewNode(m_Scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(1, 1, 0), NODE_TYPE_PARTICLEFX);
    // Made while the effect is still in the scene; the removal on the next line leaves the node
    // naming an effect that is gone.
    const HNode removed = EffectNode("basic");
    RemoveParticlefx(m_Scene, "basic");

    EXPECT_EQ(RESULT_WRONG_TYPE, SetNodeParticlefx(m_Scene, Box(), H("basic")));
    // The refused call must leave the node without an effect, as the second case below depends on
    // it.
    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, SetNodeParticlefx(m_Scene, unset, H("missing")));
    tnHash64 id = 7;
    EXPECT_EQ(RESULT_WRONG_TYPE, GetNodeParticlefx(m_Scene, Box(), &id));

    // m_Line is the log line the play must write, or 0 if it must fail silently. The last two
    // cases share a result, so the log is what tells them apart.
    struct Case { const char* m_Name; HNode m_Node; Result m_Result; const char* m_Line; };
    const Case cases[] = {
        { "a box", Box(), RESULT_WRONG_TYPE, 0 },
        { "no effect set", unset, RESULT_RESOURCE_NOT_FOUND, "ERROR:GUI: Particle FX node does not have a particle fx set" },
        { "effect no longer in the scene", removed, RESULT_RESOURCE_NOT_FOUND, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Made anew for each case, so the counts cover a single play.
        LogCapture log;
        // The callback data's user data is freed all the same.
        tnParticle::EmitterStateCallbackData data = OwnedCallbackData();
        EXPECT_EQ(c.m_Result, PlayNodeParticlefx(m_Scene, c.m_Node, &data));
        // The failed play also clears the pointer in the caller's struct, so the caller is not
        // left holding a freed block.
        EXPECT_EQ(nullptr, data.m_UserData);
        EXPECT_EQ(c.m_Line ? 1u : 0u, log.Size());
        if (c.m_Line)
        {
            EXPECT_EQ(1u, log.Count(c.m_Line));
        }
    }
    EXPECT_EQ(0u, GetParticlefxCount(m_Scene));
    EXPECT_EQ(RESULT_WRONG_TYPE, StopNodeParticlefx(m_Scene, Box()));
}

TEST_F(GuiParticlefxTest, AFullLiveListIsRefused)
{
    NewSceneParams params;
    params.m_MaxLiveParticlefx = 1;
    // The scene is replaced first, because the effect and the node must belong to the scene that
    // the plays go to.
    m_Scene = NewRigScene(params);
    AddEffect("basic");
    const HNode node = EffectNode("basic");
    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(m_Scene, node, 0));
    LogCapture log;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, PlayNodeParticlefx(m_Scene, node, 0));
    // Pins the number as well as the name, so renumbering the results fails here.
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, -4);
    // The 1 in brackets is the limit given in m_MaxLiveParticlefx.
    EXPECT_EQ(1u, log.Count("ERROR:GUI: Particle FX gui component buffer is full (1), component disregarded. "
                            "Increase 'gui.max_particlefx_count' as needed"));
    EXPECT_EQ(1u, GetParticlefxCount(m_Scene));
}

TEST_F(GuiParticlefxTest, StretchFallsBackToFitWithOneWarningAProcess)
{
    AddEffect("basic");
    const HNode first = EffectNode("basic");
    const HNode second = EffectNode("basic");
    SetNodeId(m_Scene, first, "sparks");
    for (HNode node : { first, second })
        SetNodeAdjustMode(m_Scene, node, ADJUST_MODE_STRETCH);
    LogCapture log;
    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(m_Scene, first, 0));
    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(m_Scene, second, 0));
    // Both nodes fall back, yet the log holds one line in total, and it names the node played
    // first.
    EXPECT_EQ(1u, log.Size());
    EXPECT_EQ(1u, log.Count("WARNING:GUI: Adjust mode \"Stretch\" is not supported by particlefx nodes, falling back to \"Fit\" "
                            "instead (node '" + std::string(tnHashReverseSafe64(H("sparks"))) + "')."));
    // The fallback is written into the node, so the mode reads back as Fit and not as the Stretch
    // that was set.
    for (HNode node : { first, second })
        EXPECT_EQ(ADJUST_MODE_FIT, GetNodeAdjustMode(m_Scene, node));
}

TEST_F(GuiParticlefxTest, RenderConstantsGoToEveryInstanceOfTheNode)
{
    AddEffect("basic");
    const HNode node = EffectNode("basic");
    const HNode other = EffectNode("basic");
    PlayNodeParticlefx(m_Scene, node, 0);
    PlayNodeParticlefx(m_Scene, node, 0);
    PlayNodeParticlefx(m_Scene, other, 0);
    ASSERT_EQ(RESULT_OK, SetNodeParticlefxRenderConstant(m_Scene, node, H("emitter"), H("tint"), tnVMath::Vector4(1, 0, 0, 1)));
    // Records 0 and 1 belong to node and record 2 to other, which plays the same effect but must
    // not receive the constant.
    const uint32_t expected[] = { 1, 1, 0 };
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(expected[i], InstanceOf(i)->m_Emitters[0].m_RenderConstants.Size()) << i;
    ASSERT_EQ(RESULT_OK, ResetNodeParticlefxRenderConstant(m_Scene, node, H("emitter"), H("tint")));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(0u, InstanceOf(i)->m_Emitters[0].m_RenderConstants.Size()) << i;
    EXPECT_EQ(RESULT_WRONG_TYPE, SetNodeParticlefxRenderConstant(m_Scene, Box(), H("emitter"), H("tint"), tnVMath::Vector4(1.0f)));
    EXPECT_EQ(RESULT_WRONG_TYPE, ResetNodeParticlefxRenderConstant(m_Scene, Box(), H("emitter"), H("tint")));
}

// A node deleted while its effect runs keeps its slot, unreachable, until the
// update that destroys its last instance.
TEST_F(GuiParticlefxTest, ADeletedNodeWaitsForItsEffect)
{
    AddEffect("basic");
    const HNode parent = Box();
    const HNode node = EffectNode("basic");
    SetNodeParent(m_Scene, node, parent, false);
    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(m_Scene, node, 0));
    Update(0.5f);
    // Counted with the parent and the effect node both present, so the checks below can tell a
    // pending node from a freed one.
    const uint32_t count = GetNodeCount(m_Scene);

    // With false the deletion waits for the effect; the next test passes true, which does not
    // wait.
    DeleteNode(m_Scene, node, false);
    EXPECT_TRUE(IsNodeValid(m_Scene, node));
    EXPECT_TRUE(GetStateBits(Node(node)->m_State, STATE_DELETION_PENDING_SHIFT));
    EXPECT_EQ(0u, GetFirstChildNode(m_Scene, parent));
    // The node is detached at once: a walk down from the parent no longer finds it, although its
    // handle stays valid.
    EXPECT_EQ(INVALID_INDEX, Node(node)->m_ParentIndex);
    EXPECT_EQ(count, GetNodeCount(m_Scene));
    // The deletion also stops the effect, without an update. An emitter that kept spawning could
    // hold the slot for as long as it ran.
    EXPECT_EQ(tnParticle::EMITTER_STATE_POSTSPAWN, InstanceOf(0)->m_Emitters[0].m_State);

    Update(0.1f);
    EXPECT_TRUE(IsNodeValid(m_Scene, node));
    RunParticlesOut(m_Scene);
    EXPECT_TRUE(IsNodeValid(m_Scene, node));
    // Running the particles out freed nothing, as the check above shows; this update retires the
    // instance and then the node.
    UpdateScene(m_Scene, 0.1f);
    EXPECT_FALSE(IsNodeValid(m_Scene, node));
    EXPECT_EQ(count - 1, GetNodeCount(m_Scene));
    EXPECT_EQ(0u, GetParticlefxCount(m_Scene));
}

TEST_F(GuiParticlefxTest, ImmediateDeletionFinalAndClones)
{
    AddEffect("basic");
    const HNode node = EffectNode("basic");
    PlayNodeParticlefx(m_Scene, node, 0);
    PlayNodeParticlefx(m_Scene, node, 0);

    // A clone keeps the effect's name but not the instance.
    HNode clone = 0;
    ASSERT_EQ(RESULT_OK, CloneNode(m_Scene, node, &clone));
    EXPECT_EQ(0u, Node(clone)->m_ParticleInstance);
    EXPECT_EQ(H("basic"), Node(clone)->m_ParticlefxHash);
    PlayNodeParticlefx(m_Scene, clone, 0);
    ASSERT_EQ(3u, GetParticlefxCount(m_Scene));

    DeleteNode(m_Scene, node, true);
    EXPECT_FALSE(IsNodeValid(m_Scene, node));
    // Of three instances the node's two are gone at once, and the clone's record has moved from
    // index 2 to index 0.
    ASSERT_EQ(1u, GetParticlefxCount(m_Scene));
    EXPECT_EQ(clone, m_Scene->m_AliveParticlefxs[0].m_Node);

    // The clone's effect is still live here, so finalising the scene has to destroy a running
    // instance.
    EXPECT_EQ(RESULT_OK, FinalScene(m_Scene));
    EXPECT_EQ(0u, GetParticlefxCount(m_Scene));
    uint32_t alive = 0;
    // The slots of the particle context are checked directly, since an empty live list alone would
    // not reveal an instance that was dropped without being destroyed.
    for (uint32_t i = 0; i < m_Particles->m_Instances.Size(); ++i)
        alive += m_Particles->m_Instances[i] != 0;
    EXPECT_EQ(0u, alive);
}
