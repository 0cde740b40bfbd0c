// Collision object and convex shape resources: the shapes of a collision
// object description (the tile map's grid shapes first, then the embedded
// shapes), and standalone convex shapes swapped into the worlds on recreate.
#include "gamesys/resources/res_collision_object.h"

#include <stdlib.h>
#include <string.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_tilegrid.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;
    using namespace tnGameSystemTDF;

    // Shared by embedded shapes and standalone convex shapes, so a 2D capsule is refused with the
    // same words on either path.
    static const char CAPSULE_2D_ERROR[] = "Capsules are not supported in 2D.";

    // Called by both create callbacks before anything is allocated, so a failure here leaves
    // nothing to undo. A missing context and a context without a physics context inside it are
    // treated alike.
    static bool HasPhysicsContext(const CollisionObjectContext* context)
    {
        if (context && context->m_Context)
            return true;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Physics shapes can not be made without a physics context.");
        return false;
    }

    // False when the values a shape of a known type reads pass the end of data.
    static bool ShapeValuesInData(const Shape& shape, uint32_t data_count)
    {
        // The number of floats read from m_Data starting at the shape's index, not a number of
        // points.
        uint32_t count;
        switch (shape.m_ShapeType)
        {
        case SHAPE_TYPE_SPHERE:  count = 1; break;
        // A box must have three values even in 2D, where the third is then ignored.
        case SHAPE_TYPE_BOX:     count = 3; break;
        case SHAPE_TYPE_CAPSULE: count = 2; break;
        // A hull states its own float count: 12 means four points of x, y and z.
        case SHAPE_TYPE_HULL:    count = shape.m_Count; break;
        // An unknown type passes here so that the shape constructor is the one to refuse it, with
        // a message naming the type instead of an index error.
        default:                 return true;
        }
        // The sum is made in 64 bits because a huge index could wrap in 32 bits and seem to fit. A
        // box at index 6 needs values 6 to 8, so a count of 9 passes and 8 fails.
        return (uint64_t)shape.m_Index + count <= data_count;
    }

    // The x and y of each point of three floats; null for a count the
    // polygon constructor refuses anyway (it logs that itself).
    static tnPhysics::CollisionShape2D* NewPolygonFromPoints(tnPhysics::Context2D* context, const float* points, uint32_t point_count)
    {
        // Two floats for each point. A count of zero still asks for room for one, so the size
        // given to malloc is never zero.
        float* vertices = (float*)malloc(sizeof(float) * 2 * (point_count ? point_count : 1));
        for (uint32_t i = 0; i < point_count; ++i)
        {
            // Input steps by three and output by two: point 1 is read from points[3] and points[4]
            // and lands in vertices[2] and vertices[3], with points[5] dropped.
            vertices[2 * i] = points[3 * i];
            vertices[2 * i + 1] = points[3 * i + 1];
        }
        // The point count goes through unchanged, and a null answer is passed on to the caller
        // after the temporary vertices are freed.
        tnPhysics::CollisionShape2D* shape = tnPhysics::NewPolygonShape2D(context, vertices, point_count);
        free(vertices);
        return shape;
    }

    // Trusts the shape's index and count: BuildCollisionObject checks them with ShapeValuesInData
    // before calling, and any other caller has to do the same. The position and rotation of the
    // shape are not applied here; the build keeps them in arrays beside the shapes.
    tnPhysics::CollisionShape2D* NewCollisionShape2DFromDesc(tnPhysics::Context2D* context, const CollisionShape* collision_shape,
                                                             uint32_t shape_index)
    {
        const Shape& shape = collision_shape->m_Shapes[shape_index];
        // From here on values[0] is the first float of this shape, since all embedded shapes share
        // one data array.
        const float* values = collision_shape->m_Data.m_Data + shape.m_Index;
        switch (shape.m_ShapeType)
        {
        case SHAPE_TYPE_SPHERE:
            return tnPhysics::NewCircleShape2D(context, values[0]);
        case SHAPE_TYPE_BOX:
            return tnPhysics::NewBoxShape2D(context, tnVMath::Vector3(values[0], values[1], 0.0f));
        case SHAPE_TYPE_CAPSULE:
            // Null makes BuildCollisionObject give up, so one embedded capsule fails the whole 2D
            // collision object instead of being left out.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", CAPSULE_2D_ERROR);
            return 0;
        case SHAPE_TYPE_HULL:
            // m_Count is in floats, so it is divided by three to get points; a remainder of one or
            // two floats is ignored.
            return NewPolygonFromPoints(context, values, shape.m_Count / 3);
        default:
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown or unsupported shape type: %d", (int)shape.m_ShapeType);
            return 0;
        }
    }

    // Follows the 2D version and has the same precondition on index and count, but uses the box's
    // third value, accepts capsules and hands hull points over as they lie in the data, three
    // floats each.
    tnPhysics::CollisionShape3D* NewCollisionShape3DFromDesc(tnPhysics::Context3D* context, const CollisionShape* collision_shape,
                                                             uint32_t shape_index)
    {
        const Shape& shape = collision_shape->m_Shapes[shape_index];
        const float* values = collision_shape->m_Data.m_Data + shape.m_Index;
        switch (shape.m_ShapeType)
        {
        case SHAPE_TYPE_SPHERE:
            return tnPhysics::NewSphereShape3D(context, values[0]);
        case SHAPE_TYPE_BOX:
            return tnPhysics::NewBoxShape3D(context, tnVMath::Vector3(values[0], values[1], values[2]));
        case SHAPE_TYPE_CAPSULE:
            return tnPhysics::NewCapsuleShape3D(context, values[0], values[1]);
        case SHAPE_TYPE_HULL:
            return tnPhysics::NewConvexHullShape3D(context, values, shape.m_Count / 3);
        default:
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown or unsupported shape type: %d", (int)shape.m_ShapeType);
            return 0;
        }
    }

    // The count is a plain integer without locking, so acquiring and releasing must not run at the
    // same time on different threads. Each non-null answer has to be matched by one
    // ReleaseShapes3D.
    CollisionShapes3D* AcquireShapes3D(CollisionObjectResource* resource)
    {
        // The holder keeps this block, not the resource, because a recreate gives the resource
        // another block while the old one lives on with its remaining holders.
        CollisionShapes3D* shapes = resource->m_SharedShapes3D;
        if (shapes)
            ++shapes->m_RefCount;
        return shapes;
    }

    void ReleaseShapes3D(CollisionShapes3D* shapes)
    {
        // The count drops as part of the test. With the resource and one component holding the
        // block it goes from 2 to 1 on the first call, which returns, and to 0 on the second,
        // which deletes.
        if (!shapes || --shapes->m_RefCount > 0)
            return;
        for (uint32_t i = 0; i < shapes->m_Count; ++i)
            tnPhysics::DeleteCollisionShape3D(shapes->m_Shapes[i]);
        free(shapes->m_Shapes);
        free(shapes);
    }

    // Gives back what the record holds; the record itself stays. Its 3D
    // shapes outlive it while a body made from them remains.
    static void ReleaseCollisionObject(const CollisionObjectContext* context, HFactory factory, CollisionObjectResource* resource)
    {
        // The tile map was acquired with Get in AcquireTileGrid, and this gives that reference
        // back. Both fields are set together there, so a record that never got a tile map skips
        // it.
        if (resource->m_TileGrid && resource->m_TileGridResource)
            Release(factory, resource->m_TileGridResource);
        if (!context->m_3D)
        {
            // Starts after the grid shapes, which belong to the tile map. With 2 grid shapes and 3
            // embedded ones, slots 2 to 4 are deleted. A build that failed midway is covered too,
            // as m_ShapeCount counts only shapes that were made.
            for (uint32_t i = resource->m_TileGridShapeCount; i < resource->m_ShapeCount; ++i)
                tnPhysics::DeleteCollisionShape2D(resource->m_Shapes2D[i]);
        }
        // Drops only the resource's own hold. m_Shapes3D points into this block and is therefore
        // not freed separately.
        ReleaseShapes3D(resource->m_SharedShapes3D);
        free(resource->m_Shapes2D);
        free(resource->m_ShapeTranslation);
        free(resource->m_ShapeRotation);
        FreeMessage(resource->m_Desc);
        // Clears the pointers just freed, so the record is back in the state that a build expects
        // to start from.
        memset((void*)resource, 0, sizeof(*resource));
    }

    // Makes room for count shapes but leaves m_ShapeCount alone; the build raises it as slots are
    // filled. It must run at most once for a build, since a second call would overwrite the first
    // arrays without freeing them.
    static void AllocateShapeArrays(CollisionObjectResource* resource, bool is_3d, uint32_t count)
    {
        if (is_3d)
        {
            CollisionShapes3D* shapes = (CollisionShapes3D*)calloc(1, sizeof(CollisionShapes3D));
            shapes->m_Shapes = (tnPhysics::CollisionShape3D**)calloc(count, sizeof(tnPhysics::CollisionShape3D*));
            shapes->m_Count = count;
            // This first hold is the resource's own, given back by ReleaseCollisionObject.
            shapes->m_RefCount = 1;
            resource->m_SharedShapes3D = shapes;
            // A second way to the same array, for direct indexing. Ownership stays with the shared
            // block.
            resource->m_Shapes3D = shapes->m_Shapes;
        }
        else
            resource->m_Shapes2D = (tnPhysics::CollisionShape2D**)calloc(count, sizeof(tnPhysics::CollisionShape2D*));
        resource->m_ShapeTranslation = (tnVMath::Vector3*)calloc(count, sizeof(tnVMath::Vector3));
        resource->m_ShapeRotation = (tnVMath::Quat*)calloc(count, sizeof(tnVMath::Quat));
    }

    // The tile map named as collision shape: its grid shapes come first. Any
    // other type, or a path that does not load, is ignored.
    static void AcquireTileGrid(const CollisionObjectContext* context, HFactory factory, CollisionObjectResource* resource,
                                uint32_t embedded_count)
    {
        const char* path = resource->m_Desc->m_CollisionShape;
        TileGridResource* tile_grid = 0;
        // The type is checked by the extension given to Get, so a path to some other kind of
        // collision shape ends here and only the embedded shapes count.
        if (!path || !path[0] || Get(factory, path, "tilemapc", (void**)&tile_grid) != RESULT_OK)
            return;
        // Recorded as soon as Get succeeds and before any return below, so that
        // ReleaseCollisionObject can give the reference back whatever happens later in the build.
        resource->m_TileGridResource = tile_grid;
        resource->m_TileGrid = 1;
        // A 3D context makes no grid shapes; the component refuses the object.
        if (context->m_3D)
            return;
        const uint32_t grid_count = tile_grid->m_GridShapes.Size();
        if (grid_count + embedded_count == 0)
            return;
        // Grid and embedded shapes share one set of arrays, so room for both is made at once and
        // BuildCollisionObject skips its own allocation when a 2D tile map was found.
        AllocateShapeArrays(resource, false, grid_count + embedded_count);
        for (uint32_t i = 0; i < grid_count; ++i)
        {
            // Only the pointer is taken; the tile map reference held by the record keeps the
            // shape's owner loaded.
            resource->m_Shapes2D[i] = tile_grid->m_GridShapes[i];
            resource->m_ShapeTranslation[i] = tnVMath::Vector3(0.0f, 0.0f, 0.0f);
            resource->m_ShapeRotation[i] = tnVMath::Quat(0.0f, 0.0f, 0.0f, 0.0f);
        }
        // Marks where the shapes owned by the record begin. m_ShapeCount starts at the same value,
        // so the first embedded shape goes right after the last grid shape.
        resource->m_TileGridShapeCount = grid_count;
        resource->m_ShapeCount = grid_count;
    }

    // Fills a record that must be all zero on entry. On false the record may be partly filled, and
    // the caller has to pass it to ReleaseCollisionObject, which copes with any stage reached
    // here. The path is used only in the mask warning.
    static bool BuildCollisionObject(const CollisionObjectContext* context, HFactory factory, const void* buffer, uint32_t buffer_size,
                                     CollisionObjectResource* resource, const char* path)
    {
        if (DecodeMessage(buffer, buffer_size, &resource->m_Desc, RESULT_FORMAT_ERROR) != RESULT_OK)
            return false;
        const CollisionObjectDesc* desc = resource->m_Desc;
        resource->m_Group = tnHashString64(desc->m_Group);
        uint32_t mask_count = desc->m_Mask.m_ArrayCount;
        if (mask_count > MAX_COLLISION_MASK_GROUPS)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                         "The collision object '%s' has a collision mask containing more than 16 groups, the rest will be ignored.", path);
            // Keeps the loop below inside the fixed m_Mask array. With 20 groups in the
            // description the first 16 are hashed and 4 are dropped, and the load still goes on.
            mask_count = MAX_COLLISION_MASK_GROUPS;
        }
        for (uint32_t i = 0; i < mask_count; ++i)
            resource->m_Mask[i] = tnHashString64(desc->m_Mask[i]);

        const CollisionShape& embedded = desc->m_EmbeddedCollisionShape;
        const uint32_t embedded_count = embedded.m_Shapes.m_ArrayCount;
        AcquireTileGrid(context, factory, resource, embedded_count);
        // In 2D with a tile map the arrays already have room for the embedded shapes. In 3D
        // AcquireTileGrid allocates nothing, so they are made here even when a tile map was found.
        if (embedded_count > 0 && (context->m_3D || !resource->m_TileGrid))
            AllocateShapeArrays(resource, context->m_3D, embedded_count);

        for (uint32_t k = 0; k < embedded_count; ++k)
        {
            const Shape& shape = embedded.m_Shapes[k];
            // Must come before a shape is made, because the constructors read the values without
            // checking.
            if (!ShapeValuesInData(shape, embedded.m_Data.m_ArrayCount))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Index out of range to shape data for shape index %d", (int)k);
                return false;
            }
            // The next free slot, which differs from k when grid shapes come first: with 2 grid
            // shapes, embedded shape 0 goes to slot 2.
            const uint32_t j = resource->m_ShapeCount;
            if (context->m_3D)
            {
                resource->m_Shapes3D[j] = NewCollisionShape3DFromDesc((tnPhysics::Context3D*)context->m_Context, &embedded, k);
                if (!resource->m_Shapes3D[j])
                    return false;
            }
            else
            {
                resource->m_Shapes2D[j] = NewCollisionShape2DFromDesc((tnPhysics::Context2D*)context->m_Context, &embedded, k);
                if (!resource->m_Shapes2D[j])
                    return false;
            }
            resource->m_ShapeTranslation[j] = tnVMath::Vector3(shape.m_Position.m_X, shape.m_Position.m_Y, shape.m_Position.m_Z);
            resource->m_ShapeRotation[j] = tnVMath::Quat(shape.m_Rotation.m_X, shape.m_Rotation.m_Y, shape.m_Rotation.m_Z, shape.m_Rotation.m_W);
            // Raised only after the shape exists, so a failure above leaves the count at the
            // shapes that really need deleting.
            resource->m_ShapeCount = j + 1;
        }
        // Reached with zero when there are no embedded shapes and the tile map gave none either,
        // because it is absent, has no grid shapes or the context is 3D.
        if (resource->m_ShapeCount == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No shapes found in collision object");
            return false;
        }
        return true;
    }

    // An estimate for the resource system: the file size stands in for the decoded description,
    // and each shape adds a pointer, a translation and a rotation. Memory inside the physics
    // shapes is not counted.
    static uint32_t CollisionObjectSize(const CollisionObjectResource* resource, uint32_t file_size)
    {
        const uint32_t per_shape = sizeof(void*) + sizeof(tnVMath::Vector3) + sizeof(tnVMath::Quat);
        return file_size + (uint32_t)sizeof(CollisionObjectResource) + per_shape * resource->m_ShapeCount;
    }

    Result ResCollisionObjectCreate(const CreateCallbackParams* params)
    {
        const CollisionObjectContext* context = (const CollisionObjectContext*)params->m_Context;
        if (!HasPhysicsContext(context))
            return RESULT_FORMAT_ERROR;
        // Zeroed memory is the starting state the build needs, and it lets a failed build be
        // released without tracking how far it got.
        CollisionObjectResource* resource = (CollisionObjectResource*)calloc(1, sizeof(CollisionObjectResource));
        if (!BuildCollisionObject(context, params->m_Factory, params->m_Buffer, params->m_BufferSize, resource, params->m_Filename))
        {
            ReleaseCollisionObject(context, params->m_Factory, resource);
            free(resource);
            return RESULT_FORMAT_ERROR;
        }
        params->m_Resource->m_Resource = resource;
        params->m_Resource->m_ResourceSize = CollisionObjectSize(resource, params->m_BufferSize);
        return RESULT_OK;
    }

    // Components that acquired the 3D shapes keep them after this; only the record and its own
    // hold on them go.
    Result ResCollisionObjectDestroy(const DestroyCallbackParams* params)
    {
        CollisionObjectResource* resource = (CollisionObjectResource*)params->m_Resource->m_Resource;
        ReleaseCollisionObject((const CollisionObjectContext*)params->m_Context, params->m_Factory, resource);
        free(resource);
        return RESULT_OK;
    }

    // Builds the replacement completely before touching the old content, so a file that fails to
    // decode or build leaves the resource as it was. The record keeps its address, and pointers to
    // it stay valid and see the new content.
    Result ResCollisionObjectRecreate(const RecreateCallbackParams* params)
    {
        const CollisionObjectContext* context = (const CollisionObjectContext*)params->m_Context;
        // Without a file name the path is looked up from its hash, just to have something to show
        // in the mask warning.
        const char* path = params->m_Filename ? params->m_Filename : tnHashReverseSafe64(params->m_NameHash);
        CollisionObjectResource next;
        memset((void*)&next, 0, sizeof(next));
        if (!BuildCollisionObject(context, params->m_Factory, params->m_Buffer, params->m_BufferSize, &next, path))
        {
            ReleaseCollisionObject(context, params->m_Factory, &next);
            return RESULT_FORMAT_ERROR;
        }
        CollisionObjectResource* resource = (CollisionObjectResource*)params->m_Resource->m_Resource;
        // Comes after the new build so that a tile map named by both versions is still referenced
        // while the old reference is given back. The assignment that follows moves ownership from
        // next, which must not be released afterwards.
        ReleaseCollisionObject(context, params->m_Factory, resource);
        *resource = next;
        params->m_Resource->m_ResourceSize = CollisionObjectSize(resource, params->m_BufferSize);
        return RESULT_OK;
    }

    // ---- convex shapes

    static void DeleteShape(bool is_3d, void* shape)
    {
        // The pointer is stored untyped, so the flag must be the one the shape was made with; the
        // wrong one would cast it to an unrelated type.
        if (is_3d)
            tnPhysics::DeleteCollisionShape3D((tnPhysics::CollisionShape3D*)shape);
        else
            tnPhysics::DeleteCollisionShape2D((tnPhysics::CollisionShape2D*)shape);
    }

    // The shape the message describes, each type with its exact number of
    // values; null, logged, when none is made.
    static void* BuildConvexShape(const CollisionObjectContext* context, const void* buffer, uint32_t buffer_size)
    {
        ConvexShape* desc = 0;
        if (DecodeMessage(buffer, buffer_size, &desc, RESULT_FORMAT_ERROR) != RESULT_OK)
            return 0;
        const float* data = desc->m_Data.m_Data;
        const uint32_t count = desc->m_Data.m_ArrayCount;
        // Both names hold the same pointer. Only the one that matches m_3D may be used, and each
        // branch below picks it by that flag.
        tnPhysics::Context2D* context_2d = (tnPhysics::Context2D*)context->m_Context;
        tnPhysics::Context3D* context_3d = (tnPhysics::Context3D*)context->m_Context;
        const bool is_3d = context->m_3D;
        void* shape = 0;
        const char* error = 0;
        switch (desc->m_ShapeType)
        {
        case SHAPE_TYPE_SPHERE:
            if (count != 1)
                error = "Invalid sphere shape";
            else if (is_3d)
                shape = tnPhysics::NewSphereShape3D(context_3d, data[0]);
            else
                shape = tnPhysics::NewCircleShape2D(context_2d, data[0]);
            break;
        case SHAPE_TYPE_BOX:
            if (count != 3)
                error = "Invalid box shape";
            else if (is_3d)
                shape = tnPhysics::NewBoxShape3D(context_3d, tnVMath::Vector3(data[0], data[1], data[2]));
            else
                shape = tnPhysics::NewBoxShape2D(context_2d, tnVMath::Vector3(data[0], data[1], 0.0f));
            break;
        case SHAPE_TYPE_CAPSULE:
            if (count != 2)
                error = "Invalid capsule shape";
            else if (is_3d)
                shape = tnPhysics::NewCapsuleShape3D(context_3d, data[0], data[1]);
            else
                error = CAPSULE_2D_ERROR;
            break;
        case SHAPE_TYPE_HULL:
            // A hull needs at least 9 values, three points. Beyond that the count is only divided:
            // 10 values also give three points, and the last one is ignored.
            if (count <= 8)
                error = "Invalid hull shape";
            else if (is_3d)
                shape = tnPhysics::NewConvexHullShape3D(context_3d, data, count / 3);
            else
                shape = NewPolygonFromPoints(context_2d, data, count / 3);
            break;
        default:
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown or unsupported shape type: %d", (int)desc->m_ShapeType);
            break;
        }
        if (error)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", error);
        // Has to wait until the shape is made, because data points into this message.
        FreeMessage(desc);
        return shape;
    }

    Result ResConvexShapeCreate(const CreateCallbackParams* params)
    {
        const CollisionObjectContext* context = (const CollisionObjectContext*)params->m_Context;
        if (!HasPhysicsContext(context))
            return RESULT_FORMAT_ERROR;
        // The shape is built before the record is allocated, so a failure has nothing to free.
        void* shape = BuildConvexShape(context, params->m_Buffer, params->m_BufferSize);
        if (!shape)
            return RESULT_FORMAT_ERROR;
        ConvexShapeResource* resource = new ConvexShapeResource;
        resource->m_Shape = shape;
        // Kept with the shape so that destroy can pick the right delete call without the context.
        resource->m_3D = context->m_3D;
        params->m_Resource->m_Resource = resource;
        params->m_Resource->m_ResourceSize = sizeof(ConvexShapeResource) + params->m_BufferSize;
        return RESULT_OK;
    }

    Result ResConvexShapeDestroy(const DestroyCallbackParams* params)
    {
        ConvexShapeResource* resource = (ConvexShapeResource*)params->m_Resource->m_Resource;
        DeleteShape(resource->m_3D, resource->m_Shape);
        delete resource;
        return RESULT_OK;
    }

    // A failed build returns before the swap and the old shape stays in use. The new shape follows
    // the context's m_3D while the swap follows the flag stored at create, so the two must still
    // agree.
    Result ResConvexShapeRecreate(const RecreateCallbackParams* params)
    {
        const CollisionObjectContext* context = (const CollisionObjectContext*)params->m_Context;
        ConvexShapeResource* resource = (ConvexShapeResource*)params->m_Resource->m_Resource;
        void* shape = BuildConvexShape(context, params->m_Buffer, params->m_BufferSize);
        if (!shape)
            return RESULT_FORMAT_ERROR;
        if (resource->m_3D)
            tnPhysics::ReplaceShape3D((tnPhysics::Context3D*)context->m_Context, (tnPhysics::CollisionShape3D*)resource->m_Shape,
                                      (tnPhysics::CollisionShape3D*)shape);
        else
            tnPhysics::ReplaceShape2D((tnPhysics::Context2D*)context->m_Context, (tnPhysics::CollisionShape2D*)resource->m_Shape,
                                      (tnPhysics::CollisionShape2D*)shape);
        // The old shape may be deleted only after the replace call, since until then the worlds
        // can still refer to it. The record itself stays, so its holders find the new shape
        // through m_Shape.
        DeleteShape(resource->m_3D, resource->m_Shape);
        resource->m_Shape = shape;
        params->m_Resource->m_ResourceSize = sizeof(ConvexShapeResource) + params->m_BufferSize;
        return RESULT_OK;
    }
}
