// The 3D back end's records over the 3D library. A world owns the library's
// collision configuration, dispatcher, broad phase, solver and dynamics
// world; an object is a rigid body or a ghost (trigger) whose shape is a
// compound of the object's shapes, handed out as a small handle record.
#ifndef TN_PHYSICS_PHYSICS_3D_PRIVATE_H
#define TN_PHYSICS_PHYSICS_3D_PRIVATE_H

#include <stdint.h>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include "physics/debug_draw_3d.h"
#include "physics/overlap_cache.h"
#include "physics/physics_private.h"

namespace tnPhysics
{
    // Room of a world's broad phase; one more object would take its sentinel.
    static const uint32_t MAX_OBJECTS_3D = 1024;

    // The library steps at most once per StepWorld3D, by this fixed step.
    static const btScalar FIXED_TIME_STEP_3D = btScalar(1.0) / btScalar(60.0);

    // Debug mode of SetDrawDebug3D: wireframe, boxes, contact points, text,
    // constraints and their limits among the library's mode bits.
    static const int DEBUG_MODE_3D = 7631;

    // Activation states of the library's objects.
    static const int ACTIVATION_SLEEPING = ISLAND_SLEEPING;         // 2
    static const int ACTIVATION_SIMULATION_OFF = DISABLE_SIMULATION; // 5

    struct Context3D : Context<World3D>
    {
    };

    // Reads the owner's pose for the library and hands simulated poses back.
    class MotionState : public btMotionState
    {
    public:
        MotionState(Context3D* context, void* user_data, GetWorldTransformCallback get_world_transform,
                    SetWorldTransformCallback set_world_transform);
        // The owner's rotation and translation x s; the identity without a callback.
        void getWorldTransform(btTransform& world_transform) const override;
        void setWorldTransform(const btTransform& world_transform) override;

        Context3D*                m_Context;
        void*                     m_UserData;
        GetWorldTransformCallback m_GetWorldTransformCallback;
        SetWorldTransformCallback m_SetWorldTransformCallback;
    };

    struct CollisionObject3D
    {
        btCollisionObject*  m_Object; // its user pointer is the owner's user data
        uint16_t            m_Group;  // used whenever it is added to the world
        uint16_t            m_Mask;
        btCollisionShape**  m_Copies; // shape copies made for the object, owned
        uint32_t            m_CopyCount;
        CollisionObject3D*  m_Prev;   // the world's objects, enabled or not
        CollisionObject3D*  m_Next;
    };

    struct World3D
    {
        World3D(Context3D* context, const NewWorldParams& params);
        // Deletes the objects still in the world.
        ~World3D();

        OverlapCache                        m_TriggerOverlaps;
        tnArray<RayCastRequest>             m_RayCastRequests; // capacity = the ray-cast limit, never grown
        DebugDraw3D                         m_DebugDraw;
        Context3D*                          m_Context;
        btDefaultCollisionConfiguration     m_CollisionConfiguration;
        btCollisionDispatcher               m_Dispatcher;
        btAxisSweep3                        m_BroadPhase;
        btSequentialImpulseConstraintSolver m_Solver;
        btDiscreteDynamicsWorld             m_DynamicsWorld;
        GetWorldTransformCallback           m_GetWorldTransformCallback;
        SetWorldTransformCallback           m_SetWorldTransformCallback;
        CollisionObject3D*                  m_Objects;
        uint32_t                            m_AllowDynamicTransforms : 1;
    };

    // Closest hit of a ray, neither the ignored user data nor a trigger.
    class RayCastResultClosestCallback3D : public btCollisionWorld::ClosestRayResultCallback
    {
    public:
        RayCastResultClosestCallback3D(const btVector3& from, const btVector3& to, uint16_t mask, void* ignored_user_data);
        btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normal_in_world_space) override;

        void* m_IgnoredUserData;
    };

    // Every hit along the ray, which is never shortened.
    class AllHitsRayResultCallback : public btCollisionWorld::RayResultCallback
    {
    public:
        AllHitsRayResultCallback(const btVector3& from, const btVector3& to);
        btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normal_in_world_space) override;

        btVector3                           m_RayFromWorld;
        btVector3                           m_RayToWorld;
        tnArray<const btCollisionObject*>   m_CollisionObjects; // each doubles from 1 when full
        tnArray<btVector3>                  m_HitNormalWorld;
        tnArray<btVector3>                  m_HitPointWorld;
        tnArray<btScalar>                   m_HitFractions;
    };

    class RayCastResultAllCallback3D : public AllHitsRayResultCallback
    {
    public:
        RayCastResultAllCallback3D(const btVector3& from, const btVector3& to, uint16_t mask, void* ignored_user_data);
        btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normal_in_world_space) override;

        void* m_IgnoredUserData;
    };

    inline btVector3 ToLibrary(const tnVMath::Vector3& v)
    {
        return btVector3(v.getX(), v.getY(), v.getZ());
    }

    inline btVector3 ToLibrary(const tnVMath::Point3& p)
    {
        return btVector3(p.getX(), p.getY(), p.getZ());
    }

    inline btQuaternion ToLibrary(const tnVMath::Quat& q)
    {
        return btQuaternion(q.getX(), q.getY(), q.getZ(), q.getW());
    }

    inline tnVMath::Vector3 ToVector3(const btVector3& v)
    {
        return tnVMath::Vector3(v.getX(), v.getY(), v.getZ());
    }

    inline tnVMath::Point3 ToPoint3(const btVector3& v)
    {
        return tnVMath::Point3(v.getX(), v.getY(), v.getZ());
    }

    inline tnVMath::Quat ToQuat(const btQuaternion& q)
    {
        return tnVMath::Quat(q.getX(), q.getY(), q.getZ(), q.getW());
    }

    inline bool IsGhost(const btCollisionObject* object)
    {
        return object->getInternalType() == btCollisionObject::CO_GHOST_OBJECT;
    }

    // Static bodies; ghosts carry the library's static flag from construction
    // but follow their owners like kinematic bodies.
    inline bool IsStaticBody(const btCollisionObject* object)
    {
        return object->isStaticObject() && !IsGhost(object);
    }

    // The owner's pose in physics units.
    inline btTransform OwnerPose(const tnTransform::Transform& owner, float scale)
    {
        return btTransform(ToLibrary(owner.GetRotation()), ToLibrary(owner.GetTranslation()) * scale);
    }

    // The smallest of the three scale components.
    inline float MinScale(const tnVMath::Vector3& scale)
    {
        return btMin(scale.getX(), btMin(scale.getY(), scale.getZ()));
    }

    // Moves an object; a rigid body's interpolation pose and inertia follow.
    void SetObjectTransform(btCollisionObject* object, const btTransform& transform);
}

#endif
