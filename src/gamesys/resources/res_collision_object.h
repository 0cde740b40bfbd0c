// The collision object resource type: a collision object description with
// its group and mask hashes and its shapes, made in 2D or 3D as the
// collision-object context says, and the convex shape resource type: one
// standalone shape that a recreate swaps into every physics world.
#ifndef TN_GAMESYS_RES_COLLISION_OBJECT_H
#define TN_GAMESYS_RES_COLLISION_OBJECT_H

#include <stdint.h>

#include "gamesys/gamesys.h"
#include "gamesys/physics_tdf.h"
#include "physics/physics.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    struct TileGridResource;

    enum { MAX_COLLISION_MASK_GROUPS = 16 };

    // The 3D shapes one build of a collision object made. A 3D body made
    // without copies of its shapes holds them as they are, so they go with
    // the last holder: the resource until a recreate replaces them, and each
    // component whose body was made from them.
    struct CollisionShapes3D
    {
        tnPhysics::CollisionShape3D** m_Shapes; // null slots for shapes a failed build did not make
        uint32_t                      m_Count;
        uint32_t                      m_RefCount;
    };

    struct CollisionObjectResource
    {
        // Slots beyond the mask count hold 0.
        tnHash64                       m_Mask[MAX_COLLISION_MASK_GROUPS];
        tnHash64                       m_Group;
        TileGridResource*              m_TileGridResource;
        tnPhysics::CollisionShape3D**  m_Shapes3D;
        tnPhysics::CollisionShape2D**  m_Shapes2D;
        tnVMath::Vector3*              m_ShapeTranslation;
        tnVMath::Quat*                 m_ShapeRotation;
        // The first shapes of the 2D array are the tile map's grid shapes,
        // one per layer; the resource does not own them.
        uint32_t                       m_TileGridShapeCount;
        uint32_t                       m_ShapeCount : 31;
        uint32_t                       m_TileGrid : 1;
        tnGameSystemTDF::CollisionObjectDesc* m_Desc;
        // Owns m_Shapes3D in a 3D context; null in 2D.
        CollisionShapes3D*             m_SharedShapes3D;
    };

    struct ConvexShapeResource
    {
        void* m_Shape; // CollisionShape2D or CollisionShape3D as m_3D says
        bool  m_3D;
    };

    tnResource::Result ResCollisionObjectCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResCollisionObjectDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResCollisionObjectRecreate(const tnResource::RecreateCallbackParams* params);

    // One more holder of the resource's current 3D shapes (null when it has none).
    CollisionShapes3D* AcquireShapes3D(CollisionObjectResource* resource);
    // The last holder to go deletes the shapes; null is ignored.
    void               ReleaseShapes3D(CollisionShapes3D* shapes);

    tnResource::Result ResConvexShapeCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResConvexShapeDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResConvexShapeRecreate(const tnResource::RecreateCallbackParams* params);

    // The shape of embedded shape index of the collision shape, or null after
    // logging why none was made. Its values must lie inside data.
    tnPhysics::CollisionShape2D* NewCollisionShape2DFromDesc(tnPhysics::Context2D* context,
                                                             const tnGameSystemTDF::CollisionShape* collision_shape,
                                                             uint32_t shape_index);
    tnPhysics::CollisionShape3D* NewCollisionShape3DFromDesc(tnPhysics::Context3D* context,
                                                             const tnGameSystemTDF::CollisionShape* collision_shape,
                                                             uint32_t shape_index);
}

#endif
