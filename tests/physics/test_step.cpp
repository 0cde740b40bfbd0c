// The 2D step: collision and contact-point reports, triggers, owners and
// bodies following each other, rescaling, and ray casts.
#include <gtest/gtest.h>

#include <math.h>
#include <vector>

#include "common/log_capture.h"
#include "physics/physics.h"
#include "physics/physics_2d_private.h"
#include "physics/physics_test_util.h"

using namespace tnPhysics;
using tnTest::Owner;
using tnTest::StepRecorder;

namespace
{
    // Base fixture for the 2D tests: a test makes its owners, gives them objects through the
    // inherited NewObject, and runs Step with a StepRecorder that collects what the callbacks
    // report. The owner's address serves as the object's user data, so reports are matched by
    // comparing pointers, and an owner has to outlive the steps its object takes part in.
    class StepTest : public tnTest::PhysicsTest
    {
    protected:
        // A static ground whose top is at y = 0.
        CollisionObject2D* Ground(Owner* owner)
        {
            // The owner is placed before the object is made, because a new object starts at its
            // owner's pose. Box takes half extents, so a centre at -1 with a half height of 1 puts
            // the top at 0. Any pose the caller gave the owner is overwritten.
            owner->Place(0.0f, -1.0f);
            return NewObject(owner, COLLISION_OBJECT_TYPE_STATIC, Box(50.0f, 1.0f));
        }
    };
}

// Box a spans y 0 to 1 and box b spans 1 to 2, so there are two touching pairs, a with the ground
// and a with b. Flat box contacts in 2D have two points, hence one collision and two points for
// each pair.
TEST_F(StepTest, TouchingBoxesReportOncePerStepAndOncePerPointFromInsideTheStep)
{
    Owner ground_owner, a(0.0f, 0.5f), b(0.0f, 1.5f);
    CollisionObject2D* ground = Ground(&ground_owner);
    CollisionObject2D* box_a = NewObject(&a, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 2);
    CollisionObject2D* box_b = NewObject(&b, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 4);
    StepRecorder recorder;
    // The recorder copies this counter into every collision report, which shows whether a's owner
    // had already received its pose when the callback ran.
    recorder.m_PoseCounter = &a.m_SetCount;
    // The first step covers contacts that have just begun and the later ones contacts that
    // persist; both must be reported alike.
    for (uint32_t step = 1; step <= 3; ++step)
    {
        SCOPED_TRACE(step);
        // Clearing makes the counts below per step. It has to leave m_PoseCounter in place, since
        // the reports of steps 2 and 3 are still checked against it.
        recorder.Clear();
        Step(recorder);
        EXPECT_EQ(1u, recorder.CollisionsOf(&a, &b));
        EXPECT_EQ(1u, recorder.CollisionsOf(&a, &ground_owner));
        EXPECT_EQ(2u, recorder.PointsOf(&a, &b));
        EXPECT_EQ(2u, recorder.PointsOf(&a, &ground_owner));
        // Reported inside the library step, before the owners got their poses.
        for (const tnTest::CollisionReport& report : recorder.m_Collisions)
            EXPECT_EQ(step - 1, report.m_PosesPushed);
        // The pose arrives once per step, after the reports. In step 2, for example, the reports
        // carry a count of 1 and the owner stands at 2 when the step returns.
        EXPECT_EQ(step, a.m_SetCount);
        for (const tnTest::CollisionReport& report : recorder.m_Collisions)
        {
            // Which body of a pair comes first is not fixed, so the group is checked just where
            // side A is one of the boxes: 2 for a and 4 for b. Reports with the ground on side A
            // are passed over.
            if (report.m_UserDataA == &a || report.m_UserDataA == &b)
            {
                EXPECT_EQ(report.m_UserDataA == &a ? 2 : 4, report.m_GroupA);
            }
        }
    }
    (void)ground;
    (void)box_a;
    (void)box_b;
}

// Box a's bottom is at -0.05, which is 0.05 into the ground. Its top is at 0.95 and b's bottom at
// 0.85, an overlap of 0.1. The sideways shift of 0.2 leaves the faces of a and b sharing x from
// -0.3 to 0.5, enough for two contact points.
TEST_F(StepTest, ContactPointsCarryOnePointInWorldUnits)
{
    // Without gravity the velocities compared below come from the starting velocity and the
    // contacts alone.
    SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    Owner ground_owner, a(0.0f, 0.45f), b(0.2f, 1.35f);
    Ground(&ground_owner);
    CollisionObject2D* box_a = NewObject(&a, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    CollisionObject2D* box_b = NewObject(&b, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    // Moving b both sideways and down gives the relative velocity an x and a y part, so a swapped
    // sign or axis would show up.
    SetLinearVelocity2D(m_Context, box_b, tnVMath::Vector3(1.0f, -2.0f, 0.0f));
    StepRecorder recorder;
    Step(recorder);
    // Two pairs of two points. The assertion also keeps the loops below from passing on an empty
    // list.
    ASSERT_EQ(4u, recorder.m_Points.size());
    for (const ContactPoint& point : recorder.m_Points)
    {
        // A 2D contact point is a single place, so both positions must be exactly equal. The 3D
        // report differs here: it gives one point on each surface.
        EXPECT_EQ(point.m_PositionA.getX(), point.m_PositionB.getX());
        EXPECT_EQ(point.m_PositionA.getY(), point.m_PositionB.getY());
        EXPECT_EQ(0.0f, point.m_PositionA.getZ());
        EXPECT_EQ(0.0f, point.m_PositionB.getZ());
        EXPECT_EQ(0.0f, point.m_Normal.getZ());
        EXPECT_NEAR(1.0f, tnVMath::Length(point.m_Normal), 1e-5f);
        EXPECT_EQ(0.0f, point.m_RelativeVelocity.getZ());
        // Both pairs started overlapping.
        EXPECT_GT(point.m_Distance, 0.0f);
        EXPECT_GE(point.m_AppliedImpulse, 0.0f);
        Owner* owner_a = (Owner*)point.m_UserDataA;
        Owner* owner_b = (Owner*)point.m_UserDataB;
        // In 2D a static body is reported with mass 0, whereas the 3D report gives infinity. The
        // boxes have the helper's default mass of 1.
        EXPECT_EQ(owner_a == &ground_owner ? 0.0f : 1.0f, point.m_MassA);
        EXPECT_EQ(owner_b == &ground_owner ? 0.0f : 1.0f, point.m_MassB);
        // Gives an owner's velocity as it stands after the step, with zero for the ground. The
        // reported velocities are compared with these, so they must be the ones the solver ended
        // with and not the starting ones.
        auto velocity = [&](Owner* owner) {
            if (owner == &ground_owner)
                return tnVMath::Vector3();
            return GetLinearVelocity2D(m_Context, owner == &a ? box_a : box_b);
        };
        // The 2D relative velocity is B minus A. The 3D test expects A minus B, so the two
        // formulas must not be exchanged.
        const tnVMath::Vector3 expected = velocity(owner_b) - velocity(owner_a);
        EXPECT_NEAR(expected.getX(), point.m_RelativeVelocity.getX(), 1e-5f);
        EXPECT_NEAR(expected.getY(), point.m_RelativeVelocity.getY(), 1e-5f);
    }
    // The normal points from A to B: B lies on the normal's side.
    for (const ContactPoint& point : recorder.m_Points)
    {
        // Box b lies above a, so the normal points up when a is side A and down when b is. Both
        // orders are accepted, each with its own sign.
        if (point.m_UserDataA == &a && point.m_UserDataB == &b)
        {
            EXPECT_GT(point.m_Normal.getY(), 0.5f);
        }
        if (point.m_UserDataA == &b && point.m_UserDataB == &a)
        {
            EXPECT_LT(point.m_Normal.getY(), -0.5f);
        }
    }
}

// The same fixture with a context whose scale is 0.1. Overriding ContextParams is enough, as the
// base fixture builds its context from it.
class ScaledStepTest : public StepTest
{
protected:
    NewContextParams ContextParams() override { return tnTest::EngineContextParams(0.1f); }
};

TEST_F(ScaledStepTest, ContactPointsAndPosesComeBackInWorldUnits)
{
    // At scale 0.1 every length, velocity and impulse reported is ten times its physics value.
    Owner ground_owner, a(3.0f, 4.5f);
    // Ground is not used here because its box would be just 0.1 physics units in half height. This
    // one has a half height of 10 world units, 1 in physics units, and its centre at -10 still
    // puts the top at 0.
    ground_owner.Place(3.0f, -10.0f);
    NewObject(&ground_owner, COLLISION_OBJECT_TYPE_STATIC, Box(50.0f, 10.0f));
    CollisionObject2D* box = NewObject(&a, COLLISION_OBJECT_TYPE_DYNAMIC, Box(5.0f, 5.0f));
    SetLinearVelocity2D(m_Context, box, tnVMath::Vector3(10.0f, 0.0f, 0.0f));
    StepRecorder recorder;
    Step(recorder);
    // One box face on the ground gives two points.
    ASSERT_EQ(2u, recorder.m_Points.size());
    float impulse = 0.0f;
    for (const ContactPoint& point : recorder.m_Points)
    {
        // The box's bottom started 0.5 world units into the ground's top at y = 0.
        EXPECT_NEAR(0.0f, point.m_PositionA.getY(), 0.1f);
        // The overlap starts at 0.5 world units, which is 0.05 in physics units. A distance that
        // was not scaled back could therefore not exceed 0.1, and this bound would catch it.
        EXPECT_GT(point.m_Distance, 0.1f);
        EXPECT_LT(point.m_Distance, 0.5f);
        // The sign depends on which body is side A, so the size alone is compared. The tolerance
        // leaves room for friction to slow the box a little; an unscaled value would be near 1.
        EXPECT_NEAR(10.0f, fabsf(point.m_RelativeVelocity.getX()), 0.5f);
        // The two points share the load between them, so it is their sum that is compared with the
        // impulse of gravity.
        impulse += point.m_AppliedImpulse;
    }
    // The ground holds the unit mass against gravity for one step: 10 / 60.
    EXPECT_NEAR(10.0f / 60.0f, impulse, 0.02f);
    // The pose pushed to the owner is in world units too: 10 units per second for a sixtieth of a
    // second moves it from 3 to about 3.167.
    EXPECT_NEAR(3.0f + 10.0f / 60.0f, a.m_Transform.GetTranslation().getX(), 0.01f);
}

// A unit box on the ground needs an impulse of roughly 10 / 60, or 0.17, in a step. That is above
// the limit of 0.001 and far below 1000, and a limit of 0 lets the contact through.
TEST_F(StepTest, ImpulseLimitAboveTheContactsImpulseSilencesIt)
{
    struct Case { float m_Limit; bool m_Reported; };
    const Case cases[] = {{0.0f, true}, {0.001f, true}, {1000.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Limit);
        NewContextParams params = tnTest::EngineContextParams();
        params.m_ContactImpulseLimit = c.m_Limit;
        // The limit is a context parameter, so the context is rebuilt for each case, before any
        // object is made in it.
        Reset(params);
        Owner ground_owner, a(0.0f, 0.45f);
        Ground(&ground_owner);
        NewObject(&a, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
        StepRecorder recorder;
        Step(recorder);
        // The limit silences the collision report and the contact points together: either both
        // kinds arrive or neither does.
        EXPECT_EQ(c.m_Reported ? 1u : 0u, recorder.CollisionsOf(&a, &ground_owner));
        EXPECT_EQ(c.m_Reported ? 2u : 0u, recorder.PointsOf(&a, &ground_owner));
    }
}

// The trigger spans y -0.5 to 1.5 and so holds the whole box, while the box rests on the ground. A
// trigger pair gives a collision report every step and one enter event, but no contact points.
TEST_F(StepTest, BodyRestingOnATrigger)
{
    Owner ground_owner, box_owner(0.0f, 0.5f), trigger_owner(0.0f, 0.5f);
    Ground(&ground_owner);
    NewObject(&box_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 2);
    NewObject(&trigger_owner, COLLISION_OBJECT_TYPE_TRIGGER, Box(1.0f, 1.0f), 8);
    StepRecorder recorder;
    // Fifty steps are more than the forty in which other tests here see a body fall asleep, so the
    // reports must go on for a body that has come to rest.
    Step(recorder, 50);
    EXPECT_EQ(50u, recorder.CollisionsOf(&box_owner, &trigger_owner));
    EXPECT_EQ(0u, recorder.PointsOf(&box_owner, &trigger_owner));
    ASSERT_EQ(1u, recorder.m_Enters.size());
    const TriggerEnter& enter = recorder.m_Enters[0];
    // Either object may be side A. The other side and both groups are therefore chosen from what
    // side A turned out to be.
    const bool box_first = enter.m_UserDataA == &box_owner;
    EXPECT_EQ(box_first ? (void*)&trigger_owner : (void*)&box_owner, enter.m_UserDataB);
    EXPECT_EQ(box_first ? 2 : 8, enter.m_GroupA);
    EXPECT_EQ(box_first ? 8 : 2, enter.m_GroupB);
    EXPECT_EQ(0u, recorder.m_Exits.size());

    // The trigger follows its owner away: one exit.
    trigger_owner.Place(10.0f, 0.5f);
    // After the clear the counts cover just the steps since the move. The trigger now spans x 9 to
    // 11, away from the box, so the three steps give one exit in the first and nothing after it.
    recorder.Clear();
    Step(recorder, 3);
    EXPECT_EQ(0u, recorder.m_Enters.size());
    ASSERT_EQ(1u, recorder.m_Exits.size());
    EXPECT_EQ(0u, recorder.CollisionsOf(&box_owner, &trigger_owner));
}

TEST_F(StepTest, DisablingEitherSideEndsATriggerPairWithOneExit)
{
    // Each step after the first runs without any touching sensor pair.
    struct Case { bool m_DisableTrigger; };
    // The pair has to end in the same way whichever of its two objects is disabled.
    const Case cases[] = {{true}, {false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_DisableTrigger ? "trigger disabled" : "body disabled");
        Reset(tnTest::EngineContextParams());
        Owner ground_owner, box_owner(0.0f, 0.5f), trigger_owner(0.0f, 0.5f);
        Ground(&ground_owner);
        CollisionObject2D* box = NewObject(&box_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
        CollisionObject2D* trigger = NewObject(&trigger_owner, COLLISION_OBJECT_TYPE_TRIGGER, Box(1.0f, 1.0f));
        CollisionObject2D* disabled = c.m_DisableTrigger ? trigger : box;
        StepRecorder recorder;
        // The recorder is not cleared in this test, so its counts add up. These two steps give one
        // enter and two collision reports.
        Step(recorder, 2);
        ASSERT_EQ(1u, recorder.m_Enters.size());
        // With one side disabled, the next three steps give a single exit and no further collision
        // reports, so the collision count stays at 2.
        SetEnabled2D(m_World, disabled, false);
        Step(recorder, 3);
        EXPECT_EQ(1u, recorder.m_Exits.size());
        EXPECT_EQ(2u, recorder.CollisionsOf(&box_owner, &trigger_owner));
        // Enabling it again starts the pair afresh: a second enter, no new exit, and two more
        // collision reports, 4 in all.
        SetEnabled2D(m_World, disabled, true);
        Step(recorder, 2);
        EXPECT_EQ(2u, recorder.m_Enters.size());
        EXPECT_EQ(1u, recorder.m_Exits.size());
        EXPECT_EQ(4u, recorder.CollisionsOf(&box_owner, &trigger_owner));
    }
}

// Unlike disabling, deleting a body drops its trigger pair silently. Code that balances enters
// against exits has to account for deleted objects itself.
TEST_F(StepTest, DeletedObjectLeavesItsTriggerWithoutAnExit)
{
    Owner ground_owner, box_owner(0.0f, 0.5f), trigger_owner(0.0f, 0.5f);
    Ground(&ground_owner);
    CollisionObject2D* box = NewObject(&box_owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    NewObject(&trigger_owner, COLLISION_OBJECT_TYPE_TRIGGER, Box(1.0f, 1.0f));
    StepRecorder recorder;
    Step(recorder);
    ASSERT_EQ(1u, recorder.m_Enters.size());
    DeleteCollisionObject2D(m_World, box);
    // Two steps, so that an exit delivered late would be noticed as well.
    Step(recorder, 2);
    EXPECT_EQ(0u, recorder.m_Exits.size());
}

TEST_F(StepTest, KinematicBodyFollowsItsOwnerPastTheThreshold)
{
    // The threshold is sqrt(s x 5e-5) world units.
    struct Case { float m_Scale; float m_Move; float m_Turn; bool m_Followed; };
    // At scale 1 the threshold is about 0.0071, between the moves of 0.005 and 0.01. At scale 0.5
    // it is 0.005, between 0.004 and 0.006. The last two cases turn the owner without moving it:
    // 6e-5 radians is ignored and 1e-4 is followed.
    const Case cases[] = {
        {1.0f, 0.005f, 0.0f, false}, {1.0f, 0.01f, 0.0f, true},
        {0.5f, 0.004f, 0.0f, false}, {0.5f, 0.006f, 0.0f, true},
        {1.0f, 0.0f, 6e-5f, false}, {1.0f, 0.0f, 1e-4f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.m_Scale << " move " << c.m_Move << " turn " << c.m_Turn);
        Reset(tnTest::EngineContextParams(c.m_Scale));
        Owner owner(1.0f, 1.0f);
        CollisionObject2D* object = NewObject(&owner, COLLISION_OBJECT_TYPE_KINEMATIC, Box(0.5f, 0.5f));
        // The owner moves after its object was made, so the body still stands at (1, 1) and the
        // step's comparison decides whether it follows.
        owner.Place(1.0f + c.m_Move, 1.0f, c.m_Turn);
        StepRecorder recorder;
        Step(recorder);
        const tnVMath::Point3 position = GetWorldPosition2D(m_Context, object);
        // Following is all or nothing: the body takes the owner's full new position or keeps its
        // old one, with no partial move.
        EXPECT_FLOAT_EQ(c.m_Followed ? 1.0f + c.m_Move : 1.0f, position.getX());
        EXPECT_NEAR(c.m_Followed ? c.m_Turn : 0.0f, object->m_Body->GetAngle(), 1e-7f);
        // A body that follows its owner has sleeping switched off, and one that stayed below the
        // threshold may sleep.
        EXPECT_EQ(!c.m_Followed, object->m_Body->IsSleepingAllowed());
        // A kinematic body is never pushed back to its owner.
        EXPECT_EQ(0u, owner.m_SetCount);
        if (!c.m_Followed)
        {
            // Forty steps, two thirds of a second, are enough for a body that is left alone to
            // fall asleep. The small offset from its owner, still there, must not keep it awake.
            Step(recorder, 40);
            EXPECT_TRUE(IsSleeping2D(object));
        }
    }
}

// Five bodies stand 2 or more units apart along x, so they do not touch one another. The number of
// SetCount calls tells which kinds of body write their pose to their owner.
TEST_F(StepTest, OnlyActiveDynamicBodiesPushTheirPose)
{
    SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    Owner dynamic(1.0f, 2.0f), disabled(3.0f, 0.0f), sleeping(5.0f, 0.0f), kinematic(7.0f, 0.0f), fixed(9.0f, 0.0f);
    CollisionObject2D* moving = NewObject(&dynamic, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    // Disabled after it was made: it is still a dynamic body, but its owner gets no pose.
    SetEnabled2D(m_World, NewObject(&disabled, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f)), false);
    NewObject(&sleeping, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    NewObject(&kinematic, COLLISION_OBJECT_TYPE_KINEMATIC, Box(0.5f, 0.5f));
    NewObject(&fixed, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f));
    // 3 radians per second over 40 steps of 1/60 second turn the body by 2 radians.
    SetAngularVelocity2D(moving, tnVMath::Vector3(0.0f, 0.0f, 3.0f));
    StepRecorder recorder;
    Step(recorder, 40);
    EXPECT_EQ(40u, dynamic.m_SetCount);
    EXPECT_EQ(0u, disabled.m_SetCount);
    // A body at rest is pushed on all forty steps, just like the turning one. The push depends on
    // the body being dynamic and enabled, not on whether it moved.
    EXPECT_EQ(40u, sleeping.m_SetCount);
    EXPECT_EQ(0u, kinematic.m_SetCount);
    EXPECT_EQ(0u, fixed.m_SetCount);
    const float a = moving->m_Body->GetAngle();
    EXPECT_NEAR(3.0f * 40.0f / 60.0f, a, 1e-3f);
    const tnVMath::Quat& rotation = dynamic.m_Transform.GetRotation();
    // A turn by a about z is the quaternion with z = sin(a / 2) and w = cos(a / 2). For a close to
    // 2 that is about 0.84 and 0.54.
    EXPECT_FLOAT_EQ(sinf(a * 0.5f), rotation.getZ());
    EXPECT_FLOAT_EQ(cosf(a * 0.5f), rotation.getW());
    // The body turns about its own centre, so its translation has to come back unchanged.
    EXPECT_FLOAT_EQ(1.0f, dynamic.m_Transform.GetTranslation().getX());
    EXPECT_FLOAT_EQ(2.0f, dynamic.m_Transform.GetTranslation().getY());
}

TEST_F(StepTest, OwnerScaleRebuildsShapesOnce)
{
    // A circle off the centre and a 12-vertex polygon split into two slices.
    std::vector<float> vertices;
    // The vertices lie on the unit circle 30 degrees apart, in counter-clockwise order.
    for (uint32_t i = 0; i < 12; ++i)
    {
        const float a = i * 2.0f * b2_pi / 12.0f;
        vertices.push_back(cosf(a));
        vertices.push_back(sinf(a));
    }
    CollisionShape2D* shapes[] = {Circle(0.5f), Keep(NewPolygonShape2D(m_Context, vertices.data(), 12))};
    const tnVMath::Vector3 translations[] = {tnVMath::Vector3(2.0f, 0.0f, 0.0f), tnVMath::Vector3()};
    const tnVMath::Quat rotations[] = {tnVMath::Quat::identity(), tnVMath::Quat::identity()};
    SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    Owner owner(0.0f, 0.0f);
    // The scale is set before the object is made, so its shapes are built at twice their size and
    // the circle starts with radius 0.5 x 2 = 1.
    owner.m_Transform.SetScale(tnVMath::Vector3(2.0f, 2.0f, 1.0f));
    CollisionObjectData data;
    data.m_UserData = &owner;
    CollisionObject2D* object = NewCollisionObject2D(m_World, data, shapes, translations, rotations, 2);
    ASSERT_NE(nullptr, object);
    // The shape pointers taken here and below are read again after the rescale, so the test also
    // relies on the step changing the shapes in place and not making new fixtures.
    b2Fixture* circle_fixture = object->m_Shapes[0].m_Data.m_Fixtures[0];
    const b2CircleShape* circle = (const b2CircleShape*)circle_fixture->GetShape();
    EXPECT_FLOAT_EQ(1.0f, circle->m_radius);

    // Let it sleep, then grow the owner: the shapes follow and the body wakes.
    StepRecorder recorder;
    Step(recorder, 40);
    // The body has to be asleep first, or the check that rescaling wakes it would prove nothing.
    ASSERT_TRUE(IsSleeping2D(object));
    const ShapeEntry2D& polygon = object->m_Shapes[1];
    ASSERT_EQ(2u, polygon.m_Data.m_FixtureCount);
    const b2PolygonShape* second = (const b2PolygonShape*)polygon.m_Data.m_Fixtures[1]->GetShape();
    // Copied by value, because the rescale overwrites the centroid inside the shape.
    const b2Vec2 centroid = second->m_centroid;
    // The shapes grow to 3 times their base size: neither the y scale of 4 nor the z scale of 1 is
    // used.
    owner.m_Transform.SetScale(tnVMath::Vector3(3.0f, 4.0f, 1.0f));
    Step(recorder);
    EXPECT_FALSE(IsSleeping2D(object));
    // The circle rescales from its base: radius 0.5 and centre (2, 0) times 3.
    EXPECT_FLOAT_EQ(1.5f, circle->m_radius);
    EXPECT_FLOAT_EQ(6.0f, circle->m_p.x);
    // Every vertex of every slice grows by 3 / 2, the last ones and the centroid too.
    ASSERT_EQ(6, second->m_count);
    // The second slice ends with the outline's vertex 11, whose coordinates sit at indices 22 and
    // 23 of the array. That array holds the unscaled outline, so the factor is the whole 3.
    EXPECT_NEAR(3.0f * vertices[2 * 11], second->m_vertices[5].x, 1e-5f);
    EXPECT_NEAR(3.0f * vertices[2 * 11 + 1], second->m_vertices[5].y, 1e-5f);
    // The saved centroid already included the first scale of 2, so here the factor is 3 / 2.
    EXPECT_NEAR(1.5f * centroid.x, second->m_centroid.x, 1e-5f);
    EXPECT_NEAR(1.5f * centroid.y, second->m_centroid.y, 1e-5f);
    // The library's own check that the rescaled slice is still convex.
    EXPECT_TRUE(second->Validate());

    // At the same scale nothing is rebuilt and a sleeping body stays asleep.
    Step(recorder, 40);
    // The rescale woke the body, so it has to fall asleep again before the last step can show that
    // an unchanged scale leaves it alone.
    ASSERT_TRUE(IsSleeping2D(object));
    Step(recorder);
    EXPECT_TRUE(IsSleeping2D(object));
}

// A script can set any scale: none the library cannot take reaches the
// shapes. Each case rescales a falling body of a circle and a one-cell grid
// onto the ground, and then empties and refills the cell, which destroys
// and creates a fixture and weighs the body again.
TEST_F(StepTest, OwnerScalesTheLibraryCannotTakeLeaveTheShapesAsTheyWere)
{
    // Just the fixed start of the message is matched, since the text after it depends on the
    // scale.
    const char* const warning_start = "WARNING:PHYSICS: A collision object keeps the size of its shapes: its owner's scale ";
    // A unit square centred on the origin. The hull covers its four vertices and fills the grid's
    // single cell.
    const float square[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    const HullDesc hull = {0, 4};
    HullSet2D* hull_set = NewHullSet2D(m_Context, square, 4, &hull, 1);
    const float centre[] = {0.0f, 0.0f};
    CollisionShape2D* shapes[] = {Circle(0.5f), Keep(NewGridShape2D(m_Context, hull_set, centre, 1.0f, 1.0f, 1, 1))};
    DeleteHullSet2D(hull_set); // the grid shape holds it
    const tnVMath::Vector3 translations[] = {tnVMath::Vector3(2.0f, 0.0f, 0.0f), tnVMath::Vector3()};
    const tnVMath::Quat rotations[] = {tnVMath::Quat::identity(), tnVMath::Quat::identity()};
    Owner ground_owner;
    Ground(&ground_owner);

    // The circle's radius after the scales, each held for a few steps; a
    // refused scale leaves the last one taken, or the shape's own size.
    struct Case { const char* m_Name; std::vector<float> m_Scales; float m_Radius; bool m_Refused; };
    // In "normal after tiny" the radius goes from 0.5 to 1 at scale 2, stays at 1 while 1e-30 is
    // refused, and ends at 0.25 at scale 0.5. In "tiny after normal" the refused 0 leaves the 1
    // that scale 2 gave.
    const Case cases[] = {
        {"taken", {0.5f}, 0.25f, false},
        {"zero", {0.0f}, 0.5f, true},
        {"denormal", {1e-40f}, 0.5f, true},
        {"tiny", {1e-30f}, 0.5f, true},
        {"not a number", {NAN}, 0.5f, true},
        {"infinite", {INFINITY}, 0.5f, true},
        {"huge", {1e30f}, 0.5f, true},
        {"normal after tiny", {2.0f, 1e-30f, 0.5f}, 0.25f, true},
        {"tiny after normal", {2.0f, 0.0f}, 1.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A fresh capture for each case, so the count of warnings starts from zero.
        tnTest::LogCapture log;
        Owner owner(0.0f, 0.6f);
        CollisionObjectData data;
        data.m_UserData = &owner;
        data.m_Mass = 1.0f;
        // The object is made while its owner still has its default scale, so the shapes begin at
        // their own size. That is the size a case falls back to when its first scale is refused.
        CollisionObject2D* object = NewCollisionObject2D(m_World, data, shapes, translations, rotations, 2);
        ASSERT_NE(nullptr, object);
        StepRecorder recorder;
        for (float scale : c.m_Scales)
        {
            owner.m_Transform.SetScale(tnVMath::Vector3(scale, scale, 1.0f));
            // A refused scale is seen again in each of these steps, yet the count at the end
            // allows one warning for the whole case.
            Step(recorder, 5);
            // Child 1 is the grid. Emptying its cell and filling it again with hull 0 has to
            // succeed and give a finite mass even while the owner holds a scale that was refused.
            ASSERT_TRUE(SetGridShapeHull(object, 1, 0, 0, GRID_EMPTY_CELL, 0));
            Step(recorder, 2);
            ASSERT_TRUE(SetGridShapeHull(object, 1, 0, 0, 0, 0));
            Step(recorder, 2);
        }
        const b2CircleShape* circle = (const b2CircleShape*)object->m_Shapes[0].m_Data.m_Fixtures[0]->GetShape();
        EXPECT_FLOAT_EQ(c.m_Radius, circle->m_radius);
        // The circle's centre is 2 x scale and its radius 0.5 x scale, so the centre's x is four
        // times the radius at any scale taken. This shows that the two changed together.
        EXPECT_FLOAT_EQ(4.0f * c.m_Radius, circle->m_p.x);
        const tnVMath::Vector3& t = owner.m_Transform.GetTranslation();
        // A bad scale could reach the owner through the simulation: a broken mass or shape would
        // turn the pushed pose into infinities or NaN.
        EXPECT_TRUE(isfinite(t.getX()) && isfinite(t.getY())) << t.getX() << ", " << t.getY();
        EXPECT_TRUE(isfinite(owner.m_Transform.GetRotation().getW()));
        EXPECT_TRUE(isfinite(object->m_Body->GetMass()) && object->m_Body->GetMass() > 0.0f);
        EXPECT_EQ(c.m_Refused ? 1u : 0u, log.Count(warning_start)) << log.All();
        // All cases share one world, and this case's owner ends with the loop body. The object has
        // to go first, or the next case would step it with a dangling owner and collide with it.
        DeleteCollisionObject2D(m_World, object);
    }
}

namespace
{
    // Fixture for the 2D ray casts: a row of objects on the x axis that Ray's rays run along. The
    // near faces of the boxes are at x 1.5, 3.5 and 5.5, so a ray from 0 to 10 meets them at
    // fractions 0.15, 0.35 and 0.55.
    class RayTest : public StepTest
    {
    protected:
        void SetUp() override
        {
            // The base has to run first, because it creates the world used in the next line.
            StepTest::SetUp();
            SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
            // Boxes along x at 2, 4 and 6; a trigger at 3.
            m_Near.Place(2.0f, 0.0f);
            m_Middle.Place(4.0f, 0.0f);
            m_Far.Place(6.0f, 0.0f);
            m_Trigger.Place(3.0f, 0.0f);
            // The three boxes have one group bit each so that masks can tell them apart. The
            // trigger shares bit 2 with the nearest box, so a mask that lets that box through does
            // not filter the trigger out.
            NewObject(&m_Near, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f), 2);
            NewObject(&m_Middle, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f), 4);
            NewObject(&m_Far, COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f), 8);
            NewObject(&m_Trigger, COLLISION_OBJECT_TYPE_TRIGGER, Box(0.5f, 0.5f), 2);
        }

        RayCastRequest Ray(float from_x, float to_x)
        {
            RayCastRequest request;
            request.m_From = tnVMath::Point3(from_x, 0.0f, 0.0f);
            request.m_To = tnVMath::Point3(to_x, 0.0f, 0.0f);
            return request;
        }

        // The owners are members because the objects made in SetUp refer to them for the whole
        // test.
        Owner m_Near, m_Middle, m_Far, m_Trigger;
    };
}

TEST_F(RayTest, ClosestHitInWorldUnits)
{
    tnArray<RayCastResponse> results;
    // The nearest face is at x = 1.5, which is 0.15 of the ray's 10 units. Its normal points back
    // against the ray.
    RayCast2D(m_World, Ray(0.0f, 10.0f), results);
    ASSERT_EQ(1u, results.Size());
    const RayCastResponse& hit = results[0];
    EXPECT_TRUE(hit.m_Hit);
    EXPECT_EQ(&m_Near, hit.m_UserData);
    EXPECT_EQ(2, hit.m_Group);
    EXPECT_NEAR(0.15f, hit.m_Fraction, 1e-5f);
    EXPECT_NEAR(1.5f, hit.m_Position.getX(), 1e-5f);
    EXPECT_EQ(0.0f, hit.m_Position.getZ());
    EXPECT_FLOAT_EQ(-1.0f, hit.m_Normal.getX());

    // A miss leaves the array as it is.
    RayCast2D(m_World, Ray(0.0f, 1.0f), results);
    // The earlier hit is still there after a miss, so with a reused array its size alone does not
    // tell whether this cast hit anything.
    ASSERT_EQ(1u, results.Size());
    EXPECT_EQ(&m_Near, results[0].m_UserData);
}

TEST_F(RayTest, MasksChooseWhatIsHit)
{
    struct Case { uint16_t m_Mask; Owner* m_Expected; };
    // With 4 | 8 the ray passes through the near box to the middle one, and with 8 it passes both.
    // No object here has group 16, so that mask finds nothing.
    const Case cases[] = {{0xffff, &m_Near}, {4 | 8, &m_Middle}, {8, &m_Far}, {16, nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Mask);
        tnArray<RayCastResponse> results;
        RayCastRequest request = Ray(0.0f, 10.0f);
        request.m_Mask = c.m_Mask;
        RayCast2D(m_World, request, results);
        ASSERT_EQ(c.m_Expected ? 1u : 0u, results.Size());
        if (c.m_Expected)
        {
            EXPECT_EQ(c.m_Expected, results[0].m_UserData);
        }
    }
}

TEST_F(RayTest, ObjectsWithAZeroMaskAreNeverHit)
{
    Owner blind(1.0f, 0.0f);
    // Its near face is at x = 0.75, in front of all the others, and it belongs to every group. Its
    // own mask of 0 still keeps the ray from hitting it, so the object's mask counts as well as
    // the request's.
    NewObject(&blind, COLLISION_OBJECT_TYPE_STATIC, Box(0.25f, 0.25f), 0xffff, 0);
    tnArray<RayCastResponse> results;
    RayCast2D(m_World, Ray(0.0f, 10.0f), results);
    ASSERT_EQ(1u, results.Size());
    EXPECT_EQ(&m_Near, results[0].m_UserData);
}

TEST_F(RayTest, AllHitsAppendAndSortWithoutTriggers)
{
    tnArray<RayCastResponse> results;
    // One slot, filled by the entry below, forces the cast to grow the array.
    results.SetCapacity(1);
    RayCastResponse earlier;
    // This fraction lies between those of the middle and far boxes, so it shows that the sort
    // covers entries that were there before the cast.
    earlier.m_Fraction = 0.5f;
    earlier.m_Hit = 1;
    results.Push(earlier);
    RayCastRequest request = Ray(0.0f, 10.0f);
    request.m_AllHits = 1;
    RayCast2D(m_World, request, results);
    // The earlier entry and the three boxes. The trigger would have come in at fraction 0.25.
    ASSERT_EQ(4u, results.Size());
    const float fractions[] = {0.15f, 0.35f, 0.5f, 0.55f};
    const void* owners[] = {&m_Near, &m_Middle, nullptr, &m_Far};
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(fractions[i], results[i].m_Fraction, 1e-5f) << "hit " << i;
        EXPECT_EQ(owners[i], results[i].m_UserData) << "hit " << i;
    }
    // 1 + 32 slots once the one given is full.
    EXPECT_EQ(33u, results.Capacity());
}

TEST_F(RayTest, RayFromInsideItsOwnObjectMissesIt)
{
    // An object of two boxes: the ray starts in the first and crosses the second.
    Owner self(1.0f, 0.0f);
    // The first box spans x 0.75 to 1.25 with the ray starting at its centre, and the second spans
    // 1.4 to 1.6. The second lies in front of the near box's face at 1.5.
    CollisionShape2D* shapes[] = {Box(0.25f, 0.25f), Box(0.1f, 0.25f)};
    const tnVMath::Vector3 translations[] = {tnVMath::Vector3(), tnVMath::Vector3(0.5f, 0.0f, 0.0f)};
    const tnVMath::Quat rotations[] = {tnVMath::Quat::identity(), tnVMath::Quat::identity()};
    CollisionObjectData data;
    data.m_UserData = &self;
    data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
    data.m_Mass = 0.0f;
    ASSERT_NE(nullptr, NewCollisionObject2D(m_World, data, shapes, translations, rotations, 2));

    RayCastRequest request = Ray(1.0f, 10.0f);
    tnArray<RayCastResponse> results;
    RayCast2D(m_World, request, results);
    // Without an ignored owner the ray does hit the object's second box. This shows that the
    // result below comes from ignoring and not from the layout.
    ASSERT_EQ(1u, results.Size());
    EXPECT_EQ(&self, results[0].m_UserData);

    request.m_IgnoredUserData = &self;
    RayCast2D(m_World, request, results);
    // Still one entry: a closest-hit cast replaces the earlier result, whereas an all-hits cast in
    // 2D appends.
    ASSERT_EQ(1u, results.Size());
    EXPECT_EQ(&m_Near, results[0].m_UserData);
}

TEST_F(RayTest, ZeroLengthRaysAreRefused)
{
    tnTest::LogCapture log;
    const char* const line = "WARNING:PHYSICS: Ray had 0 length when ray casting, ignoring request.";
    RayCastRequest same = Ray(1.0f, 1.0f);
    // The z coordinate plays no part in 2D, so a ray that differs in z alone has no length either.
    RayCastRequest only_z = Ray(1.0f, 1.0f);
    only_z.m_To.setZ(5.0f);
    tnArray<RayCastResponse> results;
    for (const RayCastRequest& request : {same, only_z})
    {
        RayCast2D(m_World, request, results);
        RequestRayCast2D(m_World, request);
    }
    // Two rays, each cast directly and also requested, make four warnings. The queue stays empty
    // because a request is refused when it is made, not when the step answers it.
    EXPECT_EQ(4u, log.CountLine(line));
    EXPECT_EQ(0u, results.Size());
    EXPECT_EQ(0u, m_World->m_RayCastRequests.Size());
}

TEST_F(RayTest, QueuedRaysAreAnsweredInOrderWithTheClosestHit)
{
    tnTest::LogCapture log;
    // One request more than the queue's 64 places. Odd ones run through the boxes; even ones go
    // from 10 to 8 and stay beyond the far box, which ends at 6.5.
    for (uint32_t i = 0; i < 65; ++i)
    {
        RayCastRequest request = i % 2 ? Ray(0.0f, 10.0f) : Ray(10.0f, 8.0f);
        request.m_UserId = i;
        // Queued rays give one response each, the closest hit, even when all hits are asked for.
        request.m_AllHits = 1;
        RequestRayCast2D(m_World, request);
    }
    EXPECT_EQ(1u, log.CountLine("WARNING:PHYSICS: Ray cast query buffer is full (64), ignoring request."));
    StepRecorder recorder;
    Step(recorder);
    ASSERT_EQ(64u, recorder.m_Responses.size());
    for (uint32_t i = 0; i < 64; ++i)
    {
        SCOPED_TRACE(i);
        // Ids 0 to 63 come back in order, so the request turned away was the last one, with id 64.
        EXPECT_EQ(i, recorder.m_Requests[i].m_UserId);
        const RayCastResponse& response = recorder.m_Responses[i];
        EXPECT_EQ(i % 2 ? 1u : 0u, response.m_Hit);
        if (i % 2)
        {
            EXPECT_EQ(&m_Near, response.m_UserData);
        }
    }
    EXPECT_EQ(0u, m_World->m_RayCastRequests.Size());
    recorder.Clear();
    // The queue was emptied by the first step, so a second step answers nothing again.
    Step(recorder);
    EXPECT_EQ(0u, recorder.m_Responses.size());
}

TEST_F(RayTest, QueuedRaysWithoutACallbackAreSkipped)
{
    tnTest::LogCapture log;
    RequestRayCast2D(m_World, Ray(0.0f, 10.0f));
    RequestRayCast2D(m_World, Ray(0.0f, 5.0f));
    // Only the time step is set, so the context has no ray cast callback. Both requests are
    // dropped with a warning and are not kept for a later step.
    StepWorldContext context;
    context.m_DT = 1.0f / 60.0f;
    StepWorld2D(m_World, context);
    EXPECT_EQ(2u, log.CountLine("WARNING:PHYSICS: Ray cast requested without any response callback, skipped."));
    EXPECT_EQ(0u, m_World->m_RayCastRequests.Size());
}

TEST_F(RayTest, DefaultRequestHitsObjectsWithoutUserData)
{
    CollisionShape2D* shape = Box(0.25f, 0.25f);
    CollisionObjectData data;
    data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
    data.m_Mass = 0.0f;
    NewWorldParams params;
    // A world of its own, so the object without user data is the only thing the ray can meet.
    World2D* world = NewWorld2D(m_Context, params);
    ASSERT_NE(nullptr, NewCollisionObject2D(world, data, &shape, 1));
    // The request leaves its ignored user data at the default. An object whose user data is null
    // must not be taken for the ignored one.
    RayCastRequest request = Ray(-5.0f, 5.0f);
    EXPECT_EQ(0xffff, request.m_Mask);
    EXPECT_FALSE(request.m_AllHits);
    tnArray<RayCastResponse> results;
    RayCast2D(world, request, results);
    ASSERT_EQ(1u, results.Size());
    EXPECT_EQ(nullptr, results[0].m_UserData);
}
