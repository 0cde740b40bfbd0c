/*
 * Drives spine nodes of the gui against a rig context and checks that the node tree, the rig
 * instances and the callback records of playing animations stay in step. A test typically attaches
 * a named spine scene to a node, plays an animation and then calls tnRig::Update with a chosen
 * step, so which keys and endings fall into that step is known beforehand. Poses come back as
 * properties of the bone nodes, while events and completions are collected in m_Calls in order of
 * arrival. The size of m_RigContext->m_Instances shows whether replacing, failing, deleting and
 * rebuilding leave the right number of instances behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/vmath_expect.h"
#include "gui/gui_rig_test_util.h"
#include "particle/particle_private.h"

using namespace tnGuiTest;

namespace
{
    class GuiSpineTest : public GuiRigTest
    {
    protected:
        // The w component takes part in the comparisons: positions are expected with w 1, scale
        // and rotation with w 0.
        tnVMath::Vector4 Position(HNode node) { return GetNodeProperty(m_Scene, node, PROPERTY_POSITION); }
    };
}

TEST_F(GuiSpineTest, BoneNodesMirrorTheSkeletonAndFollowThePose)
{
    const HNode spine = SpineNode();
    // Set before the spine scene creates the bones, which are expected to carry the adjust mode of
    // their spine node.
    SetNodeAdjustMode(m_Scene, spine, ADJUST_MODE_ZOOM);
    ASSERT_EQ(RESULT_OK, SetNodeSpineScene(m_Scene, spine, "chain", H("default"), tnRig::EMPTY_STRING_HASH, true));

    // root under the spine node, arm under root, hand under arm, at their bind positions.
    const char* names[] = { "root", "arm", "hand" };
    // Positions are relative to the parent bone. When the pose later moves the arm from 2 to 3,
    // the hand still reads 4 because its own offset has not changed.
    const float bind_x[] = { 0, 2, 4 };
    HNode bones[3];
    HNode parent = spine;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(names[i]);
        // One child per level proves that the bones form a single chain. The search starts at the
        // spine node and goes one bone deeper on each pass.
        const std::vector<HNode> children = Children(m_Scene, parent);
        ASSERT_EQ(1u, children.size());
        bones[i] = children[0];
        EXPECT_TRUE(GetNodeIsBone(m_Scene, bones[i]));
        EXPECT_EQ(NODE_TYPE_BOX, GetNodeType(m_Scene, bones[i]));
        EXPECT_EQ(ADJUST_MODE_ZOOM, GetNodeAdjustMode(m_Scene, bones[i]));
        tnTest::ExpectNear(tnVMath::Vector4(bind_x[i], 0, 0, 1), Position(bones[i]));
        tnTest::ExpectNear(tnVMath::Vector3(0, 0, 0), GetNodeSize(m_Scene, bones[i]));
        // The lookup by bone name must give the same handle as walking the tree.
        EXPECT_EQ(bones[i], GetSpineBoneNode(m_Scene, spine, H(names[i])));
        parent = bones[i];
    }
    // Handle 0 means not found, both for a name the skeleton lacks and for a node that is no spine
    // node.
    EXPECT_EQ(0u, GetSpineBoneNode(m_Scene, spine, H("missing")));
    EXPECT_EQ(0u, GetSpineBoneNode(m_Scene, Box(), H("arm")));

    // The pose reaches the bone nodes in that depth-first order: the arm at
    // +1 along x, then turned a quarter.
    ASSERT_EQ(RESULT_OK, PlayNodeSpineAnim(m_Scene, spine, H("swap"), PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 0, 0, 0));
    // The dirty bit is cleared by hand so that finding it set after the update proves that writing
    // the pose marks the node. Without the mark, code that relies on the bit would not notice the
    // move.
    Node(bones[1])->m_State &= ~(1u << STATE_DIRTY_SHIFT);
    // A step of zero length still evaluates the pose, so the animation is read exactly at its
    // start.
    EXPECT_EQ(tnRig::RESULT_POSE_UPDATED, tnRig::Update(m_RigContext, 0.0f));
    tnTest::ExpectNear(tnVMath::Vector4(0, 0, 0, 1), Position(bones[0]));
    tnTest::ExpectNear(tnVMath::Vector4(3, 0, 0, 1), Position(bones[1]));
    tnTest::ExpectNear(tnVMath::Vector4(4, 0, 0, 1), Position(bones[2]));
    tnTest::ExpectNear(tnVMath::Vector4(1, 1, 1, 0), GetNodeProperty(m_Scene, bones[1], PROPERTY_SCALE));
    EXPECT_TRUE(GetStateBits(Node(bones[1])->m_State, STATE_DIRTY_SHIFT));
    PlayNodeSpineAnim(m_Scene, spine, H("bend"), PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 0, 0, 0);
    tnRig::Update(m_RigContext, 0.0f);
    // The rotation property is in degrees: a quarter turn about z reads as 90.
    tnTest::ExpectNear(tnVMath::Vector4(0, 0, 90, 0), GetNodeProperty(m_Scene, bones[1], PROPERTY_ROTATION), 1e-3f);
}

TEST_F(GuiSpineTest, SpineDataGoesToTheNode)
{
    // Passing false asks for no bone nodes. The node then has a rig instance but no children, so
    // posing does not depend on bone nodes being there.
    const HNode spine = ChainNode(false);
    EXPECT_EQ(H("chain"), GetNodeSpineScene(m_Scene, spine));
    EXPECT_EQ(0u, GetNodeSpineScene(m_Scene, Box()));
    EXPECT_TRUE(Children(m_Scene, spine).empty());
    ASSERT_NE(nullptr, GetNodeRigInstance(m_Scene, spine));
    EXPECT_EQ(1u, m_RigContext->m_Instances.Size());
    // Without texture set the node shows the texture.
    NodeTextureType type;
    // The texture pointers are mere markers compared by value. The type written through the last
    // argument tells which kind of texture was chosen.
    EXPECT_EQ((void*)0x7e47, GetNodeTexture(m_Scene, spine, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_TEXTURE, type);

    // The fields are the rig data, the texture, the texture set and the flag that makes the fetch
    // fail. With both textures given, the texture set wins.
    SpineSceneDouble with_set = { m_Chain.get(), (void*)0x7e47, (void*)0x5e7, false };
    AddSpineScene(m_Scene, "chain_set", &with_set);
    const HNode other = SpineNode();
    // The animation named here becomes the current one without a separate play call, and the skin
    // is taken over in the same way.
    ASSERT_EQ(RESULT_OK, SetNodeSpineScene(m_Scene, other, "chain_set", H("gold"), H("events"), false));
    EXPECT_EQ((void*)0x5e7, GetNodeTexture(m_Scene, other, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_TEXTURE_SET, type);
    EXPECT_EQ(H("gold"), GetNodeSpineSkin(m_Scene, other));
    EXPECT_EQ(H("events"), GetNodeSpineAnimation(m_Scene, other));
}

TEST_F(GuiSpineTest, ANewSpineSceneRemovesEveryChild)
{
    const HNode spine = ChainNode(true);
    const HNode root_bone = GetFirstChildNode(m_Scene, spine);
    // An ordinary box placed beside the root bone, to show that replacement does not spare
    // children that the spine scene did not create.
    const HNode extra = Box();
    SetNodeParent(m_Scene, extra, spine, false);
    ASSERT_EQ(2u, Children(m_Scene, spine).size());
    const uint32_t before = GetNodeCount(m_Scene);

    // Bone nodes come back even when not asked for.
    ASSERT_EQ(RESULT_OK, SetNodeSpineScene(m_Scene, spine, "chain", H("default"), tnRig::EMPTY_STRING_HASH, false));
    EXPECT_FALSE(IsNodeValid(m_Scene, extra));
    EXPECT_FALSE(IsNodeValid(m_Scene, root_bone));
    const std::vector<HNode> children = Children(m_Scene, spine);
    ASSERT_EQ(1u, children.size());
    EXPECT_TRUE(GetNodeIsBone(m_Scene, children[0]));
    // Three old bones and the box go and three new bones come, so the count drops by 4 - 3 = 1.
    EXPECT_EQ(before - 1, GetNodeCount(m_Scene));
    // Still one instance: the old one is destroyed when the new one takes its place.
    EXPECT_EQ(1u, m_RigContext->m_Instances.Size());
}

TEST_F(GuiSpineTest, MissingSpineDataIsADataError)
{
    SpineSceneDouble failing = { m_Chain.get(), 0, 0, true };
    AddSpineScene(m_Scene, "failing", &failing);
    NewSceneParams params;
    params.m_RigContext = m_RigContext;
    // This scene has a rig context but no callback to fetch spine data, so having the spine scene
    // registered under its name is not enough.
    Scene* without_fetch = NewTestScene(params);
    AddSpineScene(without_fetch, "chain", &m_ChainScene);

    struct Case { const char* m_Name; Scene* m_Scene; const char* m_SpineScene; const char* m_Line; };
    const Case cases[] = {
        { "unknown spine scene", m_Scene, "missing", "ERROR:GUI: Could not create the node, no spine data available." },
        { "no fetch callback", without_fetch, "chain", "ERROR:GUI: Could not create the node, no spine data available." },
        { "fetch fails", m_Scene, "failing", "ERROR:GUI: Could not create the node, failed to get spine data." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const HNode spine = SpineNode(c.m_Scene);
        // The capture starts after the node is created and is new for each case, so each count
        // covers one attempt.
        LogCapture log;
        EXPECT_EQ(RESULT_DATA_ERROR, SetNodeSpineScene(c.m_Scene, spine, c.m_SpineScene, H("default"), tnRig::EMPTY_STRING_HASH, true));
        // Pins the numeric value too, so renumbering the results fails here.
        EXPECT_EQ(RESULT_DATA_ERROR, -9);
        EXPECT_EQ(1u, log.Count(c.m_Line));
        // The node keeps the name and has no instance.
        EXPECT_EQ(H(c.m_SpineScene), GetNodeSpineScene(c.m_Scene, spine));
        EXPECT_EQ(nullptr, GetNodeRigInstance(c.m_Scene, spine));
    }
    // The spine scene is valid here and the node type is what gets refused. The result differs
    // from playing on a box, which gives RESULT_WRONG_TYPE.
    EXPECT_EQ(RESULT_INVAL_ERROR, SetNodeSpineScene(m_Scene, Box(), "chain", H("default"), tnRig::EMPTY_STRING_HASH, true));
}

TEST_F(GuiSpineTest, RigInstanceFailures)
{
    std::vector<HNode> nodes;
    // Fills the rig context to its capacity, so the next spine scene fails for want of an instance
    // although its data is good.
    for (uint32_t i = 0; i < RIG_CAPACITY; ++i)
        nodes.push_back(ChainNode(false));
    LogCapture log;
    EXPECT_EQ(RESULT_DATA_ERROR, SetNodeSpineScene(m_Scene, SpineNode(), "chain", H("default"), tnRig::EMPTY_STRING_HASH, false));
    EXPECT_EQ(1u, log.Count("ERROR:GUI: Try increasing the gui.max_spine_count value in game.project"));

    // Rig data the rig refuses.
    DeleteNode(m_Scene, nodes.back(), true);
    tnRigTest::ChainData broken;
    // Bone 2 names itself as its parent, which the rig refuses with result 1. The node deleted
    // just above freed a slot, so this failure comes from the data and not from the capacity.
    broken.m_Skeleton->m_Bones[2].m_Parent = 2;
    SpineSceneDouble broken_scene = { &broken, 0, 0, false };
    AddSpineScene(m_Scene, "broken", &broken_scene);
    log.Clear();
    EXPECT_EQ(RESULT_DATA_ERROR, SetNodeSpineScene(m_Scene, SpineNode(), "broken", H("default"), tnRig::EMPTY_STRING_HASH, false));
    EXPECT_EQ(1u, log.Count("ERROR:GUI: Could not create the node, failed to create rig instance: 1."));
    // The refused creation must not use up the freed slot: of RIG_CAPACITY instances one was
    // deleted and none was added.
    EXPECT_EQ(RIG_CAPACITY - 1, m_RigContext->m_Instances.Size());
}

TEST_F(GuiSpineTest, PlaybackOperations)
{
    const HNode spine = ChainNode(false);
    EXPECT_EQ(RESULT_WRONG_TYPE, PlayNodeSpineAnim(m_Scene, Box(), H("events"), PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 0, 0, 0));
    // Pins the numeric value, as for the data error above.
    EXPECT_EQ(RESULT_WRONG_TYPE, -10);
    EXPECT_EQ(RESULT_INVAL_ERROR, PlayNodeSpineAnim(m_Scene, spine, H("missing"), PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 0, 0, 0));
    // The gui playback plus 1 is the rig's: PLAYBACK_NONE has no rig mode.
    EXPECT_EQ(RESULT_INVAL_ERROR, PlayNodeSpineAnim(m_Scene, spine, H("events"), PLAYBACK_NONE, 0.0f, 0.0f, 1.0f, 0, 0, 0));

    ASSERT_EQ(RESULT_OK, PlayNodeSpineAnim(m_Scene, spine, H("events"), PLAYBACK_LOOP_BACKWARD, 0.0f, 0.25f, 2.0f, 0, 0, 0));
    tnRig::RigInstance* instance = GetNodeRigInstance(m_Scene, spine);
    EXPECT_EQ(tnRig::PLAYBACK_LOOP_BACKWARD, tnRig::GetCurrentPlayer(instance)->m_Playback);
    EXPECT_EQ(H("events"), GetNodeSpineAnimation(m_Scene, spine));
    // The offset counts in the direction of play. Playing backward starts at the end, so an offset
    // of 0.25 puts the cursor at 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(0.75f, GetNodeSpineCursor(m_Scene, spine));
    EXPECT_EQ(2.0f, GetNodeSpinePlaybackRate(m_Scene, spine));
    EXPECT_EQ(RESULT_OK, SetNodeSpineCursor(m_Scene, spine, 0.5f));
    EXPECT_FLOAT_EQ(0.5f, GetNodeSpineCursor(m_Scene, spine));
    EXPECT_EQ(RESULT_OK, SetNodeSpinePlaybackRate(m_Scene, spine, 3.0f));
    EXPECT_EQ(3.0f, GetNodeSpinePlaybackRate(m_Scene, spine));
    // Cancelling clears the playing flag but keeps the instance, so the skin calls below still
    // work on it.
    EXPECT_EQ(RESULT_OK, CancelNodeSpineAnim(m_Scene, spine));
    EXPECT_FALSE(tnRig::GetCurrentPlayer(instance)->m_Flags & tnRig::PLAYER_PLAYING);

    EXPECT_EQ(H("default"), GetNodeSpineSkin(m_Scene, spine));
    EXPECT_EQ(RESULT_OK, SetNodeSpineSkin(m_Scene, spine, H("gold")));
    EXPECT_EQ(H("gold"), GetNodeSpineSkin(m_Scene, spine));
    EXPECT_EQ(RESULT_INVAL_ERROR, SetNodeSpineSkin(m_Scene, spine, H("missing")));
    // Both names must be known: the skin to take from and the slot to change. An unknown slot
    // fails even with a good skin.
    EXPECT_EQ(RESULT_OK, SetNodeSpineSkinSlot(m_Scene, spine, H("default"), H("hat")));
    EXPECT_EQ(RESULT_INVAL_ERROR, SetNodeSpineSkinSlot(m_Scene, spine, H("default"), H("missing")));
}

// Another node type, or a spine node whose spine scene failed: nothing reaches the rig.
TEST_F(GuiSpineTest, OperationsWithoutRigInstance)
{
    const HNode box = Box();
    const HNode bare = SpineNode();
    // The failing result is left unchecked because the assert below verifies what matters here,
    // that the node has no instance.
    SetNodeSpineScene(m_Scene, bare, "missing", H("default"), tnRig::EMPTY_STRING_HASH, true);
    ASSERT_EQ(nullptr, GetNodeRigInstance(m_Scene, bare));

    struct Case { const char* m_Name; HNode m_Node; Result m_Expected; };
    // The playback calls tell the two cases apart, wrong type against no instance. The skin calls
    // in the loop answer RESULT_INVAL_ERROR for both.
    const Case cases[] = { { "box", box, RESULT_WRONG_TYPE }, { "spine node without instance", bare, RESULT_INVAL_ERROR } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Expected, PlayNodeSpineAnim(m_Scene, c.m_Node, H("events"), PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 0, 0, 0));
        EXPECT_EQ(c.m_Expected, CancelNodeSpineAnim(m_Scene, c.m_Node));
        EXPECT_EQ(c.m_Expected, SetNodeSpineCursor(m_Scene, c.m_Node, 0.5f));
        EXPECT_EQ(c.m_Expected, SetNodeSpinePlaybackRate(m_Scene, c.m_Node, 2.0f));
        EXPECT_EQ(RESULT_INVAL_ERROR, SetNodeSpineSkin(m_Scene, c.m_Node, H("gold")));
        EXPECT_EQ(RESULT_INVAL_ERROR, SetNodeSpineSkinSlot(m_Scene, c.m_Node, H("gold"), H("hat")));
        EXPECT_EQ(0u, GetNodeSpineSkin(m_Scene, c.m_Node));
        EXPECT_EQ(0u, GetSpineBoneNode(m_Scene, c.m_Node, H("arm")));
    }

    LogCapture log;
    // On a spine node without instance the getters return zero silently. On a box they also return
    // zero but log an error, which the table below checks.
    EXPECT_EQ(0u, GetNodeSpineAnimation(m_Scene, bare));
    EXPECT_EQ(0.0f, GetNodeSpineCursor(m_Scene, bare));
    EXPECT_EQ(0.0f, GetNodeSpinePlaybackRate(m_Scene, bare));
    EXPECT_EQ(0u, log.Size());

    // The animation hash is cast to float so that all getters fit one signature. The expected hash
    // is 0, which the cast keeps exact.
    struct Getter { const char* m_Line; std::function<float()> m_Get; };
    const Getter getters[] = {
        { "ERROR:GUI: Can only get animation for spine node", [&] { return (float)GetNodeSpineAnimation(m_Scene, box); } },
        { "ERROR:GUI: Can only get cursor for spine node", [&] { return GetNodeSpineCursor(m_Scene, box); } },
        { "ERROR:GUI: Can only get playback_rate for spine node", [&] { return GetNodeSpinePlaybackRate(m_Scene, box); } },
    };
    for (const Getter& g : getters)
    {
        SCOPED_TRACE(g.m_Line);
        log.Clear();
        EXPECT_EQ(0.0f, g.m_Get());
        EXPECT_EQ(1u, log.Count(g.m_Line));
    }
}

TEST_F(GuiSpineTest, EventsReachTheRecordsCallbacks)
{
    const HNode spine = ChainNode(false);
    int user_data1 = 0;
    ASSERT_EQ(RESULT_OK, PlayNodeSpineAnim(m_Scene, spine, H("events"), PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f,
                                           SpineCalls::OnComplete, &user_data1, (void*)2));
    // Keys at 0.05 and 0.25 go to the scene's spine-event callback with the record's user data 2.
    tnRig::Update(m_RigContext, 0.3f);
    ASSERT_EQ(2u, m_Calls.m_Events.size());
    EXPECT_EQ((void*)2, m_Calls.m_Events[0].m_UserData2);
    EXPECT_FLOAT_EQ(0.05f, m_Calls.m_Events[0].m_T);
    EXPECT_FLOAT_EQ(0.25f, m_Calls.m_Events[1].m_T);
    EXPECT_EQ(spine, m_Calls.m_Events[1].m_RecordNode);
    // The step ended at 0.3, before the end of the animation, so no completion is due yet.
    EXPECT_TRUE(m_Calls.m_Done.empty());

    // The end calls the animation callback once, finished.
    tnRig::Update(m_RigContext, 1.0f);
    // The step before this one passes the end and completes the animation. This one must not
    // report it a second time.
    tnRig::Update(m_RigContext, 1.0f);
    ASSERT_EQ(1u, m_Calls.m_Done.size());
    EXPECT_EQ(spine, m_Calls.m_Done[0].m_Node);
    EXPECT_TRUE(m_Calls.m_Done[0].m_Finished);
    EXPECT_EQ(&user_data1, m_Calls.m_Done[0].m_UserData1);
    EXPECT_EQ((void*)2, m_Calls.m_Done[0].m_UserData2);

    // Without a callback nothing is reported, and user data 1 is not kept.
    PlayNodeSpineAnim(m_Scene, spine, H("zero"), PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f, 0, &user_data1, (void*)3);
    // The finished play gave its record back, so this play is found in record 0 again. Its user
    // data 1 is null although a pointer was passed, because there is no callback to receive it.
    EXPECT_EQ(nullptr, m_Scene->m_SpineAnimations[0].m_UserData1);
    tnRig::Update(m_RigContext, 0.1f);
    EXPECT_EQ(1u, m_Calls.m_Done.size());
}

// A play that replaces an animation whose callback has not run reports it as
// not finished; so does deleting the node; a deleted node's record is taken
// by the next play.
TEST_F(GuiSpineTest, PlayCallbackRecordsRunOnceAndAreFreedWithTheirNode)
{
    NewSceneParams params;
    // Two records for the nodes that follow, so a record that is not given back shows up as a
    // failed play.
    params.m_MaxAnimations = 2;
    Scene* scene = NewRigScene(params);
    const HNode a = ChainNode(false, scene);
    const HNode b = ChainNode(false, scene);
    const HNode c = ChainNode(false, scene);
    // The tag travels as user data 1 and identifies in m_Done which play a report belongs to.
    auto play = [&](HNode node, void* tag) {
        return PlayNodeSpineAnim(scene, node, H("events"), PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f, SpineCalls::OnComplete, tag, 0);
    };
    ASSERT_EQ(RESULT_OK, play(a, (void*)1));
    // Playing on the same node again reports tag 1 as unfinished and leaves the node with one
    // record, now for tag 2.
    ASSERT_EQ(RESULT_OK, play(a, (void*)2));
    ASSERT_EQ(1u, m_Calls.m_Done.size());
    EXPECT_EQ(a, m_Calls.m_Done[0].m_Node);
    EXPECT_FALSE(m_Calls.m_Done[0].m_Finished);
    EXPECT_EQ((void*)1, m_Calls.m_Done[0].m_UserData1);

    // Both records are now taken: tag 2 on node a and tag 3 on node b. Deleting a must therefore
    // report tag 2 and free its record, or the play on c would find none.
    ASSERT_EQ(RESULT_OK, play(b, (void*)3));
    DeleteNode(scene, a, true);
    ASSERT_EQ(2u, m_Calls.m_Done.size());
    EXPECT_FALSE(m_Calls.m_Done[1].m_Finished);
    EXPECT_EQ((void*)2, m_Calls.m_Done[1].m_UserData1);

    LogCapture log;
    ASSERT_EQ(RESULT_OK, play(c, (void*)4));
    EXPECT_EQ(0u, log.Size());
    const HNode d = ChainNode(false, scene);
    // Nodes b and c hold the two records, so this play is refused and tag 5 must never be
    // reported.
    EXPECT_EQ(RESULT_INVAL_ERROR, play(d, (void*)5));
    EXPECT_EQ(1u, log.Count("WARNING:GUI: Out of animation resources (2)"));

    // The finished ones report once, the one that never got a record not at all.
    for (int i = 0; i < 3; ++i)
        tnRig::Update(m_RigContext, 0.5f);
    // Tags 1 and 2 were reported unfinished above. Three steps of 0.5 pass the end of the other
    // two plays and add one report each for tags 3 and 4, in either order.
    ASSERT_EQ(4u, m_Calls.m_Done.size());
    for (size_t i = 2; i < 4; ++i)
    {
        EXPECT_TRUE(m_Calls.m_Done[i].m_Finished);
        EXPECT_NE((void*)5, m_Calls.m_Done[i].m_UserData1);
    }
}

// A gui script reached from a spine event may set the node's spine scene,
// freeing the rig instance inside its own step.
TEST_F(GuiSpineTest, ASpineSceneSetFromItsOwnEvent)
{
    const HNode spine = ChainNode(true);
    const HNode other = ChainNode(false);
    // Kept for comparing the address. The update below frees this instance, so it must not be
    // dereferenced afterwards.
    tnRig::RigInstance* first = GetNodeRigInstance(m_Scene, spine);
    auto respawn = [](Scene* scene, HNode node) {
        EXPECT_EQ(RESULT_OK, SetNodeSpineScene(scene, node, "chain", H("gold"), tnRig::EMPTY_STRING_HASH, false));
    };
    // The same replacement runs from both kinds of callback: from an event in the middle of a step
    // for one node and from a completion for the other.
    m_Calls.m_OnEvent = respawn;
    m_Calls.m_OnDone = respawn;
    // The offset of 0.9 places the start shortly before the end, so one step of 0.2 covers the
    // last two keys.
    ASSERT_EQ(RESULT_OK, PlayNodeSpineAnim(m_Scene, spine, H("events"), PLAYBACK_ONCE_FORWARD, 0.0f, 0.9f, 1.0f, 0, 0, 0));
    ASSERT_EQ(RESULT_OK, PlayNodeSpineAnim(m_Scene, other, H("zero"), PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f, SpineCalls::OnComplete, 0, 0));

    // Keys at 0.95 and 1 lie in the step; the first replaces the instance and the second is not heard.
    tnRig::Update(m_RigContext, 0.2f);
    EXPECT_EQ(1u, m_Calls.m_Events.size());
    ASSERT_EQ(1u, m_Calls.m_Done.size());
    EXPECT_EQ(other, m_Calls.m_Done[0].m_Node);
    EXPECT_NE(first, GetNodeRigInstance(m_Scene, spine));
    EXPECT_EQ(H("gold"), GetNodeSpineSkin(m_Scene, spine));
    EXPECT_EQ(H("gold"), GetNodeSpineSkin(m_Scene, other));
    // The replacement asked for no bone nodes, but the node had them before and so gets its root
    // bone back.
    EXPECT_EQ(1u, Children(m_Scene, spine).size());
    EXPECT_EQ(2u, m_RigContext->m_Instances.Size());
    // Another step over the replaced instances, which would touch freed memory if the rig still
    // held on to an old one.
    tnRig::Update(m_RigContext, 0.2f);
}

// The spine scene's data replaced and the old freed, as a reload does.
TEST_F(GuiSpineTest, ARebuildGivesTheNodesOfTheSpineSceneInstancesOverItsDataAsItIsNow)
{
    const HNode spine = ChainNode(true);
    ASSERT_EQ(RESULT_OK, SetNodeSpineSkin(m_Scene, spine, H("gold")));
    const HNode extra = Box();
    SetNodeParent(m_Scene, extra, spine, false);
    ASSERT_EQ(RESULT_OK, PlayNodeSpineAnim(m_Scene, spine, H("swap"), PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f, SpineCalls::OnComplete,
                                           (void*)1, 0));
    // A second spine scene with data of its own, to show that the rebuild is limited to nodes
    // using the scene it is given.
    tnRigTest::ChainData other_data;
    SpineSceneDouble other_scene = { &other_data, 0, 0, false };
    AddSpineScene(m_Scene, "other", &other_scene);
    const HNode other = SpineNode();
    ASSERT_EQ(RESULT_OK, SetNodeSpineScene(m_Scene, other, "other", H("default"), tnRig::EMPTY_STRING_HASH, false));
    tnRig::RigInstance* other_instance = GetNodeRigInstance(m_Scene, other);

    // The order matters: the new data is put in place, the nodes are rebuilt, and then the old
    // data is freed. Until the rebuild, the instance still points into the old data, so freeing it
    // earlier would leave the rebuild working on a dangling pointer.
    std::unique_ptr<tnRigTest::ChainData> old(new tnRigTest::ChainData());
    m_Chain.swap(old);
    m_ChainScene.m_Data = m_Chain.get();
    m_ChainScene.m_TextureSet = (void*)0x5e7;
    RebuildSpineNodes(m_Scene, &m_ChainScene);
    old.reset();

    // Its skin, its animation looping from the start, the new texture set; the children stay.
    tnRig::RigInstance* instance = GetNodeRigInstance(m_Scene, spine);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(m_Chain->m_Skeleton, instance->m_Skeleton);
    EXPECT_EQ(m_Chain->m_AnimationSet, instance->m_AnimationSet);
    EXPECT_EQ(H("gold"), GetNodeSpineSkin(m_Scene, spine));
    EXPECT_EQ(H("swap"), GetNodeSpineAnimation(m_Scene, spine));
    EXPECT_EQ(0.0f, GetNodeSpineCursor(m_Scene, spine));
    NodeTextureType type;
    EXPECT_EQ((void*)0x5e7, GetNodeTexture(m_Scene, spine, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_TEXTURE_SET, type);
    // The root bone and the box both remain. Setting a spine scene deletes every child, but a
    // rebuild keeps them, so handles to them stay valid.
    EXPECT_EQ(2u, Children(m_Scene, spine).size());
    EXPECT_TRUE(IsNodeValid(m_Scene, extra));
    // The callback waited for the animation it replaced.
    ASSERT_EQ(1u, m_Calls.m_Done.size());
    EXPECT_FALSE(m_Calls.m_Done[0].m_Finished);
    EXPECT_EQ((void*)1, m_Calls.m_Done[0].m_UserData1);
    // A node of another spine scene is not touched.
    EXPECT_EQ(other_instance, GetNodeRigInstance(m_Scene, other));
    EXPECT_EQ(2u, m_RigContext->m_Instances.Size());

    // The old data is gone by now, so this step proves that the new instance runs on the new data
    // alone. The rebuilt animation has no callback, hence no further report.
    EXPECT_EQ(tnRig::RESULT_POSE_UPDATED, tnRig::Update(m_RigContext, 0.5f));
    EXPECT_EQ(1u, m_Calls.m_Done.size());
}

// A node the new data cannot carry waits without instance for the next rebuild
// that fits; a new spine scene replaces it as one with its instance.
TEST_F(GuiSpineTest, ANodeTheNewDataCannotCarryWaitsWithoutInstanceForTheNextRebuild)
{
    const HNode spine = ChainNode(true);
    ASSERT_EQ(RESULT_OK, SetNodeSpineSkin(m_Scene, spine, H("gold")));
    ASSERT_EQ(RESULT_OK, PlayNodeSpineAnim(m_Scene, spine, H("swap"), PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 0, 0, 0));
    tnRigTest::ChainData broken;
    broken.m_Skeleton->m_Bones[2].m_Parent = 2;

    struct Case { const char* m_Name; tnRigTest::RigData* m_Data; bool m_Fail; bool m_Carried; };
    // The cases run in order on the same node. The last one passes only if the skin and the
    // animation are remembered through two failed rebuilds, although the getters return 0 in
    // between.
    const Case cases[] = {
        { "data the rig refuses", &broken, false, false },
        { "no data", m_Chain.get(), true, false },
        { "data that fits", m_Chain.get(), false, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        m_ChainScene.m_Data = c.m_Data;
        m_ChainScene.m_Fail = c.m_Fail;
        LogCapture log;
        RebuildSpineNodes(m_Scene, &m_ChainScene);
        tnRig::RigInstance* instance = GetNodeRigInstance(m_Scene, spine);
        // Refused data and a failed fetch give the same line, once per attempt for the one node
        // affected.
        EXPECT_EQ(c.m_Carried ? 0u : 1u, log.Count("ERROR:GUI: Could not rebuild the rig instance of a spine node after a reload: 1."));
        EXPECT_EQ(c.m_Carried ? 1u : 0u, m_RigContext->m_Instances.Size());
        EXPECT_EQ(c.m_Carried, instance != nullptr);
        EXPECT_EQ(c.m_Carried ? H("gold") : 0u, GetNodeSpineSkin(m_Scene, spine));
        EXPECT_EQ(c.m_Carried ? H("swap") : 0u, GetNodeSpineAnimation(m_Scene, spine));
        // The bone nodes stay even while there is no instance to pose them.
        EXPECT_EQ(1u, Children(m_Scene, spine).size());
    }

    // Takes the instance away once more, leaving a node with bone nodes but no instance as the
    // start for the replacement.
    m_ChainScene.m_Fail = true;
    RebuildSpineNodes(m_Scene, &m_ChainScene);
    ASSERT_EQ(nullptr, GetNodeRigInstance(m_Scene, spine));
    const HNode extra = Box();
    SetNodeParent(m_Scene, extra, spine, false);
    SpineSceneDouble other_scene = { m_Chain.get(), 0, 0, false };
    AddSpineScene(m_Scene, "other", &other_scene);
    // No bone nodes are asked for, but the node still has some from before, so they are made anew
    // even though its instance was gone.
    ASSERT_EQ(RESULT_OK, SetNodeSpineScene(m_Scene, spine, "other", H("default"), tnRig::EMPTY_STRING_HASH, false));
    EXPECT_FALSE(IsNodeValid(m_Scene, extra));
    ASSERT_EQ(1u, Children(m_Scene, spine).size());
    EXPECT_TRUE(GetNodeIsBone(m_Scene, Children(m_Scene, spine)[0]));
    // The skin comes from this call. The remembered gold skin counts for a rebuild and not for a
    // new spine scene.
    EXPECT_EQ(H("default"), GetNodeSpineSkin(m_Scene, spine));
}

TEST_F(GuiSpineTest, FullNodePoolForBoneNodes)
{
    // Three free slots after the spine node: not enough for a bone each and the box.
    NewSceneParams params;
    // The spine node and the box take two of the four slots, leaving two for three bones.
    params.m_MaxNodes = 4;
    Scene* scene = NewRigScene(params);
    const HNode spine = SpineNode(scene);
    NewNode(scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(1, 1, 0), NODE_TYPE_BOX);
    LogCapture log;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, SetNodeSpineScene(scene, spine, "chain", H("default"), tnRig::EMPTY_STRING_HASH, true));
    EXPECT_EQ(1u, log.Count("ERROR:GUI: Could not create the node since the buffer is full (4)."));
    // The failure is undone completely: no instance is kept, and the count of 2 below shows that
    // no bone node made on the way is left.
    EXPECT_EQ(nullptr, GetNodeRigInstance(scene, spine));
    EXPECT_EQ(0u, m_RigContext->m_Instances.Size());
    EXPECT_EQ(2u, GetNodeCount(scene));
    // Room for the bones: it works.
    DeleteNode(scene, GetNextNode(scene, spine), true);
    EXPECT_EQ(RESULT_OK, SetNodeSpineScene(scene, spine, "chain", H("default"), tnRig::EMPTY_STRING_HASH, true));
    // The spine node and its three bones fill the pool exactly, so a bone slot lost in the failed
    // attempt would make this fail.
    EXPECT_EQ(4u, GetNodeCount(scene));
}

TEST_F(GuiSpineTest, ClonesDeletionAndFinal)
{
    const HNode spine = ChainNode(true);
    SetNodeSpineSkin(m_Scene, spine, H("gold"));
    PlayNodeSpineAnim(m_Scene, spine, H("swap"), PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, SpineCalls::OnComplete, 0, 0);

    // The clone has its own instance in the source's skin, playing its animation; no bone nodes.
    HNode clone = 0;
    ASSERT_EQ(RESULT_OK, CloneNode(m_Scene, spine, &clone));
    tnRig::RigInstance* instance = GetNodeRigInstance(m_Scene, clone);
    ASSERT_NE(nullptr, instance);
    // A shared instance would be destroyed along with the source and leave the clone pointing at
    // freed memory.
    EXPECT_NE(GetNodeRigInstance(m_Scene, spine), instance);
    EXPECT_EQ(H("gold"), GetNodeSpineSkin(m_Scene, clone));
    EXPECT_EQ(H("swap"), GetNodeSpineAnimation(m_Scene, clone));
    EXPECT_TRUE(Children(m_Scene, clone).empty());
    EXPECT_EQ(2u, m_RigContext->m_Instances.Size());

    // Deleting the source destroys its instance and reports its callback.
    DeleteNode(m_Scene, spine, true);
    EXPECT_EQ(1u, m_RigContext->m_Instances.Size());
    // One report, from the source. The clone plays on and has reported nothing.
    ASSERT_EQ(1u, m_Calls.m_Done.size());
    EXPECT_FALSE(m_Calls.m_Done[0].m_Finished);

    // Final deletes every spine node.
    EXPECT_EQ(RESULT_OK, FinalScene(m_Scene));
    EXPECT_FALSE(IsNodeValid(m_Scene, clone));
    EXPECT_EQ(0u, m_RigContext->m_Instances.Size());
}

TEST_F(GuiSpineTest, DeletingTheSceneDestroysItsInstances)
{
    // This scene is deleted without a call to FinalScene, so DeleteScene has to release the rig
    // and particle instances itself.
    Scene* scene = NewRigScene();
    ChainNode(true, scene);
    AddEffect("basic", scene);
    const HNode effect = EffectNode("basic", scene);
    ASSERT_EQ(RESULT_OK, PlayNodeParticlefx(scene, effect, 0));
    ASSERT_EQ(1u, m_RigContext->m_Instances.Size());
    Forget(scene);
    DeleteScene(scene);
    EXPECT_EQ(0u, m_RigContext->m_Instances.Size());
    // The slots that are not zero are counted one by one, because the size of the particle array
    // may include empty slots.
    uint32_t alive = 0;
    for (uint32_t i = 0; i < m_Particles->m_Instances.Size(); ++i)
        alive += m_Particles->m_Instances[i] != 0;
    EXPECT_EQ(0u, alive);
}
