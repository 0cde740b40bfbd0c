// libFuzzer target over the physics shape constructors: the input is a count
// and a list of shapes, each an opcode byte and its raw parameters (floats of
// any bit pattern, counts), then the placements of their objects
// (tests/physics/fuzz/physics_shapes_seeds.py writes inputs field by field). Every shape made goes into a dynamic and a static object
// of a world that then steps, flips, locks and unlocks rotation (which weighs
// the body again) and, for grids, fills cells; 2D and 3D worlds each get theirs.
// Owners have sane poses and a scale from a small table, down to 0.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "physics/physics.h"
#include "tlib/diag/log.h"

using namespace tnPhysics;

namespace
{
    // Swallows the log lines it is handed, so inputs that make the library complain print nothing
    // through this callback; LLVMFuzzerInitialize installs it.
    void DropLine(void*, const char*)
    {
    }

    // Reads the input front to back; past its end every read is 0.
    struct Reader
    {
        const uint8_t* m_Data;
        size_t         m_Size;

        uint8_t  Byte()
        {
            // The count falls with each byte and the pointer stays put at the end, so loops over
            // counts read from the input still finish on a truncated input.
            if (!m_Size)
                return 0;
            --m_Size;
            return *m_Data++;
        }
        float Float()
        {
            // The first byte is the lowest, whatever the host's byte order: 00 00 80 3f gives 1.0.
            // Copying the bits with memcpy lets NaN, infinities and denormals through unfiltered.
            uint32_t bits = 0;
            for (int i = 0; i < 4; ++i)
                bits |= (uint32_t)Byte() << (8 * i);
            float value;
            memcpy(&value, &bits, sizeof(value));
            return value;
        }
        // A sane world-unit number from one byte: -127 .. 127 in steps of 0.5.
        float Small() { return (int8_t)Byte() * 0.5f; }
    };

    // Eight entries, so masking a byte with 7 always gives a valid index. Index 0 is the plain
    // scale 1, which is also what an exhausted input picks.
    const float SCALES[8] = {1.0f, 0.5f, 2.0f, 1e-4f, 0.0f, -1.0f, 30.0f, 1e-2f};

    struct Owner
    {
        tnTransform::Transform m_Transform;
    };

    void GetOwner(void* user_data, tnTransform::Transform& transform)
    {
        transform = ((Owner*)user_data)->m_Transform;
    }

    // Only translation and rotation come back from the step; the scale that PlaceOwner chose stays
    // as it was.
    void SetOwner(void* user_data, const tnVMath::Point3& position, const tnVMath::Quat& rotation)
    {
        Owner* owner = (Owner*)user_data;
        owner->m_Transform.SetTranslation(tnVMath::Vector3(position));
        owner->m_Transform.SetRotation(rotation);
    }

    bool OnCollision(void*, uint16_t, void*, uint16_t, void*) { return true; }
    bool OnContactPoint(const ContactPoint&, void*) { return true; }
    void OnRayCast(const RayCastResponse&, const RayCastRequest&, void*) {}
    void OnTriggerEnter(const TriggerEnter&, void*) {}
    void OnTriggerExit(const TriggerExit&, void*) {}

    // The user data pointers are not set here, because none of the callbacks above looks at its
    // last argument.
    StepWorldContext StepContext()
    {
        StepWorldContext context;
        context.m_DT = 1.0f / 60.0f;
        context.m_CollisionCallback = OnCollision;
        context.m_ContactPointCallback = OnContactPoint;
        context.m_RayCastCallback = OnRayCast;
        context.m_TriggerEnteredCallback = OnTriggerEnter;
        context.m_TriggerExitedCallback = OnTriggerExit;
        return context;
    }

    NewContextParams ContextParams(Reader& in)
    {
        NewContextParams params;
        params.m_WorldCount = 1;
        params.m_Gravity = tnVMath::Vector3(0.0f, -10.0f, 0.0f);
        // One byte is consumed: odd means scale 1, even means 0.02, so an exhausted input runs at
        // 0.02. Both lie inside the 0.01 to 1 range that 2D contexts accept.
        params.m_Scale = (in.Byte() & 1) ? 1.0f : 0.02f;
        params.m_RayCastLimit2D = 8;
        params.m_RayCastLimit3D = 8;
        params.m_TriggerOverlapCapacity = 4;
        params.m_AllowDynamicTransforms = 1;
        return params;
    }

    // Takes four bytes: one for the scale and three for the coordinates. A coordinate byte is
    // signed and halved, so 0xff is -0.5 and 0x80 is -64.
    void PlaceOwner(Reader& in, Owner* owner)
    {
        const float scale = SCALES[in.Byte() & 7];
        owner->m_Transform.SetTranslation(tnVMath::Vector3(in.Small(), in.Small(), in.Small()));
        // A unit quaternion (0.36 + 0.64 = 1) turning about z by roughly 74 degrees, so that
        // shapes are not aligned with the axes.
        owner->m_Transform.SetRotation(tnVMath::Quat(0.0f, 0.0f, 0.6f, 0.8f));
        owner->m_Transform.SetScale(tnVMath::Vector3(scale, scale, scale));
    }

    CollisionObjectData ObjectData(Owner* owner, CollisionObjectType type, float mass)
    {
        CollisionObjectData data;
        data.m_UserData = owner;
        data.m_Type = type;
        // The mass argument has already been read from the input when this drops it for a static
        // object, so both types consume the same number of bytes.
        data.m_Mass = type == COLLISION_OBJECT_TYPE_DYNAMIC ? mass : 0.0f;
        data.m_Group = 1;
        data.m_Mask = 0xffff;
        return data;
    }

    // Mass of a dynamic object: positive and finite, from one byte.
    float Mass(Reader& in)
    {
        // The sum is computed as int, so byte 255 does not wrap: the range is 0.125 for byte 0 up
        // to 32 for byte 255.
        return 0.125f * (1 + in.Byte());
    }

    const uint32_t MAX_SHAPES = 6;

    // Reads in a fixed order: one context byte, the shape count, the shapes, then for each
    // accepted shape two translation bytes and two objects. An object takes four placement bytes
    // and one mass byte, and an accepted grid object eight more for its cells. Changing any read
    // shifts the meaning of everything after it, in stored inputs too.
    void Fuzz2D(Reader& in)
    {
        Context2D* context = NewContext2D(ContextParams(in));
        if (!context)
            return;
        NewWorldParams world_params;
        world_params.m_GetWorldTransformCallback = GetOwner;
        world_params.m_SetWorldTransformCallback = SetOwner;
        World2D* world = NewWorld2D(context, world_params);

        std::vector<CollisionShape2D*> shapes;
        std::vector<HullSet2D*> hull_sets;
        // Runs parallel to shapes: both grow together and only for accepted shapes, so grids[i]
        // tells whether shapes[i] is a grid.
        std::vector<bool> grids;
        const uint32_t shape_count = in.Byte() % (MAX_SHAPES + 1);
        for (uint32_t i = 0; i < shape_count; ++i)
        {
            const uint8_t op = in.Byte() % 4;
            CollisionShape2D* shape = 0;
            if (op == 0)
            {
                shape = NewCircleShape2D(context, in.Float());
            }
            else if (op == 1)
            {
                // Read in a statement of its own, because C++ does not fix the order in which the
                // arguments of one call are evaluated.
                const float hx = in.Float();
                shape = NewBoxShape2D(context, tnVMath::Vector3(hx, in.Float(), 0.0f));
            }
            else if (op == 2)
            {
                float vertices[2 * 18];
                // At most 17 vertices, within the buffer's 18. Counts of 0, 1 and 2 are passed on
                // too, so the constructor has to deal with degenerate polygons.
                const uint32_t count = in.Byte() % 18;
                for (uint32_t v = 0; v < 2 * count; ++v)
                    vertices[v] = in.Float();
                shape = NewPolygonShape2D(context, vertices, count);
            }
            else
            {
                float vertices[2 * 24];
                const uint32_t vertex_count = in.Byte() % 24;
                for (uint32_t v = 0; v < 2 * vertex_count; ++v)
                    vertices[v] = in.Float();
                HullDesc hulls[4];
                const uint32_t hull_count = in.Byte() % 5;
                for (uint32_t h = 0; h < hull_count; ++h)
                {
                    // Index and count are not tied to vertex_count, so a hull may point past the
                    // vertices: index 23 with count 19 can come with a set of three vertices.
                    hulls[h].m_Index = in.Byte() % 24;
                    hulls[h].m_Count = in.Byte() % 20;
                }
                HullSet2D* hull_set = NewHullSet2D(context, vertices, vertex_count, hulls, hull_count);
                // Stored before the grid is attempted, so the set is deleted at the end even when
                // the grid shape is refused.
                hull_sets.push_back(hull_set);
                float position[2];
                position[0] = in.Float();
                position[1] = in.Float();
                const float cell_width = in.Float();
                const float cell_height = in.Float();
                shape = NewGridShape2D(context, hull_set, position, cell_width, cell_height, 1 + in.Byte() % 4,
                                       1 + in.Byte() % 4);
            }
            if (shape)
            {
                shapes.push_back(shape);
                grids.push_back(op == 3);
            }
        }

        const StepWorldContext step = StepContext();
        // Sized once and never grown, since the world's objects hold pointers into it as user
        // data. Shape i owns entries 2 * i and 2 * i + 1, so shape 2 uses 4 and 5.
        std::vector<Owner> owners(2 * shapes.size());
        std::vector<CollisionObject2D*> objects;
        for (size_t i = 0; i < shapes.size(); ++i)
        {
            const tnVMath::Vector3 translation(in.Small(), in.Small(), 0.0f);
            // Another unit quaternion (0.0784 + 0.9216 = 1), about 33 degrees around z. This
            // offset of the shape is shared by its dynamic and its static object.
            const tnVMath::Quat rotation(0.0f, 0.0f, 0.28f, 0.96f);
            for (int k = 0; k < 2; ++k)
            {
                Owner* owner = &owners[2 * i + k];
                PlaceOwner(in, owner);
                const CollisionObjectType type = k == 0 ? COLLISION_OBJECT_TYPE_DYNAMIC : COLLISION_OBJECT_TYPE_STATIC;
                CollisionObject2D* object =
                    NewCollisionObject2D(world, ObjectData(owner, type, Mass(in)), &shapes[i], &translation, &rotation, 1);
                // A refused object also skips the cell bytes below, so the next object's fields
                // start right after this one's mass byte.
                if (!object)
                    continue;
                objects.push_back(object);
                if (grids[i])
                {
                    // Addresses a 2 by 2 block whatever the grid's real size: cell 3 is (1, 1),
                    // which lies outside a grid of 1 by 1.
                    for (uint32_t cell = 0; cell < 4; ++cell)
                    {
                        // 0xff empties the cell; other values are taken modulo 5, so 7 picks hull
                        // 2. A set has at most four hulls, so index 4 is out of range for every
                        // set.
                        const uint8_t hull = in.Byte();
                        SetGridShapeHull(object, 0, cell % 2, cell / 2, hull == 0xff ? GRID_EMPTY_CELL : hull % 5, in.Byte() & 3);
                    }
                }
            }
        }
        for (uint32_t s = 0; s < 3; ++s)
            StepWorld2D(world, step);
        // Flipping and locking happen on bodies that have already been stepped, and each change is
        // followed by a step that has to work with the changed body.
        for (CollisionObject2D* object : objects)
        {
            FlipH2D(object);
            SetLockedRotation2D(object, true);
        }
        StepWorld2D(world, step);
        for (CollisionObject2D* object : objects)
            SetLockedRotation2D(object, false);
        StepWorld2D(world, step);
        // Teardown runs from user to used: objects, world, context, then the shapes, and last the
        // hull sets that the grid shapes were built from.
        for (CollisionObject2D* object : objects)
            DeleteCollisionObject2D(world, object);
        DeleteWorld2D(context, world);
        DeleteContext2D(context);
        for (CollisionShape2D* shape : shapes)
            DeleteCollisionShape2D(shape);
        for (HullSet2D* hull_set : hull_sets)
            DeleteHullSet2D(hull_set);
    }

    // Follows the same plan as Fuzz2D without shape offsets, grid cells, flips or rotation locks,
    // so each accepted shape takes ten bytes for its two objects.
    void Fuzz3D(Reader& in)
    {
        Context3D* context = NewContext3D(ContextParams(in));
        if (!context)
            return;
        NewWorldParams world_params;
        // Owners start within 64 units of the origin on each axis, far inside these bounds.
        world_params.m_WorldMin = tnVMath::Point3(-1000.0f, -1000.0f, -1000.0f);
        world_params.m_WorldMax = tnVMath::Point3(1000.0f, 1000.0f, 1000.0f);
        world_params.m_GetWorldTransformCallback = GetOwner;
        world_params.m_SetWorldTransformCallback = SetOwner;
        World3D* world = NewWorld3D(context, world_params);

        std::vector<CollisionShape3D*> shapes;
        const uint32_t shape_count = in.Byte() % (MAX_SHAPES + 1);
        for (uint32_t i = 0; i < shape_count; ++i)
        {
            const uint8_t op = in.Byte() % 4;
            CollisionShape3D* shape = 0;
            if (op == 0)
            {
                const float x = in.Float();
                const float y = in.Float();
                shape = NewBoxShape3D(context, tnVMath::Vector3(x, y, in.Float()));
            }
            else if (op == 1)
            {
                shape = NewSphereShape3D(context, in.Float());
            }
            else if (op == 2)
            {
                const float radius = in.Float();
                shape = NewCapsuleShape3D(context, radius, in.Float());
            }
            else
            {
                float points[3 * 20];
                // Yields 0 to 19 points, so the buffer of 20 is never overrun, and sets too small
                // to span a volume reach the constructor as well.
                const uint32_t count = in.Byte() % 20;
                for (uint32_t p = 0; p < 3 * count; ++p)
                    points[p] = in.Float();
                shape = NewConvexHullShape3D(context, points, count);
            }
            if (shape)
                shapes.push_back(shape);
        }

        // As in 2D, the objects keep pointers to these entries, so the vector must keep its size
        // until the world is deleted.
        std::vector<Owner> owners(2 * shapes.size());
        std::vector<CollisionObject3D*> objects;
        for (size_t i = 0; i < shapes.size(); ++i)
        {
            for (int k = 0; k < 2; ++k)
            {
                Owner* owner = &owners[2 * i + k];
                PlaceOwner(in, owner);
                const CollisionObjectType type = k == 0 ? COLLISION_OBJECT_TYPE_DYNAMIC : COLLISION_OBJECT_TYPE_STATIC;
                CollisionObject3D* object = NewCollisionObject3D(world, ObjectData(owner, type, Mass(in)), &shapes[i], 1);
                if (object)
                    objects.push_back(object);
            }
        }
        const StepWorldContext step = StepContext();
        for (uint32_t s = 0; s < 3; ++s)
            StepWorld3D(world, step);
        for (CollisionObject3D* object : objects)
            DeleteCollisionObject3D(world, object);
        DeleteWorld3D(context, world);
        DeleteContext3D(context);
        for (CollisionShape3D* shape : shapes)
            DeleteCollisionShape3D(shape);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer calls this once, before the first input, so the callback is in place for the whole
    // run.
    tnLog::SetCallback(DropLine, 0);
    return 0;
}

// Byte 0 bit 0 picks the 3D back end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The reader starts after the selector byte and may be empty: the single byte 01 builds a 3D
    // world at scale 0.02 with no shapes and steps it.
    Reader in = {data + 1, size - 1};
    if (data[0] & 1)
        Fuzz3D(in);
    else
        Fuzz2D(in);
    return 0;
}
