// The 3D back end: context, worlds, shapes and collision objects.
#include "physics/physics_3d_private.h"

#include <math.h>
#include <stdlib.h>

#include "tlib/diag/profile.h"

namespace tnPhysics
{
    // Motion state

    MotionState::MotionState(Context3D* context, void* user_data, GetWorldTransformCallback get_world_transform,
                             SetWorldTransformCallback set_world_transform)
    : m_Context(context)
    , m_UserData(user_data)
    , m_GetWorldTransformCallback(get_world_transform)
    , m_SetWorldTransformCallback(set_world_transform)
    {
    }

    // Bullet reads the pose here when a body is constructed and, for kinematic bodies, in each
    // step. Without a callback or an owner the body starts at the origin, unrotated.
    void MotionState::getWorldTransform(btTransform& world_transform) const
    {
        if (!m_GetWorldTransformCallback || !m_UserData)
        {
            world_transform.setIdentity();
            return;
        }
        tnTransform::Transform owner;
        m_GetWorldTransformCallback(m_UserData, owner);
        world_transform = OwnerPose(owner, m_Context->m_Scale);
    }

    // Called by Bullet after a step for active dynamic bodies, so a sleeping one leaves its owner
    // alone. Lengths go back to user units; the rotation needs no scaling.
    void MotionState::setWorldTransform(const btTransform& world_transform)
    {
        if (!m_SetWorldTransformCallback)
            return;
        m_SetWorldTransformCallback(m_UserData, ToPoint3(world_transform.getOrigin() * m_Context->m_InvScale),
                                    ToQuat(world_transform.getRotation()));
    }

    void SetObjectTransform(btCollisionObject* object, const btTransform& transform)
    {
        // For a rigid body the plain setWorldTransform is not enough: setCenterOfMassTransform
        // also updates the interpolation pose and the world inertia tensor that goes with the
        // rotation.
        btRigidBody* body = btRigidBody::upcast(object);
        if (body)
            body->setCenterOfMassTransform(transform);
        else
            object->setWorldTransform(transform);
    }

    // Context and worlds

    Context3D* NewContext3D(const NewContextParams& params)
    {
        return NewContext<Context3D>(params, params.m_RayCastLimit3D);
    }

    void DeleteContext3D(Context3D* context)
    {
        DeleteContext(context, "Deleting %ud 3d worlds since the context is deleted.");
    }

    tnMessage::SocketId GetSocket3D(Context3D* context)
    {
        return context->m_Socket;
    }

    void SetDebugCallbacks3D(Context3D* context, const DebugCallbacks& callbacks)
    {
        context->m_DebugCallbacks = callbacks;
    }

    // The broad phase gets its bounds in physics units and a fixed object limit, passed as an
    // unsigned short, so MAX_OBJECTS_3D must fit in 16 bits. HasRoomForObject keeps the world
    // within it.
    World3D::World3D(Context3D* context, const NewWorldParams& params)
    : m_TriggerOverlaps(context->m_TriggerOverlapCapacity)
    , m_DebugDraw(&context->m_DebugCallbacks)
    , m_Context(context)
    , m_Dispatcher(&m_CollisionConfiguration)
    , m_BroadPhase(ToLibrary(params.m_WorldMin) * context->m_Scale, ToLibrary(params.m_WorldMax) * context->m_Scale,
                   (unsigned short)MAX_OBJECTS_3D)
    , m_DynamicsWorld(&m_Dispatcher, &m_BroadPhase, &m_Solver, &m_CollisionConfiguration)
    , m_GetWorldTransformCallback(params.m_GetWorldTransformCallback)
    , m_SetWorldTransformCallback(params.m_SetWorldTransformCallback)
    , m_Objects(0)
    , m_AllowDynamicTransforms(context->m_AllowDynamicTransforms)
    {
        m_RayCastRequests.SetCapacity(context->m_RayCastLimit);
        OverlapCacheInit(&m_TriggerOverlaps);
        // m_Gravity is already in physics units, as SetGravity3D stores it, so it is not scaled
        // again.
        m_DynamicsWorld.setGravity(ToLibrary(context->m_Gravity));
        m_DynamicsWorld.setDebugDrawer(&m_DebugDraw);
        // Owners get the pose of the step just taken, not one a step late.
        m_DynamicsWorld.setLatencyMotionStateInterpolation(false);
    }

    static void FreeObject(World3D* world, CollisionObject3D* object);

    World3D::~World3D()
    {
        // FreeObject moves m_Objects on to the next object, which ends the loop. It uses the
        // dynamics world and the overlap cache, which still exist here because members are
        // destroyed after this body.
        while (m_Objects)
            FreeObject(this, m_Objects);
    }

    World3D* NewWorld3D(Context3D* context, const NewWorldParams& params)
    {
        return NewWorld<World3D>(context, params);
    }

    void DeleteWorld3D(Context3D* context, World3D* world)
    {
        DeleteWorld(context, world);
    }

    void SetDrawDebug3D(World3D* world, bool draw_debug)
    {
        world->m_DebugDraw.setDebugMode(draw_debug ? DEBUG_MODE_3D : 0);
    }

    void SetGravity3D(World3D* world, const tnVMath::Vector3& gravity)
    {
        Context3D* context = world->m_Context;
        // Kept on the context in physics units, where worlds made later pick it up. With m_Scale
        // 0.02 a gravity of -500 is stored as -10, and GetGravity3D gives -10 * 50 = -500 back.
        context->m_Gravity = gravity * context->m_Scale;
        world->m_DynamicsWorld.setGravity(ToLibrary(context->m_Gravity));
    }

    tnVMath::Vector3 GetGravity3D(World3D* world)
    {
        const Context3D* context = world->m_Context;
        return context->m_Gravity * context->m_InvScale;
    }

    // Shapes

    static inline btCollisionShape* GetLibraryShape(CollisionShape3D* shape)
    {
        // CollisionShape3D is a handle: the makers below cast Bullet's derived shapes straight to
        // it. That works because btCollisionShape is the first base of those shapes, at the same
        // address.
        return (btCollisionShape*)shape;
    }

    // Sizes and points in physics units are bounded (IsShapeSize): a NaN or an
    // overflow reaches the broad phase's bounds.
    CollisionShape3D* NewBoxShape3D(Context3D* context, const tnVMath::Vector3& half_extents)
    {
        const btVector3 extents = ToLibrary(half_extents) * context->m_Scale;
        // Checked after scaling, since the limit is in physics units; the message turns it back
        // into user units.
        if (!IsShapeSize(extents.x()) || !IsShapeSize(extents.y()) || !IsShapeSize(extents.z()))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Box shapes need half extents from 0 to %g, got (%g, %g, %g).",
                         MAX_SHAPE_SIZE * context->m_InvScale, half_extents.getX(), half_extents.getY(), half_extents.getZ());
            return 0;
        }
        return (CollisionShape3D*)new btBoxShape(extents);
    }

    CollisionShape3D* NewSphereShape3D(Context3D* context, float radius)
    {
        const float r = radius * context->m_Scale;
        if (!IsShapeSize(r))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Sphere shapes need a radius from 0 to %g, got %g.",
                         MAX_SHAPE_SIZE * context->m_InvScale, radius);
            return 0;
        }
        return (CollisionShape3D*)new btSphereShape(r);
    }

    CollisionShape3D* NewCapsuleShape3D(Context3D* context, float radius, float height)
    {
        const float s = context->m_Scale;
        if (!IsShapeSize(radius * s) || !IsShapeSize(height * s))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Capsule shapes need a radius and height from 0 to %g, got %g and %g.",
                         MAX_SHAPE_SIZE * context->m_InvScale, radius, height);
            return 0;
        }
        // Bullet's height is the distance between the centres of the two caps: radius 1 and height
        // 2 make a capsule 4 tall, along y.
        return (CollisionShape3D*)new btCapsuleShape(radius * s, height * s);
    }

    CollisionShape3D* NewConvexHullShape3D(Context3D* context, const float* points, uint32_t point_count)
    {
        if (point_count == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Convex hull shapes need at least one point.");
            return 0;
        }
        const float s = context->m_Scale;
        // All points are tested before the hull is made, so a refusal has nothing to free. The
        // array holds three floats for each point.
        for (uint32_t i = 0; i < point_count; ++i)
        {
            const float* p = points + 3 * i;
            if (!IsShapeCoordinate(p[0] * s) || !IsShapeCoordinate(p[1] * s) || !IsShapeCoordinate(p[2] * s))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                             "Convex hull shapes need points within %g of the origin, point %u is (%g, %g, %g).",
                             MAX_SHAPE_SIZE * context->m_InvScale, i, p[0], p[1], p[2]);
                return 0;
            }
        }
        btConvexHullShape* hull = new btConvexHullShape();
        // The false puts off the bounds, which addPoint would otherwise work out again for each
        // point. recalcLocalAabb must follow, or the hull keeps the bounds it had when empty.
        for (uint32_t i = 0; i < point_count; ++i)
            hull->addPoint(btVector3(points[3 * i], points[3 * i + 1], points[3 * i + 2]) * s, false);
        hull->recalcLocalAabb();
        return (CollisionShape3D*)hull;
    }

    void DeleteCollisionShape3D(CollisionShape3D* shape)
    {
        // FreeObject leaves the shapes an object was given alone, so they are freed here, once no
        // object uses them directly; ReplaceShape3D can swap them out first.
        delete GetLibraryShape(shape);
    }

    // A new shape like the given one, or null for a kind that is used itself.
    static btCollisionShape* CopyShape(const btCollisionShape* shape)
    {
        // Copies exist because scaling a compound also scales its children: on a shared shape that
        // would change the other objects using it.
        switch (shape->getShapeType())
        {
        case BOX_SHAPE_PROXYTYPE:
            // Bullet's constructor takes the margin off again, so the full extents must go in.
            return new btBoxShape(((const btBoxShape*)shape)->getHalfExtentsWithMargin());
        case CONVEX_HULL_SHAPE_PROXYTYPE:
        {
            const btConvexHullShape* hull = (const btConvexHullShape*)shape;
            // The stride is sizeof(btVector3) because Bullet pads a point to four scalars. The
            // points are unscaled, to go with the new shape's own scaling of 1.
            return new btConvexHullShape((const btScalar*)hull->getUnscaledPoints(), hull->getNumPoints(), sizeof(btVector3));
        }
        case SPHERE_SHAPE_PROXYTYPE:
            return new btSphereShape(((const btSphereShape*)shape)->getRadius());
        case CAPSULE_SHAPE_PROXYTYPE:
        {
            const btCapsuleShape* capsule = (const btCapsuleShape*)shape;
            // The constructor wants the full height: made with 2, the capsule holds 1, and 2 * 1
            // goes in.
            return new btCapsuleShape(capsule->getRadius(), 2.0f * capsule->getHalfHeight());
        }
        default:
            return 0;
        }
    }

    // Collision objects

    static inline btRigidBody* GetBody(CollisionObject3D* object)
    {
        return btRigidBody::upcast(object->m_Object);
    }

    // Dynamic rigid bodies; null for ghosts and static or kinematic bodies.
    static inline btRigidBody* GetDynamicBody(CollisionObject3D* object)
    {
        btRigidBody* body = GetBody(object);
        return body && !body->isStaticOrKinematicObject() ? body : 0;
    }

    static inline bool IsInWorld(const btCollisionObject* object)
    {
        // Bullet sets the handle on adding and clears it on removal, so it serves as the enabled
        // state and no separate flag has to be kept in step with it.
        return object->getBroadphaseHandle() != 0;
    }

    // Logs when one more object would overrun the broad phase.
    static bool HasRoomForObject(World3D* world)
    {
        const uint32_t count = (uint32_t)world->m_DynamicsWorld.getNumCollisionObjects();
        if (count >= MAX_OBJECTS_3D)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Physics world full (%u objects), collision object could not be added.", count);
            return false;
        }
        return true;
    }

    static void AddToWorld(World3D* world, CollisionObject3D* object)
    {
        // For a body that is not static, addRigidBody also hands over the world's gravity and
        // enters it for simulation; addCollisionObject alone would leave it still.
        btRigidBody* body = GetBody(object);
        if (body)
            world->m_DynamicsWorld.addRigidBody(body, object->m_Group, object->m_Mask);
        else
            world->m_DynamicsWorld.addCollisionObject(object->m_Object, object->m_Group, object->m_Mask);
    }

    CollisionObject3D* NewCollisionObject3D(World3D* world, const CollisionObjectData& data, CollisionShape3D** shapes,
                                            const tnVMath::Vector3* translations, const tnVMath::Quat* rotations,
                                            uint32_t shape_count)
    {
        // Both tests come before anything is allocated, so a refusal leaves nothing to free. A
        // disabled object needs no room yet; SetEnabled3D tests again.
        if (!CheckCollisionObjectData(data, shape_count))
            return 0;
        if (data.m_Enabled && !HasRoomForObject(world))
            return 0;
        Context3D* context = world->m_Context;
        const float s = context->m_Scale;
        const bool trigger = data.m_Type == COLLISION_OBJECT_TYPE_TRIGGER;

        tnTransform::Transform owner;
        const bool has_owner = world->m_GetWorldTransformCallback && data.m_UserData;
        float c = 1.0f;
        if (has_owner)
        {
            world->m_GetWorldTransformCallback(data.m_UserData, owner);
            // A trigger keeps c at 1, so its shapes have the size they were made with, whatever
            // the owner's scale is.
            if (!trigger)
                c = MinScale(owner.GetScale());
        }
        // The object needs shapes of its own if its scale may change later or is not 1 now. With c
        // = 1 and no dynamic transforms it shares the caller's shapes.
        const bool copy = world->m_AllowDynamicTransforms || c != 1.0f;

        // The list links, m_Copies and m_CopyCount rely on starting at zero. FreeObject uses free,
        // so the struct must stay plain data without constructors.
        CollisionObject3D* object = (CollisionObject3D*)calloc(1, sizeof(CollisionObject3D));
        object->m_Group = data.m_Group;
        object->m_Mask = data.m_Mask;
        if (copy)
            object->m_Copies = (btCollisionShape**)calloc(shape_count, sizeof(btCollisionShape*));

        btCompoundShape* compound = new btCompoundShape(false, (int)shape_count);
        for (uint32_t i = 0; i < shape_count; ++i)
        {
            btCollisionShape* shape = GetLibraryShape(shapes[i]);
            btCollisionShape* shape_copy = copy ? CopyShape(shape) : 0;
            if (shape_copy)
            {
                object->m_Copies[object->m_CopyCount++] = shape_copy;
                shape = shape_copy;
            }
            btTransform child = btTransform::getIdentity();
            if (translations && rotations)
                child = btTransform(ToLibrary(rotations[i]), ToLibrary(translations[i]) * s);
            compound->addChildShape(child, shape);
        }
        // Must come after the children are added, so that it reaches them and their offsets (an
        // offset of 3 with c = 2 becomes 6), and before the inertia, which is then that of the
        // scaled shape.
        if (c != 1.0f)
            compound->setLocalScaling(btVector3(c, c, c));

        btVector3 inertia(0.0f, 0.0f, 0.0f);
        if (data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC)
            compound->calculateLocalInertia(data.m_Mass, inertia);

        if (trigger)
        {
            btGhostObject* ghost = new btGhostObject();
            // A ghost has no motion state, so its pose is taken from the owner here, once.
            ghost->setWorldTransform(has_owner ? OwnerPose(owner, s) : btTransform::getIdentity());
            ghost->setCollisionShape(compound);
            // Overlaps are still found, but the solver does not push anything apart.
            ghost->setCollisionFlags(ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
            object->m_Object = ghost;
        }
        else
        {
            // The body's constructor asks the motion state for the pose, so none is set here.
            // Bullet does not own the motion state; FreeObject deletes it.
            MotionState* motion_state = new MotionState(context, data.m_UserData, world->m_GetWorldTransformCallback,
                                                        world->m_SetWorldTransformCallback);
            btRigidBody::btRigidBodyConstructionInfo info(data.m_Mass, motion_state, compound, inertia);
            info.m_linearDamping = data.m_LinearDamping;
            info.m_angularDamping = data.m_AngularDamping;
            info.m_friction = data.m_Friction;
            info.m_restitution = data.m_Restitution;
            btRigidBody* body = new btRigidBody(info);
            // An angular factor of 0 cancels the turning effect of impulses and torques.
            const btScalar factor = data.m_LockedRotation ? 0.0f : 1.0f;
            body->setAngularFactor(btVector3(factor, factor, factor));
            // The flags are replaced and not added to, so the static flag Bullet gives a body of
            // mass 0 does not stay on a kinematic one. This must precede AddToWorld, where Bullet
            // treats static bodies differently.
            if (data.m_Type == COLLISION_OBJECT_TYPE_KINEMATIC)
                body->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
            else if (data.m_Type == COLLISION_OBJECT_TYPE_STATIC)
                body->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
            object->m_Object = body;
        }
        object->m_Object->setUserPointer(data.m_UserData);
        if (data.m_Enabled)
            AddToWorld(world, object);

        // Goes in at the head; m_Prev is already null. Disabled objects are in the list too, and
        // ReplaceShape3D and the destructor count on that.
        object->m_Next = world->m_Objects;
        if (world->m_Objects)
            world->m_Objects->m_Prev = object;
        world->m_Objects = object;
        return object;
    }

    CollisionObject3D* NewCollisionObject3D(World3D* world, const CollisionObjectData& data, CollisionShape3D** shapes,
                                            uint32_t shape_count)
    {
        return NewCollisionObject3D(world, data, shapes, 0, 0, shape_count);
    }

    // Takes the object out of the world and frees it with what was made for it.
    static void FreeObject(World3D* world, CollisionObject3D* object)
    {
        btCollisionObject* library = object->m_Object;
        // The overlap cache and the world hold pointers to the library object, so both let go of
        // it before it is deleted.
        OverlapCacheRemove(&world->m_TriggerOverlaps, library);
        if (IsInWorld(library))
            world->m_DynamicsWorld.removeCollisionObject(library);
        if (object->m_Prev)
            object->m_Prev->m_Next = object->m_Next;
        else
            world->m_Objects = object->m_Next;
        if (object->m_Next)
            object->m_Next->m_Prev = object->m_Prev;

        // Bullet deletes neither the motion state nor the shape. The compound goes before the
        // copies it points to and does not delete its children, so shapes shared with other
        // objects stay alive.
        btRigidBody* body = btRigidBody::upcast(library);
        if (body)
            delete body->getMotionState();
        delete library->getCollisionShape();
        for (uint32_t i = 0; i < object->m_CopyCount; ++i)
            delete object->m_Copies[i];
        free(object->m_Copies);
        delete library;
        free(object);
    }

    void DeleteCollisionObject3D(World3D* world, CollisionObject3D* object)
    {
        FreeObject(world, object);
    }

    void ReplaceShape3D(Context3D* context, CollisionShape3D* old_shape, CollisionShape3D* new_shape)
    {
        btCollisionShape* old_library = GetLibraryShape(old_shape);
        btCollisionShape* new_library = GetLibraryShape(new_shape);
        if (old_library == new_library)
            return;
        for (uint32_t w = 0; w < context->m_Worlds.Size(); ++w)
        {
            // Disabled objects too, so that none keeps a shape its resource deletes.
            for (CollisionObject3D* object = context->m_Worlds[w]->m_Objects; object; object = object->m_Next)
            {
                btCollisionObject* library = object->m_Object;
                btCollisionShape* shape = library->getCollisionShape();
                if (shape->isCompound())
                {
                    btCompoundShape* compound = (btCompoundShape*)shape;
                    for (int i = 0; i < compound->getNumChildShapes(); ++i)
                    {
                        if (compound->getChildShape(i) != old_library)
                            continue;
                        // Copied by value before the removal, which fills the gap with the last
                        // child. Replacing the first of A, B, C leaves C, B and then the new
                        // shape, so an index does not keep its meaning across this call.
                        const btTransform transform = compound->getChildTransform(i);
                        compound->removeChildShape(old_library);
                        compound->addChildShape(transform, new_library);
                        break;
                    }
                }
                else if (shape == old_library)
                {
                    library->setCollisionShape(new_library);
                    library->activate(true);
                }
            }
        }
    }

    uint32_t GetCollisionShapes3D(CollisionObject3D* object, CollisionShape3D** out_shapes, uint32_t capacity)
    {
        const btCompoundShape* compound = (const btCompoundShape*)object->m_Object->getCollisionShape();
        const uint32_t count = (uint32_t)compound->getNumChildShapes();
        // Writes at most capacity shapes but returns the full count: 3 shapes with capacity 2
        // write 2 and return 3. For an object with copies these are its own shapes, which are
        // freed with it.
        for (uint32_t i = 0; i < count && i < capacity; ++i)
            out_shapes[i] = (CollisionShape3D*)compound->getChildShape((int)i);
        return count;
    }

    void* GetCollisionObjectUserData3D(CollisionObject3D* object)
    {
        return object->m_Object->getUserPointer();
    }

    void SetCollisionObjectUserData3D(CollisionObject3D* object, void* user_data)
    {
        object->m_Object->setUserPointer(user_data);
        // The owner the motion state reads and moves is the same one.
        btRigidBody* body = GetBody(object);
        if (body)
            ((MotionState*)body->getMotionState())->m_UserData = user_data;
    }

    // Getters and setters

    void ApplyForce3D(Context3D* context, CollisionObject3D* object, const tnVMath::Vector3& force, const tnVMath::Point3& position)
    {
        btRigidBody* body = GetDynamicBody(object);
        if (!body)
            return;
        const float s = context->m_Scale;
        // A force does not move a body that Bullet has put to sleep, so it is woken first.
        body->activate();
        // Bullet takes the point relative to the centre of mass. At scale 0.02 a position x of 100
        // is 2, and with the centre at 1 the offset is 1.
        body->applyForce(ToLibrary(force) * s, ToLibrary(position) * s - body->getCenterOfMassPosition());
    }

    tnVMath::Vector3 GetTotalForce3D(Context3D* context, CollisionObject3D* object)
    {
        btRigidBody* body = GetDynamicBody(object);
        if (!body)
            return tnVMath::Vector3(0.0f, 0.0f, 0.0f);
        return ToVector3(body->getTotalForce() * context->m_InvScale);
    }

    tnVMath::Point3 GetWorldPosition3D(Context3D* context, CollisionObject3D* object)
    {
        return ToPoint3(object->m_Object->getWorldTransform().getOrigin() * context->m_InvScale);
    }

    tnVMath::Quat GetWorldRotation3D(Context3D*, CollisionObject3D* object)
    {
        return ToQuat(object->m_Object->getWorldTransform().getRotation());
    }

    tnVMath::Vector3 GetLinearVelocity3D(Context3D* context, CollisionObject3D* object)
    {
        btRigidBody* body = GetBody(object);
        if (!body)
            return tnVMath::Vector3(0.0f, 0.0f, 0.0f);
        return ToVector3(body->getLinearVelocity() * context->m_InvScale);
    }

    tnVMath::Vector3 GetAngularVelocity3D(Context3D*, CollisionObject3D* object)
    {
        btRigidBody* body = GetBody(object);
        if (!body)
            return tnVMath::Vector3(0.0f, 0.0f, 0.0f);
        return ToVector3(body->getAngularVelocity());
    }

    void SetLinearVelocity3D(Context3D* context, CollisionObject3D* object, const tnVMath::Vector3& velocity)
    {
        btRigidBody* body = GetBody(object);
        if (body)
            body->setLinearVelocity(ToLibrary(velocity) * context->m_Scale);
    }

    void SetAngularVelocity3D(CollisionObject3D* object, const tnVMath::Vector3& velocity)
    {
        btRigidBody* body = GetBody(object);
        if (body)
            body->setAngularVelocity(ToLibrary(velocity));
    }

    float GetLinearDamping3D(CollisionObject3D* object)
    {
        btRigidBody* body = GetBody(object);
        return body ? body->getLinearDamping() : 0.0f;
    }

    void SetLinearDamping3D(CollisionObject3D* object, float damping)
    {
        btRigidBody* body = GetBody(object);
        // Bullet sets both dampings in one call, so the other is passed back unchanged. It clamps
        // them to the range 0 to 1: 1.5 reads back as 1.
        if (body)
            body->setDamping(damping, body->getAngularDamping());
    }

    float GetAngularDamping3D(CollisionObject3D* object)
    {
        btRigidBody* body = GetBody(object);
        return body ? body->getAngularDamping() : 0.0f;
    }

    void SetAngularDamping3D(CollisionObject3D* object, float damping)
    {
        btRigidBody* body = GetBody(object);
        if (body)
            body->setDamping(body->getLinearDamping(), damping);
    }

    float GetMass3D(CollisionObject3D* object)
    {
        btRigidBody* body = GetDynamicBody(object);
        // Bullet keeps the inverse mass: 0.5 gives 2. A static body has an inverse of 0, so it is
        // kept from the division and answers 0.
        return body ? 1.0f / body->getInvMass() : 0.0f;
    }

    bool IsEnabled3D(CollisionObject3D* object)
    {
        return IsInWorld(object->m_Object);
    }

    void SetEnabled3D(World3D* world, CollisionObject3D* object, bool enabled)
    {
        TN_PROFILE("Physics", "SetEnabled");
        btCollisionObject* library = object->m_Object;
        if (IsInWorld(library) == enabled)
            return;
        btRigidBody* body = GetBody(object);
        if (enabled)
        {
            // A full world leaves the object disabled, with the error logged; IsEnabled3D tells
            // the caller.
            if (!HasRoomForObject(world))
                return;
            // The owner may have moved while the body was out of the world. The pose is set before
            // adding, as the broad phase takes the bounds from it.
            if (body && world->m_GetWorldTransformCallback && library->getUserPointer())
            {
                tnTransform::Transform owner;
                world->m_GetWorldTransformCallback(library->getUserPointer(), owner);
                SetObjectTransform(body, OwnerPose(owner, world->m_Context->m_Scale));
            }
            AddToWorld(world, object);
        }
        else
        {
            if (body)
            {
                // Otherwise the body would go on with its old motion when enabled again.
                body->clearForces();
                body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
                body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
            }
            // Also right for rigid bodies, which Bullet recognises and removes as such. The object
            // stays in m_Objects.
            world->m_DynamicsWorld.removeCollisionObject(library);
        }
    }

    bool IsSleeping3D(CollisionObject3D* object)
    {
        return object->m_Object->getActivationState() == ACTIVATION_SLEEPING;
    }

    void Wakeup3D(CollisionObject3D* object)
    {
        // Without the force argument Bullet leaves static and kinematic objects as they are.
        object->m_Object->activate();
    }

    void SetLockedRotation3D(CollisionObject3D* object, bool locked_rotation)
    {
        btRigidBody* body = GetBody(object);
        if (!body)
            return;
        if (locked_rotation)
        {
            // The factor scales later impulses and torques, so spin the body already has must be
            // stopped separately.
            body->setAngularFactor(btVector3(0.0f, 0.0f, 0.0f));
            body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
        }
        else
        {
            body->setAngularFactor(btVector3(1.0f, 1.0f, 1.0f));
        }
    }
}
