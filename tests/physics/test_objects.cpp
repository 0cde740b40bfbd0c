// 2D collision objects: creation checks, fixtures per shape, densities, owner
// pose and scale, shape order, polygons, flips, enabling, getters and setters
// in world units, and shape replacement.
#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "physics/physics.h"
#include "physics/physics_2d_private.h"
#include "physics/physics_test_util.h"

using namespace tnPhysics;
using tnTest::Owner;

namespace
{
    // Walks the body's linked list from its head and returns the fixtures in that order. The tests
    // read index i as the i-th shape, so the list has to follow the order of the shapes. The
    // pointers are borrowed from the body; collect them again after anything that rebuilds
    // fixtures.
    std::vector<b2Fixture*> Fixtures(CollisionObject2D* object)
    {
        std::vector<b2Fixture*> fixtures;
        for (b2Fixture* f = object->m_Body->GetFixtureList(); f; f = f->GetNext())
            fixtures.push_back(f);
        return fixtures;
    }

    class ObjectTest : public tnTest::PhysicsTest
    {
    protected:
        // A box of the given half sizes' area: 4 hx hy.
        CollisionShape2D* BoxOfArea(float area) { return Box(0.5f, area * 0.5f); }

        // Without gravity a body at rest falls asleep after half a second.
        CollisionObject2D* SleepingBox(Owner* owner)
        {
            SetGravity2D(m_World, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
            CollisionObject2D* body = NewObject(owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
            tnTest::StepRecorder recorder;
            // Forty steps have to outlast that half second. Callers still assert IsSleeping2D
            // before they build on it.
            Step(recorder, 40);
            return body;
        }
    };

    const char* const ORIGIN_WARNING =
        "WARNING:PHYSICS: Collision object created at origin, this will result in a performance hit if multiple objects are created there in the same frame.";
}

// Runs each record through NewCollisionObject2D and checks either the one error line and a null
// result, or the body and fixtures that came out. Box areas are picked so that density, mass
// divided by area, can be worked out by hand.
TEST_F(ObjectTest, CreationFollowsTheRecord)
{
    struct Case
    {
        const char*        m_Name;
        int32_t            m_Type;
        float              m_Mass;
        std::vector<float> m_Areas; // one box per area
        bool               m_Created;
        // Null on rows that create an object, where the log must stay empty. Refused rows leave
        // the loop after the log check, so their fields below this one go unread.
        const char*        m_Log;
        b2BodyType         m_BodyType;
        bool               m_Sensor;
        std::vector<float> m_Densities;
        // Sum of density times area over the fixtures. It can exceed m_Mass, because with several
        // shapes each one gets the full mass.
        float              m_BodyMass;
    };
    // Density of the area 3 box in the two shapes row: mass 2 over area 3. The area 1 box gets 2 /
    // 1 = 2, so the body weighs 2 * 1 + 2/3 * 3 = 4, twice the record's mass.
    const float third = 2.0f / 3.0f;
    const Case cases[] = {
        {"no shape", COLLISION_OBJECT_TYPE_DYNAMIC, 1.0f, {}, false, "ERROR:PHYSICS: Collision objects must have a shape.", b2_staticBody, false, {}, 0.0f},
        {"static with mass", COLLISION_OBJECT_TYPE_STATIC, 1.0f, {1.0f}, false, "ERROR:PHYSICS: Only dynamic collision objects can have a positive mass.", b2_staticBody, false, {}, 0.0f},
        {"trigger with mass", COLLISION_OBJECT_TYPE_TRIGGER, 0.5f, {1.0f}, false, "ERROR:PHYSICS: Only dynamic collision objects can have a positive mass.", b2_staticBody, false, {}, 0.0f},
        {"dynamic without mass", COLLISION_OBJECT_TYPE_DYNAMIC, 0.0f, {1.0f}, false, "ERROR:PHYSICS: Collision objects can not be dynamic and have zero mass.", b2_staticBody, false, {}, 0.0f},
        {"one shape", COLLISION_OBJECT_TYPE_DYNAMIC, 2.0f, {4.0f}, true, nullptr, b2_dynamicBody, false, {0.5f}, 2.0f},
        {"two shapes", COLLISION_OBJECT_TYPE_DYNAMIC, 2.0f, {1.0f, 3.0f}, true, nullptr, b2_dynamicBody, false, {2.0f, third}, 4.0f},
        {"static", COLLISION_OBJECT_TYPE_STATIC, 0.0f, {4.0f}, true, nullptr, b2_staticBody, false, {0.0f}, 0.0f},
        {"kinematic", COLLISION_OBJECT_TYPE_KINEMATIC, 0.0f, {4.0f}, true, nullptr, b2_kinematicBody, false, {0.0f}, 0.0f},
        {"trigger", COLLISION_OBJECT_TYPE_TRIGGER, 0.0f, {1.0f, 2.0f}, true, nullptr, b2_kinematicBody, true, {0.0f, 0.0f}, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        std::vector<CollisionShape2D*> shapes;
        // The width is 1, so the height equals the area: area 3 gives half sizes 0.5 and 1.5, and
        // 4 * 0.5 * 1.5 = 3.
        for (float area : c.m_Areas)
            shapes.push_back(BoxOfArea(area));
        Owner owner;
        CollisionObjectData data;
        data.m_UserData = &owner;
        data.m_Type = c.m_Type;
        data.m_Mass = c.m_Mass;
        data.m_Friction = 0.25f;
        data.m_Restitution = 0.75f;
        data.m_Group = 4;
        data.m_Mask = 6;
        // In the no shape row the count is 0 and data() may be null, so the refusal has to come
        // from the count before the array is read.
        CollisionObject2D* object = NewCollisionObject2D(m_World, data, shapes.data(), (uint32_t)shapes.size());
        ASSERT_EQ(c.m_Created, object != nullptr);
        if (!object)
        {
            // One line in total and one matching line together mean that nothing besides the
            // expected error was logged.
            EXPECT_EQ(1u, log.Size());
            EXPECT_EQ(1u, log.CountLine(c.m_Log));
            continue;
        }
        EXPECT_EQ(0u, log.Size());
        EXPECT_EQ(c.m_BodyType, object->m_Body->GetType());
        EXPECT_EQ(&owner, GetCollisionObjectUserData2D(object));
        const std::vector<b2Fixture*> fixtures = Fixtures(object);
        ASSERT_EQ(c.m_Densities.size(), fixtures.size());
        for (size_t i = 0; i < fixtures.size(); ++i)
        {
            EXPECT_NEAR(c.m_Densities[i], fixtures[i]->GetDensity(), 1e-6f) << "fixture " << i;
            EXPECT_EQ(c.m_Sensor, fixtures[i]->IsSensor());
            EXPECT_FLOAT_EQ(0.25f, fixtures[i]->GetFriction());
            EXPECT_FLOAT_EQ(0.75f, fixtures[i]->GetRestitution());
            // m_Group 4 and m_Mask 6 become Box2D's category and mask bits. The group index must
            // stay 0, since two fixtures sharing a non-zero index would collide or not by its
            // sign, regardless of the bits.
            EXPECT_EQ(4, fixtures[i]->GetFilterData().categoryBits);
            EXPECT_EQ(6, fixtures[i]->GetFilterData().maskBits);
            EXPECT_EQ(0, fixtures[i]->GetFilterData().groupIndex);
        }
        // Box2D reports 0 for static and kinematic bodies, so those rows expect 0 here along with
        // zero densities.
        EXPECT_NEAR(c.m_BodyMass, GetMass2D(object), 1e-5f);
        // Has to happen before the iteration ends: the object keeps a pointer to owner, which goes
        // out of scope here.
        DeleteCollisionObject2D(m_World, object);
    }
}

// The origin warning belongs to worlds that read owner poses and get no owner to read. A world
// that reads none starts its objects at the origin too, but without the warning, as the third row
// shows.
TEST_F(ObjectTest, ObjectWithoutOwnerStartsAtTheOrigin)
{
    struct Case { bool m_ReadsOwners; bool m_UserData; bool m_Warned; };
    const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "reads owners " << c.m_ReadsOwners << " user data " << c.m_UserData);
        NewWorldParams params;
        if (c.m_ReadsOwners)
            params = tnTest::OwnerWorldParams();
        World2D* world = NewWorld2D(m_Context, params);
        Owner owner(3.0f, 4.0f);
        CollisionObjectData data;
        data.m_UserData = c.m_UserData ? &owner : nullptr;
        CollisionShape2D* shape = Box(1.0f, 1.0f);
        // Starts after the world exists, so lines logged while making it are not counted.
        tnTest::LogCapture log;
        CollisionObject2D* object = NewCollisionObject2D(world, data, &shape, 1);
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(c.m_Warned ? 1u : 0u, log.CountLine(ORIGIN_WARNING));
        const bool placed = c.m_ReadsOwners && c.m_UserData;
        EXPECT_FLOAT_EQ(placed ? 3.0f : 0.0f, GetWorldPosition2D(m_Context, object).getX());
        EXPECT_FLOAT_EQ(placed ? 4.0f : 0.0f, GetWorldPosition2D(m_Context, object).getY());
        DeleteWorld2D(m_Context, world);
    }
}

TEST_F(ObjectTest, ShapesKeepTheirOrderAndIndex)
{
    // Different radii at both ends make a reversed or shuffled order visible, which two equal
    // circles would hide.
    CollisionShape2D* shapes[] = {Circle(1.0f), Box(1.0f, 2.0f), Circle(3.0f)};
    Owner owner;
    CollisionObjectData data;
    data.m_UserData = &owner;
    CollisionObject2D* object = NewCollisionObject2D(m_World, data, shapes, 3);
    ASSERT_NE(nullptr, object);

    CollisionShape2D* listed[4] = {};
    // The 2D getter returns the number written, capped by the room given: 3 with room for 4, 2
    // with room for 2. GetCollisionShapes3D returns the full count instead.
    ASSERT_EQ(3u, GetCollisionShapes2D(object, listed, 4));
    EXPECT_EQ(2u, GetCollisionShapes2D(object, listed, 2));
    const uint32_t types[] = {SHAPE_TYPE_CIRCLE, SHAPE_TYPE_POLYGON, SHAPE_TYPE_CIRCLE};
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Each object holds copies, never the resource's shapes.
        EXPECT_NE(shapes[i], listed[i]);
        EXPECT_EQ(types[i], listed[i]->m_Type);
    }
    EXPECT_FLOAT_EQ(3.0f, listed[2]->m_Radius);

    const std::vector<b2Fixture*> fixtures = Fixtures(object);
    ASSERT_EQ(3u, fixtures.size());
    EXPECT_FLOAT_EQ(1.0f, fixtures[0]->GetShape()->m_radius);
    EXPECT_EQ(b2Shape::e_polygon, fixtures[1]->GetType());
    EXPECT_FLOAT_EQ(3.0f, fixtures[2]->GetShape()->m_radius);

    // Index 1 is the box.
    EXPECT_TRUE(SetChildFilter2D(object, 1, 0, 8, 9));
    // The other fixtures keep category 1, which they got from the record's default group, so the
    // filter change stays within its shape.
    EXPECT_EQ(1, fixtures[0]->GetFilterData().categoryBits);
    EXPECT_EQ(8, fixtures[1]->GetFilterData().categoryBits);
    EXPECT_EQ(9, fixtures[1]->GetFilterData().maskBits);
    EXPECT_EQ(1, fixtures[2]->GetFilterData().categoryBits);
    // Each fixture's record names its object and shape.
    for (uint32_t i = 0; i < 3; ++i)
    {
        const FixtureData2D* record = GetFixtureData(fixtures[i]);
        EXPECT_EQ(object, record->m_Object);
        EXPECT_EQ(i, record->m_ShapeIndex);
        EXPECT_EQ(0u, record->m_ChildIndex);
    }
}

TEST_F(ObjectTest, CopiesArePlacedRotatedAndScaledByTheOwner)
{
    // The position must not enter the fixtures, whose coordinates are relative to the body. The
    // circle's centre is expected at x = 2, not 12.
    Owner owner(10.0f, 0.0f);
    // One factor, the smallest, applies to both axes: 0.5. The circle's offset 4 becomes 2, where
    // the x scale alone would give 8.
    owner.m_Transform.SetScale(tnVMath::Vector3(2.0f, 0.5f, 1.0f));
    CollisionShape2D* shapes[] = {Circle(2.0f), Box(1.0f, 2.0f)};
    const tnVMath::Vector3 translations[] = {tnVMath::Vector3(4.0f, 0.0f, 0.0f), tnVMath::Vector3(0.0f, 2.0f, 0.0f)};
    // A quarter turn about z for the box.
    const float h = sqrtf(0.5f);
    // A quaternion holds the half angle: for 90 degrees, the sine and cosine of 45 degrees are
    // both sqrt(0.5).
    const tnVMath::Quat rotations[] = {tnVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f), tnVMath::Quat(0.0f, 0.0f, h, h)};
    CollisionObjectData data;
    data.m_UserData = &owner;
    CollisionObject2D* object = NewCollisionObject2D(m_World, data, shapes, translations, rotations, 2);
    ASSERT_NE(nullptr, object);

    const std::vector<b2Fixture*> fixtures = Fixtures(object);
    const b2CircleShape* circle = (const b2CircleShape*)fixtures[0]->GetShape();
    EXPECT_FLOAT_EQ(1.0f, circle->m_radius);
    EXPECT_FLOAT_EQ(2.0f, circle->m_p.x);
    EXPECT_FLOAT_EQ(0.0f, circle->m_p.y);

    // The box's corner (-1, -2) scaled by 0.5 and turned becomes (1, -0.5), then offset by (0, 1).
    const b2PolygonShape* box = (const b2PolygonShape*)fixtures[1]->GetShape();
    ASSERT_EQ(4, box->m_count);
    EXPECT_NEAR(1.0f, box->m_vertices[0].x, 1e-6f);
    EXPECT_NEAR(0.5f, box->m_vertices[0].y, 1e-6f);
    // The first edge runs along the box's bottom with normal (0, -1); the quarter turn makes that
    // (1, 0). Normals are turned but neither scaled nor offset.
    EXPECT_NEAR(1.0f, box->m_normals[0].x, 1e-6f);
    EXPECT_NEAR(0.0f, box->m_normals[0].y, 1e-6f);
    EXPECT_EQ(0.5f, object->m_Shapes[1].m_CreationScale);
}

TEST_F(ObjectTest, PolygonsKeepTheGivenOrderUpTo16Vertices)
{
    tnTest::LogCapture log;
    std::vector<float> vertices;
    // Index 16 repeats the corner of index 0. It is there so that the refused call with a count of
    // 17 still points at 17 real pairs.
    for (uint32_t i = 0; i < 17; ++i)
    {
        // A convex 16-gon that starts at an arbitrary corner.
        const float a = (i + 5) * 2.0f * b2_pi / 16.0f;
        vertices.push_back(cosf(a));
        vertices.push_back(sinf(a));
    }
    EXPECT_EQ(nullptr, NewPolygonShape2D(m_Context, vertices.data(), 2));
    EXPECT_EQ(nullptr, NewPolygonShape2D(m_Context, vertices.data(), 17));
    EXPECT_EQ(1u, log.CountLine("ERROR:PHYSICS: Polygon shapes need 3 to 16 vertices, got 2."));
    EXPECT_EQ(1u, log.CountLine("ERROR:PHYSICS: Polygon shapes need 3 to 16 vertices, got 17."));

    struct Case { uint32_t m_Count; std::vector<std::vector<uint32_t>> m_Slices; };
    // Box2D polygons hold at most 8 vertices, so larger ones are cut into a fan around vertex 0.
    // The first slice takes 8 vertices; each further one starts with 0 and the last vertex used,
    // then adds up to 6 new ones: 16 = 8 + 6 + 2.
    const Case cases[] = {
        {3, {{0, 1, 2}}},
        {8, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {9, {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 7, 8}}},
        {16, {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 7, 8, 9, 10, 11, 12, 13}, {0, 13, 14, 15}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Count);
        CollisionShape2D* shape = Keep(NewPolygonShape2D(m_Context, vertices.data(), c.m_Count));
        ASSERT_NE(nullptr, shape);
        CollisionObjectData data;
        // For 16 vertices this mass has to be spread over three fixtures, giving 3 in total and
        // not 9. Separate shapes behave differently: each one weighs the full mass.
        data.m_Mass = 3.0f;
        CollisionObject2D* object = NewCollisionObject2D(m_World, data, &shape, 1);
        const std::vector<b2Fixture*> fixtures = Fixtures(object);
        ASSERT_EQ(c.m_Slices.size(), fixtures.size());
        for (size_t p = 0; p < fixtures.size(); ++p)
        {
            const b2PolygonShape* slice = (const b2PolygonShape*)fixtures[p]->GetShape();
            ASSERT_EQ((int32)c.m_Slices[p].size(), slice->m_count);
            for (size_t v = 0; v < c.m_Slices[p].size(); ++v)
            {
                // Compared exactly and by position, since with no rotation and unit scale the
                // vertices should arrive untouched and in the given order.
                EXPECT_EQ(vertices[2 * c.m_Slices[p][v]], slice->m_vertices[v].x) << "slice " << p << " vertex " << v;
                EXPECT_EQ(vertices[2 * c.m_Slices[p][v] + 1], slice->m_vertices[v].y) << "slice " << p << " vertex " << v;
            }
            EXPECT_TRUE(slice->Validate());
        }
        // The slices share the shape's mass.
        EXPECT_NEAR(3.0f, GetMass2D(object), 1e-4f);
        DeleteCollisionObject2D(m_World, object);
    }
}

TEST_F(ObjectTest, FlippingTwiceRestoresEveryVertexNormalAndOrder)
{
    std::vector<float> vertices;
    for (uint32_t i = 0; i < 16; ++i)
    {
        const float a = (i + 3) * 2.0f * b2_pi / 16.0f;
        vertices.push_back(1.5f + cosf(a));
        vertices.push_back(0.25f + 0.5f * sinf(a));
    }
    // Covers three cases a flip has to handle: a polygon cut into slices, a whole box and a
    // circle, each off the origin so that mirroring moves it.
    CollisionShape2D* shapes[] = {Keep(NewPolygonShape2D(m_Context, vertices.data(), 16)), Box(0.5f, 0.25f), Circle(1.0f)};
    const tnVMath::Vector3 translations[] = {tnVMath::Vector3(), tnVMath::Vector3(2.0f, 1.0f, 0.0f), tnVMath::Vector3(-3.0f, 2.0f, 0.0f)};
    const tnVMath::Quat rotations[] = {tnVMath::Quat::identity(), tnVMath::Quat::identity(), tnVMath::Quat::identity()};
    CollisionObjectData data;
    CollisionObject2D* object = NewCollisionObject2D(m_World, data, shapes, translations, rotations, 3);
    ASSERT_NE(nullptr, object);

    struct Snapshot { std::vector<b2Vec2> m_Points; std::vector<b2Vec2> m_Normals; };
    // Fetches the fixtures anew on each call and flattens them into two lists. Circles add a
    // centre but no normal, so the lists differ in length and are compared in separate loops.
    auto snapshot = [&]() {
        Snapshot s;
        for (b2Fixture* f : Fixtures(object))
        {
            if (f->GetType() == b2Shape::e_circle)
            {
                s.m_Points.push_back(((b2CircleShape*)f->GetShape())->m_p);
                continue;
            }
            const b2PolygonShape* p = (const b2PolygonShape*)f->GetShape();
            for (int32 i = 0; i < p->m_count; ++i)
            {
                s.m_Points.push_back(p->m_vertices[i]);
                s.m_Normals.push_back(p->m_normals[i]);
            }
            s.m_Points.push_back(p->m_centroid);
        }
        return s;
    };
    const Snapshot before = snapshot();

    for (int axis = 0; axis < 2; ++axis)
    {
        SCOPED_TRACE(axis == 0 ? "FlipH2D" : "FlipV2D");
        // FlipH2D negates x and FlipV2D negates y: the circle at (-3, 2) goes to x = 3 in the
        // first and keeps x = -3 in the second. Mirroring also reverses the winding, so the
        // vertices need reordering to stay counter-clockwise.
        axis == 0 ? FlipH2D(object) : FlipV2D(object);
        // Once: mirrored, still counter-clockwise and convex.
        for (b2Fixture* f : Fixtures(object))
        {
            if (f->GetType() == b2Shape::e_polygon)
                EXPECT_TRUE(((b2PolygonShape*)f->GetShape())->Validate());
            else
                EXPECT_FLOAT_EQ(axis == 0 ? 3.0f : -3.0f, ((b2CircleShape*)f->GetShape())->m_p.x);
        }
        EXPECT_FALSE(IsSleeping2D(object));
        axis == 0 ? FlipH2D(object) : FlipV2D(object);
        // The second flip has to undo the reordering too, since points are compared index by
        // index. Equality is exact because changing a sign loses no precision.
        const Snapshot after = snapshot();
        ASSERT_EQ(before.m_Points.size(), after.m_Points.size());
        for (size_t i = 0; i < before.m_Points.size(); ++i)
        {
            EXPECT_EQ(before.m_Points[i].x, after.m_Points[i].x) << "point " << i;
            EXPECT_EQ(before.m_Points[i].y, after.m_Points[i].y) << "point " << i;
        }
        for (size_t i = 0; i < before.m_Normals.size(); ++i)
        {
            EXPECT_EQ(before.m_Normals[i].x, after.m_Normals[i].x) << "normal " << i;
            EXPECT_EQ(before.m_Normals[i].y, after.m_Normals[i].y) << "normal " << i;
        }
    }
}

TEST_F(ObjectTest, EnablingAnActiveBodyChangesNothing)
{
    Owner owner(1.0f, 2.0f);
    CollisionObject2D* object = NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    // Moves the owner but not the body. Enabling an enabled object must not read this pose; it is
    // picked up further down, after a real disable and enable.
    owner.Place(5.0f, 6.0f, 1.0f);
    SetEnabled2D(m_World, object, true);
    EXPECT_FLOAT_EQ(1.0f, GetWorldPosition2D(m_Context, object).getX());
    EXPECT_FLOAT_EQ(2.0f, GetWorldPosition2D(m_Context, object).getY());
    EXPECT_FLOAT_EQ(0.0f, object->m_Body->GetAngle());

    // Disabling stops the body; enabling wakes it at the owner's pose.
    SetLinearVelocity2D(m_Context, object, tnVMath::Vector3(3.0f, 0.0f, 0.0f));
    ApplyForce2D(m_Context, object, tnVMath::Vector3(1.0f, 0.0f, 0.0f), tnVMath::Point3(1.0f, 2.0f, 0.0f));
    SetEnabled2D(m_World, object, false);
    EXPECT_FALSE(IsEnabled2D(object));
    // A disabled body reports itself as sleeping, so IsSleeping2D alone does not tell the two
    // states apart.
    EXPECT_TRUE(IsSleeping2D(object));
    EXPECT_FLOAT_EQ(0.0f, GetLinearVelocity2D(m_Context, object).getX());
    EXPECT_FLOAT_EQ(0.0f, GetTotalForce2D(m_Context, object).getX());
    SetEnabled2D(m_World, object, true);
    EXPECT_TRUE(IsEnabled2D(object));
    EXPECT_FALSE(IsSleeping2D(object));
    EXPECT_FLOAT_EQ(5.0f, GetWorldPosition2D(m_Context, object).getX());
    EXPECT_FLOAT_EQ(6.0f, GetWorldPosition2D(m_Context, object).getY());
    EXPECT_NEAR(1.0f, object->m_Body->GetAngle(), 1e-6f);

    CollisionObjectData data;
    data.m_Enabled = 0;
    CollisionShape2D* shape = Box(0.5f, 0.5f);
    CollisionObject2D* disabled = NewCollisionObject2D(m_World, data, &shape, 1);
    EXPECT_FALSE(IsEnabled2D(disabled));
}

TEST_F(ObjectTest, VelocitiesOfStaticAndSleepingBodies)
{
    Owner ground_owner(0.0f, 0.0f);
    CollisionObject2D* ground = NewObject(&ground_owner, COLLISION_OBJECT_TYPE_STATIC, Box(1.0f, 1.0f));
    // Box2D ignores velocities set on static bodies, so both getters must still return 0.
    SetLinearVelocity2D(m_Context, ground, tnVMath::Vector3(1.0f, 2.0f, 0.0f));
    SetAngularVelocity2D(ground, tnVMath::Vector3(0.0f, 0.0f, 3.0f));
    EXPECT_FLOAT_EQ(0.0f, GetLinearVelocity2D(m_Context, ground).getX());
    EXPECT_FLOAT_EQ(0.0f, GetAngularVelocity2D(m_Context, ground).getZ());

    // The body's left side is at x = 4.5 and the ground ends at x = 1, so no contact disturbs its
    // sleep.
    Owner owner(5.0f, 0.0f);
    CollisionObject2D* body = SleepingBox(&owner);
    ASSERT_TRUE(IsSleeping2D(body));
    // A zero velocity must not wake the body, while the non-zero spin set further down must.
    SetLinearVelocity2D(m_Context, body, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    SetAngularVelocity2D(body, tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(IsSleeping2D(body));
    SetAngularVelocity2D(body, tnVMath::Vector3(0.0f, 0.0f, 0.5f));
    EXPECT_FALSE(IsSleeping2D(body));
    EXPECT_FLOAT_EQ(0.5f, GetAngularVelocity2D(m_Context, body).getZ());
}

TEST_F(ObjectTest, SleepAndWakeup)
{
    Owner owner(0.0f, 0.0f);
    CollisionObject2D* body = SleepingBox(&owner);
    ASSERT_TRUE(IsSleeping2D(body));
    Wakeup2D(body);
    EXPECT_FALSE(IsSleeping2D(body));
}

// Lengths are halved on the way into Box2D and doubled on the way out. A getter and setter that
// both forgot the scale would still agree with each other, so the tests also read the raw Box2D
// values.
class ScaledObjectTest : public tnTest::PhysicsTest
{
protected:
    NewContextParams ContextParams() override { return tnTest::EngineContextParams(0.5f); }
};

TEST_F(ScaledObjectTest, EveryCrossingConvertsUnits)
{
    CollisionShape2D* box = Box(2.0f, 4.0f);
    const b2Vec2 corner = box->m_Vertices[2];
    EXPECT_FLOAT_EQ(1.0f, corner.x);
    EXPECT_FLOAT_EQ(2.0f, corner.y);
    EXPECT_FLOAT_EQ(1.5f, Circle(3.0f)->m_Radius);

    Owner owner(10.0f, -4.0f);
    CollisionObject2D* object = NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, box);
    EXPECT_FLOAT_EQ(5.0f, object->m_Body->GetPosition().x);
    EXPECT_FLOAT_EQ(10.0f, GetWorldPosition2D(m_Context, object).getX());
    EXPECT_FLOAT_EQ(-4.0f, GetWorldPosition2D(m_Context, object).getY());
    EXPECT_FLOAT_EQ(0.0f, GetWorldPosition2D(m_Context, object).getZ());

    // The z part has nowhere to go in 2D and has to read back as 0, not 7.
    SetLinearVelocity2D(m_Context, object, tnVMath::Vector3(4.0f, 2.0f, 7.0f));
    EXPECT_FLOAT_EQ(2.0f, object->m_Body->GetLinearVelocity().x);
    EXPECT_FLOAT_EQ(4.0f, GetLinearVelocity2D(m_Context, object).getX());
    EXPECT_FLOAT_EQ(2.0f, GetLinearVelocity2D(m_Context, object).getY());
    EXPECT_FLOAT_EQ(0.0f, GetLinearVelocity2D(m_Context, object).getZ());

    // Forces add up until the next step clears them.
    ApplyForce2D(m_Context, object, tnVMath::Vector3(6.0f, 0.0f, 0.0f), tnVMath::Point3(10.0f, -4.0f, 0.0f));
    // Both forces act at the body's own position, so they add no torque: 6 + 2 = 8 along x, 0 + 4
    // = 4 along y.
    ApplyForce2D(m_Context, object, tnVMath::Vector3(2.0f, 4.0f, 0.0f), tnVMath::Point3(10.0f, -4.0f, 0.0f));
    EXPECT_FLOAT_EQ(8.0f, GetTotalForce2D(m_Context, object).getX());
    EXPECT_FLOAT_EQ(4.0f, GetTotalForce2D(m_Context, object).getY());
    tnTest::StepRecorder recorder;
    Step(recorder);
    EXPECT_FLOAT_EQ(0.0f, GetTotalForce2D(m_Context, object).getX());
    EXPECT_FLOAT_EQ(0.0f, GetTotalForce2D(m_Context, object).getY());

    // Only dynamic bodies take forces.
    CollisionObject2D* kinematic = NewObject(&owner, COLLISION_OBJECT_TYPE_KINEMATIC, box);
    ApplyForce2D(m_Context, kinematic, tnVMath::Vector3(6.0f, 0.0f, 0.0f), tnVMath::Point3());
    EXPECT_FLOAT_EQ(0.0f, GetTotalForce2D(m_Context, kinematic).getX());

    // Turns the body directly, by one radian. Angles are not scaled, and the quaternion holds the
    // half angle, hence sin(0.5) and cos(0.5).
    object->m_Body->SetTransform(object->m_Body->GetPosition(), 1.0f);
    const tnVMath::Quat rotation = GetWorldRotation2D(m_Context, object);
    EXPECT_FLOAT_EQ(sinf(0.5f), rotation.getZ());
    EXPECT_FLOAT_EQ(cosf(0.5f), rotation.getW());
}

TEST_F(ObjectTest, BodySettersReachTheBody)
{
    Owner owner;
    CollisionObject2D* object = NewObject(&owner, COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f));
    SetLinearDamping2D(object, 0.25f);
    SetAngularDamping2D(object, 0.75f);
    EXPECT_FLOAT_EQ(0.25f, GetLinearDamping2D(object));
    EXPECT_FLOAT_EQ(0.75f, GetAngularDamping2D(object));
    EXPECT_FALSE(IsBullet2D(object));
    SetBullet2D(object, true);
    EXPECT_TRUE(IsBullet2D(object));

    // Gives the body a spin for the lock to clear; without it the 0 below would prove nothing.
    SetAngularVelocity2D(object, tnVMath::Vector3(0.0f, 0.0f, 2.0f));
    SetLockedRotation2D(object, true);
    EXPECT_TRUE(object->m_Body->IsFixedRotation());
    EXPECT_FLOAT_EQ(0.0f, GetAngularVelocity2D(m_Context, object).getZ());
    SetLockedRotation2D(object, false);
    EXPECT_FALSE(object->m_Body->IsFixedRotation());

    Owner other;
    SetCollisionObjectUserData2D(object, &other);
    EXPECT_EQ(&other, GetCollisionObjectUserData2D(object));
    EXPECT_EQ(&other, GetBodyUserData(object->m_Body));
}

TEST_F(ObjectTest, ReplaceShapeMatchesTheShapeItself)
{
    CollisionShape2D* resource = Box(0.5f, 0.5f);
    CollisionShape2D* replacement = Circle(2.0f);
    Owner owner;
    CollisionObjectData data;
    data.m_UserData = &owner;
    data.m_Mass = 2.0f;
    data.m_Group = 2;
    data.m_Mask = 3;
    CollisionObject2D* object = NewCollisionObject2D(m_World, data, &resource, 1);

    // The object holds a copy, so the resource's shape reaches nothing.
    ReplaceShape2D(m_Context, resource, replacement);
    std::vector<b2Fixture*> fixtures = Fixtures(object);
    ASSERT_EQ(1u, fixtures.size());
    EXPECT_EQ(b2Shape::e_polygon, fixtures[0]->GetType());

    // The copy itself is found: the object switches to the replacement.
    SetEnabled2D(m_World, object, false);
    // The object is disabled at this point, so the check further down can tell that replacing made
    // it active. The getter hands out the object's own shape pointer, which is what ReplaceShape2D
    // matches.
    CollisionShape2D* copy = nullptr;
    ASSERT_EQ(1u, GetCollisionShapes2D(object, &copy, 1));
    ReplaceShape2D(m_Context, copy, replacement);
    // Fetched again because the fixture collected before belonged to the replaced polygon.
    fixtures = Fixtures(object);
    ASSERT_EQ(1u, fixtures.size());
    // The box has area 1 and density 2, the circle has area 4 pi, about 12.6. To keep mass 2 the
    // density has to be worked out anew; left at 2, the body would weigh about 25.
    EXPECT_EQ(b2Shape::e_circle, fixtures[0]->GetType());
    EXPECT_FLOAT_EQ(2.0f, fixtures[0]->GetShape()->m_radius);
    EXPECT_EQ(2, fixtures[0]->GetFilterData().categoryBits);
    EXPECT_EQ(3, fixtures[0]->GetFilterData().maskBits);
    // The body keeps its mass and is made active.
    EXPECT_NEAR(2.0f, GetMass2D(object), 1e-5f);
    EXPECT_TRUE(IsEnabled2D(object));
    CollisionShape2D* attached = nullptr;
    GetCollisionShapes2D(object, &attached, 1);
    EXPECT_EQ(replacement, attached);

    // The attached shape stays the resource's: deleting the object leaves it alive.
    DeleteCollisionObject2D(m_World, object);
    EXPECT_FLOAT_EQ(2.0f * m_Context->m_Scale, replacement->m_Radius);
}
