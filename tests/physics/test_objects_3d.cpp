// 3D contexts, worlds and collision objects: creation checks, compounds,
// shape copies and owner scale, mass by type, getters and setters in world
// units, enabling, the broad phase's room and shape replacement.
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

namespace
{
    // Casts without a check, so it fits objects whose shape is a compound; the compound test
    // asserts that type right after calling it.
    btCompoundShape* Compound(CollisionObject3D* object)
    {
        return (btCompoundShape*)object->m_Object->getCollisionShape();
    }

    class Object3DTest : public tnTest::PhysicsTest3D
    {
    };

    // With a scale of 0.5 a missed conversion shows as a factor of 2, where a scale of 1 would
    // hide it.
    class HalfScaleObject3DTest : public Object3DTest
    {
    protected:
        NewContextParams ContextParams() override { return tnTest::EngineContextParams(0.5f); }
    };
}

// Makes and deletes its own context, because deleting one with worlds still in it is part of the
// check. That is why it uses none of the fixtures.
TEST(PhysicsContext3D, WorldsLiveInTheContextsList)
{
    tnTest::LogCapture log;
    NewContextParams params = tnTest::EngineContextParams(0.5f);
    params.m_Gravity = tnVMath::Vector3(1.0f, -10.0f, 2.0f);
    Context3D* context = NewContext3D(params);
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(128u, context->m_RayCastLimit);
    EXPECT_TRUE(tnMessage::IsSocketValid(GetSocket3D(context)));
    NewWorldParams world_params;
    world_params.m_WorldMin = tnVMath::Point3(-10.0f, -20.0f, -30.0f);
    world_params.m_WorldMax = tnVMath::Point3(10.0f, 20.0f, 30.0f);
    // Four worlds fill this context, so the fifth call below must return null and log one line.
    World3D* worlds[4];
    for (World3D*& world : worlds)
        world = NewWorld3D(context, world_params);
    EXPECT_EQ(nullptr, NewWorld3D(context, world_params));
    EXPECT_EQ(1u, log.CountLine("ERROR:PHYSICS: Physics world buffer full, world could not be created."));

    World3D* world = worlds[0];
    EXPECT_EQ(128u, world->m_RayCastRequests.Capacity());
    EXPECT_EQ(16u, world->m_TriggerOverlaps.m_OverlapCapacity);
    EXPECT_EQ(0, world->m_DebugDraw.getDebugMode());
    // Gravity is scaled like a length: (1, -10, 2) * 0.5 = (0.5, -5, 1).
    const btVector3 gravity = world->m_DynamicsWorld.getGravity();
    EXPECT_FLOAT_EQ(0.5f, gravity.getX());
    EXPECT_FLOAT_EQ(-5.0f, gravity.getY());
    EXPECT_FLOAT_EQ(1.0f, gravity.getZ());
    // The broad phase spans the bounds x s.
    btVector3 min, max;
    world->m_BroadPhase.getBroadphaseAabb(min, max);
    EXPECT_FLOAT_EQ(-5.0f, min.getX());
    EXPECT_FLOAT_EQ(-15.0f, min.getZ());
    EXPECT_FLOAT_EQ(10.0f, max.getY());

    // The last world moves into the gap, so the list stays dense but an index does not keep naming
    // the same world.
    DeleteWorld3D(context, worlds[1]);
    EXPECT_EQ(worlds[3], context->m_Worlds[1]);
    log.Clear();
    // Three of the four worlds are left, and they go with the context. The pointers in worlds must
    // not be used after this.
    DeleteContext3D(context);
    // The placeholder "%ud" prints the count followed by a "d".
    EXPECT_EQ(1u, log.CountLine("WARNING:PHYSICS: Deleting 3d 3d worlds since the context is deleted."));
}

// The 3D world must refuse the same kinds of record as the 2D one, with the same texts, and keep
// nothing of a refused object: the count at the end has to be 0.
TEST_F(Object3DTest, SharedCreationChecksRefuseTheRecord)
{
    // m_Shapes is the count passed along with one real shape. A 0 therefore tests the count alone,
    // with a valid pointer.
    struct Case { const char* m_Name; int32_t m_Type; float m_Mass; uint32_t m_Shapes; const char* m_Log; };
    const Case cases[] = {
        {"no shape", COLLISION_OBJECT_TYPE_DYNAMIC, 1.0f, 0, "ERROR:PHYSICS: Collision objects must have a shape."},
        {"heavy static", COLLISION_OBJECT_TYPE_STATIC, 1.0f, 1, "ERROR:PHYSICS: Only dynamic collision objects can have a positive mass."},
        {"heavy trigger", COLLISION_OBJECT_TYPE_TRIGGER, 0.5f, 1, "ERROR:PHYSICS: Only dynamic collision objects can have a positive mass."},
        {"weightless dynamic", COLLISION_OBJECT_TYPE_DYNAMIC, 0.0f, 1, "ERROR:PHYSICS: Collision objects can not be dynamic and have zero mass."},
        {"dynamic", COLLISION_OBJECT_TYPE_DYNAMIC, 1.0f, 1, nullptr},
        {"kinematic", COLLISION_OBJECT_TYPE_KINEMATIC, 0.0f, 1, nullptr},
    };
    CollisionShape3D* shape = Box(0.5f, 0.5f, 0.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        Owner owner;
        CollisionObjectData data;
        data.m_UserData = &owner;
        data.m_Type = c.m_Type;
        data.m_Mass = c.m_Mass;
        CollisionObject3D* object = NewCollisionObject3D(m_World, data, &shape, c.m_Shapes);
        // A row without a log line is a row that must create an object, so one field carries both
        // expectations.
        EXPECT_EQ(c.m_Log == nullptr, object != nullptr);
        EXPECT_EQ(c.m_Log ? 1u : 0u, log.Size());
        if (c.m_Log)
        {
            EXPECT_EQ(1u, log.CountLine(c.m_Log));
        }
        // The owner ends with this iteration, so the object that points to it has to go first.
        if (object)
            DeleteCollisionObject3D(m_World, object);
    }
    EXPECT_EQ(0, m_World->m_DynamicsWorld.getNumCollisionObjects());
}

// Builds the same four-part object under six combinations of transform setting, type and owner
// scale, then checks which shapes are shared, how the compound is scaled and where the children
// sit.
TEST_F(Object3DTest, CompoundsCopiesAndOwnerScale)
{
    // Copies are made with dynamic transforms or an owner scale other than 1;
    // the compound takes the smallest owner scale, except on triggers.
    struct Case
    {
        const char*      m_Name;
        bool             m_AllowDynamic;
        int32_t          m_Type;
        tnVMath::Vector3 m_OwnerScale;
        // Smallest part of the owner scale: min(2, 3, 4) = 2 and min(4, 0.5, 2) = 0.5. Triggers
        // stay at 1.
        float            m_Scaling;
        // True when the object has to hold its own children; false when they must be the very
        // pointers that were passed in.
        bool             m_Copies;
    };
    // The two trigger rows differ by the transform setting. With dynamic transforms the shapes are
    // copied; without them they are shared although the owner is scaled, which works because the
    // compound's scaling stays 1.
    const Case cases[] = {
        {"dynamic, scaled owner", true, COLLISION_OBJECT_TYPE_DYNAMIC, tnVMath::Vector3(2.0f, 3.0f, 4.0f), 2.0f, true},
        {"trigger, scaled owner", true, COLLISION_OBJECT_TYPE_TRIGGER, tnVMath::Vector3(2.0f, 3.0f, 4.0f), 1.0f, true},
        {"static, unit owner", true, COLLISION_OBJECT_TYPE_STATIC, tnVMath::Vector3(1.0f, 1.0f, 1.0f), 1.0f, true},
        {"fixed transforms, unit owner", false, COLLISION_OBJECT_TYPE_DYNAMIC, tnVMath::Vector3(1.0f, 1.0f, 1.0f), 1.0f, false},
        {"fixed transforms, scaled owner", false, COLLISION_OBJECT_TYPE_KINEMATIC, tnVMath::Vector3(4.0f, 0.5f, 2.0f), 0.5f, true},
        {"fixed transforms, scaled trigger", false, COLLISION_OBJECT_TYPE_TRIGGER, tnVMath::Vector3(4.0f, 0.5f, 2.0f), 1.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        NewContextParams params = tnTest::EngineContextParams();
        params.m_AllowDynamicTransforms = c.m_AllowDynamic;
        // Sets the fixture up again with these params, so the shapes, which are made from
        // m_Context, have to come after it.
        Reset(params);
        const tnVMath::Vector3 box_half(0.5f, 1.0f, 1.5f);
        CollisionShape3D* shapes[] = {Box(0.5f, 1.0f, 1.5f), Sphere(0.25f),
                                      Keep(NewCapsuleShape3D(m_Context, 0.25f, 2.0f))};
        const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        CollisionShape3D* hull = Keep(NewConvexHullShape3D(m_Context, points, 4));
        CollisionShape3D* all[] = {shapes[0], shapes[1], shapes[2], hull};
        // Each child gets its own offset, and the second a turn as well, so a mixed-up order shows
        // below.
        const tnVMath::Vector3 translations[] = {tnVMath::Vector3(), tnVMath::Vector3(1.0f, 0.0f, 0.0f),
                                                 tnVMath::Vector3(0.0f, 2.0f, 0.0f), tnVMath::Vector3(0.0f, 0.0f, 3.0f)};
        const tnVMath::Quat rotations[] = {tnVMath::Quat::identity(), tnVMath::Quat::rotationZ(0.5f),
                                           tnVMath::Quat::identity(), tnVMath::Quat::identity()};
        Owner owner = Owner3D(1.0f, 2.0f, 3.0f);
        owner.m_Transform.SetScale(c.m_OwnerScale);
        CollisionObjectData data;
        data.m_UserData = &owner;
        data.m_Type = c.m_Type;
        data.m_Mass = c.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC ? 1.0f : 0.0f;
        CollisionObject3D* object = NewCollisionObject3D(m_World, data, all, translations, rotations, 4);
        ASSERT_NE(nullptr, object);

        btCompoundShape* compound = Compound(object);
        EXPECT_EQ(COMPOUND_SHAPE_PROXYTYPE, compound->getShapeType());
        EXPECT_EQ(nullptr, compound->getDynamicAabbTree());
        // x and z are both checked because their owner scales differ: (2, 3, 4) must come out as 2
        // on each.
        EXPECT_FLOAT_EQ(c.m_Scaling, compound->getLocalScaling().getX());
        EXPECT_FLOAT_EQ(c.m_Scaling, compound->getLocalScaling().getZ());
        CollisionShape3D* children[4];
        ASSERT_EQ(4u, GetCollisionShapes3D(object, children, 4));
        for (uint32_t i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(!c.m_Copies, children[i] == all[i]);
            EXPECT_EQ(((btCollisionShape*)all[i])->getShapeType(), ((btCollisionShape*)children[i])->getShapeType());
        }
        // Copies keep the sizes; the compound scales them and the child offsets.
        const btBoxShape* box = (const btBoxShape*)compound->getChildShape(0);
        // The half height 1 becomes 2 under scaling 2 and 0.5 under 0.5. Scaling a compound passes
        // the factor on to its children, which is why the rows with shared children are ones where
        // it is 1.
        EXPECT_NEAR(box_half.getY() * c.m_Scaling, box->getHalfExtentsWithMargin().getY(), 1e-5f);
        const btCapsuleShape* capsule = (const btCapsuleShape*)compound->getChildShape(2);
        EXPECT_NEAR(1.0f * c.m_Scaling, capsule->getHalfHeight(), 1e-5f);
        EXPECT_EQ(1, capsule->getUpAxis());
        // Offsets scale with the compound: 2 becomes 4 at scaling 2 and 1 at 0.5. Rotations do
        // not, so the second child keeps its 0.5 radians.
        EXPECT_NEAR(2.0f * c.m_Scaling, compound->getChildTransform(2).getOrigin().getY(), 1e-5f);
        EXPECT_NEAR(0.5f, compound->getChildTransform(1).getRotation().getAngle(), 1e-5f);
        EXPECT_EQ(4, ((const btConvexHullShape*)compound->getChildShape(3))->getNumPoints());
        // The object starts at its owner's pose.
        EXPECT_FLOAT_EQ(3.0f, GetWorldPosition3D(m_Context, object).getZ());
        // The resource shapes were never scaled.
        EXPECT_FLOAT_EQ(1.0f, ((btCollisionShape*)all[0])->getLocalScaling().getX());
        CollisionShape3D* first = nullptr;
        // Returns the full number of children even when there is room for fewer, here 4 with one
        // slot. GetCollisionShapes2D returns the number written, so callers must not mix up the
        // two.
        EXPECT_EQ(4u, GetCollisionShapes3D(object, &first, 1));
        EXPECT_EQ(children[0], first);
    }
}

TEST_F(Object3DTest, MassByType)
{
    struct Case { int32_t m_Type; float m_Mass; float m_Expected; int m_Flags; };
    const Case cases[] = {
        {COLLISION_OBJECT_TYPE_DYNAMIC, 2.0f, 2.0f, 0},
        {COLLISION_OBJECT_TYPE_KINEMATIC, 0.0f, 0.0f, btCollisionObject::CF_KINEMATIC_OBJECT},
        {COLLISION_OBJECT_TYPE_STATIC, 0.0f, 0.0f, btCollisionObject::CF_STATIC_OBJECT},
        // The library's objects start with its static flag.
        {COLLISION_OBJECT_TYPE_TRIGGER, 0.0f, 0.0f, btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Type);
        Owner owner;
        CollisionObject3D* object = NewObject(&owner, (CollisionObjectType)c.m_Type, Box(0.5f, 0.5f, 0.5f), 1, 0xffff, c.m_Mass);
        ASSERT_NE(nullptr, object);
        EXPECT_FLOAT_EQ(c.m_Expected, GetMass3D(object));
        EXPECT_EQ(c.m_Flags, object->m_Object->getCollisionFlags());
        // Triggers are Bullet ghost objects, not rigid bodies, which explains their mass of 0 and
        // missing velocities.
        EXPECT_EQ(c.m_Type == COLLISION_OBJECT_TYPE_TRIGGER, IsGhost(object->m_Object));
        EXPECT_EQ(&owner, GetCollisionObjectUserData3D(object));
    }
}

TEST_F(HalfScaleObject3DTest, GettersAndSettersSpeakWorldUnits)
{
    SetGravity3D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    Owner owner = Owner3D(2.0f, 4.0f, 6.0f);
    CollisionObjectData data;
    data.m_UserData = &owner;
    data.m_Mass = 2.0f;
    data.m_LinearDamping = 0.25f;
    data.m_AngularDamping = 0.5f;
    CollisionShape3D* shape = Box(1.0f, 1.0f, 1.0f);
    CollisionObject3D* object = NewCollisionObject3D(m_World, data, &shape, 1);
    ASSERT_NE(nullptr, object);
    btRigidBody* body = btRigidBody::upcast(object->m_Object);
    // The pose comes from the owner: z = 6 in the world is 6 * 0.5 = 3 in Bullet.
    EXPECT_FLOAT_EQ(3.0f, body->getWorldTransform().getOrigin().getZ());
    EXPECT_FLOAT_EQ(6.0f, GetWorldPosition3D(m_Context, object).getZ());

    SetLinearVelocity3D(m_Context, object, tnVMath::Vector3(4.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(2.0f, body->getLinearVelocity().getX());
    EXPECT_FLOAT_EQ(4.0f, GetLinearVelocity3D(m_Context, object).getX());
    // Angular velocity passes through unscaled, since angles have no length in them.
    SetAngularVelocity3D(object, tnVMath::Vector3(0.0f, 0.0f, 3.0f));
    EXPECT_FLOAT_EQ(3.0f, GetAngularVelocity3D(m_Context, object).getZ());

    EXPECT_FLOAT_EQ(0.25f, GetLinearDamping3D(object));
    EXPECT_FLOAT_EQ(0.5f, GetAngularDamping3D(object));
    SetLinearDamping3D(object, 0.125f);
    SetAngularDamping3D(object, 0.75f);
    EXPECT_FLOAT_EQ(0.125f, GetLinearDamping3D(object));
    EXPECT_FLOAT_EQ(0.75f, GetAngularDamping3D(object));

    // A force off the centre pushes and turns; it comes back in world units.
    ApplyForce3D(m_Context, object, tnVMath::Vector3(0.0f, 6.0f, 0.0f), tnVMath::Point3(3.0f, 4.0f, 6.0f));
    EXPECT_FLOAT_EQ(3.0f, body->getTotalForce().getY());
    EXPECT_FLOAT_EQ(6.0f, GetTotalForce3D(m_Context, object).getY());
    // The force acts one world unit to the side of the centre: arm (3 - 2) * 0.5 = 0.5, force 6 *
    // 0.5 = 3, torque 1.5 about z.
    EXPECT_FLOAT_EQ(0.5f * 3.0f, body->getTotalTorque().getZ());

    // Locking zeroes the angular factor and the current spin of 3. Unlocking gives back the
    // factor, not the spin.
    SetLockedRotation3D(object, true);
    EXPECT_EQ(btVector3(0, 0, 0), body->getAngularFactor());
    EXPECT_EQ(btVector3(0, 0, 0), body->getAngularVelocity());
    SetLockedRotation3D(object, false);
    EXPECT_EQ(btVector3(1, 1, 1), body->getAngularFactor());

    // The owner receives each simulated pose in world units.
    tnTest::StepRecorder recorder;
    SetLinearVelocity3D(m_Context, object, tnVMath::Vector3(0.0f, 6.0f, 0.0f));
    Step(recorder, 30);
    const tnVMath::Point3 position = GetWorldPosition3D(m_Context, object);
    EXPECT_EQ(30u, owner.m_SetCount);
    // Half a second at 6 world units per second, a little damped.
    EXPECT_GT(position.getY(), 4.0f + 2.8f);
    EXPECT_LT(position.getY(), 4.0f + 3.0f);
    EXPECT_FLOAT_EQ(position.getX(), owner.m_Transform.GetTranslation().getX());
    EXPECT_FLOAT_EQ(position.getY(), owner.m_Transform.GetTranslation().getY());
    // The lock cleared the spin, so the turn seen here comes from the torque gathered before it.
    // That torque acts for one step, which makes the turn small, hence the low bound of 0.01.
    const tnVMath::Quat rotation = GetWorldRotation3D(m_Context, object);
    EXPECT_GT(fabsf(rotation.getZ()), 0.01f);
    EXPECT_NEAR(rotation.getZ(), owner.m_Transform.GetRotation().getZ(), 1e-6f);
    EXPECT_NEAR(rotation.getW(), owner.m_Transform.GetRotation().getW(), 1e-6f);

    // Triggers have no velocity, force or damping.
    Owner trigger_owner;
    CollisionObject3D* trigger = NewObject(&trigger_owner, COLLISION_OBJECT_TYPE_TRIGGER, shape);
    SetLinearVelocity3D(m_Context, trigger, tnVMath::Vector3(1.0f, 1.0f, 1.0f));
    ApplyForce3D(m_Context, trigger, tnVMath::Vector3(1.0f, 1.0f, 1.0f), tnVMath::Point3());
    EXPECT_EQ(0.0f, LengthSqr(GetLinearVelocity3D(m_Context, trigger)));
    EXPECT_EQ(0.0f, LengthSqr(GetTotalForce3D(m_Context, trigger)));
    EXPECT_EQ(0.0f, GetLinearDamping3D(trigger));
}

// In 2D a non-zero velocity wakes a sleeping body; in 3D the velocity is stored and the body
// sleeps on until Wakeup3D. Code that sets a sleeping 3D body in motion has to wake it as well.
TEST_F(Object3DTest, SettingTheVelocityOfASleepingBodyLeavesItAsleep)
{
    SetGravity3D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    Owner owner;
    CollisionObject3D* object = NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(0.5f));
    tnTest::StepRecorder recorder;
    // Bullet lets a body sleep after about two seconds of rest; 150 steps of 1/60 s are 2.5
    // seconds.
    Step(recorder, 150);
    ASSERT_TRUE(IsSleeping3D(object));
    SetLinearVelocity3D(m_Context, object, tnVMath::Vector3(1.0f, 2.0f, 3.0f));
    SetAngularVelocity3D(object, tnVMath::Vector3(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(IsSleeping3D(object));
    EXPECT_FLOAT_EQ(2.0f, GetLinearVelocity3D(m_Context, object).getY());
    EXPECT_FLOAT_EQ(1.0f, GetAngularVelocity3D(m_Context, object).getY());
    Wakeup3D(object);
    EXPECT_FALSE(IsSleeping3D(object));
}

// Gravity set through one world is kept in the context, so GetGravity3D returns it for both
// worlds. What Bullet simulates changes just in the world named in the call, so the getter and the
// simulation can differ.
TEST_F(HalfScaleObject3DTest, GravityIsTheContexts)
{
    World3D* other = NewWorld3D(m_Context, tnTest::OwnerWorldParams());
    ASSERT_NE(nullptr, other);
    SetGravity3D(m_World, tnVMath::Vector3(1.0f, -2.0f, 3.0f));
    for (World3D* world : {m_World, other})
    {
        const tnVMath::Vector3 gravity = GetGravity3D(world);
        EXPECT_FLOAT_EQ(1.0f, gravity.getX());
        EXPECT_FLOAT_EQ(-2.0f, gravity.getY());
        EXPECT_FLOAT_EQ(3.0f, gravity.getZ());
    }
    EXPECT_FLOAT_EQ(-1.0f, m_World->m_DynamicsWorld.getGravity().getY());
    // The other world goes on simulating the gravity it was made with.
    EXPECT_FLOAT_EQ(-5.0f, other->m_DynamicsWorld.getGravity().getY());
}

TEST_F(Object3DTest, ReenabledBodyStartsFromItsOwnerAtRest)
{
    Owner owner = Owner3D(0.0f, 10.0f, 0.0f);
    CollisionObject3D* object = NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(0.5f));
    tnTest::StepRecorder recorder;
    Step(recorder, 30);
    // Half a second at 10 gives about -5. The bound of -4 leaves some room and shows that there is
    // speed to lose when the body is disabled.
    ASSERT_LT(GetLinearVelocity3D(m_Context, object).getY(), -4.0f);

    SetEnabled3D(m_World, object, false);
    EXPECT_FALSE(IsEnabled3D(object));
    // Disabling takes the object out of the Bullet world instead of putting it to sleep there.
    EXPECT_EQ(0, m_World->m_DynamicsWorld.getNumCollisionObjects());
    EXPECT_EQ(0.0f, LengthSqr(GetLinearVelocity3D(m_Context, object)));
    // Disabled, the object is neither simulated nor moved.
    const uint32_t poses = owner.m_SetCount;
    Step(recorder, 5);
    EXPECT_EQ(poses, owner.m_SetCount);

    owner.m_Transform.SetTranslation(tnVMath::Vector3(5.0f, 20.0f, -5.0f));
    owner.m_Transform.SetRotation(tnVMath::Quat::rotationY(1.0f));
    SetEnabled3D(m_World, object, true);
    // The repeated call must not add the object a second time; the count below has to be 1.
    SetEnabled3D(m_World, object, true);
    EXPECT_TRUE(IsEnabled3D(object));
    EXPECT_EQ(1, m_World->m_DynamicsWorld.getNumCollisionObjects());
    const tnVMath::Point3 position = GetWorldPosition3D(m_Context, object);
    EXPECT_FLOAT_EQ(20.0f, position.getY());
    EXPECT_FLOAT_EQ(-5.0f, position.getZ());
    EXPECT_NEAR(1.0f, ((btRigidBody*)object->m_Object)->getWorldTransform().getRotation().getAngle(), 1e-5f);
    EXPECT_EQ(0.0f, LengthSqr(GetLinearVelocity3D(m_Context, object)));
    // One step falls by one step of gravity from there.
    Step(recorder);
    // Bullet changes the velocity first and then moves by the new one: v = -10 / 60, and the drop
    // is 10 / 60 / 60 = 10 / 3600, about 0.0028.
    EXPECT_NEAR(20.0f - 10.0f / 3600.0f, owner.m_Transform.GetTranslation().getY(), 1e-4f);
    EXPECT_NEAR(-10.0f / 60.0f, GetLinearVelocity3D(m_Context, object).getY(), 1e-4f);
}

// The world takes MAX_OBJECTS_3D objects, 1024 by the message. The test fills it, checks that
// creating and enabling are both refused, then makes room and checks that a ray still finds its
// object.
TEST_F(Object3DTest, BroadPhaseRoomIsNeverOverrun)
{
    tnTest::LogCapture log;
    const char* const FULL = "ERROR:PHYSICS: Physics world full (1024 objects), collision object could not be added.";
    CollisionShape3D* shape = Sphere(0.25f);
    CollisionObjectData data;
    data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
    data.m_Mass = 0.0f;
    // Static spheres in a row along x, one at the origin, and one more above it.
    std::vector<Owner> owners(MAX_OBJECTS_3D + 2);
    std::vector<CollisionObject3D*> objects;
    for (uint32_t i = 0; i < MAX_OBJECTS_3D; ++i)
    {
        // x runs from -512 to 511, so i = 512 sits at the origin. The vector has its full size
        // from the start and is not resized, which keeps the addresses handed to the objects
        // valid.
        owners[i] = Owner3D((float)i - 512.0f, 0.0f, 0.0f);
        data.m_UserData = &owners[i];
        objects.push_back(NewCollisionObject3D(m_World, data, &shape, 1));
        ASSERT_NE(nullptr, objects.back());
    }
    EXPECT_EQ(0u, log.Size());
    data.m_UserData = &owners[MAX_OBJECTS_3D];
    EXPECT_EQ(nullptr, NewCollisionObject3D(m_World, data, &shape, 1));
    EXPECT_EQ(1u, log.CountLine(FULL));

    // A disabled object can be made but not enabled while the world is full.
    owners[MAX_OBJECTS_3D + 1] = Owner3D(0.0f, 10.0f, 0.0f);
    data.m_UserData = &owners[MAX_OBJECTS_3D + 1];
    // A disabled object takes no place in the broad phase, so it can be created in a full world.
    data.m_Enabled = 0;
    CollisionObject3D* waiting = NewCollisionObject3D(m_World, data, &shape, 1);
    ASSERT_NE(nullptr, waiting);
    // The refusal is seen through the log and IsEnabled3D: the line appears a second time and the
    // object stays disabled, ready for another try.
    SetEnabled3D(m_World, waiting, true);
    EXPECT_FALSE(IsEnabled3D(waiting));
    EXPECT_EQ(2u, log.CountLine(FULL));
    EXPECT_EQ((int)MAX_OBJECTS_3D, m_World->m_DynamicsWorld.getNumCollisionObjects());

    // Room made, it goes in; the broad phase still works for every object.
    DeleteCollisionObject3D(m_World, objects.back());
    objects.pop_back();
    SetEnabled3D(m_World, waiting, true);
    EXPECT_TRUE(IsEnabled3D(waiting));
    tnTest::StepRecorder recorder;
    Step(recorder);
    RayCastRequest request;
    // The ray starts at y = 5, below the waiting sphere at y = 10, and goes down through the
    // sphere at the origin. That sphere's top, at y = 0.25, is the one hit expected.
    request.m_From = tnVMath::Point3(0.0f, 5.0f, 0.0f);
    request.m_To = tnVMath::Point3(0.0f, -5.0f, 0.0f);
    tnArray<RayCastResponse> results;
    RayCast3D(m_World, request, results);
    ASSERT_EQ(1u, results.Size());
    EXPECT_NEAR(0.25f, results[0].m_Position.getY(), 1e-4f);
    EXPECT_EQ(2u, log.CountLine(FULL));
}

TEST_F(Object3DTest, ReplacingAShapeReachesObjectsThatHoldIt)
{
    NewContextParams params = tnTest::EngineContextParams();
    // Needed for the shapes to be shared: with dynamic transforms the objects would hold copies,
    // and ReplaceShape3D would not find old_shape in them.
    params.m_AllowDynamicTransforms = 0;
    Reset(params);
    CollisionShape3D* old_shape = Box(0.5f, 0.5f, 0.5f);
    CollisionShape3D* other = Sphere(0.5f);
    CollisionShape3D* new_shape = Sphere(1.0f);
    // old_shape is held twice, at y = 1 and y = 2, so that the test can tell which place the new
    // one takes.
    CollisionShape3D* shapes[] = {other, old_shape, old_shape};
    const tnVMath::Vector3 translations[] = {tnVMath::Vector3(), tnVMath::Vector3(0.0f, 1.0f, 0.0f),
                                             tnVMath::Vector3(0.0f, 2.0f, 0.0f)};
    const tnVMath::Quat rotations[] = {tnVMath::Quat::identity(), tnVMath::Quat::identity(), tnVMath::Quat::identity()};
    Owner owner, disabled_owner, scaled_owner;
    // The scale of 2 makes this object hold copies even with fixed transforms.
    scaled_owner.m_Transform.SetScale(tnVMath::Vector3(2.0f, 2.0f, 2.0f));
    CollisionObjectData data;
    data.m_UserData = &owner;
    CollisionObject3D* object = NewCollisionObject3D(m_World, data, shapes, translations, rotations, 3);
    data.m_UserData = &disabled_owner;
    // A disabled object is outside the Bullet world but still holds the shapes, so the replacement
    // must reach it too.
    data.m_Enabled = 0;
    CollisionObject3D* disabled = NewCollisionObject3D(m_World, data, shapes, translations, rotations, 3);
    data.m_UserData = &scaled_owner;
    data.m_Enabled = 1;
    CollisionObject3D* copied = NewCollisionObject3D(m_World, data, shapes, translations, rotations, 3);

    ReplaceShape3D(m_Context, old_shape, new_shape);
    for (CollisionObject3D* o : {object, disabled})
    {
        // Every child of the old shape goes; the new one comes once, last,
        // with the first old child's transform.
        CollisionShape3D* children[3];
        ASSERT_EQ(2u, GetCollisionShapes3D(o, children, 3));
        EXPECT_EQ(other, children[0]);
        EXPECT_EQ(new_shape, children[1]);
        // The y = 1 of the first old child is kept; the y = 2 of the second goes with it.
        EXPECT_FLOAT_EQ(1.0f, Compound(o)->getChildTransform(1).getOrigin().getY());
    }
    // An object of copies holds no resource shape.
    CollisionShape3D* children[3];
    ASSERT_EQ(3u, GetCollisionShapes3D(copied, children, 3));
    for (CollisionShape3D* child : children)
        EXPECT_NE(new_shape, child);
    // The old shape can go now; the objects left behind are freed with the world.
    DeleteCollisionShape3D(old_shape);
    // Takes old_shape, the first shape made after Reset, off the fixture's list, so that it is not
    // deleted a second time.
    m_Shapes.erase(m_Shapes.begin());
    tnTest::StepRecorder recorder;
    // Brings the disabled object back and steps it together with the others; a child still
    // pointing at the deleted shape would be read from freed memory here.
    SetEnabled3D(m_World, disabled, true);
    Step(recorder, 2);
}
