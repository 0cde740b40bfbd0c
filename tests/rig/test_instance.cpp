/*
 * Tests the life of rig instances from creation to destruction, and what they hold in between.
 * Most tests load the chain fixture, make instances through the fixture class so that they are
 * destroyed at the end, and then look at results, log lines and the instance's own fields. Tests
 * that expect a refusal call InstanceCreate directly with a sentinel in the out pointer, to see
 * that it is left alone. The bone maps and the bind pose are checked without a context, as they
 * are plain functions of the decoded data. The last test destroys instances from inside a callback
 * and so does its own bookkeeping.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/vmath_expect.h"
#include "rig/rig_test_util.h"

using namespace tnRigTest;

namespace
{
    // What CountPose saw: the number of calls and the user data of the latest one.
    struct PoseCalls
    {
        int   m_Count = 0;
        void* m_UserData1 = 0;
        void* m_UserData2 = 0;
    };

    // The first user data has to be a PoseCalls. The second is recorded without being read, so it
    // can be any pointer.
    void CountPose(void* user_data1, void* user_data2)
    {
        PoseCalls* calls = (PoseCalls*)user_data1;
        ++calls->m_Count;
        calls->m_UserData1 = user_data1;
        calls->m_UserData2 = user_data2;
    }

    // Adds nothing to RigTest; it gives the tests here a suite name of their own.
    class RigInstanceTest : public RigTest
    {
    };
}

// Fills the context to its capacity, has one more creation refused, then frees a place and fills
// it again.
TEST_F(RigInstanceTest, OnePastTheCapacityIsRefused)
{
    ChainData data;
    for (uint32_t i = 0; i < CAPACITY; ++i)
        ASSERT_NE(nullptr, Create(data));

    tnTest::LogCapture log;
    // An address that no instance has. It is compared and not followed, so it shows whether the
    // refused call wrote to the out pointer; a null there could not tell untouched from cleared.
    tnRig::RigInstance* sentinel = (tnRig::RigInstance*)&data;
    tnRig::RigInstance* out = sentinel;
    EXPECT_EQ(tnRig::RESULT_BUFFER_FULL, tnRig::InstanceCreate(CreateParams(m_Context, data, &out)));
    // Pins the number behind the name, so that renumbering the results shows up here.
    EXPECT_EQ(tnRig::RESULT_BUFFER_FULL, 2);
    EXPECT_EQ(sentinel, out);
    EXPECT_EQ(1u, log.CountLine("ERROR:RIG: Rig instance could not be created since the buffer is full (8)."));

    // A freed slot takes the next instance.
    DestroyNow(m_Instances.back());
    // Succeeds only if destroying the last instance gave its place back, as the other seven are
    // still alive.
    EXPECT_NE(nullptr, Create(data));
}

// A mesh set alone is enough to make an instance. With no bones there is no pose to report, so the
// callback stays silent and Update answers RESULT_OK although a callback is set.
TEST_F(RigInstanceTest, WithoutSkeletonThePoseIsEmptyAndNoPoseCallbackRuns)
{
    RigData data(0, "slots", 0);
    PoseCalls calls;
    tnRig::InstanceCreateParams params = CreateParams(m_Context, data, 0);
    params.m_PoseCallback = CountPose;
    params.m_PoseCBUserData1 = &calls;
    params.m_ForceAnimatePose = true;
    tnRig::RigInstance* instance = Create(params);
    ASSERT_NE(nullptr, instance);

    EXPECT_TRUE(tnRig::GetPose(instance).Empty());
    EXPECT_EQ(0u, tnRig::GetBoneCount(instance));
    EXPECT_EQ(tnRig::RESULT_OK, tnRig::Update(m_Context, 0.1f));
    EXPECT_EQ(0, calls.m_Count);
    // It still draws.
    EXPECT_TRUE(tnRig::IsValid(instance));
    EXPECT_EQ(12u, tnRig::GetVertexCount(instance));
}

// Update answers RESULT_POSE_UPDATED when a pose callback ran and RESULT_OK when none did,
// including for a context without instances. A disabled instance still gets its callback.
TEST_F(RigInstanceTest, UpdateReportsWhetherAPoseCallbackRan)
{
    EXPECT_EQ(tnRig::RESULT_OK, tnRig::Update(m_Context, 0.1f));
    EXPECT_EQ(0, tnRig::RESULT_OK);
    EXPECT_EQ(4, tnRig::RESULT_POSE_UPDATED);

    // m_Result is what Update returns and m_Calls how often CountPose has run by then, counted
    // from before the creation.
    struct Case { const char* m_Name; bool m_Callback; bool m_Enabled; tnRig::Result m_Result; int m_Calls; };
    const Case cases[] = {
        { "callback", true, true, tnRig::RESULT_POSE_UPDATED, 1 },
        { "callback, disabled", true, false, tnRig::RESULT_POSE_UPDATED, 1 },
        { "no callback", false, true, tnRig::RESULT_OK, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ChainData data;
        PoseCalls calls;
        tnRig::InstanceCreateParams params = CreateParams(m_Context, data, 0);
        if (c.m_Callback)
            params.m_PoseCallback = CountPose;
        params.m_PoseCBUserData1 = &calls;
        params.m_PoseCBUserData2 = (void*)&data;
        params.m_DefaultAnimation = H("sample");
        params.m_ForceAnimatePose = true;
        tnRig::RigInstance* instance = Create(params);
        tnRig::SetEnabled(instance, c.m_Enabled);
        EXPECT_EQ(c.m_Enabled, tnRig::GetEnabled(instance));
        // Taken before the update, so that the expected cursor follows from it: 0.25 further on
        // when enabled, the same when disabled.
        const float cursor = tnRig::GetCursor(instance, false);

        EXPECT_EQ(c.m_Result, tnRig::Update(m_Context, 0.25f));
        // The count covers the creation too. The update itself ran the callback, so a total of 1
        // means that the forced pose at creation did not.
        EXPECT_EQ(c.m_Calls, calls.m_Count);
        if (c.m_Calls)
        {
            // With no callback the recorder holds null, so the comparison is made just for the
            // cases with calls.
            EXPECT_EQ((void*)&data, calls.m_UserData2);
        }
        // A disabled instance does not advance.
        EXPECT_FLOAT_EQ(c.m_Enabled ? cursor + 0.25f : cursor, tnRig::GetCursor(instance, false));
        // An instance left over would take part in the next case's update: one with a callback
        // would turn the expected RESULT_OK of the third case into RESULT_POSE_UPDATED. Its data
        // also ends with this pass of the loop.
        DestroyNow(instance);
    }
}

// An unknown default animation is no reason to refuse the instance: the creation succeeds and
// nothing plays, as with the empty hash.
TEST_F(RigInstanceTest, TheDefaultAnimationStartsUnlessItIsTheEmptyHash)
{
    struct Case { const char* m_Name; tnHash64 m_Default; tnHash64 m_Playing; };
    const Case cases[] = {
        { "empty hash", tnRig::EMPTY_STRING_HASH, 0 },
        { "unknown", H("missing"), 0 },
        { "known", H("events"), H("events") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ChainData data;
        tnRig::InstanceCreateParams params = CreateParams(m_Context, data, 0);
        params.m_DefaultAnimation = c.m_Default;
        tnRig::RigInstance* instance = Create(params);
        EXPECT_EQ(c.m_Playing, tnRig::GetAnimation(instance));
        const tnRig::RigPlayer* player = tnRig::GetCurrentPlayer(instance);
        // The id and the playing flag have to agree: both set for a known animation, both clear
        // otherwise.
        EXPECT_EQ(c.m_Playing != 0, (player->m_Flags & tnRig::PLAYER_PLAYING) != 0);
        if (c.m_Playing)
        {
            // The default animation is started as a forward loop.
            EXPECT_EQ(tnRig::PLAYBACK_LOOP_FORWARD, player->m_Playback);
        }
        DestroyNow(instance);
    }
}

// Checks both directions: the influence map is indexed by bone, the track map by track. The sizes
// are asserted before the elements are read, so a short map ends the test instead of being read
// past its end.
TEST(RigBoneMaps, ListsMapTracksAndInfluencesToBones)
{
    ChainData data;
    // The palette lists arm then root; the hand is missing and takes bone count - 1.
    const uint32_t influences[] = { 1, 0, 2 };
    ASSERT_EQ(3u, data.m_PoseToInfluence.Size());
    for (uint32_t b = 0; b < 3; ++b)
        EXPECT_EQ(influences[b], data.m_PoseToInfluence[b]) << b;

    // Five listed tracks for three bones: the map covers all five.
    const uint32_t tracks[] = { 0, 0, 1, 0, 2 };
    ASSERT_EQ(5u, data.m_TrackToPose.Size());
    for (uint32_t t = 0; t < 5; ++t)
        EXPECT_EQ(tracks[t], data.m_TrackToPose[t]) << t;

    // Empty lists are the identity.
    tnRigTDF::MeshSet mesh_set = {};
    tnRigTDF::AnimationSet animation_set = {};
    tnArray<uint32_t> track_to_pose;
    tnArray<uint32_t> pose_to_influence;
    tnRig::FillBoneListArrays(mesh_set, animation_set, data.m_Skeleton->m_Bones, track_to_pose, pose_to_influence);
    ASSERT_EQ(3u, track_to_pose.Size());
    ASSERT_EQ(3u, pose_to_influence.Size());
    for (uint32_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ(b, track_to_pose[b]);
        EXPECT_EQ(b, pose_to_influence[b]);
    }
}

// The world transform of a bone is its parent's applied to its own: the local offset is scaled,
// turned and then added to the parent's translation.
TEST(RigBindPose, EqualsTheTransformsComposedByHand)
{
    RigData data("bind", 0, 0);
    ASSERT_EQ(3u, data.m_BindPose.Size());
    // The sine and cosine of 45 degrees, so (0, 0, s, s) is a quarter turn about z.
    const float s = 0.70710677f;
    struct Expected { tnVMath::Vector3 m_Translation; tnVMath::Quat m_Rotation; tnVMath::Vector3 m_Scale; uint32_t m_Parent; float m_Length; };
    // The turn takes x to y and y to -x. The second bone's offset (2, 0, 0) becomes (0, 2, 0),
    // which gives (1, 2, 0). The third bone's (0, 2, 0) becomes (-2, 0, 0), which gives (-1, 2,
    // 0). The parent 0xffff marks a bone without one.
    const Expected expected[] = {
        // The root as given.
        { tnVMath::Vector3(1, 0, 0), tnVMath::Quat(0, 0, s, s), tnVMath::Vector3(2, 2, 1), 0xffff, 0.0f },
        // (1, 0, 0) + quarter turn of (2 * 1, 0, 0); the scale is inherited.
        { tnVMath::Vector3(1, 2, 0), tnVMath::Quat(0, 0, s, s), tnVMath::Vector3(2, 2, 1), 0, 1.5f },
        // (1, 2, 0) + quarter turn of (0, 2 * 1, 0); its own scale only.
        { tnVMath::Vector3(-1, 2, 0), tnVMath::Quat(0, 0, s, s), tnVMath::Vector3(3, 3, 3), 1, 0.0f },
    };
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const tnRig::RigBone& bone = data.m_BindPose[i];
        tnTest::ExpectNear(expected[i].m_Translation, bone.m_World.GetTranslation());
        tnTest::ExpectNear(expected[i].m_Rotation, bone.m_World.GetRotation());
        tnTest::ExpectNear(expected[i].m_Scale, bone.m_World.GetScale());
        // The parent index and the length are compared exactly, while the composed values above
        // get a tolerance for rounding.
        EXPECT_EQ(expected[i].m_Parent, bone.m_ParentIndex);
        EXPECT_EQ(expected[i].m_Length, bone.m_Length);
        const tnRigTDF::Bone& source = data.m_Skeleton->m_Bones[i];
        // The local transform holds the values of the message unchanged, so these are compared
        // exactly too.
        EXPECT_EQ(source.m_Position.m_X, bone.m_Local.GetTranslation().getX());
        EXPECT_EQ(source.m_Scale.m_X, bone.m_Local.GetScale().getX());
        // The inverse takes the bone's world origin and axes back to the identity.
        const tnVMath::Matrix4 world = tnVMath::Matrix4(tnVMath::Matrix3(expected[i].m_Rotation), expected[i].m_Translation);
        tnTest::ExpectNear(tnVMath::Matrix4::identity(), bone.m_ModelToLocal * tnVMath::AppendScale(world, expected[i].m_Scale), 1e-5f);
    }
}

// SetMesh with an unknown id is an error that changes nothing. With a known id it resets the draw
// order, the active attachments and the slot colours to those of the chosen skin.
TEST_F(RigInstanceTest, SkinSelection)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    ASSERT_TRUE(tnRig::IsValid(instance));
    EXPECT_EQ(H("default"), tnRig::GetMesh(instance));

    EXPECT_EQ(tnRig::RESULT_ERROR, tnRig::SetMesh(instance, H("missing")));
    EXPECT_EQ(H("default"), tnRig::GetMesh(instance));
    // Compares addresses: the instance points at the entry in the mesh set and holds no copy of
    // it.
    EXPECT_EQ(&data.m_MeshSet->m_MeshEntries[0], instance->m_MeshEntry);

    // Disturb draw order, attachments and colours, then select the other skin.
    instance->m_DrawOrder[0] = 1;
    instance->m_DrawOrder[1] = 0;
    instance->m_MeshSlotPose[0].m_ActiveAttachment = 1;
    instance->m_MeshSlotPose[1].m_SlotColor = tnVMath::Vector4(0.0f);
    EXPECT_EQ(tnRig::RESULT_OK, tnRig::SetMesh(instance, H("gold")));
    EXPECT_EQ(H("gold"), tnRig::GetMesh(instance));
    // The draw order is back to slot 0, then slot 1.
    EXPECT_EQ(0u, instance->m_DrawOrder[0]);
    EXPECT_EQ(1u, instance->m_DrawOrder[1]);
    // The expected values are those of gold: slot 0 shows attachment 0 in (1, 1, 0, 1), slot 1
    // shows attachment 1 in white.
    EXPECT_EQ(0, instance->m_MeshSlotPose[0].m_ActiveAttachment);
    EXPECT_EQ(1, instance->m_MeshSlotPose[1].m_ActiveAttachment);
    tnTest::ExpectNear(tnVMath::Vector4(1, 1, 0, 1), instance->m_MeshSlotPose[0].m_SlotColor);
    tnTest::ExpectNear(tnVMath::Vector4(1, 1, 1, 1), instance->m_MeshSlotPose[1].m_SlotColor);

    // An id no entry has leaves the instance without skin: it draws nothing.
    tnRig::InstanceCreateParams params = CreateParams(m_Context, data, 0);
    params.m_MeshId = H("missing");
    // Here the unknown id is accepted, unlike in SetMesh: the creation succeeds, and IsValid tells
    // that there is no skin.
    tnRig::RigInstance* bare = Create(params);
    EXPECT_FALSE(tnRig::IsValid(bare));
    EXPECT_EQ(0u, tnRig::GetVertexCount(bare));
}

// SetMeshSlot puts the slot of another skin into the current one. The override is kept in the
// slot's mesh slot pointer, which a new animation reads and a skin selection replaces.
TEST_F(RigInstanceTest, ASlotOverrideSurvivesANewAnimation)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    struct Case { tnHash64 m_Mesh; tnHash64 m_Slot; tnRig::Result m_Result; };
    // One case has a known skin with an unknown slot, the other an unknown skin with a known slot.
    const Case errors[] = { { H("gold"), H("missing"), tnRig::RESULT_ERROR }, { H("missing"), H("hat"), tnRig::RESULT_ERROR } };
    for (const Case& c : errors)
        EXPECT_EQ(c.m_Result, tnRig::SetMeshSlot(instance, c.m_Mesh, c.m_Slot));
    // After both errors slot 1 still points into entry 0, the default skin.
    EXPECT_EQ(&data.m_MeshSet->m_MeshEntries[0].m_MeshSlots[1], instance->m_MeshSlotPose[1].m_MeshSlot);

    ASSERT_EQ(tnRig::RESULT_OK, tnRig::SetMeshSlot(instance, H("gold"), H("hat")));
    const tnRigTDF::MeshSlot* gold_hat = &data.m_MeshSet->m_MeshEntries[1].m_MeshSlots[1];
    EXPECT_EQ(gold_hat, instance->m_MeshSlotPose[1].m_MeshSlot);
    // The active attachment comes along with the slot: 1 in gold, where the default skin has 0.
    EXPECT_EQ(1, instance->m_MeshSlotPose[1].m_ActiveAttachment);

    // The new animation resets the slots from their mesh slots: the override stays.
    ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H("bend"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f));
    // Runs an update as well, since the override has to hold while the animation plays and not
    // just when it starts.
    tnRig::Update(m_Context, 0.1f);
    EXPECT_EQ(gold_hat, instance->m_MeshSlotPose[1].m_MeshSlot);
    EXPECT_EQ(1, instance->m_MeshSlotPose[1].m_ActiveAttachment);

    // The next skin selection undoes it.
    tnRig::SetMesh(instance, H("default"));
    EXPECT_EQ(0, instance->m_MeshSlotPose[1].m_ActiveAttachment);
    // A null instance is answered with an error and is not followed.
    EXPECT_EQ(tnRig::RESULT_ERROR, tnRig::SetMeshSlot(0, H("gold"), H("hat")));
}

// The target found is the instance's own element, so what a caller writes to it takes effect
// without a further call, and the pointer stays good across a reset.
TEST_F(RigInstanceTest, IKTargetsAreFoundById)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    tnRig::IKTarget* target = tnRig::GetIKTarget(instance, H("reach"));
    ASSERT_EQ(&instance->m_IKTargets[0], target);
    target->m_Mix = 0.5f;
    target->m_Position = tnVMath::Vector3(1, 2, 3);
    target->m_UserData1 = &data;
    target->m_UserData2 = 7;
    // The reset clears the mix and both user data but keeps the position. A mix other than 0 is
    // set above so that the clearing shows.
    EXPECT_TRUE(tnRig::ResetIKTarget(instance, H("reach")));
    EXPECT_EQ(0.0f, target->m_Mix);
    EXPECT_EQ(nullptr, target->m_UserData1);
    EXPECT_EQ(0u, target->m_UserData2);
    tnTest::ExpectNear(tnVMath::Vector3(1, 2, 3), target->m_Position);

    tnTest::LogCapture log;
    // Larger than 2^32 - 1, which is 4294967295, so a message that cut the id to 32 bits would
    // print another number.
    const tnHash64 missing = 1234567890123ull;
    EXPECT_EQ(nullptr, tnRig::GetIKTarget(instance, missing));
    EXPECT_FALSE(tnRig::ResetIKTarget(instance, missing));
    // One line from GetIKTarget and one from ResetIKTarget.
    EXPECT_EQ(2u, log.CountLine("ERROR:RIG: Could not find IK constraint (1234567890123)"));
    // With a null instance both calls fail without logging, so the count of lines stays at 2.
    EXPECT_EQ(nullptr, tnRig::GetIKTarget(0, missing));
    EXPECT_FALSE(tnRig::ResetIKTarget(0, missing));
    EXPECT_EQ(2u, log.Size());
}

// Queries on a null instance answer false or 0, and the setters have just to return.
TEST(RigNullInstance, AccessorsAnswerNeutralValues)
{
    EXPECT_FALSE(tnRig::IsValid(0));
    EXPECT_FALSE(tnRig::GetEnabled(0));
    EXPECT_EQ(0u, tnRig::GetBoneCount(0));
    EXPECT_EQ(0u, tnRig::GetMaxBoneCount(0));
    EXPECT_EQ(0u, tnRig::GetMesh(0));
    tnRig::SetEventCallback(0, RecordEvent, 0, 0);
    tnRig::SetEnabled(0, true);
    // Left as constructed, without an instance to destroy.
    tnRig::InstanceDestroyParams params;
    EXPECT_EQ(tnRig::RESULT_ERROR, tnRig::InstanceDestroy(params));
}

// Rig data whose indices or sizes leave their arrays is refused when an
// instance is made, naming the field.
TEST_F(RigInstanceTest, DataOutOfRangeIsRefused)
{
    // m_Field is the name the log has to give, and m_Break puts one thing out of range in freshly
    // loaded data.
    struct Case
    {
        const char*                    m_Field;
        std::function<void(RigData&)>  m_Break;
    };
    // Most cases go just past a limit, such as bone 3 of three. The first two are about order:
    // bone 2 exists, but a parent has to come before its child, so bone 1 may not name it, and
    // bone 0 may not name itself. Others leave an array with a broken last element: 35 position
    // floats are no multiple of 3, and 47 colour floats no multiple of 4.
    const Case cases[] = {
        { "bones.parent", [](RigData& d) { d.m_Skeleton->m_Bones[1].m_Parent = 2; } },
        { "bones.parent", [](RigData& d) { d.m_Skeleton->m_Bones[0].m_Parent = 0; } },
        { "bind_pose", [](RigData& d) { d.m_BindPose.SetSize(2); } },
        { "iks.child", [](RigData& d) { d.m_Skeleton->m_Iks[0].m_Child = 3; } },
        { "iks.target", [](RigData& d) { d.m_Skeleton->m_Iks[0].m_Target = 9; } },
        { "track_to_pose", [](RigData& d) { d.m_TrackToPose[4] = 3; } },
        { "pose_to_influence", [](RigData& d) { d.m_PoseToInfluence[2] = 3; } },
        { "pose_to_influence", [](RigData& d) { d.m_PoseToInfluence.SetSize(2); } },
        { "mesh_entries.mesh_slots", [](RigData& d) { d.m_MeshSet->m_MeshEntries[1].m_MeshSlots.m_ArrayCount = 1; } },
        { "mesh_entries.mesh_slots", [](RigData& d) { d.m_MeshSet->m_SlotCount = 0xffffffff; } },
        // A mesh set of a few bytes that counts 2^32 - 1 slots in no entry.
        { "slot_count", [](RigData& d) { d.m_MeshSet->m_MeshEntries.m_ArrayCount = 0; d.m_MeshSet->m_SlotCount = 0xffffffff; } },
        { "mesh_slots.mesh_attachments", [](RigData& d) { d.m_MeshSet->m_MeshEntries[0].m_MeshSlots[1].m_MeshAttachments[1] = 4; } },
        { "mesh_slots.active_index", [](RigData& d) { d.m_MeshSet->m_MeshEntries[1].m_MeshSlots[1].m_ActiveIndex = 2; } },
        { "mesh_slots.slot_color", [](RigData& d) { d.m_MeshSet->m_MeshEntries[0].m_MeshSlots[0].m_SlotColor.m_ArrayCount = 3; } },
        { "mesh_attachments.positions", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[2].m_Positions.m_ArrayCount = 8; } },
        { "mesh_attachments.position_indices", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[1].m_PositionIndices[2] = 3; } },
        { "mesh_attachments.normals_indices", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[0].m_NormalsIndices[0] = 2; } },
        { "mesh_attachments.normals_indices", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[0].m_NormalsIndices.m_ArrayCount = 5; } },
        { "mesh_attachments.texcoord0_indices", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[1].m_Texcoord0Indices[0] = 2; } },
        { "mesh_attachments.texcoord0", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[2].m_Texcoord0.m_ArrayCount = 4; } },
        { "mesh_attachments.bone_indices", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[0].m_BoneIndices[4] = 3; } },
        { "mesh_attachments.weights", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[3].m_Weights.m_ArrayCount = 8; } },
        { "mesh_attachments.mesh_color", [](RigData& d) { d.m_MeshSet->m_MeshAttachments[0].m_MeshColor.m_ArrayCount = 2; } },
        { "tracks.positions", [](RigData& d) { d.m_AnimationSet->m_Animations[1].m_Tracks[0].m_Positions.m_ArrayCount = 35; } },
        { "tracks.rotations", [](RigData& d) { d.m_AnimationSet->m_Animations[5].m_Tracks[0].m_Rotations.m_ArrayCount = 6; } },
        { "ik_tracks.ik_index", [](RigData& d) { d.m_AnimationSet->m_Animations[6].m_IkTracks[0].m_IkIndex = 1; } },
        { "mesh_tracks.mesh_slot", [](RigData& d) { d.m_AnimationSet->m_Animations[2].m_MeshTracks[0].m_MeshSlot = 2; } },
        { "mesh_tracks.slot_colors", [](RigData& d) { d.m_AnimationSet->m_Animations[1].m_MeshTracks[0].m_SlotColors.m_ArrayCount = 47; } },
        { "mesh_tracks.mesh_attachment", [](RigData& d) { d.m_AnimationSet->m_Animations[3].m_MeshTracks[0].m_MeshAttachment[1] = 2; } },
        { "mesh_tracks.mesh_attachment", [](RigData& d) { d.m_AnimationSet->m_Animations[8].m_MeshTracks[1].m_MeshAttachment[0] = -2; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Field);
        // Loaded anew for each case, so the damage of one does not reach the next.
        ChainData data;
        c.m_Break(data);
        tnTest::LogCapture log;
        tnRig::RigInstance* sentinel = (tnRig::RigInstance*)&data;
        tnRig::RigInstance* out = sentinel;
        // Called directly and not through Create, which expects success and would fail the test.
        EXPECT_EQ(tnRig::RESULT_ERROR, tnRig::InstanceCreate(CreateParams(m_Context, data, &out)));
        EXPECT_EQ(sentinel, out);
        // A single line: the one broken field is named once.
        EXPECT_EQ(1u, log.CountLine(std::string("ERROR:RIG: Invalid rig data: '") + c.m_Field + "' is out of range."));
        // The refusal must not leave a half-made instance in the context, where the next update
        // would meet it.
        EXPECT_EQ(0u, m_Context->m_Instances.Size());
    }
}

namespace
{
    // Destroys the instance named by user data 2 at the first key it hears.
    struct Destroyer
    {
        tnRig::RigContext*  m_Context;
        // The instance to destroy; null before the test has chosen one and again once it is
        // destroyed.
        tnRig::RigInstance* m_Victim;
        int                 m_Events = 0;
    };

    // Runs inside Update. It counts the event before it looks at the victim, so the events after
    // the destruction are counted too.
    void DestroyOnEvent(tnRig::RigEventType, void*, void* user_data1, void*)
    {
        Destroyer* d = (Destroyer*)user_data1;
        ++d->m_Events;
        if (!d->m_Victim)
            return;
        tnRig::InstanceDestroyParams params;
        params.m_Context = d->m_Context;
        params.m_Instance = d->m_Victim;
        EXPECT_EQ(tnRig::RESULT_OK, tnRig::InstanceDestroy(params));
        // Cleared so that a later event does not destroy the same instance again.
        d->m_Victim = 0;
    }
}

// An event callback that destroys an instance during the update takes it out
// of the rest of the update; it is freed when the update ends.
TEST_F(RigInstanceTest, DestroyedDuringAnUpdateLeavesTheRestOfIt)
{
    // m_Self chooses the victim: the instance whose callback is running, or the one made after it,
    // which the update has not reached yet.
    struct Case { const char* m_Name; bool m_Self; };
    const Case cases[] = { { "itself", true }, { "a later instance", false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ChainData data;
        // The victim stays null until both instances exist, so an event during the creation would
        // destroy nothing.
        Destroyer destroyer = { m_Context, 0 };
        PoseCalls first_calls, second_calls;
        tnRig::InstanceCreateParams params = CreateParams(m_Context, data, 0);
        params.m_EventCallback = DestroyOnEvent;
        params.m_EventCBUserData1 = &destroyer;
        params.m_PoseCallback = CountPose;
        params.m_PoseCBUserData1 = &first_calls;
        tnRig::RigInstance* first = 0;
        params.m_Instance = &first;
        // Made with InstanceCreate and not with Create: a victim on the fixture's list would be
        // destroyed again in TearDown.
        ASSERT_EQ(tnRig::RESULT_OK, tnRig::InstanceCreate(params));
        // The same parameters make the second instance, without the event callback, so the events
        // counted are those of the first alone.
        params.m_EventCallback = 0;
        params.m_PoseCBUserData1 = &second_calls;
        tnRig::RigInstance* second = 0;
        params.m_Instance = &second;
        // The second instance plays from its creation on; the first stays idle until PlayAnimation
        // below.
        params.m_DefaultAnimation = H("sample");
        ASSERT_EQ(tnRig::RESULT_OK, tnRig::InstanceCreate(params));

        destroyer.m_Victim = c.m_Self ? first : second;
        tnRig::RigInstance* survivor = c.m_Self ? second : first;
        // Keys at 0.05 and 0.25 lie in the step: only the first is heard.
        ASSERT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(first, H("events"), tnRig::PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f));
        // In both cases the survivor's pose callback runs, so the result is RESULT_POSE_UPDATED.
        EXPECT_EQ(tnRig::RESULT_POSE_UPDATED, tnRig::Update(m_Context, 0.3f));
        // Destroying itself, the first instance hears the key at 0.05 and no more. Destroying the
        // second, it goes on and hears the key at 0.25 as well, which makes 2.
        EXPECT_EQ(c.m_Self ? 1 : 2, destroyer.m_Events);
        // The victim gets no pose callback in this update, whether it was being updated or still
        // waiting for its turn.
        EXPECT_EQ(c.m_Self ? 0 : 1, first_calls.m_Count);
        EXPECT_EQ(c.m_Self ? 1 : 0, second_calls.m_Count);
        // The victim is gone from the context by the time Update has returned. The size is
        // asserted because the next line reads element 0.
        ASSERT_EQ(1u, m_Context->m_Instances.Size());
        EXPECT_EQ(survivor, m_Context->m_Instances.GetRawObjects()[0]);

        // A further update shows that the context still works with the one instance left.
        tnRig::Update(m_Context, 0.1f);
        // Destroy is enough here, since the survivor was not put on the fixture's list either. It
        // has to go before the next case, which expects a single instance after its update.
        Destroy(survivor);
        EXPECT_EQ(0u, m_Context->m_Instances.Size());
    }
}
