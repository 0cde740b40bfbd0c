// 2D joints: values in world units on the way in and out, what each joint
// type holds, the refusals made before the library could abort, and joints
// deleted with their objects.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include "common/log_capture.h"
#include "physics/physics.h"
#include "physics/physics_2d_private.h"
#include "physics/physics_test_util.h"

using namespace tnPhysics;
using tnTest::Owner;

namespace
{
    const float ORIGIN[2] = {0.0f, 0.0f};

    class JointTest : public tnTest::PhysicsTest
    {
    protected:
        // Two dynamic unit boxes, A at (0, 0) and B at (2, 0), without gravity.
        void SetUp() override
        {
            tnTest::PhysicsTest::SetUp();
            SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
            m_OwnerA.Place(0.0f, 0.0f);
            m_OwnerB.Place(2.0f, 0.0f);
            m_A = NewObject(&m_OwnerA, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
            m_B = NewObject(&m_OwnerB, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
        }

        Joint2D* Connect(JointType type, const ConnectJointParams& params)
        {
            return CreateJoint2D(m_World, m_A, ORIGIN, m_B, ORIGIN, type, params);
        }

        ConnectJointParams Read(Joint2D* joint, JointType type)
        {
            ConnectJointParams params;
            EXPECT_TRUE(GetJointParams2D(m_World, joint, type, params));
            return params;
        }

        float Distance(CollisionObject2D* a, CollisionObject2D* b)
        {
            return Length(GetWorldPosition2D(m_Context, a) - GetWorldPosition2D(m_Context, b));
        }

        Owner m_OwnerA, m_OwnerB;
        CollisionObject2D* m_A = nullptr;
        CollisionObject2D* m_B = nullptr;
    };

    class HalfScaleJointTest : public JointTest
    {
    protected:
        NewContextParams ContextParams() override { return tnTest::EngineContextParams(0.5f); }
    };
}

TEST_F(HalfScaleJointTest, LengthsTranslationsForcesAndLinearSpeedsConvertBothWays)
{
    // Each value goes in x 0.5 on creation and on set and comes out x 2.
    struct Case
    {
        const char* m_Name;
        JointType   m_Type;
        float ConnectJointParams::*m_Field;
        float (*m_Library)(b2Joint*);
    };
    const Case cases[] = {
        {"spring length", JOINT_TYPE_SPRING, &ConnectJointParams::length,
         [](b2Joint* j) { return ((b2DistanceJoint*)j)->GetLength(); }},
        {"fixed max_length", JOINT_TYPE_FIXED, &ConnectJointParams::max_length,
         [](b2Joint* j) { return ((b2DistanceJoint*)j)->GetMaxLength(); }},
        {"hinge max_motor_torque", JOINT_TYPE_HINGE, &ConnectJointParams::max_motor_torque,
         [](b2Joint* j) { return ((b2RevoluteJoint*)j)->GetMaxMotorTorque(); }},
        {"slider upper_translation", JOINT_TYPE_SLIDER, &ConnectJointParams::upper_translation,
         [](b2Joint* j) { return ((b2PrismaticJoint*)j)->GetUpperLimit(); }},
        {"slider max_motor_force", JOINT_TYPE_SLIDER, &ConnectJointParams::max_motor_force,
         [](b2Joint* j) { return ((b2PrismaticJoint*)j)->GetMaxMotorForce(); }},
        {"slider motor_speed", JOINT_TYPE_SLIDER, &ConnectJointParams::motor_speed,
         [](b2Joint* j) { return ((b2PrismaticJoint*)j)->GetMotorSpeed(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ConnectJointParams params;
        params.*c.m_Field = 10.0f;
        Joint2D* joint = Connect(c.m_Type, params);
        ASSERT_NE(nullptr, joint);
        EXPECT_FLOAT_EQ(5.0f, c.m_Library((b2Joint*)joint));
        EXPECT_FLOAT_EQ(10.0f, Read(joint, c.m_Type).*c.m_Field);

        params.*c.m_Field = 6.0f;
        ASSERT_TRUE(SetJointParams2D(m_World, joint, c.m_Type, params));
        EXPECT_FLOAT_EQ(3.0f, c.m_Library((b2Joint*)joint));
        EXPECT_FLOAT_EQ(6.0f, Read(joint, c.m_Type).*c.m_Field);
        DeleteJoint2D(m_World, joint);
    }
}

TEST_F(HalfScaleJointTest, SpringIsRigidAtFrequencyZeroAndSpringyOtherwise)
{
    struct Case { float m_Frequency; float m_Damping; };
    const Case cases[] = {{0.0f, 0.0f}, {0.0f, 0.5f}, {2.0f, 0.3f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "frequency " << c.m_Frequency << " damping " << c.m_Damping);
        ConnectJointParams params;
        params.length = 10.0f;
        params.frequency = c.m_Frequency;
        params.damping = c.m_Damping;
        Joint2D* joint = Connect(JOINT_TYPE_SPRING, params);
        ASSERT_NE(nullptr, joint);
        const b2DistanceJoint* spring = (const b2DistanceJoint*)joint;
        float stiffness = 0.0f, damping = 0.0f;
        if (c.m_Frequency == 0.0f)
        {
            EXPECT_FLOAT_EQ(5.0f, spring->GetMinLength());
            EXPECT_FLOAT_EQ(5.0f, spring->GetMaxLength());
        }
        else
        {
            EXPECT_FLOAT_EQ(b2_linearSlop, spring->GetMinLength());
            EXPECT_EQ(FLT_MAX, spring->GetMaxLength());
            b2LinearStiffness(stiffness, damping, c.m_Frequency, c.m_Damping, m_A->m_Body, m_B->m_Body);
            EXPECT_GT(stiffness, 0.0f);
        }
        EXPECT_FLOAT_EQ(stiffness, spring->GetStiffness());
        EXPECT_FLOAT_EQ(damping, spring->GetDamping());
        // Frequency and damping ratio come back as given, not from the library.
        const ConnectJointParams read = Read(joint, JOINT_TYPE_SPRING);
        EXPECT_EQ(c.m_Frequency, read.frequency);
        EXPECT_EQ(c.m_Damping, read.damping);
        EXPECT_FLOAT_EQ(10.0f, read.length);

        // A shorter rigid length lowers both limits.
        params.length = 4.0f;
        params.frequency = 0.0f;
        ASSERT_TRUE(SetJointParams2D(m_World, joint, JOINT_TYPE_SPRING, params));
        EXPECT_FLOAT_EQ(2.0f, spring->GetMinLength());
        EXPECT_FLOAT_EQ(2.0f, spring->GetMaxLength());
        EXPECT_EQ(0.0f, spring->GetStiffness());
        DeleteJoint2D(m_World, joint);
    }
}

TEST_F(HalfScaleJointTest, WeldStiffnessFromItsFrequency)
{
    ConnectJointParams params;
    params.reference_angle = 0.25f;
    params.frequency = 3.0f;
    params.damping = 0.4f;
    Joint2D* joint = Connect(JOINT_TYPE_WELD, params);
    ASSERT_NE(nullptr, joint);
    float stiffness, damping;
    b2AngularStiffness(stiffness, damping, 3.0f, 0.4f, m_A->m_Body, m_B->m_Body);
    const b2WeldJoint* weld = (const b2WeldJoint*)joint;
    EXPECT_FLOAT_EQ(stiffness, weld->GetStiffness());
    EXPECT_FLOAT_EQ(damping, weld->GetDamping());
    ConnectJointParams read = Read(joint, JOINT_TYPE_WELD);
    EXPECT_EQ(3.0f, read.frequency);
    EXPECT_EQ(0.4f, read.damping);
    EXPECT_EQ(0.25f, read.reference_angle);

    params.reference_angle = 1.0f;
    params.frequency = 0.0f;
    params.damping = 0.7f;
    ASSERT_TRUE(SetJointParams2D(m_World, joint, JOINT_TYPE_WELD, params));
    EXPECT_EQ(0.0f, weld->GetStiffness());
    read = Read(joint, JOINT_TYPE_WELD);
    EXPECT_EQ(0.0f, read.frequency);
    EXPECT_EQ(0.7f, read.damping);
    EXPECT_EQ(0.25f, read.reference_angle);
}

TEST_F(HalfScaleJointTest, HingeKeepsWhatCanNotChange)
{
    ConnectJointParams params;
    params.collide_connected = true;
    params.reference_angle = 0.25f;
    params.lower_angle = -0.5f;
    params.upper_angle = 0.75f;
    params.max_motor_torque = 10.0f;
    params.motor_speed = 1.5f;
    params.enable_limit = true;
    Joint2D* joint = Connect(JOINT_TYPE_HINGE, params);
    ASSERT_NE(nullptr, joint);
    ConnectJointParams read = Read(joint, JOINT_TYPE_HINGE);
    EXPECT_TRUE(read.collide_connected);
    EXPECT_EQ(0.25f, read.reference_angle);
    EXPECT_EQ(-0.5f, read.lower_angle);
    EXPECT_EQ(0.75f, read.upper_angle);
    EXPECT_FLOAT_EQ(10.0f, read.max_motor_torque);
    EXPECT_EQ(1.5f, read.motor_speed);
    EXPECT_TRUE(read.enable_limit);
    EXPECT_FALSE(read.enable_motor);

    ConnectJointParams changed;
    changed.reference_angle = 2.0f;
    changed.lower_angle = -1.0f;
    changed.upper_angle = 1.0f;
    changed.max_motor_torque = 10.0f;
    changed.motor_speed = -2.0f;
    changed.enable_motor = true;
    ASSERT_TRUE(SetJointParams2D(m_World, joint, JOINT_TYPE_HINGE, changed));
    read = Read(joint, JOINT_TYPE_HINGE);
    EXPECT_TRUE(read.collide_connected);
    EXPECT_EQ(0.25f, read.reference_angle);
    EXPECT_EQ(-1.0f, read.lower_angle);
    EXPECT_EQ(1.0f, read.upper_angle);
    EXPECT_FLOAT_EQ(10.0f, read.max_motor_torque);
    EXPECT_EQ(-2.0f, read.motor_speed);
    EXPECT_FALSE(read.enable_limit);
    EXPECT_TRUE(read.enable_motor);
}

TEST_F(HalfScaleJointTest, SliderReadsItsAxisNormalisedAndItsMotionInWorldUnits)
{
    ConnectJointParams params;
    params.local_axis_a = tnVMath::Vector3(2.0f, 0.0f, 0.0f);
    params.lower_translation = -2.0f;
    params.upper_translation = 3.0f;
    params.enable_motor = true;
    params.max_motor_force = 1000.0f;
    params.motor_speed = 2.0f;
    Joint2D* joint = Connect(JOINT_TYPE_SLIDER, params);
    ASSERT_NE(nullptr, joint);
    ConnectJointParams read = Read(joint, JOINT_TYPE_SLIDER);
    EXPECT_EQ(1.0f, read.local_axis_a.getX());
    EXPECT_EQ(0.0f, read.local_axis_a.getY());
    EXPECT_EQ(0.0f, read.local_axis_a.getZ());
    EXPECT_FLOAT_EQ(-2.0f, read.lower_translation);
    EXPECT_FLOAT_EQ(3.0f, read.upper_translation);

    // The motor drives B away from A at 2 world units per second; the
    // translation counts from A's anchor, 2 world units off at the start.
    EXPECT_NEAR(2.0f, read.joint_translation, 1e-5f);
    tnTest::StepRecorder recorder;
    Step(recorder, 30);
    read = Read(joint, JOINT_TYPE_SLIDER);
    EXPECT_NEAR(2.0f, read.joint_speed, 0.05f);
    EXPECT_NEAR(3.0f, read.joint_translation, 0.05f);
    EXPECT_NEAR(3.0f, Distance(m_A, m_B), 0.05f);
}

TEST_F(HalfScaleJointTest, ReactionsComeOutInWorldUnits)
{
    // B hangs at rest below a static A, two world units down.
    DeleteCollisionObject2D(m_World, m_A);
    SetGravity2D(m_World, tnVMath::Vector3(0.0f, -10.0f, 0.0f));
    m_OwnerA.Place(0.0f, 4.0f);
    m_A = NewObject(&m_OwnerA, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f));
    ConnectJointParams spring;
    spring.length = 2.0f;
    const float a_anchors[][2] = {{0.0f, 0.0f}, {0.0f, -2.0f}};
    const JointType types[] = {JOINT_TYPE_SPRING, JOINT_TYPE_HINGE};
    for (uint32_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(types[i]);
        m_OwnerB.Place(0.0f, 2.0f);
        Joint2D* joint = CreateJoint2D(m_World, m_A, a_anchors[i], m_B, ORIGIN, types[i], spring);
        ASSERT_NE(nullptr, joint);
        tnTest::StepRecorder recorder;
        Step(recorder, 120);

        const float inv_dt = 60.0f;
        const b2Vec2 library = ((b2Joint*)joint)->GetReactionForce(inv_dt);
        tnVMath::Vector3 force(1.0f, 1.0f, 1.0f);
        ASSERT_TRUE(GetJointReactionForce2D(m_World, joint, force, inv_dt));
        EXPECT_FLOAT_EQ(library.x * 2.0f, force.getX());
        EXPECT_FLOAT_EQ(library.y * 2.0f, force.getY());
        EXPECT_EQ(0.0f, force.getZ());
        // It holds the unit mass against 10 world units per second squared.
        EXPECT_NEAR(0.0f, force.getX(), 0.01f);
        EXPECT_NEAR(10.0f, force.getY(), 0.05f);
        float torque = 1.0f;
        ASSERT_TRUE(GetJointReactionTorque2D(m_World, joint, torque, inv_dt));
        EXPECT_FLOAT_EQ(((b2Joint*)joint)->GetReactionTorque(inv_dt) * 2.0f, torque);
        DeleteJoint2D(m_World, joint);
    }
}

TEST_F(JointTest, FixedJointStopsAHangingBodyAtItsMaximumLength)
{
    DeleteCollisionObject2D(m_World, m_A);
    SetGravity2D(m_World, tnVMath::Vector3(0.0f, -10.0f, 0.0f));
    m_OwnerA.Place(0.0f, 0.0f);
    m_A = NewObject(&m_OwnerA, COLLISION_OBJECT_TYPE_STATIC, Box(0.25f, 0.25f));
    m_OwnerB.Place(0.0f, -1.0f);
    ConnectJointParams params;
    params.max_length = 3.0f;
    Joint2D* joint = Connect(JOINT_TYPE_FIXED, params);
    ASSERT_NE(nullptr, joint);
    tnTest::StepRecorder recorder;
    // Slack at first: the body falls freely.
    Step(recorder, 10);
    EXPECT_LT(Distance(m_A, m_B), 2.0f);
    EXPECT_LT(GetLinearVelocity2D(m_Context, m_B).getY(), -1.0f);
    Step(recorder, 110);
    EXPECT_NEAR(3.0f, Distance(m_A, m_B), 0.02f);
    EXPECT_NEAR(0.0f, GetLinearVelocity2D(m_Context, m_B).getY(), 0.05f);
    EXPECT_FLOAT_EQ(3.0f, Read(joint, JOINT_TYPE_FIXED).max_length);
}

TEST_F(JointTest, RigidSpringKeepsItsLength)
{
    ConnectJointParams params;
    params.length = 2.0f;
    Joint2D* joint = Connect(JOINT_TYPE_SPRING, params);
    ASSERT_NE(nullptr, joint);
    SetLinearVelocity2D(m_Context, m_B, tnVMath::Vector3(0.0f, 5.0f, 0.0f));
    tnTest::StepRecorder recorder;
    for (uint32_t i = 0; i < 60; ++i)
    {
        Step(recorder);
        ASSERT_NEAR(2.0f, Distance(m_A, m_B), 0.01f) << "step " << i;
    }
    // B swung round instead of stopping.
    EXPECT_GT(GetWorldPosition2D(m_Context, m_B).getY(), 0.5f);
}

TEST_F(JointTest, UnknownAndMismatchedTypesAreRefused)
{
    tnTest::LogCapture log;
    ConnectJointParams params;
    EXPECT_EQ(nullptr, Connect((JointType)5, params));
    EXPECT_EQ(1u, log.CountLine("ERROR:PHYSICS: Unknown joint type 5."));

    params.length = 3.0f;
    Joint2D* joint = Connect(JOINT_TYPE_SPRING, params);
    ASSERT_NE(nullptr, joint);
    struct Case { int32_t m_Type; const char* m_Log; };
    const Case cases[] = {
        {5, "ERROR:PHYSICS: Unknown joint type 5."},
        {-1, "ERROR:PHYSICS: Unknown joint type -1."},
        {JOINT_TYPE_HINGE, "ERROR:PHYSICS: Joint type 2 given for a joint of type 0."},
        {JOINT_TYPE_WELD, "ERROR:PHYSICS: Joint type 4 given for a joint of type 0."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Type);
        log.Clear();
        ConnectJointParams other;
        other.length = 7.0f;
        other.max_motor_torque = 9.0f;
        EXPECT_FALSE(SetJointParams2D(m_World, joint, (JointType)c.m_Type, other));
        EXPECT_FALSE(GetJointParams2D(m_World, joint, (JointType)c.m_Type, other));
        EXPECT_EQ(2u, log.CountLine(c.m_Log));
        // Neither the joint nor the out record changed.
        EXPECT_EQ(7.0f, other.length);
        EXPECT_EQ(9.0f, other.max_motor_torque);
        EXPECT_FLOAT_EQ(3.0f, ((b2DistanceJoint*)joint)->GetLength());
    }
    DeleteJoint2D(m_World, nullptr);
    EXPECT_EQ(1, m_World->m_World.GetJointCount());
}

TEST_F(JointTest, InputTheLibraryWouldAbortOnIsRefused)
{
    Owner other_owner(5.0f, 5.0f);
    World2D* other_world = NewWorld2D(m_Context, tnTest::OwnerWorldParams());
    CollisionShape2D* box = Box(0.5f, 0.5f);
    CollisionObjectData data;
    data.m_UserData = &other_owner;
    CollisionObject2D* elsewhere = NewCollisionObject2D(other_world, data, &box, 1);
    ASSERT_NE(nullptr, elsewhere);

    const char* const SELF = "ERROR:PHYSICS: A joint can not connect a collision object to itself.";
    const char* const WORLD = "ERROR:PHYSICS: A joint needs two collision objects of its world.";
    const char* const HINGE_LIMITS = "ERROR:PHYSICS: The lower limit 1.000000 of a joint is above its upper limit -1.000000.";
    const char* const SLIDER_LIMITS = "ERROR:PHYSICS: The lower limit 2.000000 of a joint is above its upper limit 1.000000.";
    const char* const NAN_LIMITS = "ERROR:PHYSICS: The lower limit nan of a joint is above its upper limit 1.000000.";
    ConnectJointParams hinge;
    hinge.lower_angle = 1.0f;
    hinge.upper_angle = -1.0f;
    ConnectJointParams slider;
    slider.lower_translation = 2.0f;
    slider.upper_translation = 1.0f;
    ConnectJointParams not_a_number;
    not_a_number.lower_translation = NAN;
    not_a_number.upper_translation = 1.0f;
    struct Case
    {
        const char*        m_Name;
        CollisionObject2D* m_A;
        CollisionObject2D* m_B;
        JointType          m_Type;
        ConnectJointParams m_Params;
        const char*        m_Log;
    };
    const Case cases[] = {
        {"itself", m_A, m_A, JOINT_TYPE_WELD, ConnectJointParams(), SELF},
        {"other world", m_A, elsewhere, JOINT_TYPE_SPRING, ConnectJointParams(), WORLD},
        {"no object", m_A, nullptr, JOINT_TYPE_SPRING, ConnectJointParams(), WORLD},
        {"hinge limits", m_A, m_B, JOINT_TYPE_HINGE, hinge, HINGE_LIMITS},
        {"slider limits", m_A, m_B, JOINT_TYPE_SLIDER, slider, SLIDER_LIMITS},
        {"slider nan", m_A, m_B, JOINT_TYPE_SLIDER, not_a_number, NAN_LIMITS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, CreateJoint2D(m_World, c.m_A, ORIGIN, c.m_B, ORIGIN, c.m_Type, c.m_Params));
        EXPECT_EQ(1u, log.CountLine(c.m_Log));
        if (c.m_Type == JOINT_TYPE_HINGE || c.m_Type == JOINT_TYPE_SLIDER)
        {
            // A joint made with sound limits refuses the same on set and keeps its own.
            ConnectJointParams sound;
            sound.upper_angle = 0.5f;
            sound.upper_translation = 0.5f;
            Joint2D* joint = Connect(c.m_Type, sound);
            ASSERT_NE(nullptr, joint);
            EXPECT_FALSE(SetJointParams2D(m_World, joint, c.m_Type, c.m_Params));
            EXPECT_EQ(2u, log.CountLine(c.m_Log));
            const ConnectJointParams read = Read(joint, c.m_Type);
            EXPECT_EQ(0.5f, c.m_Type == JOINT_TYPE_HINGE ? read.upper_angle : read.upper_translation);
            DeleteJoint2D(m_World, joint);
        }
    }
    EXPECT_EQ(0, m_World->m_World.GetJointCount());
    EXPECT_EQ(0, other_world->m_World.GetJointCount());
}

TEST_F(JointTest, ObjectsTakeTheirJointsAlong)
{
    Owner owner_c(4.0f, 0.0f);
    CollisionObject2D* c = NewObject(&owner_c, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    ConnectJointParams params;
    params.upper_angle = 1.0f;
    params.upper_translation = 1.0f;
    for (int32_t type = 0; type < JOINT_TYPE_COUNT; ++type)
    {
        ASSERT_NE(nullptr, Connect((JointType)type, params));
        ASSERT_NE(nullptr, CreateJoint2D(m_World, c, ORIGIN, m_A, ORIGIN, (JointType)type, params));
    }
    Joint2D* kept = CreateJoint2D(m_World, m_B, ORIGIN, c, ORIGIN, JOINT_TYPE_WELD, params);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(11, m_World->m_World.GetJointCount());

    // The records of the ten joints on A go with it (the leak check sees the rest).
    DeleteCollisionObject2D(m_World, m_A);
    m_A = nullptr;
    EXPECT_EQ(1, m_World->m_World.GetJointCount());
    EXPECT_EQ((b2Joint*)kept, m_World->m_World.GetJointList());
    EXPECT_TRUE(GetJointParams2D(m_World, kept, JOINT_TYPE_WELD, params));

    // A world deleted with joints left frees them too.
    ASSERT_NE(nullptr, CreateJoint2D(m_World, c, ORIGIN, m_B, ORIGIN, JOINT_TYPE_HINGE, params));
    DeleteWorld2D(m_Context, m_World);
    m_World = nullptr;
}
