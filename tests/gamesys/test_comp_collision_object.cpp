// The collision object component: creation checks, the group table, enabling,
// properties, reloads, the reports of a step and their caps, the poses it
// writes, the messages it answers, flipping and waking.
#include "gamesys/physics_test_util.h"

#include <math.h>

#include "common/log_capture.h"
#include "physics/physics_2d_private.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnTest::Received;

    // The tests work in two ways: they spawn prepared objects and step the world, or they swap the
    // content of a collision object resource for one made by Description and see how the
    // components built on it respond.
    class CollisionObjectTest : public tnTest::PhysicsComponentTest
    {
    protected:
        // A collision object description of one 8 x 8 box.
        static std::vector<uint8_t> Description(tnGameSystemTDF::CollisionObjectType type, float mass)
        {
            static tnGameSystemTDF::Shape shape;
            // Whatever is not set below stays zero, here as in the description itself.
            memset((void*)&shape, 0, sizeof(shape));
            shape.m_ShapeType = tnGameSystemTDF::SHAPE_TYPE_BOX;
            // The rotation cannot stay zero: four zeros are no rotation at all, while w = 1 is the
            // identity.
            shape.m_Rotation.m_W = 1.0f;
            shape.m_Count = 3;
            // Half extents: 4 to either side of the centre make the 8 x 8 box. The shape's m_Count
            // of 3 covers these three numbers.
            static float data[3] = {4.0f, 4.0f, 4.0f};
            tnGameSystemTDF::CollisionObjectDesc desc;
            memset((void*)&desc, 0, sizeof(desc));
            desc.m_CollisionShape = "";
            desc.m_Type = type;
            desc.m_Mass = mass;
            desc.m_Group = "wall";
            // The description only points at the shape and its numbers, so both must stay alive
            // until SaveMessageToArray has written them out. The bytes returned no longer depend
            // on them.
            desc.m_EmbeddedCollisionShape.m_Shapes.m_Data = &shape;
            desc.m_EmbeddedCollisionShape.m_Shapes.m_ArrayCount = 1;
            desc.m_EmbeddedCollisionShape.m_Data.m_Data = data;
            desc.m_EmbeddedCollisionShape.m_Data.m_ArrayCount = 3;
            tnArray<uint8_t> array;
            EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(&desc, tnGameSystemTDF::CollisionObjectDesc::m_TDFDescriptor, array));
            return std::vector<uint8_t>(array.Begin(), array.End());
        }

        tnResource::Result SetDescription(const char* path, tnGameSystemTDF::CollisionObjectType type, float mass)
        {
            const std::vector<uint8_t> bytes = Description(type, mass);
            // The result tells how the resource took the new content. A component that then
            // refuses to be remade shows in the log, not here.
            return tnResource::Set(m_Factory, tnHashString64(path), bytes.data(), (uint32_t)bytes.size());
        }

        // A box resting on the ground at the origin after a first frame.
        void BoxOnGround(HInstance* box, HInstance* ground, float height = 16.1f)
        {
            *ground = Spawn("/phys_ground.goc", "ground");
            *box = Spawn("/phys_body.goc", "box", tnVMath::Point3(0.0f, height, 0.0f));
            // The ground's top is at 8 and the box rests with its centre at 16, so the default
            // height of 16.1 starts it 0.1 above contact. The instances come back through pointers
            // because ASSERT macros need a function that returns void.
            ASSERT_NE(nullptr, *ground);
            ASSERT_NE(nullptr, *box);
            // The first frame adds the components to the update. Before it, enable and disable are
            // only recorded.
            ASSERT_TRUE(Frame());
        }

        float Height(HInstance instance) { return GetPosition(instance).getY(); }
    };

    class CollisionObject3DTest : public CollisionObjectTest
    {
    protected:
        // Chooses the back end for the tests of this class. Without it they run in 2D, which the
        // tests that look at Box2D bodies depend on.
        tnTest::PhysicsOptions Options() override
        {
            tnTest::PhysicsOptions options;
            options.m_3D = true;
            return options;
        }
    };

    // Unscaled objects hold their resource's shapes themselves.
    class CollisionObject3DSharedShapesTest : public CollisionObjectTest
    {
    protected:
        // With dynamic transforms off, a body is built on the very shape objects of its resource,
        // so a reload that replaces those shapes concerns bodies that are still using them.
        tnTest::PhysicsOptions Options() override
        {
            tnTest::PhysicsOptions options;
            options.m_3D = true;
            options.m_AllowDynamicTransforms = false;
            return options;
        }
    };
}

TEST_F(CollisionObjectTest, MassesThatDoNotFitTheTypeAreRefused)
{
    // A dynamic object needs a mass, and the other three types must have none. The number at the
    // end of each line is the object's type, from 0 for dynamic to 3 for trigger.
    const struct
    {
        tnGameSystemTDF::CollisionObjectType m_Type;
        float                                m_Mass;
        const char*                          m_Line;
    } cases[] = {
        {tnGameSystemTDF::COLLISION_OBJECT_TYPE_DYNAMIC, 0.0f, "ERROR:GAMESYS: Invalid mass 0.000000 for shape type 0"},
        {tnGameSystemTDF::COLLISION_OBJECT_TYPE_KINEMATIC, 1.0f, "ERROR:GAMESYS: Invalid mass 1.000000 for shape type 1"},
        {tnGameSystemTDF::COLLISION_OBJECT_TYPE_STATIC, 1.0f, "ERROR:GAMESYS: Invalid mass 1.000000 for shape type 2"},
        {tnGameSystemTDF::COLLISION_OBJECT_TYPE_TRIGGER, 1.0f, "ERROR:GAMESYS: Invalid mass 1.000000 for shape type 3"},
    };
    void* resource = 0;
    // Held for the whole test: the refused spawns leave no object behind that would keep the
    // resource loaded, and SetDescription needs it to be there.
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/co_mass.collisionobjectc", &resource));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Line);
        // Setting the content succeeds for each bad pair too, as the mass is checked only when a
        // component is created from it.
        ASSERT_EQ(tnResource::RESULT_OK, SetDescription("/co_mass.collisionobjectc", c.m_Type, c.m_Mass));
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, Spawn("/phys_mass.goc", "mass"));
        EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
    }
    // The same description with a fitting mass makes an object.
    ASSERT_EQ(tnResource::RESULT_OK, SetDescription("/co_mass.collisionobjectc", tnGameSystemTDF::COLLISION_OBJECT_TYPE_DYNAMIC, 1.0f));
    EXPECT_NE(nullptr, Spawn("/phys_mass.goc", "mass"));
    Release(resource);
}

TEST_F(CollisionObject3DSharedShapesTest, AFailedRemakeKeepsTheOldBodyOnShapesThatStillExist)
{
    HInstance box, ground;
    BoxOnGround(&box, &ground);
    tnPhysics::CollisionShape3D* child = 0;
    ASSERT_EQ(1u, tnPhysics::GetCollisionShapes3D(GetObject3D(CollisionOf(ground)), &child, 1));
    // The premise of the test. If the body had a copy of the shape, replacing the resource's
    // shapes could not affect it, and the checks below would prove nothing.
    ASSERT_EQ(CollisionOf(ground)->m_Resource->m_Shapes3D[0], child) << "the resource's shape itself";
    void* before = CollisionOf(ground)->m_Object;

    // Static with a mass: the resource takes new shapes, the ground refuses them.
    {
        tnTest::LogCapture log;
        // The resource itself accepts the content, so the result is OK. Only the remaking of the
        // ground's component fails.
        EXPECT_EQ(tnResource::RESULT_OK, SetDescription("/co_ground.collisionobjectc", tnGameSystemTDF::COLLISION_OBJECT_TYPE_STATIC, 1.0f));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not recreate collision object component, not reloaded.")) << log.All();
    }
    ASSERT_EQ(before, CollisionOf(ground)->m_Object);
    ASSERT_EQ(1u, tnPhysics::GetCollisionShapes3D(GetObject3D(CollisionOf(ground)), &child, 1));
    // Resource and body now hold different shapes. The old one is no longer the resource's, but
    // must live on as long as the body uses it.
    EXPECT_NE(CollisionOf(ground)->m_Resource->m_Shapes3D[0], child);

    // The old body still collides with its own 400 x 16 box: the falling box
    // comes to rest on its top at 8, and a ray down hits that top.
    for (int i = 0; i < 120; ++i)
        Step();
    // This tells the two shapes apart. The refused description is an 8 x 8 box with its top at 4,
    // on which the falling box would come to rest near 12 instead of 16. The ray at x = 150 would
    // miss it as well, whereas the old ground reaches from -200 to 200.
    EXPECT_NEAR(16.0f, Height(box), 0.2f);
    tnArray<tnPhysics::RayCastResponse> results;
    tnPhysics::RayCastRequest request;
    request.m_From = tnVMath::Point3(150.0f, 50.0f, 0.0f);
    request.m_To = tnVMath::Point3(150.0f, -50.0f, 0.0f);
    RayCast(Collisions(), request, results);
    ASSERT_EQ(1u, results.Size());
    EXPECT_NEAR(8.0f, results[0].m_Position.getY(), 0.1f);

    // Deleting the ground then frees what only it held (the leak check sees the rest).
    tnGameObject::Delete(DefaultCollection(), ground, false);
    // The frame carries out the deletion, and with it goes the last user of the old shape.
    ASSERT_TRUE(Frame());
}

TEST_F(CollisionObject3DTest, ATileMapIsRefusedIn3D)
{
    tnTest::LogCapture log;
    EXPECT_EQ(nullptr, Spawn("/phys_map_box.goc", "map"));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Collision objects in 3D can not have a tile grid as shape.")) << log.All();
}

TEST_F(CollisionObjectTest, GroupNamesTakeBitsInOrderOfFirstUseUpToSixteen)
{
    // Spawning already fills the first places in the table, as the component looks up its own
    // group and then the names in its mask.
    HInstance box = Spawn("/phys_body.goc", "box");
    ASSERT_NE(nullptr, box);
    CollisionWorld* world = Collisions();
    // The box's group, then its mask in order.
    const char* const first[] = {"box", "ground", "map", "trigger", "wall"};
    // A known name returns the bit it was given before, so these lookups leave the table as it is:
    // box is 1, ground 2, map 4, trigger 8 and wall 16.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(1u << i, GetGroupBitIndex(world, tnHashString64(first[i]))) << first[i];
    // A lookup of a new name claims the next free bit. group5 gets 1 << 5 = 32 and group15 the
    // last one, 1 << 15 = 32768, after which the table is full.
    for (uint32_t i = 5; i < 16; ++i)
        EXPECT_EQ(1u << i, GetGroupBitIndex(world, tnHashString64(("group" + std::to_string(i)).c_str())));
    tnTest::LogCapture log;
    // A name that finds no room gets 0, a value without a group bit, and takes nobody else's
    // place.
    EXPECT_EQ(0u, GetGroupBitIndex(world, tnHashString64("seventeenth")));
    EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: The collision group 'seventeenth' could not be used since the maximum group count "
                                "has been reached (16)."))
        << log.All();
    // A full table refuses only new names. Those it already holds still give their bits.
    EXPECT_EQ(1u, GetGroupBitIndex(world, tnHashString64("box")));
    EXPECT_EQ(1u << 15, GetGroupBitIndex(world, tnHashString64("group15")));
    // The zero hash stands for no group and takes no bit.
    EXPECT_EQ(0u, GetGroupBitIndex(world, 0));
    // 0x6 has the bits of ground (2) and map (4) set, and the lower one decides.
    EXPECT_EQ(tnHashString64("ground"), GetLSBGroupHash(world, 0x6));
    EXPECT_EQ(0u, GetLSBGroupHash(world, 0));
}

TEST_F(CollisionObjectTest, DisabledBeforeItsFirstUpdateTheGroundLetsABoxFallThrough)
{
    HInstance ground = Spawn("/phys_ground.goc", "ground");
    HInstance box = Spawn("/phys_body.goc", "box", tnVMath::Point3(0.0f, 20.0f, 0.0f));
    ASSERT_NE(nullptr, box);
    // Strong enough for the test's length: falling from 20 for one second, 60 frames of 1/60, at
    // 100 per second squared covers about 50, which ends near -30 and well below the limit of -20.
    SetGravity(Collisions(), tnVMath::Vector3(0.0f, -100.0f, 0.0f));
    // Sent before the first frame, so the ground is not yet in the update and the request is only
    // recorded. It has to be applied when the component is added, or the ground would become solid
    // and catch the box.
    EXPECT_EQ(UPDATE_RESULT_OK, SendId(ground, "disable"));
    EXPECT_FALSE(CollisionOf(ground)->m_AddedToUpdate);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(Frame());
    EXPECT_FALSE(tnPhysics::IsEnabled2D(Object2D(ground)));
    EXPECT_LT(Height(box), -20.0f) << "through the ground, whose top is at 8";

    // Added to update, enable and disable act at once.
    EXPECT_EQ(UPDATE_RESULT_OK, SendId(ground, "enable"));
    EXPECT_TRUE(tnPhysics::IsEnabled2D(Object2D(ground)));
    EXPECT_EQ(UPDATE_RESULT_OK, SendId(ground, "disable"));
    EXPECT_FALSE(tnPhysics::IsEnabled2D(Object2D(ground)));
}

TEST_F(CollisionObjectTest, PropertiesReadAndWriteTheBody)
{
    HInstance box = Spawn("/phys_body.goc", "box");
    ASSERT_NE(nullptr, box);
    PropertyValue value;
    EXPECT_EQ(PROPERTY_RESULT_OK, SetProperty(box, "co", "linear_velocity", PropertyValue(tnVMath::Vector3(3.0f, 4.0f, 0.0f))));
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(box, "co", "linear_velocity", &value));
    EXPECT_EQ(PROPERTY_TYPE_VECTOR3, value.m_Type);
    EXPECT_NEAR(3.0f, value.m_V4[0], 1e-4f);
    EXPECT_NEAR(4.0f, value.m_V4[1], 1e-4f);
    EXPECT_EQ(PROPERTY_RESULT_OK, SetProperty(box, "co", "angular_velocity", PropertyValue(tnVMath::Vector3(0.0f, 0.0f, 2.0f))));
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(box, "co", "angular_velocity", &value));
    EXPECT_NEAR(2.0f, value.m_V4[2], 1e-4f);
    // The mass can be read but not written. Setting it appears among the refusals below and gives
    // the same answer as an unknown name.
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(box, "co", "mass", &value));
    EXPECT_EQ(PROPERTY_TYPE_NUMBER, value.m_Type);
    EXPECT_NEAR(1.0, value.m_Number, 1e-4);
    for (const char* damping : {"linear_damping", "angular_damping"})
    {
        EXPECT_EQ(PROPERTY_RESULT_OK, SetProperty(box, "co", damping, PropertyValue(0.25f))) << damping;
        EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(box, "co", damping, &value)) << damping;
        EXPECT_FLOAT_EQ(0.25f, (float)value.m_Number) << damping;
    }
    EXPECT_EQ(PROPERTY_RESULT_OK, SetProperty(box, "co", "bullet", PropertyValue(true)));
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(box, "co", "bullet", &value));
    EXPECT_TRUE(value.m_Bool);

    // Three kinds of refusal: a name that cannot be set gives NOT_FOUND, a value of the wrong type
    // TYPE_MISMATCH, and a value of the right type that holds a NaN UNSUPPORTED_VALUE.
    const struct
    {
        const char*    m_Property;
        PropertyValue  m_Value;
        PropertyResult m_Result;
    } refused[] = {
        {"mass", PropertyValue(2.0f), PROPERTY_RESULT_NOT_FOUND},
        {"linear_velocity", PropertyValue(2.0f), PROPERTY_RESULT_TYPE_MISMATCH},
        {"angular_velocity", PropertyValue(true), PROPERTY_RESULT_TYPE_MISMATCH},
        {"linear_damping", PropertyValue(tnVMath::Vector3(1, 1, 1)), PROPERTY_RESULT_TYPE_MISMATCH},
        {"bullet", PropertyValue(1.0f), PROPERTY_RESULT_TYPE_MISMATCH},
        {"linear_velocity", PropertyValue(tnVMath::Vector3(NAN, 0, 0)), PROPERTY_RESULT_UNSUPPORTED_VALUE},
        {"speed", PropertyValue(1.0f), PROPERTY_RESULT_NOT_FOUND},
    };
    for (const auto& r : refused)
        EXPECT_EQ(r.m_Result, SetProperty(box, "co", r.m_Property, r.m_Value)) << r.m_Property;
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetProperty(box, "co", "speed", &value));
}

TEST_F(CollisionObject3DTest, BulletIsNoPropertyIn3D)
{
    HInstance box = Spawn("/phys_body.goc", "box");
    ASSERT_NE(nullptr, box);
    tnTest::LogCapture log;
    PropertyValue value;
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetProperty(box, "co", "bullet", &value));
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, SetProperty(box, "co", "bullet", PropertyValue(true)));
    // Reading and writing each log the warning, hence two. The mass is read afterwards to show
    // that the other properties still work on the same object.
    EXPECT_EQ(2u, log.CountLine("WARNING:GAMESYS: 'bullet' property not supported in 3d physics mode")) << log.All();
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(box, "co", "mass", &value));
    EXPECT_NEAR(1.0, value.m_Number, 1e-4);
}

TEST_F(CollisionObjectTest, AReloadRemakesTheBodyAndABrokenOneKeepsTheOld)
{
    HInstance wall = Spawn("/phys_mass.goc", "wall");
    ASSERT_NE(nullptr, wall);
    // Brings the wall into the update, so that the flag checked at the end really has been cleared
    // by the reload.
    ASSERT_TRUE(Frame());
    void* first = CollisionOf(wall)->m_Object;

    // Static with a mass: the resource loads, the body refuses it.
    {
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_OK, SetDescription("/co_mass.collisionobjectc", tnGameSystemTDF::COLLISION_OBJECT_TYPE_STATIC, 1.0f));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not recreate collision object component, not reloaded.")) << log.All();
    }
    EXPECT_EQ(first, CollisionOf(wall)->m_Object);
    // The object is not only at the same address, its body is also still the static one made from
    // the original description.
    EXPECT_EQ(b2_staticBody, Object2D(wall)->m_Body->GetType());

    EXPECT_EQ(tnResource::RESULT_OK, SetDescription("/co_mass.collisionobjectc", tnGameSystemTDF::COLLISION_OBJECT_TYPE_DYNAMIC, 2.0f));
    // The new pointer is not compared with the first, since a new object may be given the address
    // of the freed one. Body type and mass prove the remake instead.
    EXPECT_NE(nullptr, CollisionOf(wall)->m_Object);
    EXPECT_EQ(b2_dynamicBody, Object2D(wall)->m_Body->GetType());
    EXPECT_NEAR(2.0f, tnPhysics::GetMass2D(Object2D(wall)), 1e-4f);
    // The reloaded component is no longer added: enabling only records it.
    EXPECT_FALSE(CollisionOf(wall)->m_AddedToUpdate);
}

TEST_F(CollisionObjectTest, ABoxLandingOnTheGroundIsReportedToBothInTheBackEndsOrder)
{
    HInstance box, ground;
    BoxOnGround(&box, &ground);
    std::vector<Received> collisions, contacts;
    // Stops at the first step that reports a collision, so both lists hold the messages of that
    // same step.
    for (int i = 0; i < 30 && collisions.empty(); ++i)
    {
        std::vector<Received> step = Step();
        collisions = OfKind(step, tnGameSystemTDF::CollisionResponse::m_TDFDescriptor);
        contacts = OfKind(step, tnGameSystemTDF::ContactPointResponse::m_TDFDescriptor);
    }
    // One pair of bodies makes two collision messages, one for each side. Contacts are reported
    // per point, and a box landing flat may touch at more than one, so their number has only a
    // lower bound.
    ASSERT_EQ(2u, collisions.size());
    ASSERT_GE(contacts.size(), 2u);
    // A first, then B, each about the other.
    const tnHash64 a = collisions[0].m_Header.m_Receiver.m_Path;
    // Which body counts as A is up to the physics back end, so the expectations below are derived
    // from who received the first message.
    const tnHash64 b = collisions[1].m_Header.m_Receiver.m_Path;
    EXPECT_TRUE((a == GetId(box) && b == GetId(ground)) || (a == GetId(ground) && b == GetId(box)));
    const HInstance instance_b = b == GetId(box) ? box : ground;
    const auto* to_a = collisions[0].As<tnGameSystemTDF::CollisionResponse>();
    const auto* to_b = collisions[1].As<tnGameSystemTDF::CollisionResponse>();
    EXPECT_EQ(b, to_a->m_OtherId);
    EXPECT_EQ(a, to_b->m_OtherId);
    // Reported from inside the step, before the poses move.
    EXPECT_NEAR(GetWorldPosition(instance_b).getY(), to_a->m_OtherPosition.m_Y, 0.1f);
    const tnHash64 group_of[2] = {tnHashString64("box"), tnHashString64("ground")};
    const tnHash64 group_a = a == GetId(box) ? group_of[0] : group_of[1];
    const tnHash64 group_b = a == GetId(box) ? group_of[1] : group_of[0];
    // m_Group repeats the other side's group. If A is the box, its message has ground in m_Group
    // and m_OtherGroup, and box in m_OwnGroup.
    EXPECT_EQ(group_b, to_a->m_Group);
    EXPECT_EQ(group_b, to_a->m_OtherGroup);
    EXPECT_EQ(group_a, to_a->m_OwnGroup);
    EXPECT_EQ(group_a, to_b->m_Group);
    EXPECT_EQ(group_b, to_b->m_OwnGroup);
    // Sent to the whole game object by the component.
    EXPECT_EQ(0u, collisions[0].m_Header.m_Receiver.m_Fragment);
    EXPECT_EQ(tnHashString64("co"), collisions[0].m_Header.m_Sender.m_Fragment);

    const auto* point_a = contacts[0].As<tnGameSystemTDF::ContactPointResponse>();
    const auto* point_b = contacts[1].As<tnGameSystemTDF::ContactPointResponse>();
    EXPECT_EQ(a, contacts[0].m_Header.m_Receiver.m_Path);
    EXPECT_EQ(b, contacts[1].m_Header.m_Receiver.m_Path);
    // The first two contact messages describe the same point from both sides, so their normals are
    // exact opposites.
    EXPECT_FLOAT_EQ(-point_b->m_Normal.m_X, point_a->m_Normal.m_X);
    EXPECT_FLOAT_EQ(-point_b->m_Normal.m_Y, point_a->m_Normal.m_Y);
    // Flat on flat, the normal is vertical. Its sign depends on which side receives it, so only
    // its size is checked.
    EXPECT_NEAR(1.0f, fabsf(point_a->m_Normal.m_Y), 1e-4f);
    const auto* to_box = a == GetId(box) ? point_a : point_b;
    const auto* to_ground = a == GetId(box) ? point_b : point_a;
    EXPECT_NEAR(1.0f, to_box->m_Mass, 1e-4f);
    // A static body reports a mass of 0, whether it is the receiver or the other side.
    EXPECT_EQ(0.0f, to_box->m_OtherMass);
    EXPECT_EQ(0.0f, to_ground->m_Mass);
    EXPECT_EQ(GetId(ground), to_box->m_OtherId);
    EXPECT_EQ(tnHashString64("ground"), to_box->m_Group);
    EXPECT_EQ(tnHashString64("box"), to_box->m_OwnGroup);
    EXPECT_EQ(0.0f, to_box->m_LifeTime);
}

TEST_F(CollisionObjectTest, ABodyPassingATriggerEntersOnceAndLeavesOnce)
{
    tnTest::LogCapture log;
    m_CollisionObjectContext.m_MaxCollisionCount = 0; // triggers are not capped
    HInstance trigger = Spawn("/phys_trigger.goc", "trigger");
    // The box starts left of the trigger and has to end beyond x = 40, so it goes through from one
    // side to the other.
    HInstance box = Spawn("/phys_body.goc", "box", tnVMath::Point3(-40.0f, 0.0f, 0.0f));
    ASSERT_NE(nullptr, trigger);
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(Frame());
    // Without gravity the box flies level and cannot fall past the trigger.
    SetGravity(Collisions(), tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(box, "co", "linear_velocity", PropertyValue(tnVMath::Vector3(100.0f, 0.0f, 0.0f))));
    std::vector<bool> enters_to_box;
    uint32_t to_trigger = 0;
    for (int i = 0; i < 80; ++i)
    {
        for (const Received& r : OfKind(Step(), tnGameSystemTDF::TriggerResponse::m_TDFDescriptor))
        {
            const auto* response = r.As<tnGameSystemTDF::TriggerResponse>();
            if (r.m_Header.m_Receiver.m_Path == GetId(box))
            {
                enters_to_box.push_back(response->m_Enter);
                EXPECT_EQ(GetId(trigger), response->m_OtherId);
                EXPECT_EQ(tnHashString64("trigger"), response->m_Group);
                EXPECT_EQ(tnHashString64("box"), response->m_OwnGroup);
            }
            else
            {
                ++to_trigger;
                EXPECT_EQ(GetId(box), response->m_OtherId);
            }
        }
    }
    EXPECT_GT(GetPosition(box).getX(), 40.0f) << "the box passed the trigger";
    // The overlap lasts for several steps, but only its start and its end are reported, in that
    // order.
    EXPECT_EQ((std::vector<bool>{true, false}), enters_to_box);
    // The trigger gets its own pair of messages, one for the enter and one for the leave.
    EXPECT_EQ(2u, to_trigger);
}

TEST_F(CollisionObjectTest, ReportsBeyondTheCapsAreDroppedWithOneWarningUntilAStepStaysBelow)
{
    // The pointer to member picks the cap under test, so that one body of code covers both kinds
    // of report.
    const struct
    {
        const char*              m_Name;
        uint32_t CollisionObjectContext::*m_Cap;
        const tnTDF::MessageDesc* m_Desc;
        const char*              m_Line;
    } cases[] = {
        {"collisions", &CollisionObjectContext::m_MaxCollisionCount, tnGameSystemTDF::CollisionResponse::m_TDFDescriptor,
         "WARNING:GAMESYS: Maximum number of collisions (1) reached, messages have been lost. Tweak \"physics.max_collisions\" in the "
         "config file."},
        {"contacts", &CollisionObjectContext::m_MaxContactPointCount, tnGameSystemTDF::ContactPointResponse::m_TDFDescriptor,
         "WARNING:GAMESYS: Maximum number of contacts (1) reached, messages have been lost. Tweak \"physics.max_contacts\" in the "
         "config file."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        // A collection for each case, so that the objects of one case cannot add reports to the
        // other.
        HCollection collection = AddCollection(c.m_Name);
        m_CollisionObjectContext.*c.m_Cap = 1;
        Spawn("/phys_ground.goc", "ground", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1), collection);
        // The warning state is process-wide: a step without reports clears what an earlier test left.
        ASSERT_TRUE(Frame(1.0f / 60.0f, collection));
        HInstance boxes[3];
        // The boxes stand at x = -100, 0 and 100, at the height where they rest on the ground, so
        // three pairs are touching from the start, against a cap of 1.
        for (int i = 0; i < 3; ++i)
            boxes[i] = Spawn("/phys_body.goc", ("box" + std::to_string(i)).c_str(), tnVMath::Point3(-100.0f + 100.0f * i, 16.0f, 0.0f),
                             tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1), collection);
        ASSERT_TRUE(Frame(1.0f / 60.0f, collection));
        // The cap counts reports, and each report goes out to both sides: a cap of 1 lets 2
        // messages through, where the three boxes together would have made at least 6.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(2u, OfKind(Step(1.0f / 60.0f, collection), c.m_Desc).size()) << "step " << i;
        EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();

        // A step without reports forgets the warning; one with exactly the cap gives it again.
        for (HInstance box : boxes)
            EXPECT_EQ(UPDATE_RESULT_OK, SendId(box, "disable"));
        // With the three boxes disabled nothing touches, and a step that stays below the cap
        // clears the warning state. The count stays at 1, as such a step has nothing to warn
        // about.
        Step(1.0f / 60.0f, collection);
        EXPECT_EQ(1u, log.CountLine(c.m_Line));
        // One box on the ground is a single pair, so in the collisions case the cap is reached but
        // not exceeded. That is already enough for the warning.
        EXPECT_EQ(UPDATE_RESULT_OK, SendId(boxes[1], "enable"));
        Step(1.0f / 60.0f, collection);
        EXPECT_EQ(2u, log.CountLine(c.m_Line)) << log.All();
        // Both cases use the same context, so the cap is raised again before the next one sets its
        // own.
        m_CollisionObjectContext.*c.m_Cap = 64;
    }
}

TEST_F(CollisionObjectTest, AFallingBodyWritesItsPoseAndKeepsItsZ)
{
    HInstance box = Spawn("/phys_body.goc", "box", tnVMath::Point3(10.0f, 100.0f, 5.0f));
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(Frame());
    bool transforms_updated = false;
    // The flag reports whether the step moved an instance, as it does for this falling box.
    Step(1.0f / 60.0f, 0, &transforms_updated);
    EXPECT_TRUE(transforms_updated);
    EXPECT_GT(GetTransformWriteCount(), 0u);
    EXPECT_LT(Height(box), 100.0f);
    // The 2D simulation knows only x and y, so the z written back has to be the one the instance
    // already had.
    EXPECT_FLOAT_EQ(5.0f, GetPosition(box).getZ());
    EXPECT_FLOAT_EQ(10.0f, GetPosition(box).getX());

    // A world of static objects alone writes nothing.
    HCollection still = AddCollection("still");
    Spawn("/phys_ground.goc", "ground", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1), still);
    ASSERT_TRUE(Frame(1.0f / 60.0f, still));
    // The variable is still true from the step above, so a false here must have been written by
    // this one.
    Step(1.0f / 60.0f, still, &transforms_updated);
    EXPECT_FALSE(transforms_updated);
}

TEST_F(CollisionObjectTest, ForcesAccelerateAndVelocityIsAnsweredToTheSender)
{
    HInstance box = Spawn("/phys_body.goc", "box");
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(Frame());
    SetGravity(Collisions(), tnVMath::Vector3(0.0f, 0.0f, 0.0f));
    tnGameSystemTDF::ApplyForce force;
    // On a mass of 1 for one frame of 1/60 second this makes a velocity of 600 / 60 = 10.
    force.m_Force = {600.0f, 0.0f, 0.0f, 0.0f};
    // Applied where the box stands, so that the force pushes it without making it spin.
    force.m_Position = {0.0f, 0.0f, 0.0f, 0.0f};
    Post(box, "co", force);
    ASSERT_TRUE(Frame());
    PropertyValue velocity;
    ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(box, "co", "linear_velocity", &velocity));
    EXPECT_NEAR(600.0f / 60.0f, velocity.m_V4[0], 0.5f);

    // The answer goes to whoever is named as the sender, so the request carries a URL whose
    // messages the test can take out again.
    const tnMessage::URL sender = TestUrl(tnHashString64("/listener"), "script");
    Post(box, "co", tnGameSystemTDF::RequestVelocity(), &sender);
    ASSERT_TRUE(Frame());
    std::vector<Received> received = TakeReceived();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(tnHashString64("velocity_response"), received[0].m_Header.m_Id);
    EXPECT_EQ(tnHashString64("/listener"), received[0].m_Header.m_Receiver.m_Path);
    EXPECT_EQ(GetId(box), received[0].m_Header.m_Sender.m_Path);
    const auto* response = received[0].As<tnGameSystemTDF::VelocityResponse>();
    // A force lasts for one step only, and there is no gravity, so the velocity read a frame
    // earlier is still the current one.
    EXPECT_FLOAT_EQ(velocity.m_V4[0], response->m_LinearVelocity.m_X);

    // A force that is not a number never reaches the body.
    tnTest::LogCapture log;
    force.m_Force.m_X = NAN;
    // Send hands the message over at once and returns the component's result, which a posted
    // message could not show.
    EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, Send(box, &force));
    EXPECT_EQ(1u, log.Count("The force or its position is not a finite number.")) << log.All();
    // Nor does an apply_force without its payload.
    EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, Send<tnGameSystemTDF::ApplyForce>(box, 0));
}

TEST_F(CollisionObjectTest, FlippingMirrorsOncePerChangeOnEachAxis)
{
    HInstance wall = Spawn("/phys_offset.goc", "wall");
    ASSERT_NE(nullptr, wall);
    ASSERT_TRUE(Frame());
    CollisionWorld* world = Collisions();
    // The box 20 right and above the origin, half extents 4: where a ray down x = x hits it.
    const auto hit_height = [&](float x) {
        tnArray<tnPhysics::RayCastResponse> results;
        tnPhysics::RayCastRequest request;
        request.m_From = tnVMath::Point3(x, 100.0f, 0.0f);
        request.m_To = tnVMath::Point3(x, -100.0f, 0.0f);
        RayCast(world, request, results);
        // The ray runs from 100 to -100, so -1000 cannot be mistaken for a hit.
        return results.Empty() ? -1000.0f : results[0].m_Position.getY();
    };
    // The box spans 16 to 24 on both axes, and a ray from above meets its top at 24. Mirrored in y
    // it spans -24 to -16, and the ray meets -16.
    EXPECT_NEAR(24.0f, hit_height(20.0f), 1e-3f);
    CollisionComponent* component = CollisionOf(wall);
    SetCollisionFlipV(component, true);
    EXPECT_NEAR(-16.0f, hit_height(20.0f), 1e-3f);
    // The argument is the wanted state and not a toggle: asking for the same state again must not
    // mirror the shape back.
    SetCollisionFlipV(component, true);
    EXPECT_NEAR(-16.0f, hit_height(20.0f), 1e-3f);
    SetCollisionFlipH(component, true);
    // Both flips now hold together. The box lies around x = -20, so the ray at 20 hits nothing.
    EXPECT_EQ(-1000.0f, hit_height(20.0f));
    EXPECT_NEAR(-16.0f, hit_height(-20.0f), 1e-3f);
    // Undoing the vertical flip leaves the horizontal one in place: the top is back at 24, but
    // still at x = -20.
    SetCollisionFlipV(component, false);
    EXPECT_NEAR(24.0f, hit_height(-20.0f), 1e-3f);
}

TEST_F(CollisionObjectTest, WakeupWakesASleepingBody)
{
    HInstance box, ground;
    BoxOnGround(&box, &ground);
    // A body falls asleep only after it has lain still for a while. The loop ends as soon as it
    // does, and the assertion below catches a body that stays awake for the 240 steps.
    for (int i = 0; i < 240 && !tnPhysics::IsSleeping2D(Object2D(box)); ++i)
        Step();
    ASSERT_TRUE(tnPhysics::IsSleeping2D(Object2D(box)));
    // No step lies between this call and the check, so nothing but the call itself can have woken
    // the body.
    Wakeup(Collisions(), CollisionOf(box));
    EXPECT_FALSE(tnPhysics::IsSleeping2D(Object2D(box)));
}
