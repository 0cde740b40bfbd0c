// The collision object and convex shape resource types without a window: the
// mask limit, the shapes of each type in 2D and 3D, the build failures (the
// shapes made before them deleted again, which the leak check sees), convex
// shapes with their exact value counts, and recreates that swap shapes into
// live worlds or keep the old ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/log_capture.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/physics_tdf.h"
#include "gamesys/resources/res_collision_object.h"
#include "physics/physics.h"
#include "resource/resource.h"
#include "tdf/tdf.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameSystemTDF;

    // The check on empty bytes names a missing fixture file here. Without it, a failure test could
    // pass on an empty buffer for the wrong reason.
    std::vector<uint8_t> ReadCompiled(const char* name)
    {
        std::vector<uint8_t> bytes = tnTest::ReadFileBytes(std::string(TN_GAMESYS_FIXTURE_DIR) + "/" + name);
        EXPECT_FALSE(bytes.empty()) << name;
        return bytes;
    }

    // Turns a message struct into the bytes a compiled file would hold. T has to be a generated
    // message with its own m_TDFDescriptor. The bytes are copied out because the array ends with
    // the call.
    template <typename T>
    std::vector<uint8_t> Encode(const T& message)
    {
        tnArray<uint8_t> array;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(&message, T::m_TDFDescriptor, array));
        return std::vector<uint8_t>(array.Begin(), array.End());
    }

    // Takes the type as a plain integer and any value count, so that tests can also encode unknown
    // types such as 9 and counts that are wrong for the type.
    std::vector<uint8_t> EncodeConvexShape(int32_t type, uint32_t value_count)
    {
        // A hull's points make a triangle; other types read sizes 1, 2, 3.
        static const float TRIANGLE[] = {0, 0, 0, 2, 0, 0, 0, 2, 0};
        std::vector<float> values(value_count);
        // The modulo keeps any count within the pattern. A hull of 9 values gets the points
        // (0,0,0), (2,0,0) and (0,2,0), while one of 8 lacks the last coordinate; a capsule of 2
        // gets 1 and 2.
        for (uint32_t i = 0; i < value_count; ++i)
            values[i] = type == SHAPE_TYPE_HULL ? TRIANGLE[i % 9] : 1.0f + (float)(i % 3);
        ConvexShape shape;
        memset((void*)&shape, 0, sizeof(shape));
        shape.m_ShapeType = (ShapeType)type;
        // The message only points at the vector's memory, so it has to be encoded before values
        // goes out of scope, as the return below does.
        shape.m_Data.m_Data = values.data();
        shape.m_Data.m_ArrayCount = value_count;
        return Encode(shape);
    }

    // The same limits serve 2D and 3D. No test in this file casts a ray, so the ray limits just
    // need to be valid.
    tnPhysics::NewContextParams ContextParams()
    {
        tnPhysics::NewContextParams params;
        params.m_RayCastLimit2D = 64;
        params.m_RayCastLimit3D = 128;
        params.m_TriggerOverlapCapacity = 16;
        return params;
    }

    // A factory over the compiled test resources with the two physics resource
    // types registered on a 2D or 3D collision-object context.
    class PhysicsResourceTest : public ::testing::Test
    {
    protected:
        // Shared by the 2D and 3D fixtures. The physics context is made first, then the factory,
        // then the types, which are registered with a pointer to m_Context.
        void SetUpContext(bool is_3d)
        {
            tnTDF::BuildDescriptorRegistry();
            tnPhysics::NewContextParams params = ContextParams();
            m_Context.m_3D = is_3d;
            // The pointer is stored without its type, so m_3D is what tells which kind it is. The
            // two must be set together: TearDown and the resource code go by the flag.
            m_Context.m_Context = is_3d ? (void*)tnPhysics::NewContext3D(params) : (void*)tnPhysics::NewContext2D(params);
            ASSERT_NE(nullptr, m_Context.m_Context);
            tnResource::FactoryParams factory_params;
            factory_params.m_Flags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
            m_Factory = tnResource::CreateFactory(&factory_params, (std::string("file:") + TN_GAMESYS_FIXTURE_DIR).c_str());
            ASSERT_NE(nullptr, m_Factory);
            // Only the collision object slot is filled. That is enough, since the rows that need
            // graphics, render, gui or input contexts are skipped below.
            void* contexts[RESOURCE_CONTEXT_COUNT] = {};
            contexts[RESOURCE_CONTEXT_COLLISION_OBJECT] = &m_Context;
            for (uint32_t i = 0; i < RESOURCE_TYPE_ROW_COUNT; ++i)
            {
                const std::string extension = RESOURCE_TYPE_ROWS[i].m_Extension;
                if (extension == "collisionobjectc" || extension == "convexshapec")
                {
                    // Registers a single row out of the real table, by its address and a count of
                    // 1, so the callbacks under test are those the engine uses.
                    ASSERT_EQ(tnResource::RESULT_OK, RegisterResourceTypeRows(m_Factory, &RESOURCE_TYPE_ROWS[i], 1, contexts));
                }
            }
        }

        void SetUp() override { SetUpContext(false); }

        void TearDown() override
        {
            // The factory goes before the physics context, because its types point to m_Context
            // and destroying a resource deletes shapes. The check covers a SetUp that stopped
            // before the factory was made.
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            if (m_Context.m_3D)
                tnPhysics::DeleteContext3D(Context3D());
            else
                tnPhysics::DeleteContext2D(Context2D());
        }

        // This cast and the next are unchecked: each is valid only in a fixture set up for that
        // dimension.
        tnPhysics::Context2D* Context2D() { return (tnPhysics::Context2D*)m_Context.m_Context; }
        tnPhysics::Context3D* Context3D() { return (tnPhysics::Context3D*)m_Context.m_Context; }

        // Takes a reference that the test has to give back with Release. It uses EXPECT because
        // gtest's ASSERT macros need a function returning void, so callers check the pointer
        // themselves.
        template <typename T>
        T* Get(const char* path)
        {
            void* resource = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, path, &resource)) << path;
            return (T*)resource;
        }

        // A create of the type straight from bytes, destroyed again when it succeeds.
        tnResource::Result CreateAndDestroy(const char* extension, const std::vector<uint8_t>& bytes)
        {
            tnResource::ResourceType* type = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, extension, &type));
            tnResource::ResourceDescriptor descriptor;
            // Clears m_Resource, so that the check after a successful create shows the callback
            // has set it.
            memset(&descriptor, 0, sizeof(descriptor));
            tnResource::CreateCallbackParams params;
            params.m_Factory = m_Factory;
            params.m_Context = type->m_Context;
            // A made-up name; the content comes from m_Buffer.
            params.m_Filename = "/made.bytes";
            params.m_Buffer = bytes.data();
            params.m_BufferSize = (uint32_t)bytes.size();
            params.m_PreloadData = 0;
            params.m_Resource = &descriptor;
            // Calls the callback directly, past the factory, which therefore has no descriptor or
            // reference count for the result. A success has to be undone by hand through the
            // type's destroy function. After a failure nothing is destroyed here, so the callback
            // must have deleted whatever it had made.
            tnResource::Result r = type->m_CreateFunction(&params);
            if (r == tnResource::RESULT_OK)
            {
                EXPECT_NE(nullptr, descriptor.m_Resource);
                tnResource::DestroyCallbackParams destroy;
                destroy.m_Factory = m_Factory;
                destroy.m_Context = type->m_Context;
                destroy.m_Resource = &descriptor;
                type->m_DestroyFunction(&destroy);
            }
            return r;
        }

        // Replaces the content of a resource that is already loaded, found by the hash of its
        // path, and so runs the type's recreate.
        tnResource::Result Set(const char* path, const std::vector<uint8_t>& bytes)
        {
            return tnResource::Set(m_Factory, tnHashString64(path), bytes.data(), (uint32_t)bytes.size());
        }

        // The registered types keep this member's address as their context, so it has to live
        // until the factory is destroyed.
        tnGameSystem::CollisionObjectContext m_Context;
        tnResource::HFactory                 m_Factory = 0;
    };

    // The same fixture on a 3D context. It must not call the base SetUp as well, which would make
    // a 2D context and a factory that the second setup then overwrites.
    class PhysicsResource3DTest : public PhysicsResourceTest
    {
    protected:
        void SetUp() override { SetUpContext(true); }
    };
}

TEST_F(PhysicsResourceTest, MoreThanSixteenMaskGroupsKeepTheFirstSixteen)
{
    // Opened before the load, since the warning is logged while the resource is being created.
    tnTest::LogCapture log;
    CollisionObjectResource* resource = Get<CollisionObjectResource>("/co_mask17.collisionobjectc");
    ASSERT_NE(nullptr, resource);
    EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: The collision object '/co_mask17.collisionobjectc' has a collision mask containing "
                                "more than 16 groups, the rest will be ignored."))
        << log.All();
    // Group names count from 1 and mask entries from 0: entry 0 is the hash of g1 and entry 15
    // that of g16.
    for (uint32_t i = 0; i < MAX_COLLISION_MASK_GROUPS; ++i)
        EXPECT_EQ(tnHashString64(("g" + std::to_string(i + 1)).c_str()), resource->m_Mask[i]) << i;
    EXPECT_EQ(tnHashString64("wall"), resource->m_Group);
    tnResource::Release(m_Factory, resource);
}

TEST_F(PhysicsResourceTest, EmbeddedShapesKeepTheirPlacesAndGroups)
{
    CollisionObjectResource* resource = Get<CollisionObjectResource>("/co_box.collisionobjectc");
    ASSERT_NE(nullptr, resource);
    EXPECT_EQ(1u, resource->m_ShapeCount);
    // No tile grid here: the shapes come from the collision object itself.
    EXPECT_EQ(0u, resource->m_TileGrid);
    // Just the array of the context's dimension is set; the 3D one stays null.
    EXPECT_NE(nullptr, resource->m_Shapes2D[0]);
    EXPECT_EQ(nullptr, resource->m_Shapes3D);
    EXPECT_EQ(tnHashString64("box"), resource->m_Group);
    EXPECT_EQ(tnHashString64("ground"), resource->m_Mask[0]);
    EXPECT_EQ(tnHashString64("box"), resource->m_Mask[1]);
    // Entries after the last named group are 0. This mask names two groups, so entry 2 is the
    // first unused one.
    EXPECT_EQ(0u, resource->m_Mask[2]);
    EXPECT_EQ(tnGameSystemTDF::COLLISION_OBJECT_TYPE_DYNAMIC, resource->m_Desc->m_Type);
    tnResource::Release(m_Factory, resource);
}

TEST_F(PhysicsResource3DTest, EveryShapeTypeIsMadeAtItsPlace)
{
    CollisionObjectResource* resource = Get<CollisionObjectResource>("/co_shapes.collisionobjectc");
    ASSERT_NE(nullptr, resource);
    // Stops before the loop can index past a shorter shape list.
    ASSERT_EQ(4u, resource->m_ShapeCount);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_NE(nullptr, resource->m_Shapes3D[i]) << i;
        // The fixture places its shapes at x = 10, 20, 30 and 40, so a shape stored with another's
        // translation is noticed.
        EXPECT_FLOAT_EQ(10.0f * (i + 1), resource->m_ShapeTranslation[i].getX()) << i;
        // A unit quaternion with w = 1 is no rotation.
        EXPECT_FLOAT_EQ(1.0f, resource->m_ShapeRotation[i].getW()) << i;
    }
    EXPECT_EQ(nullptr, resource->m_Shapes2D);
    tnResource::Release(m_Factory, resource);
}

// Shapes made before the failure are deleted again: the leak check of the
// sanitizer run sees any that are not.
TEST_F(PhysicsResourceTest, BuildFailuresAnswerFormatErrorWithTheirReason)
{
    // Built in memory to get a shape type outside the enum. The valid box comes first, so a shape
    // already exists when the second one fails.
    CollisionObjectDesc unknown;
    memset((void*)&unknown, 0, sizeof(unknown));
    unknown.m_Type = COLLISION_OBJECT_TYPE_STATIC;
    unknown.m_Group = "wall";
    unknown.m_CollisionShape = "";
    Shape shapes[2];
    memset((void*)shapes, 0, sizeof(shapes));
    shapes[0].m_ShapeType = SHAPE_TYPE_BOX;
    // The memset left an all-zero quaternion, which is no rotation at all; w = 1 makes it the
    // identity.
    shapes[0].m_Rotation.m_W = 1.0f;
    // The cast forces a value the enum doesn't name, and the error line is expected to print it as
    // 7.
    shapes[1].m_ShapeType = (ShapeType)7;
    shapes[1].m_Rotation.m_W = 1.0f;
    float data[3] = {1.0f, 1.0f, 1.0f};
    // The message refers to the local arrays shapes and data without owning them; they must
    // outlive the Encode call in the table below.
    unknown.m_EmbeddedCollisionShape.m_Shapes.m_Data = shapes;
    unknown.m_EmbeddedCollisionShape.m_Shapes.m_ArrayCount = 2;
    unknown.m_EmbeddedCollisionShape.m_Data.m_Data = data;
    unknown.m_EmbeddedCollisionShape.m_Data.m_ArrayCount = 3;

    // Each row gives the input and the one error line it must log; a null line means that just the
    // result is checked. co_shapes is refused here for its capsule, though the same file loads in
    // the 3D test above.
    const struct
    {
        const char*          m_Name;
        std::vector<uint8_t> m_Bytes;
        const char*          m_Line;
    } cases[] = {
        {"box and capsule", ReadCompiled("co_box_capsule.collisionobjectc"), "ERROR:GAMESYS: Capsules are not supported in 2D."},
        {"hull past the data", ReadCompiled("co_hull_range.collisionobjectc"),
         "ERROR:GAMESYS: Index out of range to shape data for shape index 1"},
        {"no shapes", ReadCompiled("co_no_shapes.collisionobjectc"), "ERROR:GAMESYS: No shapes found in collision object"},
        {"box and type 7", Encode(unknown), "ERROR:GAMESYS: Unknown or unsupported shape type: 7"},
        {"every type, capsule in 2D", ReadCompiled("co_shapes.collisionobjectc"), "ERROR:GAMESYS: Capsules are not supported in 2D."},
        {"not a message", std::vector<uint8_t>{0xff, 0xff, 0xff}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A fresh capture for each case, so a line logged by an earlier one, such as the capsule
        // error that two rows share, isn't counted again.
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, CreateAndDestroy("collisionobjectc", c.m_Bytes));
        if (c.m_Line)
        {
            EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
        }
    }
}

TEST_F(PhysicsResourceTest, ARecreateKeepsTheRecordAndAFailedOneTheOldShapes)
{
    CollisionObjectResource* resource = Get<CollisionObjectResource>("/co_box.collisionobjectc");
    ASSERT_NE(nullptr, resource);
    // Kept to compare addresses: finding the same pointer after the failed recreate shows that the
    // old shape was neither replaced nor rebuilt.
    tnPhysics::CollisionShape2D* box = resource->m_Shapes2D[0];

    {
        tnTest::LogCapture log;
        // The new content holds a box before its capsule, so the build gets partway and must still
        // leave the record's shapes, count and group alone.
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, Set("/co_box.collisionobjectc", ReadCompiled("co_box_capsule.collisionobjectc")));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Capsules are not supported in 2D.")) << log.All();
    }
    EXPECT_EQ(1u, resource->m_ShapeCount);
    EXPECT_EQ(box, resource->m_Shapes2D[0]);
    EXPECT_EQ(tnHashString64("box"), resource->m_Group);

    EXPECT_EQ(tnResource::RESULT_OK, Set("/co_box.collisionobjectc", ReadCompiled("co_mask17.collisionobjectc")));
    // A second Get on the same path returns the same record and adds a reference, which is why the
    // test ends with two releases.
    CollisionObjectResource* again = Get<CollisionObjectResource>("/co_box.collisionobjectc");
    EXPECT_EQ(resource, again);
    EXPECT_EQ(tnHashString64("wall"), resource->m_Group);
    EXPECT_EQ(tnHashString64("g16"), resource->m_Mask[15]);
    tnResource::Release(m_Factory, again);
    tnResource::Release(m_Factory, resource);
}

TEST_F(PhysicsResourceTest, ConvexShapesNeedTheirExactValueCounts)
{
    // A capsule with 1 value reports the count, and one with 2 values the missing 2D support, so
    // the count is checked first. The type 9 row has no right count and fails on its type.
    const struct
    {
        int32_t     m_Type;
        uint32_t    m_Values;
        const char* m_Error; // null: a shape is made
    } cases[] = {
        {SHAPE_TYPE_SPHERE, 1, 0},
        {SHAPE_TYPE_BOX, 3, 0},
        {SHAPE_TYPE_HULL, 9, 0},
        {SHAPE_TYPE_SPHERE, 2, "ERROR:GAMESYS: Invalid sphere shape"},
        {SHAPE_TYPE_BOX, 2, "ERROR:GAMESYS: Invalid box shape"},
        {SHAPE_TYPE_CAPSULE, 1, "ERROR:GAMESYS: Invalid capsule shape"},
        {SHAPE_TYPE_HULL, 8, "ERROR:GAMESYS: Invalid hull shape"},
        // No shape made: refused, not a resource without a shape.
        {SHAPE_TYPE_CAPSULE, 2, "ERROR:GAMESYS: Capsules are not supported in 2D."},
        {9, 1, "ERROR:GAMESYS: Unknown or unsupported shape type: 9"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.m_Type << ", " << c.m_Values << " values");
        tnTest::LogCapture log;
        const tnResource::Result r = CreateAndDestroy("convexshapec", EncodeConvexShape(c.m_Type, c.m_Values));
        if (!c.m_Error)
        {
            EXPECT_EQ(tnResource::RESULT_OK, r);
            // A shape that is made must log nothing at all, so even a stray warning fails the
            // case.
            EXPECT_EQ(0u, log.Size()) << log.All();
        }
        else
        {
            EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, r);
            EXPECT_EQ(1u, log.CountLine(c.m_Error)) << log.All();
        }
    }
}

TEST_F(PhysicsResource3DTest, ConvexShapesOfEveryTypeIn3D)
{
    for (int32_t type : {SHAPE_TYPE_SPHERE, SHAPE_TYPE_BOX, SHAPE_TYPE_CAPSULE, SHAPE_TYPE_HULL})
    {
        // Indexed by the shape type, so the order has to follow the enum: sphere 1, box 3, capsule
        // 2, hull 9. A capsule, refused in 2D, succeeds here.
        const uint32_t values[] = {1, 3, 2, 9};
        EXPECT_EQ(tnResource::RESULT_OK, CreateAndDestroy("convexshapec", EncodeConvexShape(type, values[type]))) << type;
    }
}

// A 2D object holds copies of its shapes; the resource's own shape is attached
// by a first replacement, as a recreate would attach it.
TEST_F(PhysicsResourceTest, ARecreateSwapsTheNewShapeIntoALive2DWorld)
{
    ConvexShapeResource* resource = Get<ConvexShapeResource>("/cs_box.convexshapec");
    ASSERT_NE(nullptr, resource);
    EXPECT_FALSE(resource->m_3D);
    tnPhysics::World2D* world = tnPhysics::NewWorld2D(Context2D(), tnPhysics::NewWorldParams());
    tnPhysics::CollisionShape2D* shape = (tnPhysics::CollisionShape2D*)resource->m_Shape;
    tnPhysics::CollisionObjectData data;
    // The object makes its own copy of the shape, so a recreate of the resource would find nothing
    // of its own in this world yet.
    tnPhysics::CollisionObject2D* object = tnPhysics::NewCollisionObject2D(world, data, &shape, 1);
    tnPhysics::CollisionShape2D* copy = 0;
    ASSERT_EQ(1u, tnPhysics::GetCollisionShapes2D(object, &copy, 1));
    // Swaps the object's copy for the resource's shape. From here on the object holds the pointer
    // that the recreate will look for and replace.
    tnPhysics::ReplaceShape2D(Context2D(), copy, shape);

    // Goes from a box to a sphere, so the recreate has to make a new shape instead of changing the
    // old one.
    EXPECT_EQ(tnResource::RESULT_OK, Set("/cs_box.convexshapec", EncodeConvexShape(SHAPE_TYPE_SPHERE, 1)));
    tnPhysics::CollisionShape2D* attached = 0;
    ASSERT_EQ(1u, tnPhysics::GetCollisionShapes2D(object, &attached, 1));
    // The recreate has replaced this shape, so the old pointer is good for comparing addresses and
    // must not be used as a shape any more.
    EXPECT_NE(shape, resource->m_Shape);
    EXPECT_EQ(resource->m_Shape, attached);

    // A recreate that makes no shape answers the format error and keeps the old one.
    {
        tnTest::LogCapture log;
        // Two values are the right count for a capsule, so the refusal comes from the 2D context
        // and not from the data.
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, Set("/cs_box.convexshapec", EncodeConvexShape(SHAPE_TYPE_CAPSULE, 2)));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Capsules are not supported in 2D.")) << log.All();
    }
    // Asks the object again, because attached still holds the answer from before the failed
    // recreate.
    tnPhysics::GetCollisionShapes2D(object, &attached, 1);
    EXPECT_EQ(resource->m_Shape, attached);

    // The object goes first, then its world, and the resource last: the object holds the
    // resource's shape, which the release may delete.
    tnPhysics::DeleteCollisionObject2D(world, object);
    tnPhysics::DeleteWorld2D(Context2D(), world);
    tnResource::Release(m_Factory, resource);
}

TEST_F(PhysicsResource3DTest, ARecreateSwapsTheNewShapeIntoALive3DWorld)
{
    // Without dynamic transforms an unscaled object holds the resource's shape itself.
    ConvexShapeResource* resource = Get<ConvexShapeResource>("/cs_box.convexshapec");
    ASSERT_NE(nullptr, resource);
    EXPECT_TRUE(resource->m_3D);
    tnPhysics::World3D* world = tnPhysics::NewWorld3D(Context3D(), tnPhysics::NewWorldParams());
    tnPhysics::CollisionShape3D* shape = (tnPhysics::CollisionShape3D*)resource->m_Shape;
    tnPhysics::CollisionObjectData data;
    tnPhysics::CollisionObject3D* object = tnPhysics::NewCollisionObject3D(world, data, &shape, 1);
    tnPhysics::CollisionShape3D* child = 0;
    ASSERT_EQ(1u, tnPhysics::GetCollisionShapes3D(object, &child, 1));
    // The object holds the same pointer as the resource, so the recreate can find it without the
    // replacement step the 2D test needs.
    ASSERT_EQ(shape, child);

    // Changes the box to a capsule, which a 3D context accepts.
    EXPECT_EQ(tnResource::RESULT_OK, Set("/cs_box.convexshapec", EncodeConvexShape(SHAPE_TYPE_CAPSULE, 2)));
    ASSERT_EQ(1u, tnPhysics::GetCollisionShapes3D(object, &child, 1));
    EXPECT_NE(shape, resource->m_Shape);
    // The object must have been moved to the new shape; otherwise it would still hold the one the
    // recreate replaced.
    EXPECT_EQ(resource->m_Shape, child);

    // Same order as in 2D: the object uses the resource's shape until it is deleted.
    tnPhysics::DeleteCollisionObject3D(world, object);
    tnPhysics::DeleteWorld3D(Context3D(), world);
    tnResource::Release(m_Factory, resource);
}
