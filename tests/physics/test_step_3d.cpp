// The 3D step: collision and contact-point reports and their stop flags,
// triggers, owners followed by objects, ray casts and debug drawing.
#include <gtest/gtest.h>

#include <math.h>
#include <vector>

#include "common/log_capture.h"
#include "physics/physics.h"
#include "physics/physics_3d_private.h"
#include "physics/physics_test_util.h"

using namespace tnPhysics;
using tnTest::Owner;
using tnTest::Owner3D;
using tnTest::StepRecorder;

namespace
{
    // Base fixture for the 3D tests, used like its 2D counterpart: owners get objects through
    // NewObject, Step runs the world and a StepRecorder collects the reports. The owner's address
    // is the user data that reports are matched by, so owners have to outlive the steps.
    class Step3DTest : public tnTest::PhysicsTest3D
    {
    protected:
        // A static ground whose top is at y = 0.
        CollisionObject3D* Ground(Owner* owner, uint16_t group = 1)
        {
            *owner = Owner3D(0.0f, -1.0f, 0.0f);
            // The owner has its pose by now, so the object is created in the right place. A half
            // height of 1 around y = -1 puts the top at 0.
            return NewObject(owner, COLLISION_OBJECT_TYPE_STATIC, Box(50.0f, 1.0f, 50.0f), group);
        }
    };

    // The same fixture at scale 0.5, where a world length is twice its physics value. A result
    // that was not converted back is then off by a factor of two.
    class HalfScaleStep3DTest : public Step3DTest
    {
    protected:
        NewContextParams ContextParams() override { return tnTest::EngineContextParams(0.5f); }
    };
}

TEST_F(Step3DTest, StopFlagsEndTheirOwnKindOfReportOnly)
{
    // Three boxes sunk a little into the ground: three manifolds of four points.
    struct Case { bool m_CollisionResult; bool m_ContactResult; size_t m_Collisions; size_t m_Points; };
    // A callback that answers false gets no more reports of its kind in that step, while the other
    // kind carries on. With {true, false}, for example, all 3 collisions arrive but just the first
    // of the 12 points.
    const Case cases[] = {{true, true, 3, 12}, {true, false, 3, 1}, {false, true, 1, 12}, {false, false, 1, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "collision " << c.m_CollisionResult << " contact " << c.m_ContactResult);
        Reset(tnTest::EngineContextParams());
        Owner ground_owner;
        Ground(&ground_owner);
        // The boxes are 3 apart and 1 wide, so they touch the ground and not each other. Their
        // bottoms are at -0.05.
        Owner boxes[3] = {Owner3D(-3.0f, 0.45f, 0.0f), Owner3D(0.0f, 0.45f, 0.0f), Owner3D(3.0f, 0.45f, 0.0f)};
        for (Owner& owner : boxes)
            NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f));
        StepRecorder recorder;
        // These are the values the recorder's two callbacks return to the step.
        recorder.m_CollisionResult = c.m_CollisionResult;
        recorder.m_ContactPointResult = c.m_ContactResult;
        Step(recorder);
        EXPECT_EQ(c.m_Collisions, recorder.m_Collisions.size());
        EXPECT_EQ(c.m_Points, recorder.m_Points.size());
        // Each step starts with both flags up again.
        recorder.Clear();
        // A second step gives the same counts, so a stop lasts for the rest of its step and no
        // longer.
        Step(recorder);
        EXPECT_EQ(c.m_Collisions, recorder.m_Collisions.size());
        EXPECT_EQ(c.m_Points, recorder.m_Points.size());
    }
}

TEST_F(Step3DTest, SleepingPairsAreNotReported)
{
    // Box a stands on the ground and b on a, so each pair is touching from the first step.
    Owner ground_owner, a = Owner3D(0.0f, 0.5f, 0.0f), b = Owner3D(0.0f, 1.5f, 0.0f);
    Ground(&ground_owner);
    CollisionObject3D* box_a = NewObject(&a, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f));
    CollisionObject3D* box_b = NewObject(&b, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f));
    StepRecorder recorder;
    Step(recorder);
    EXPECT_EQ(1u, recorder.CollisionsOf(&a, &b));
    EXPECT_EQ(1u, recorder.CollisionsOf(&a, &ground_owner));
    EXPECT_GT(recorder.PointsOf(&a, &b), 0u);
    // Over three seconds, time for the stack to settle and fall asleep. Both assertions are
    // needed: with one box still awake the silence checked below would not hold.
    Step(recorder, 200);
    ASSERT_TRUE(IsSleeping3D(box_a));
    ASSERT_TRUE(IsSleeping3D(box_b));
    recorder.Clear();
    Step(recorder, 3);
    EXPECT_EQ(0u, recorder.m_Collisions.size());
    EXPECT_EQ(0u, recorder.m_Points.size());
    // One of them awake, the pair and the ground below it are reported again.
    Wakeup3D(box_b);
    Step(recorder);
    // Box a was not woken by hand, yet its pair with b is back: one body awake is enough for a
    // pair to be reported.
    EXPECT_EQ(1u, recorder.CollisionsOf(&a, &b));
}

TEST_F(HalfScaleStep3DTest, ContactPointsInWorldUnits)
{
    // Two unit spheres overlapping by half a world unit, closing at 2 units per second.
    SetGravity3D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    // The radii add up to 2 and the centres are 1.5 apart, which leaves an overlap of 0.5. In
    // physics units that is 0.25, so the two cannot be mistaken for each other.
    Owner a = Owner3D(0.0f, 0.0f, 0.0f), b = Owner3D(1.5f, 0.0f, 0.0f);
    // Different groups and masses make it visible if the two sides of a report are mixed up.
    CollisionObject3D* sphere_a = NewObject(&a, COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(1.0f), 2, 0xffff, 2.0f);
    CollisionObject3D* sphere_b = NewObject(&b, COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(1.0f), 4, 0xffff, 3.0f);
    SetLinearVelocity3D(m_Context, sphere_a, tnVMath::Vector3(1.0f, 0.0f, 0.0f));
    SetLinearVelocity3D(m_Context, sphere_b, tnVMath::Vector3(-1.0f, 0.0f, 0.0f));
    StepRecorder recorder;
    Step(recorder);
    // Two spheres touch in a single point.
    ASSERT_EQ(1u, recorder.m_Points.size());
    const ContactPoint& point = recorder.m_Points[0];
    // The library may list either sphere first. All the expectations that follow are arranged by
    // this flag.
    const bool a_first = point.m_UserDataA == &a;
    CollisionObject3D* object_a = a_first ? sphere_a : sphere_b;
    CollisionObject3D* object_b = a_first ? sphere_b : sphere_a;
    EXPECT_EQ(a_first ? (void*)&b : (void*)&a, point.m_UserDataB);
    EXPECT_EQ(a_first ? 2 : 4, point.m_GroupA);
    EXPECT_EQ(a_first ? 4 : 2, point.m_GroupB);
    EXPECT_FLOAT_EQ(a_first ? 2.0f : 3.0f, point.m_MassA);
    EXPECT_FLOAT_EQ(a_first ? 3.0f : 2.0f, point.m_MassB);

    // Found where the spheres started: the normal points from A towards B,
    // the points lie on each surface and the overlap is a positive distance.
    const tnVMath::Point3 centre_a(a_first ? 0.0f : 1.5f, 0.0f, 0.0f);
    const tnVMath::Point3 centre_b(a_first ? 1.5f : 0.0f, 0.0f, 0.0f);
    const tnVMath::Vector3 ab = Normalize(centre_b - centre_a);
    // Both vectors have length 1, so a dot product of 1 means they point the same way. A normal
    // from B to A would give -1.
    EXPECT_NEAR(1.0f, Dot(point.m_Normal, ab), 1e-5f);
    // In 3D each position lies on its own body's surface, here one radius from the centre. The
    // centres used are those from before the step, since the contact is found before the bodies
    // move.
    EXPECT_NEAR(1.0f, Length(point.m_PositionA - centre_a), 1e-4f);
    EXPECT_NEAR(1.0f, Length(point.m_PositionB - centre_b), 1e-4f);
    EXPECT_NEAR(0.5f, point.m_Distance, 1e-4f);
    // Stopping the closing speed of 2 takes the reduced mass 6/5 times 2.
    EXPECT_NEAR(2.4f, point.m_AppliedImpulse, 0.2f);
    // The velocities are read after the step, and the difference is A minus B, the reverse of the
    // 2D report.
    const tnVMath::Vector3 relative = GetLinearVelocity3D(m_Context, object_a) - GetLinearVelocity3D(m_Context, object_b);
    EXPECT_NEAR(relative.getX(), point.m_RelativeVelocity.getX(), 1e-4f);
    EXPECT_NEAR(relative.getY(), point.m_RelativeVelocity.getY(), 1e-4f);
}

TEST_F(Step3DTest, BodiesThatDoNotMoveWeighInfinitelyMuch)
{
    struct Case { int32_t m_Type; };
    // A kinematic floor has to be reported the same way as a static one.
    const Case cases[] = {{COLLISION_OBJECT_TYPE_STATIC}, {COLLISION_OBJECT_TYPE_KINEMATIC}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Type);
        Reset(tnTest::EngineContextParams());
        Owner floor_owner = Owner3D(0.0f, -1.0f, 0.0f), box_owner = Owner3D(0.0f, 0.45f, 0.0f);
        CollisionObject3D* floor = NewObject(&floor_owner, (CollisionObjectType)c.m_Type, Box(5.0f, 1.0f, 5.0f));
        NewObject(&box_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 1, 0xffff, 2.0f);
        // The mass getter answers 0 for such a body, while its contact points carry infinity. Code
        // that uses both has to allow for the difference.
        EXPECT_EQ(0.0f, GetMass3D(floor));
        StepRecorder recorder;
        Step(recorder);
        // Without any points the loop below would check nothing and still pass.
        ASSERT_FALSE(recorder.m_Points.empty());
        for (const ContactPoint& point : recorder.m_Points)
        {
            const bool floor_first = point.m_UserDataA == &floor_owner;
            EXPECT_EQ(INFINITY, floor_first ? point.m_MassA : point.m_MassB);
            EXPECT_FLOAT_EQ(2.0f, floor_first ? point.m_MassB : point.m_MassA);
        }
    }
}

// Like the 2D test of the limit: 0 and 0.001 let the contact through and 1000 does not. A box face
// on the ground makes four points in 3D, and they are silenced along with the collision.
TEST_F(Step3DTest, ImpulseLimitAboveTheManifoldsImpulseSilencesIt)
{
    struct Case { float m_Limit; bool m_Reported; };
    const Case cases[] = {{0.0f, true}, {0.001f, true}, {1000.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Limit);
        NewContextParams params = tnTest::EngineContextParams();
        params.m_ContactImpulseLimit = c.m_Limit;
        // The limit belongs to the context, so each case starts with a new one before its objects
        // are made.
        Reset(params);
        Owner ground_owner, box = Owner3D(0.0f, 0.45f, 0.0f);
        Ground(&ground_owner);
        NewObject(&box, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f));
        StepRecorder recorder;
        Step(recorder);
        EXPECT_EQ(c.m_Reported ? 1u : 0u, recorder.CollisionsOf(&box, &ground_owner));
        EXPECT_EQ(c.m_Reported ? 4u : 0u, recorder.PointsOf(&box, &ground_owner));
    }
}

TEST_F(Step3DTest, BodyFallingThroughATriggerEntersAndExitsOnce)
{
    // The ball starts 2 above the trigger's centre with nothing under it. It overlaps the trigger
    // while its centre is between y 0.75 and -0.75, the trigger's half height plus the ball's
    // radius.
    Owner trigger_owner = Owner3D(0.0f, 0.0f, 0.0f), ball = Owner3D(0.0f, 2.0f, 0.0f);
    NewObject(&trigger_owner, COLLISION_OBJECT_TYPE_TRIGGER, Box(1.0f, 0.5f, 1.0f), 8);
    CollisionObject3D* body = NewObject(&ball, COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(0.25f), 2);
    StepRecorder recorder;
    uint32_t inside_steps = 0;
    for (uint32_t i = 0; i < 90; ++i)
    {
        // Just the collisions are cleared, so that they can be counted for one step at a time.
        // Enters and exits pile up over the whole fall, where one of each is expected.
        recorder.m_Collisions.clear();
        Step(recorder);
        // Adds 1 for each step in which the pair was reported. The ball takes roughly a quarter of
        // a second to pass, about 14 steps, so the check for more than 2 leaves plenty of room.
        inside_steps += recorder.CollisionsOf(&ball, &trigger_owner) > 0;
    }
    // Makes sure that the ball has come out below the trigger before its exit is counted.
    ASSERT_LT(GetWorldPosition3D(m_Context, body).getY(), -2.0f);
    // The trigger neither stopped the ball nor gave contact points.
    EXPECT_LT(GetLinearVelocity3D(m_Context, body).getY(), -14.0f);
    EXPECT_EQ(0u, recorder.PointsOf(&ball, &trigger_owner));
    EXPECT_GT(inside_steps, 2u);
    ASSERT_EQ(1u, recorder.m_Enters.size());
    ASSERT_EQ(1u, recorder.m_Exits.size());
    const TriggerEnter& enter = recorder.m_Enters[0];
    // The order of the pair is left open, so the other side and the groups are picked from which
    // object came first.
    const bool ball_first = enter.m_UserDataA == &ball;
    EXPECT_EQ(ball_first ? (void*)&trigger_owner : (void*)&ball, enter.m_UserDataB);
    EXPECT_EQ(ball_first ? 2 : 8, enter.m_GroupA);
    EXPECT_EQ(ball_first ? 8 : 2, enter.m_GroupB);
    const TriggerExit& exit = recorder.m_Exits[0];
    EXPECT_TRUE((exit.m_UserDataA == &ball && exit.m_UserDataB == &trigger_owner) ||
                (exit.m_UserDataA == &trigger_owner && exit.m_UserDataB == &ball));
}

TEST_F(Step3DTest, TriggersReportWhateverTheContactCallbacksAnswer)
{
    // A box resting on the ground inside a trigger; the collision and
    // contact-point callbacks may stop their reports at the first answer,
    // or be missing.
    struct Case { bool m_Callbacks; bool m_CollisionResult; bool m_ContactResult; };
    // The second and third cases stop the collision reports at the first answer, the third the
    // contact points too, and the last has neither callback. Enter and exit have to arrive in all
    // of them.
    const Case cases[] = {{true, true, true}, {true, false, true}, {true, false, false}, {false, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "callbacks " << c.m_Callbacks << " collision " << c.m_CollisionResult << " contact "
                                        << c.m_ContactResult);
        Reset(tnTest::EngineContextParams());
        Owner ground_owner, box = Owner3D(0.0f, 0.45f, 0.0f), trigger_owner = Owner3D(0.0f, 1.0f, 0.0f);
        Ground(&ground_owner);
        NewObject(&box, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f));
        // Over the box's upper half, clear of the ground.
        CollisionObject3D* trigger = NewObject(&trigger_owner, COLLISION_OBJECT_TYPE_TRIGGER, Box(1.0f, 0.5f, 1.0f));
        StepRecorder recorder;
        recorder.m_CollisionResult = c.m_CollisionResult;
        recorder.m_ContactPointResult = c.m_ContactResult;
        // A copy of the recorder's context, so that single callbacks can be taken out while the
        // trigger callbacks stay.
        StepWorldContext context = recorder.Context();
        if (!c.m_Callbacks)
        {
            // The world is then stepped without anyone to receive collisions or points, which must
            // not make it skip the trigger pairs.
            context.m_CollisionCallback = 0;
            context.m_ContactPointCallback = 0;
        }
        // Two steps for one enter: the second finds the pair already known and adds nothing.
        for (uint32_t i = 0; i < 2; ++i)
            StepWorld3D(m_World, context);
        EXPECT_EQ(1u, recorder.m_Enters.size());
        // Disabling the trigger ends the pair without moving anything, and the next step reports
        // the exit.
        SetEnabled3D(m_World, trigger, false);
        StepWorld3D(m_World, context);
        EXPECT_EQ(1u, recorder.m_Exits.size());
    }
}

TEST_F(Step3DTest, TriggerThresholdIsAnOverlapDepth)
{
    // A ball of radius 0.5 resting inside a trigger, 1.5 deep by the library's measure.
    struct Case { float m_Threshold; bool m_Entered; };
    // The depth of 1.5 is the trigger's half height of 1 plus the ball's radius of 0.5, with both
    // centres at the origin. Thresholds up to 1.4 are exceeded and 1.6 is not.
    const Case cases[] = {{0.0f, true}, {0.1f, true}, {1.4f, true}, {1.6f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Threshold);
        NewContextParams params = tnTest::EngineContextParams();
        params.m_TriggerOverlapThreshold = c.m_Threshold;
        Reset(params);
        // Without gravity the ball stays at the centre, so the depth is the same in both steps.
        SetGravity3D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
        Owner trigger_owner, ball;
        NewObject(&trigger_owner, COLLISION_OBJECT_TYPE_TRIGGER, Box(1.0f, 1.0f, 1.0f));
        NewObject(&ball, COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(0.5f));
        StepRecorder recorder;
        Step(recorder, 2);
        EXPECT_EQ(c.m_Entered ? 1u : 0u, recorder.m_Enters.size());
    }
}

TEST_F(Step3DTest, DeletedBodyLeavesItsTriggerWithoutAnExit)
{
    Owner trigger_owner, ball;
    NewObject(&trigger_owner, COLLISION_OBJECT_TYPE_TRIGGER, Box(1.0f, 1.0f, 1.0f));
    CollisionObject3D* body = NewObject(&ball, COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(0.5f));
    StepRecorder recorder;
    Step(recorder);
    ASSERT_EQ(1u, recorder.m_Enters.size());
    // As in 2D, deleting the body removes it from the trigger without an exit. The two steps that
    // follow would show one that came late.
    DeleteCollisionObject3D(m_World, body);
    Step(recorder, 2);
    EXPECT_EQ(0u, recorder.m_Exits.size());
}

TEST_F(Step3DTest, KinematicObjectsFollowTheirOwnersPastTheThresholds)
{
    // Asleep first, so that only the step's own comparison can move the object.
    const tnVMath::Quat tiny = tnVMath::Quat::rotationZ(0.01f); // differs from the identity by 2.5e-5 squared
    struct Case { const char* m_Name; float m_Move; tnVMath::Quat m_Rotation; bool m_Applied; };
    // A turn of 0.01 changes the quaternion's z by 0.005, squared 2.5e-5, and is ignored; 0.02
    // gives 1e-4 and is applied. The moves of 0.005 and 0.01 have the same two squares. The
    // negated quaternion is the same rotation but differs by nearly 2 in w, so the comparison
    // takes it for a change.
    const Case cases[] = {
        {"still", 0.0f, tnVMath::Quat::identity(), false},
        {"tiny turn", 0.0f, tiny, false},
        {"tiny turn, negated", 0.0f, -tiny, true},
        {"turn", 0.0f, tnVMath::Quat::rotationZ(0.02f), true},
        {"short move", 0.005f, tnVMath::Quat::identity(), false},
        {"move", 0.01f, tnVMath::Quat::identity(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Reset(tnTest::EngineContextParams());
        Owner owner = Owner3D(1.0f, 2.0f, 3.0f);
        CollisionObject3D* object = NewObject(&owner, COLLISION_OBJECT_TYPE_KINEMATIC, Box(0.5f, 0.5f, 0.5f));
        StepRecorder recorder;
        // A little over two seconds, long enough for the untouched object to fall asleep.
        Step(recorder, 130);
        ASSERT_TRUE(IsSleeping3D(object));

        owner.m_Transform.SetTranslation(tnVMath::Vector3(1.0f + c.m_Move, 2.0f, 3.0f));
        owner.m_Transform.SetRotation(c.m_Rotation);
        Step(recorder);
        // Applying a new pose wakes the object, so its sleep state shows whether the step acted. A
        // change below the threshold leaves it asleep.
        EXPECT_EQ(!c.m_Applied, IsSleeping3D(object));
        const tnVMath::Point3 position = GetWorldPosition3D(m_Context, object);
        EXPECT_FLOAT_EQ(c.m_Applied ? 1.0f + c.m_Move : 1.0f, position.getX());
        // The pose read back is the owner's rotation, whichever sign it was given with.
        const tnVMath::Quat rotation = GetWorldRotation3D(m_Context, object);
        // A quaternion and its negative are the same rotation, so the sizes of z are compared and
        // not their signs.
        const float expected = c.m_Applied ? fabsf(c.m_Rotation.getZ()) : 0.0f;
        EXPECT_NEAR(expected, fabsf(rotation.getZ()), 1e-6f);
        // A kinematic object never moves its owner.
        EXPECT_EQ(0u, owner.m_SetCount);
    }
}

TEST_F(Step3DTest, TriggersTakeTheirOwnersScaleFromTheFirstStep)
{
    Owner owner = Owner3D(0.0f, 0.0f, 0.0f);
    // Three different values show which one is used: the shapes take a single factor of 2, the
    // smallest of them.
    owner.m_Transform.SetScale(tnVMath::Vector3(3.0f, 2.0f, 4.0f));
    CollisionObject3D* trigger = NewObject(&owner, COLLISION_OBJECT_TYPE_TRIGGER, Box(0.5f, 0.5f, 0.5f));
    CollisionObject3D* body = NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f));
    // These pointers are read again after the steps, so the test counts on the scale being set on
    // the same shape objects.
    const btCollisionShape* trigger_shape = trigger->m_Object->getCollisionShape();
    const btCollisionShape* body_shape = body->m_Object->getCollisionShape();
    // When the objects are made, the body already has its owner's scale while the trigger's shape
    // is still at 1. The trigger catches up in the first step.
    EXPECT_FLOAT_EQ(1.0f, trigger_shape->getLocalScaling().getX());
    EXPECT_FLOAT_EQ(2.0f, body_shape->getLocalScaling().getX());
    SetGravity3D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    StepRecorder recorder;
    Step(recorder);
    EXPECT_FLOAT_EQ(2.0f, trigger_shape->getLocalScaling().getX());

    // A sleeping body wakes when its owner's scale changes.
    Step(recorder, 150);
    // The body has to be asleep here for the last check to show that the change of scale woke it.
    ASSERT_TRUE(IsSleeping3D(body));
    owner.m_Transform.SetScale(tnVMath::Vector3(1.0f, 1.0f, 1.0f));
    Step(recorder);
    EXPECT_FLOAT_EQ(1.0f, body_shape->getLocalScaling().getX());
    EXPECT_FLOAT_EQ(1.0f, trigger_shape->getLocalScaling().getZ());
    EXPECT_FALSE(IsSleeping3D(body));
}

namespace
{
    // Fixture for the 3D ray casts, with the same row of boxes as in 2D but at scale 0.5, so
    // positions have to be converted back. From the left the faces are at x 1.5, 3.5 and 5.5; from
    // the right at 6.5, 4.5 and 2.5.
    class Ray3DTest : public HalfScaleStep3DTest
    {
    protected:
        void SetUp() override
        {
            // The base creates the world, so it has to run before gravity is changed.
            HalfScaleStep3DTest::SetUp();
            SetGravity3D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
            // Boxes along x at 2, 4 and 6; a trigger at 3.
            m_Near = Owner3D(2.0f, 0.0f, 0.0f);
            m_Middle = Owner3D(4.0f, 0.0f, 0.0f);
            m_Far = Owner3D(6.0f, 0.0f, 0.0f);
            m_Trigger = Owner3D(3.0f, 0.0f, 0.0f);
            NewObject(&m_Near, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f, 0.5f), 2);
            NewObject(&m_Middle, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f, 0.5f), 4);
            NewObject(&m_Far, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f, 0.5f), 8);
            // The trigger has a group of its own, unlike in 2D, so a test can ask for it alone and
            // show that it is still not hit.
            NewObject(&m_Trigger, COLLISION_OBJECT_TYPE_TRIGGER, Box(0.5f, 0.5f, 0.5f), 16);
            StepRecorder recorder;
            // The world has been stepped once before a test casts its first ray.
            Step(recorder);
        }

        RayCastRequest Ray(float from_x, float to_x)
        {
            RayCastRequest request;
            request.m_From = tnVMath::Point3(from_x, 0.0f, 0.0f);
            request.m_To = tnVMath::Point3(to_x, 0.0f, 0.0f);
            return request;
        }

        // Members, because the objects refer to their owners for as long as the test runs.
        Owner m_Near, m_Middle, m_Far, m_Trigger;
    };
}

TEST_F(Ray3DTest, ClosestHitInWorldUnits)
{
    tnArray<RayCastResponse> results;
    RayCast3D(m_World, Ray(0.0f, 10.0f), results);
    ASSERT_EQ(1u, results.Size());
    const RayCastResponse& hit = results[0];
    EXPECT_TRUE(hit.m_Hit);
    EXPECT_EQ(&m_Near, hit.m_UserData);
    EXPECT_EQ(2, hit.m_Group);
    EXPECT_NEAR(0.15f, hit.m_Fraction, 1e-5f);
    // The hit is at 1.5 in world units; left in physics units it would read 0.75.
    EXPECT_NEAR(1.5f, hit.m_Position.getX(), 1e-4f);
    EXPECT_NEAR(-1.0f, hit.m_Normal.getX(), 1e-5f);

    // A miss leaves the array as it is.
    RayCast3D(m_World, Ray(0.0f, 1.0f), results);
    // A closest-hit cast that misses keeps the old entry, so a reused array still shows the
    // previous hit.
    ASSERT_EQ(1u, results.Size());
    EXPECT_EQ(&m_Near, results[0].m_UserData);
}

TEST_F(Ray3DTest, MasksChooseWhatIsHitAndTriggersNeverAre)
{
    struct Case { uint16_t m_Mask; Owner* m_Expected; };
    // The mask 16 | 8 lets the trigger at 3 through as well as the far box at 6, and the far box
    // is the answer. With 16 alone the ray passes the trigger and hits nothing.
    const Case cases[] = {{0xffff, &m_Near}, {4 | 8, &m_Middle}, {16 | 8, &m_Far}, {16, nullptr}, {32, nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Mask);
        RayCastRequest request = Ray(0.0f, 10.0f);
        request.m_Mask = c.m_Mask;
        for (bool all_hits : {false, true})
        {
            tnArray<RayCastResponse> results;
            request.m_AllHits = all_hits;
            RayCast3D(m_World, request, results);
            // The closest-hit cast must give exactly one result. With all hits the number depends
            // on the mask, three for 0xffff, so that mode is checked just for being empty or not.
            ASSERT_EQ(c.m_Expected ? 1u : 0u, all_hits ? (results.Size() ? 1u : 0u) : results.Size());
            if (c.m_Expected)
            {
                // The first entry is the nearest hit in both modes, because all hits come back
                // sorted.
                EXPECT_EQ(c.m_Expected, results[0].m_UserData);
            }
            for (const RayCastResponse& response : results)
                EXPECT_NE(&m_Trigger, response.m_UserData);
        }
    }
}

TEST_F(Ray3DTest, AllHitsReplaceTheArraySortedByFraction)
{
    tnArray<RayCastResponse> results;
    results.SetCapacity(1);
    RayCastResponse earlier;
    // Had the earlier entry been kept, it would sort between the first two hits and make four. In
    // 3D an all-hits cast starts from an empty array, whereas in 2D it appends.
    earlier.m_Fraction = 0.5f;
    results.Push(earlier);
    // The ray runs backwards, from 10 to 0, so the far box comes first: its face at 6.5 is 3.5
    // along the ray, a fraction of 0.35.
    RayCastRequest request = Ray(10.0f, 0.0f);
    request.m_AllHits = 1;
    RayCast3D(m_World, request, results);
    ASSERT_EQ(3u, results.Size());
    const float fractions[] = {0.35f, 0.55f, 0.75f};
    const void* owners[] = {&m_Far, &m_Middle, &m_Near};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i].m_Hit);
        EXPECT_NEAR(fractions[i], results[i].m_Fraction, 1e-5f);
        EXPECT_EQ(owners[i], results[i].m_UserData);
        EXPECT_NEAR(10.0f - 10.0f * fractions[i], results[i].m_Position.getX(), 1e-4f);
        EXPECT_NEAR(1.0f, results[i].m_Normal.getX(), 1e-5f);
    }
    // A cast without hits leaves the array empty.
    request = Ray(0.0f, 1.0f);
    // The new request starts with the default settings, so the flag has to be set again.
    request.m_AllHits = 1;
    RayCast3D(m_World, request, results);
    // An all-hits miss empties the array, while a closest-hit miss leaves it as it was.
    EXPECT_EQ(0u, results.Size());
}

TEST_F(Ray3DTest, RayFromInsideItsOwnObjectMissesIt)
{
    Owner self = Owner3D(1.0f, 0.0f, 0.0f);
    NewObject(&self, COLLISION_OBJECT_TYPE_STATIC, Box(0.25f, 0.25f, 0.25f), 2);
    RayCastRequest request = Ray(1.0f, 10.0f);
    // The ray starts at the centre of this object's box. Naming its owner keeps the object out of
    // the results, so the near box comes first.
    request.m_IgnoredUserData = &self;
    // The ignored owner has to be honoured in both modes, and with all hits nowhere in the list.
    for (bool all_hits : {false, true})
    {
        SCOPED_TRACE(all_hits);
        request.m_AllHits = all_hits;
        tnArray<RayCastResponse> results;
        RayCast3D(m_World, request, results);
        ASSERT_FALSE(results.Empty());
        EXPECT_EQ(&m_Near, results[0].m_UserData);
        for (const RayCastResponse& response : results)
            EXPECT_NE(&self, response.m_UserData);
    }
}

TEST_F(Ray3DTest, ZeroLengthRaysAreRefused)
{
    tnTest::LogCapture log;
    const char* const line = "WARNING:PHYSICS: Ray had 0 length when ray casting, ignoring request.";
    RayCastRequest same = Ray(1.0f, 1.0f);
    RayCastRequest only_z = Ray(1.0f, 1.0f);
    only_z.m_To.setZ(5.0f);
    tnArray<RayCastResponse> results;
    RayCast3D(m_World, same, results);
    RequestRayCast3D(m_World, same);
    // One warning from the direct cast and one from the request, which is turned away before it
    // takes a place in the queue.
    EXPECT_EQ(2u, log.CountLine(line));
    EXPECT_EQ(0u, m_World->m_RayCastRequests.Size());
    // In 3D a ray along z alone has a length.
    RequestRayCast3D(m_World, only_z);
    EXPECT_EQ(2u, log.CountLine(line));
    // The ray along z is accepted and waits for a step. In 2D the same request is refused.
    EXPECT_EQ(1u, m_World->m_RayCastRequests.Size());
}

TEST_F(Ray3DTest, QueuedRaysAreAnsweredInOrderWithTheClosestHit)
{
    tnTest::LogCapture log;
    // One more than the 128 places of the 3D queue. Odd rays run through the boxes, even ones stay
    // beyond the far box's end at 6.5.
    for (uint32_t i = 0; i < 129; ++i)
    {
        RayCastRequest request = i % 2 ? Ray(0.0f, 10.0f) : Ray(10.0f, 8.0f);
        request.m_UserId = i;
        // Asking for all hits makes no difference to a queued ray: it gets one response with the
        // closest hit.
        request.m_AllHits = 1;
        RequestRayCast3D(m_World, request);
    }
    EXPECT_EQ(1u, log.CountLine("WARNING:PHYSICS: Ray cast query buffer is full (128), ignoring request."));
    StepRecorder recorder;
    Step(recorder);
    ASSERT_EQ(128u, recorder.m_Responses.size());
    for (uint32_t i = 0; i < 128; ++i)
    {
        SCOPED_TRACE(i);
        // The answers keep the order of the requests, and the one turned away is the last, with id
        // 128.
        EXPECT_EQ(i, recorder.m_Requests[i].m_UserId);
        const RayCastResponse& response = recorder.m_Responses[i];
        EXPECT_EQ(i % 2 ? 1u : 0u, response.m_Hit);
        if (i % 2)
        {
            EXPECT_EQ(&m_Near, response.m_UserData);
            EXPECT_NEAR(1.5f, response.m_Position.getX(), 1e-4f);
        }
        else
        {
            // A miss is answered too, with the fraction at the ray's full length and no user data,
            // so every accepted request gets its response.
            EXPECT_EQ(1.0f, response.m_Fraction);
            EXPECT_EQ(nullptr, response.m_UserData);
        }
    }
    EXPECT_EQ(0u, m_World->m_RayCastRequests.Size());

    // Without a callback each request is skipped and the queue emptied.
    RequestRayCast3D(m_World, Ray(0.0f, 10.0f));
    RequestRayCast3D(m_World, Ray(0.0f, 5.0f));
    StepWorldContext context;
    context.m_DT = 1.0f / 60.0f;
    // The context has no callbacks, so both requests are dropped with a warning each and the queue
    // is empty afterwards.
    StepWorld3D(m_World, context);
    EXPECT_EQ(2u, log.CountLine("WARNING:PHYSICS: Ray cast requested without any response callback, skipped."));
    EXPECT_EQ(0u, m_World->m_RayCastRequests.Size());
}

namespace
{
    // Totals of what the line callback was given, reached through the user data pointer.
    struct Lines
    {
        uint32_t m_Calls = 0;
        uint32_t m_Points = 0;
    };

    // Adds one call and its number of points to the Lines behind user_data, which therefore has to
    // be the address of such a struct.
    void CountLines(tnVMath::Point3*, uint32_t point_count, const tnVMath::Vector4&, void* user_data)
    {
        ((Lines*)user_data)->m_Calls++;
        ((Lines*)user_data)->m_Points += point_count;
    }
}

TEST_F(Step3DTest, DebugModeDrawsTheWorldThroughTheCallbacks)
{
    Lines lines;
    DebugCallbacks callbacks;
    callbacks.m_DrawLines = CountLines;
    callbacks.m_UserData = &lines;
    // The context is given the address of lines, so the struct has to stay in place for as long as
    // steps may draw.
    SetDebugCallbacks3D(m_Context, callbacks);
    Owner ground_owner, box = Owner3D(0.0f, 0.45f, 0.0f);
    Ground(&ground_owner);
    NewObject(&box, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f));
    StepRecorder recorder;
    Step(recorder);
    // Setting the callbacks alone draws nothing; drawing also has to be switched on for the world.
    EXPECT_EQ(0u, lines.m_Calls);

    SetDrawDebug3D(m_World, true);
    EXPECT_EQ(7631, m_World->m_DebugDraw.getDebugMode());
    Step(recorder);
    EXPECT_GT(lines.m_Calls, 0u);
    // Two points make a line, so an odd total would mean that a line had lost an end.
    EXPECT_EQ(0u, lines.m_Points % 2);

    SetDrawDebug3D(m_World, false);
    EXPECT_EQ(0, m_World->m_DebugDraw.getDebugMode());
    // The totals are reset in place, so the callbacks still point to them and a line drawn after
    // switching off would be counted.
    lines = Lines();
    Step(recorder);
    EXPECT_EQ(0u, lines.m_Calls);
}
