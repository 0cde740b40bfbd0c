#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <vector>

#include "common/vmath_expect.h"
#include "rig/rig_test_util.h"

using namespace tnRigTest;

namespace
{
    const float PI = 3.14159265358979f;

    class RigPoseTest : public RigTest
    {
    protected:
        // Samples the animation at the cursor, without advancing it.
        tnRig::RigInstance* SampleAt(RigData& data, const char* animation, float cursor)
        {
            tnRig::RigInstance* instance = Create(data);
            EXPECT_EQ(tnRig::RESULT_OK, tnRig::PlayAnimation(instance, H(animation), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f));
            tnRig::SetCursor(instance, cursor, false);
            tnRig::Update(m_Context, 0.0f);
            return instance;
        }
    };

    // The rotation about z of a pose transform, in degrees.
    float ZDegrees(const tnTransform::Transform& t)
    {
        return 2.0f * atan2f(t.GetRotation().getZ(), t.GetRotation().getW()) * 180.0f / PI;
    }

    tnVMath::Vector3 TargetAtPosition(tnRig::IKTarget* target)
    {
        return target->m_Position;
    }
}

// "sample" holds k in sample k: the arm's x (2 + value), the hat's choice
// (1 at sample 3), the body's draw offset (1 at sample 3) and the IK values
// (positive false at sample 2 only) show which samples were read.
TEST_F(RigPoseTest, InterpolatedValuesReadTwoSamplesAndStepValuesTheNearest)
{
    struct Case { float m_Cursor; float m_ArmX; int m_Hat; uint32_t m_FirstDrawn; float m_IKMix; bool m_Positive; float m_Red; };
    const Case cases[] = {
        { 0.25f, 4.5f, 1, 1, 0.25f, false, 0.25f }, // s = 2.5: samples 2 and 3 at one half; the nearest is 3
        { 0.2f, 4.0f, 0, 0, 0.2f, false, 0.2f },    // exactly sample 2
        { 0.3f, 5.0f, 1, 1, 0.3f, true, 0.3f },     // exactly sample 3
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Cursor);
        ChainData data;
        tnRig::RigInstance* instance = SampleAt(data, "sample", c.m_Cursor);
        EXPECT_NEAR(c.m_ArmX, tnRig::GetPose(instance)[1].GetTranslation().getX(), 1e-5f);
        EXPECT_EQ(c.m_Hat, instance->m_MeshSlotPose[1].m_ActiveAttachment);
        EXPECT_EQ(c.m_FirstDrawn, instance->m_DrawOrder[0]);
        EXPECT_NEAR(c.m_IKMix, instance->m_IKAnimation[0].m_Mix, 1e-5f);
        EXPECT_EQ(c.m_Positive, instance->m_IKAnimation[0].m_Positive);
        EXPECT_NEAR(c.m_Red, instance->m_MeshSlotPose[1].m_SlotColor.getX(), 1e-5f);
        // Bones without tracks keep their bind pose; the track outside the map is skipped.
        tnTest::ExpectNear(tnVMath::Vector3(0, 0, 0), tnRig::GetPose(instance)[0].GetTranslation());
        tnTest::ExpectNear(tnVMath::Vector3(4, 0, 0), tnRig::GetPose(instance)[2].GetTranslation());
        DestroyNow(instance);
    }
}

TEST_F(RigPoseTest, TheNextSampleClampsToATracksLast)
{
    ChainData data;
    // swap has two samples a second long: at the end, sample 1 and "sample 2".
    tnRig::RigInstance* instance = Create(data);
    tnRig::PlayAnimation(instance, H("swap"), tnRig::PLAYBACK_ONCE_FORWARD, 0.0f, 1.0f, 1.0f);
    tnRig::Update(m_Context, 0.0f);
    EXPECT_FLOAT_EQ(3.0f, tnRig::GetPose(instance)[1].GetTranslation().getX());
    EXPECT_EQ(1, instance->m_MeshSlotPose[1].m_ActiveAttachment);
}

TEST_F(RigPoseTest, WithNothingPlayingThePoseIsTheBindPose)
{
    RigData data("bind", "skins", 0);
    tnRig::RigInstance* instance = Create(data);
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const tnTransform::Transform& pose = tnRig::GetPose(instance)[i];
        const tnTransform::Transform& bind = data.m_BindPose[i].m_Local;
        tnTest::ExpectNear(bind.GetTranslation(), pose.GetTranslation());
        tnTest::ExpectNear(bind.GetRotation(), pose.GetRotation());
        tnTest::ExpectNear(bind.GetScale(), pose.GetScale());
    }
}

TEST_F(RigPoseTest, AWeightMixesOverThePose)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    struct Case { const char* m_Animation; float m_Weight; float m_X; float m_Degrees; };
    const Case cases[] = {
        { "swap", 1.0f, 1.0f, 0.0f },   // overwrites
        { "swap", 0.25f, 3.25f, 0.0f }, // keeps three quarters of 4
        { "bend", 0.25f, 4.0f, 22.5f }, // a quarter of the way to a quarter turn
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Animation);
        tnRig::PlayAnimation(instance, H(c.m_Animation), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
        tnTransform::Transform& arm = instance->m_Pose[1];
        arm = tnTransform::Transform(tnVMath::Vector3(4, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1));
        uint32_t offsets = 0;
        tnRig::SamplePlayer(m_Context, instance, tnRig::GetCurrentPlayer(instance), c.m_Weight, false, &offsets);
        EXPECT_FLOAT_EQ(c.m_X, arm.GetTranslation().getX());
        EXPECT_NEAR(c.m_Degrees, ZDegrees(arm), 1e-3f);
        // Slot steps were not applied.
        EXPECT_EQ(0u, offsets);
        EXPECT_EQ(0, instance->m_MeshSlotPose[1].m_ActiveAttachment);
    }
}

// The draw order of four slots from the offsets of one step.
TEST_F(RigPoseTest, DrawOrderFromOffsets)
{
    struct Case { const char* m_Name; std::vector<int32_t> m_Offsets; std::vector<uint32_t> m_Order; };
    const int32_t N = tnRig::DRAW_ORDER_NO_OFFSET;
    const Case cases[] = {
        { "+2 on slot 0", { 2, N, N, N }, { 1, 2, 0, 3 } },
        { "-2 on slot 2", { N, N, -2, N }, { 2, 0, 1, 3 } },
        { "two slots one up", { 1, 1, N, N }, { 2, 0, 1, 3 } },
        { "nothing moves", { 0, N, N, 0 }, { 0, 1, 2, 3 } },
        // Onto a taken position, past the last slot or before the first: the slot stays unplaced.
        { "onto a taken position", { 1, 0, N, N }, { 1, 0, 2, 3 } },
        { "past the end", { N, N, N, 5 }, { 0, 1, 2, 3 } },
        { "before the start", { -1, N, N, -7 }, { 0, 1, 2, 3 } },
        { "taken and past the end", { 2, N, 0, 9 }, { 1, 2, 0, 3 } },
    };
    RigData data(0, "slots", 0);
    tnRig::RigInstance* instance = Create(data);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnArray<int32_t>& offsets = m_Context->m_ScratchDrawOrderDeltas;
        offsets.SetCapacity(4);
        offsets.SetSize(4);
        for (uint32_t s = 0; s < 4; ++s)
            offsets[s] = c.m_Offsets[s];
        tnRig::UpdateDrawOrder(m_Context, instance);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(c.m_Order[k], instance->m_DrawOrder[k]) << "position " << k;
    }
}

// The chain's constraint bends arm (length 4 to the hand) and hand (length 3)
// towards a goal; angles in degrees about z.
TEST_F(RigPoseTest, IKConstraints)
{
    const float reach_arm = -atan2f(3.0f, 4.0f) * 180.0f / PI; // the 3-4-5 triangle
    struct Case
    {
        const char*                   m_Name;
        const char*                   m_Animation;
        float                         m_TargetMix;
        tnVMath::Vector3              m_Target;
        std::function<void(RigData&)> m_Edit;
        float                         m_Arm;
        float                         m_Hand;
    };
    const Case cases[] = {
        { "beyond reach straightens", "ik", 1.0f, tnVMath::Vector3(2, 20, 0), nullptr, 90.0f, 0.0f },
        { "in reach, positive", "ik", 1.0f, tnVMath::Vector3(7, 0, 0), nullptr, reach_arm, 90.0f },
        { "in reach, negative", "ik_negative", 1.0f, tnVMath::Vector3(7, 0, 0), nullptr, -reach_arm, -90.0f },
        // Half way between the target bone (the root, at the origin) and (14, 0).
        { "target mix 0.5", "ik", 0.5f, tnVMath::Vector3(14, 0, 0), nullptr, reach_arm, 90.0f },
        { "constraint mix 0.5", 0, 1.0f, tnVMath::Vector3(7, 0, 0),
          [](RigData& d) { d.m_Skeleton->m_Iks[0].m_Mix = 0.5f; }, reach_arm * 0.5f, 45.0f },
        { "one bone", "ik", 1.0f, tnVMath::Vector3(2, 5, 0), [](RigData& d) { d.m_Skeleton->m_Iks[0].m_Child = 1; }, 90.0f, 0.0f },
        { "child without length", "ik", 1.0f, tnVMath::Vector3(2, 5, 0),
          [](RigData& d) { d.m_BindPose[2].m_Length = 0.0f; }, 0.0f, 90.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ChainData data;
        if (c.m_Edit)
            c.m_Edit(data);
        tnRig::RigInstance* instance = Create(data);
        if (c.m_Animation)
            tnRig::PlayAnimation(instance, H(c.m_Animation), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
        tnRig::IKTarget* target = tnRig::GetIKTarget(instance, H("reach"));
        target->m_Mix = c.m_TargetMix;
        target->m_Position = c.m_Target;
        target->m_Callback = TargetAtPosition;
        tnRig::Update(m_Context, 0.1f);
        EXPECT_NEAR(c.m_Arm, ZDegrees(tnRig::GetPose(instance)[1]), 0.2f);
        EXPECT_NEAR(c.m_Hand, ZDegrees(tnRig::GetPose(instance)[2]), 0.2f);
        // IK moves no bone.
        tnTest::ExpectNear(tnVMath::Vector3(4, 0, 0), tnRig::GetPose(instance)[2].GetTranslation());
        DestroyNow(instance);
    }
}

TEST_F(RigPoseTest, ASolvedChainReachesItsTarget)
{
    ChainData data;
    tnRig::RigInstance* instance = Create(data);
    tnRig::PlayAnimation(instance, H("ik"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
    tnRig::IKTarget* target = tnRig::GetIKTarget(instance, H("reach"));
    target->m_Mix = 1.0f;
    target->m_Position = tnVMath::Vector3(5, 3, 0);
    target->m_Callback = TargetAtPosition;
    tnRig::Update(m_Context, 0.1f);
    const tnArray<tnTransform::Transform>& pose = tnRig::GetPose(instance);
    const tnTransform::Transform hand = tnTransform::Multiply(tnTransform::Multiply(pose[0], pose[1]), pose[2]);
    // The end of the hand, 3 along its own x.
    const tnVMath::Point3 end = tnTransform::Apply(hand, tnVMath::Point3(3, 0, 0));
    tnTest::ExpectNear(tnVMath::Vector3(5, 3, 0), tnVMath::Vector3(end), 0.02f);
}

TEST_F(RigPoseTest, ATargetWithMixAndNoCallbackIsDisabled)
{
    ChainData data;
    tnRig::RigInstance* plain = Create(data);
    tnRig::RigInstance* targeted = Create(data);
    for (tnRig::RigInstance* instance : { plain, targeted })
        tnRig::PlayAnimation(instance, H("ik"), tnRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
    tnRig::IKTarget* target = tnRig::GetIKTarget(targeted, H("reach"));
    target->m_Mix = 0.5f;
    target->m_UserData2 = 9;
    target->m_Position = tnVMath::Vector3(14, 0, 0);
    tnRig::Update(m_Context, 0.1f);
    EXPECT_EQ(0.0f, target->m_Mix);
    EXPECT_EQ(0u, target->m_UserData2);
    for (uint32_t i = 0; i < 3; ++i)
        tnTest::ExpectNear(tnRig::GetPose(plain)[i].GetRotation(), tnRig::GetPose(targeted)[i].GetRotation());
}
