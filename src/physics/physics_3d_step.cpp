// The 3D step: owners to objects, the library step, queued ray casts,
// collision, contact-point and trigger reports from the contact manifolds,
// debug drawing; and the synchronous ray cast.
#include "physics/physics_3d_private.h"

#include <math.h>

#include "tlib/diag/profile.h"

namespace tnPhysics
{
    // Ray casts

    // Triggers and the caster's own object are never hit.
    static inline bool IsIgnored(const btCollisionObject* object, void* ignored_user_data)
    {
        // The comparison is by address alone, so a null ignored pointer also skips objects whose
        // user pointer is null.
        return object->getUserPointer() == ignored_user_data || object->hasContactResponse() == false;
    }

    // The library's test: the object's group shares a bit with the mask, and
    // its mask with the ray's group, which has every bit.
    static inline void SetRayFilter(btCollisionWorld::RayResultCallback* callback, uint16_t mask)
    {
        // An object whose own mask is zero stays out of reach even with these sixteen bits set,
        // since the test needs a shared bit in both directions.
        callback->m_collisionFilterGroup = 0xffff;
        callback->m_collisionFilterMask = mask;
    }

    RayCastResultClosestCallback3D::RayCastResultClosestCallback3D(const btVector3& from, const btVector3& to, uint16_t mask,
                                                                   void* ignored_user_data)
    : btCollisionWorld::ClosestRayResultCallback(from, to)
    , m_IgnoredUserData(ignored_user_data)
    {
        SetRayFilter(this, mask);
    }

    btScalar RayCastResultClosestCallback3D::addSingleResult(btCollisionWorld::LocalRayResult& result, bool normal_in_world_space)
    {
        // This must come before the base call, which records the object and shortens the ray to
        // it. Answering 1 and leaving m_closestHitFraction alone keeps the full ray open, so a
        // solid object behind a trigger can still be found.
        if (IsIgnored(result.m_collisionObject, m_IgnoredUserData))
            return 1.0f;
        return btCollisionWorld::ClosestRayResultCallback::addSingleResult(result, normal_in_world_space);
    }

    AllHitsRayResultCallback::AllHitsRayResultCallback(const btVector3& from, const btVector3& to)
    : m_RayFromWorld(from)
    , m_RayToWorld(to)
    {
    }

    template <typename T>
    static void PushDoubling(tnArray<T>& array, const T& value)
    {
        // Doubling a capacity of 0 would stay at 0, hence the start from 1. Five pushes take the
        // capacity through 1, 2, 4 and 8.
        if (array.Full())
            array.SetCapacity(array.Capacity() ? 2 * array.Capacity() : 1);
        array.Push(value);
    }

    // Appends one entry to each of the four arrays, so index i describes the same hit in all of
    // them; RayCast3D reads them that way. The returned fraction is the one the callback started
    // with, as nothing here lowers it, and so the library goes on to objects farther away.
    btScalar AllHitsRayResultCallback::addSingleResult(btCollisionWorld::LocalRayResult& result, bool normal_in_world_space)
    {
        const btCollisionObject* object = result.m_collisionObject;
        // hasHit() of the library tests this pointer, so it is set although the arrays hold the
        // real answer.
        m_collisionObject = object;
        PushDoubling(m_CollisionObjects, object);
        // A local normal is turned by the object's rotation only; its position must not enter into
        // a direction.
        const btVector3 normal =
            normal_in_world_space ? result.m_hitNormalLocal : object->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        PushDoubling(m_HitNormalWorld, normal);
        btVector3 point;
        // The hit point is from + (to - from) x fraction: a ray from x = 0 to x = 10 with fraction
        // 0.25 hits at x = 2.5.
        point.setInterpolate3(m_RayFromWorld, m_RayToWorld, result.m_hitFraction);
        PushDoubling(m_HitPointWorld, point);
        PushDoubling(m_HitFractions, result.m_hitFraction);
        return m_closestHitFraction;
    }

    RayCastResultAllCallback3D::RayCastResultAllCallback3D(const btVector3& from, const btVector3& to, uint16_t mask,
                                                           void* ignored_user_data)
    : AllHitsRayResultCallback(from, to)
    , m_IgnoredUserData(ignored_user_data)
    {
        SetRayFilter(this, mask);
    }

    btScalar RayCastResultAllCallback3D::addSingleResult(btCollisionWorld::LocalRayResult& result, bool normal_in_world_space)
    {
        // An ignored object is dropped before anything is stored, so it takes no slot in the
        // arrays.
        if (IsIgnored(result.m_collisionObject, m_IgnoredUserData))
            return 1.0f;
        return AllHitsRayResultCallback::addSingleResult(result, normal_in_world_space);
    }

    static inline uint16_t GetGroup(const btCollisionObject* object)
    {
        // The handle exists only while the object is in a world. Ray hits and contact manifolds
        // meet that condition; an object that has been taken out does not.
        return (uint16_t)object->getBroadphaseHandle()->m_collisionFilterGroup;
    }

    // Takes the point in physics units and hands it out in the owner's units through inv. The
    // fraction is a ratio along the ray and the normal a direction, so neither is scaled.
    static void FillResponse(RayCastResponse& response, const btCollisionObject* object, btScalar fraction,
                             const btVector3& point, const btVector3& normal, float inv)
    {
        response.m_Hit = 1;
        response.m_Fraction = fraction;
        response.m_Position = ToPoint3(point * inv);
        response.m_Normal = ToVector3(normal);
        response.m_UserData = object->getUserPointer();
        response.m_Group = GetGroup(object);
    }

    // The closest hit of a request; the response is left as it is on a miss.
    static void CastClosest(World3D* world, const RayCastRequest& request, RayCastResponse& response)
    {
        const Context3D* context = world->m_Context;
        const float s = context->m_Scale;
        const btVector3 from = ToLibrary(request.m_From) * s;
        const btVector3 to = ToLibrary(request.m_To) * s;
        RayCastResultClosestCallback3D callback(from, to, request.m_Mask, request.m_IgnoredUserData);
        world->m_DynamicsWorld.rayTest(from, to, callback);
        if (callback.hasHit())
            FillResponse(response, callback.m_collisionObject, callback.m_closestHitFraction, callback.m_hitPointWorld,
                         callback.m_hitNormalWorld, context->m_InvScale);
    }

    void RayCast3D(World3D* world, const RayCastRequest& request, tnArray<RayCastResponse>& results)
    {
        TN_PROFILE("Physics", "RayCasts");
        // A rejected ray returns before results is touched, so the array keeps what the caller had
        // in it.
        if (!CheckRayLength(request, true))
            return;
        if (!request.m_AllHits)
        {
            RayCastResponse response;
            CastClosest(world, request, response);
            // On a miss CastClosest has written nothing, m_Hit keeps its default, and results
            // stays as it was. The path for all hits differs: it sets the size to 0 when nothing
            // is hit.
            if (response.m_Hit)
                SetClosestHit(results, response);
            return;
        }

        const Context3D* context = world->m_Context;
        const float s = context->m_Scale;
        const btVector3 from = ToLibrary(request.m_From) * s;
        const btVector3 to = ToLibrary(request.m_To) * s;
        RayCastResultAllCallback3D callback(from, to, request.m_Mask, request.m_IgnoredUserData);
        world->m_DynamicsWorld.rayTest(from, to, callback);
        const uint32_t count = callback.m_CollisionObjects.Size();
        // The capacity grows but does not shrink, so a caller that reuses the array saves the
        // allocation on later casts.
        if (results.Capacity() < count)
            results.SetCapacity(count);
        results.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The slot may still hold an answer from an earlier call, so it goes back to the
            // defaults before it is filled.
            results[i] = RayCastResponse();
            FillResponse(results[i], callback.m_CollisionObjects[i], callback.m_HitFractions[i], callback.m_HitPointWorld[i],
                         callback.m_HitNormalWorld[i], context->m_InvScale);
        }
        // The library reports hits in the order it reaches the objects, which need not be their
        // order along the ray.
        SortRayCastResponses(results.Begin(), count);
    }

    void RequestRayCast3D(World3D* world, const RayCastRequest& request)
    {
        // Nothing is cast here. The request waits for StepWorld3D, which answers it after the
        // simulation and so against the moved objects.
        QueueRayCast(world->m_RayCastRequests, request, true);
    }

    // The step

    static inline bool IsAsleep(const btCollisionObject* object)
    {
        // An object that merely wants to sleep is in another state and counts as awake.
        const int state = object->getActivationState();
        return state == ACTIVATION_SLEEPING || state == ACTIVATION_SIMULATION_OFF;
    }

    // Triggers, kinematic objects and, with dynamic transforms, every
    // object that is not static take their owner's pose and scale.
    static void FollowOwners(World3D* world)
    {
        TN_PROFILE("Physics", "UpdateTriggers");
        const Context3D* context = world->m_Context;
        const float s = context->m_Scale;
        const float inv = context->m_InvScale;
        const bool allow_dynamic = world->m_AllowDynamicTransforms;
        GetWorldTransformCallback get_world_transform = world->m_GetWorldTransformCallback;
        btCollisionObjectArray& objects = world->m_DynamicsWorld.getCollisionObjectArray();
        for (int i = 0; i < objects.size(); ++i)
        {
            btCollisionObject* object = objects[i];
            // Ghosts pass IsStaticBody as not static, so with dynamic transforms they follow here
            // like bodies do.
            const bool follow = allow_dynamic && !IsStaticBody(object);
            // Objects made without an owner have none to follow.
            if ((!follow && !IsGhost(object) && !object->isKinematicObject()) || !object->getUserPointer())
                continue;

            tnTransform::Transform owner;
            // The callback is called without a check; StepWorld3D enters this function only when
            // there is one. The object is used again afterwards, so the callback must not delete
            // it.
            get_world_transform(object->getUserPointer(), owner);
            const btTransform& current = object->getWorldTransform();
            // The difference is taken in the owner's units and compared squared. With s = 1 the
            // limit is about 0.007 units: a move of 0.01 gives 0.0001 and passes, one of 0.005
            // gives 0.000025 and does not. Without a limit, rounding in the conversion could wake
            // a resting object on each step.
            const btVector3 moved = ToLibrary(owner.GetTranslation()) - current.getOrigin() * inv;
            // For quaternions of like sign the squared difference is about (angle / 2) squared, so
            // 7e-5 stands for a turn of roughly one degree.
            const btQuaternion turned = ToLibrary(owner.GetRotation()) - current.getRotation();
            if (moved.length2() > s * 5e-5f || turned.length2() > 7e-5f)
            {
                SetObjectTransform(object, OwnerPose(owner, s));
                // The argument forces the wake-up; without it the library leaves objects with the
                // static or kinematic flag, ghosts among them, as they are.
                object->activate(true);
            }

            // The owner's scale comes from the same reading: the callback
            // has no reason to answer differently twice in a row.
            if (follow)
            {
                // Without dynamic transforms, triggers and kinematic objects take the pose but not
                // the scale. The scale is made uniform from its smallest part: (2, 1, 3) gives 1.
                const float c = MinScale(owner.GetScale());
                btCollisionShape* shape = object->getCollisionShape();
                // Looking at X is enough because the scaling set below is uniform, and the exact
                // comparison avoids rescaling the shape while the owner's scale stands still.
                if (c != shape->getLocalScaling().getX())
                {
                    shape->setLocalScaling(btVector3(c, c, c));
                    if (IsAsleep(object))
                        object->activate(true);
                }
            }
        }
    }

    static inline float MassOf(const btRigidBody* body)
    {
        // An inverse mass of 0 marks a body that forces cannot move, reported as infinitely heavy;
        // an inverse mass of 0.5 gives 2.
        const btScalar inverse = body->getInvMass();
        return inverse != 0.0f ? 1.0f / inverse : INFINITY;
    }

    // Answers false only when it went through every manifold and none has a
    // trigger on either side, so that the trigger pass need not look.
    static bool ReportContacts(World3D* world, const StepWorldContext& step)
    {
        TN_PROFILE("Physics", "CollisionCallbacks");
        const Context3D* context = world->m_Context;
        const float inv = context->m_InvScale;
        // Each flag falls when its callback answers false. A missing callback leaves its flag
        // true, so with one callback the loop still goes through every manifold after that
        // callback has asked to stop.
        bool report_collisions = true;
        bool report_points = true;
        bool ghosts = false;
        btDispatcher* dispatcher = world->m_DynamicsWorld.getDispatcher();
        const int manifold_count = dispatcher->getNumManifolds();
        int i = 0;
        for (; i < manifold_count && (report_collisions || report_points); ++i)
        {
            const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
            const btCollisionObject* a = manifold->getBody0();
            const btCollisionObject* b = manifold->getBody1();
            const bool ghost_pair = IsGhost(a) || IsGhost(b);
            // Noted before any of the skips below, so a sleeping or weak pair with a trigger still
            // sends the trigger pass to work.
            ghosts = ghosts || ghost_pair;
            if (IsAsleep(a) && IsAsleep(b))
                continue;
            // The strongest point decides for the pair, measured in physics units. A manifold
            // without points has impulse 0 and gets past a limit of 0, which is why the callbacks
            // below also check the number of points.
            const int points = manifold->getNumContacts();
            btScalar impulse = 0.0f;
            for (int p = 0; p < points; ++p)
                impulse = btMax(impulse, manifold->getContactPoint(p).getAppliedImpulse());
            if (context->m_ContactImpulseLimit > impulse)
                continue;

            void* user_data_a = a->getUserPointer();
            void* user_data_b = b->getUserPointer();
            const uint16_t group_a = GetGroup(a);
            const uint16_t group_b = GetGroup(b);
            // Called once for a manifold, however many points it has, and for pairs with a trigger
            // too.
            if (step.m_CollisionCallback && report_collisions && points > 0)
                report_collisions = step.m_CollisionCallback(user_data_a, group_a, user_data_b, group_b, step.m_CollisionUserData);

            // Pairs with a trigger must stop here: upcast answers null for a ghost, and the
            // velocities and masses below are read without a check.
            if (!step.m_ContactPointCallback || !report_points || ghost_pair || points == 0)
                continue;
            const btRigidBody* body_a = btRigidBody::upcast(a);
            const btRigidBody* body_b = btRigidBody::upcast(b);
            // What every point of the pair shares is written once.
            ContactPoint contact;
            contact.m_RelativeVelocity = ToVector3((body_a->getLinearVelocity() - body_b->getLinearVelocity()) * inv);
            contact.m_UserDataA = user_data_a;
            contact.m_UserDataB = user_data_b;
            contact.m_MassA = MassOf(body_a);
            contact.m_MassB = MassOf(body_b);
            contact.m_GroupA = group_a;
            contact.m_GroupB = group_b;
            // The flag is tested for each point, so an answer of false also ends the reports in
            // the middle of a pair.
            for (int p = 0; p < points && report_points; ++p)
            {
                const btManifoldPoint& point = manifold->getContactPoint(p);
                contact.m_PositionA = ToPoint3(point.getPositionWorldOnA() * inv);
                contact.m_PositionB = ToPoint3(point.getPositionWorldOnB() * inv);
                // The library's normal points from B towards A; the reported one points from A to
                // B.
                contact.m_Normal = ToVector3(-point.m_normalWorldOnB);
                // The sign turns so that penetration is positive: a library distance of -0.02 with
                // inv = 10 is reported as 0.2.
                contact.m_Distance = -(point.getDistance() * inv);
                contact.m_AppliedImpulse = point.getAppliedImpulse() * inv;
                report_points = step.m_ContactPointCallback(contact, step.m_ContactPointUserData);
            }
        }
        // An early end leaves manifolds unseen, so the answer must be true. If both callbacks have
        // stopped by the fourth of ten manifolds, i is 4 and 4 < 10.
        return ghosts || i < manifold_count;
    }

    // ghosts: false when no manifold has a trigger on either side.
    static void ReportTriggers(World3D* world, const StepWorldContext& step, bool ghosts)
    {
        TN_PROFILE("Physics", "TriggerCallbacks");
        OverlapCache* cache = &world->m_TriggerOverlaps;
        // The cache lives in the world from step to step. The reset opens the pass and the prune
        // closes it, even with no manifold to walk, so pairs kept from earlier steps are still
        // dealt with.
        OverlapCacheReset(cache);
        const float threshold = world->m_Context->m_TriggerOverlapThreshold;
        btDispatcher* dispatcher = world->m_DynamicsWorld.getDispatcher();
        const int manifold_count = ghosts ? dispatcher->getNumManifolds() : 0;
        for (int i = 0; i < manifold_count; ++i)
        {
            const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
            const btCollisionObject* a = manifold->getBody0();
            const btCollisionObject* b = manifold->getBody1();
            const int points = manifold->getNumContacts();
            if ((!IsGhost(a) && !IsGhost(b)) || points == 0)
                continue;
            // The deepest overlap; the library's distances are negative inside.
            btScalar depth = 0.0f;
            // Points that are still apart have positive distances and count as 0. Distances of
            // 0.01 and -0.03 give a depth of 0.03, which passes a threshold of 0.02.
            for (int p = 0; p < points; ++p)
                depth = btMax(depth, -manifold->getContactPoint(p).getDistance());
            if (depth < threshold)
                continue;
            // The object addresses go along with the user pointers, as two objects may share a
            // user pointer or have none.
            AddTriggerOverlap(cache, step, (void*)a, a->getUserPointer(), GetGroup(a), (void*)b, b->getUserPointer(),
                              GetGroup(b));
        }
        PruneTriggerOverlaps(cache, step);
    }

    // The order matters: owners are read first so that the simulation starts from their poses, ray
    // casts then see the result, and the reports read the manifolds the simulation has left
    // behind.
    void StepWorld3D(World3D* world, const StepWorldContext& step)
    {
        if (world->m_GetWorldTransformCallback)
            FollowOwners(world);

        {
            TN_PROFILE("Physics", "StepSimulation");
            // The library saves up time and runs at most one fixed step per call. Calls of 0.01 s
            // run none at first and one on the second call; a call without a step leaves the
            // previous manifolds for the reports. A first call of 0.04 s has two steps due, runs
            // one and drops the other.
            world->m_DynamicsWorld.stepSimulation(step.m_DT, 1, FIXED_TIME_STEP_3D);
        }

        if (!world->m_RayCastRequests.Empty())
        {
            // Queued requests are answered with their closest hit; collecting all hits is left to
            // RayCast3D.
            AnswerRayCasts(world->m_RayCastRequests, step, [world](const RayCastRequest& request, RayCastResponse& response) {
                CastClosest(world, request, response);
            });
        }
        // Without a contact pass nobody has looked for triggers, so the trigger pass has to assume
        // there are some.
        bool ghosts = true;
        if (step.m_CollisionCallback || step.m_ContactPointCallback)
            ghosts = ReportContacts(world, step);
        ReportTriggers(world, step, ghosts);
        // Mode 0 draws nothing; the walk over the world is skipped too.
        if (world->m_DebugDraw.getDebugMode())
            world->m_DynamicsWorld.debugDrawWorld();
    }
}
