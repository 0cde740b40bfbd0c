// The 2D step: owners to bodies, the library step, bodies to owners, queued
// ray casts, collision, contact-point and trigger reports, debug drawing.
#include "physics/physics_2d_private.h"

#include <math.h>

#include "tlib/diag/profile.h"

namespace tnPhysics
{
    // Contacts

    ContactListener::ContactListener(World2D* world)
    : m_World(world)
    , m_StepContext(0)
    {
    }

    static void* GetFixtureUserData(const b2Fixture* fixture)
    {
        return GetBodyUserData(fixture->GetBody());
    }

    void ContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse* impulse)
    {
        const StepWorldContext* step = m_StepContext;
        if (!step || (!step->m_CollisionCallback && !step->m_ContactPointCallback) || !contact->IsTouching())
            return;

        float largest = 0.0f;
        for (int32 i = 0; i < impulse->count; ++i)
            largest = b2Max(largest, impulse->normalImpulses[i]);
        const Context2D* context = m_World->m_Context;
        if (context->m_ContactImpulseLimit > largest)
            return;

        const b2Fixture* fixture_a = contact->GetFixtureA();
        const b2Fixture* fixture_b = contact->GetFixtureB();
        void* user_data_a = GetFixtureUserData(fixture_a);
        void* user_data_b = GetFixtureUserData(fixture_b);
        const uint16_t group_a = GetGroup(fixture_a);
        const uint16_t group_b = GetGroup(fixture_b);

        if (step->m_CollisionCallback)
            step->m_CollisionCallback(user_data_a, group_a, user_data_b, group_b, step->m_CollisionUserData);

        if (step->m_ContactPointCallback)
        {
            const float inv = context->m_InvScale;
            const b2Body* body_a = fixture_a->GetBody();
            const b2Body* body_b = fixture_b->GetBody();
            b2WorldManifold manifold;
            contact->GetWorldManifold(&manifold);
            const b2Vec2 velocity = inv * (body_b->GetLinearVelocity() - body_a->GetLinearVelocity());
            const int32 count = b2Min(contact->GetManifold()->pointCount, impulse->count);
            for (int32 i = 0; i < count; ++i)
            {
                ContactPoint point;
                const b2Vec2& p = manifold.points[i];
                point.m_PositionA = tnVMath::Point3(p.x * inv, p.y * inv, 0.0f);
                point.m_PositionB = point.m_PositionA;
                point.m_Normal = tnVMath::Vector3(manifold.normal.x, manifold.normal.y, 0.0f);
                point.m_RelativeVelocity = tnVMath::Vector3(velocity.x, velocity.y, 0.0f);
                point.m_UserDataA = user_data_a;
                point.m_UserDataB = user_data_b;
                point.m_Distance = -manifold.separations[i] * inv;
                point.m_AppliedImpulse = impulse->normalImpulses[i] * inv;
                point.m_MassA = body_a->GetMass();
                point.m_MassB = body_b->GetMass();
                point.m_GroupA = group_a;
                point.m_GroupB = group_b;
                step->m_ContactPointCallback(point, step->m_ContactPointUserData);
            }
        }
    }

    static bool IsEdgeOrChain(const b2Fixture* fixture)
    {
        const b2Shape::Type type = fixture->GetType();
        return type == b2Shape::e_edge || type == b2Shape::e_chain;
    }

    static bool IsCell(const b2Fixture* fixture)
    {
        const FixtureData2D* data = GetFixtureData(fixture);
        return data && data->m_IsCell;
    }

    bool ContactFilter2D::ShouldCollide(b2Fixture* fixture_a, b2Fixture* fixture_b)
    {
        const bool cell_a = IsCell(fixture_a);
        const bool cell_b = IsCell(fixture_b);
        if ((cell_a && (cell_b || IsEdgeOrChain(fixture_b))) || (cell_b && IsEdgeOrChain(fixture_a)))
            return false;
        const b2Filter& a = fixture_a->GetFilterData();
        const b2Filter& b = fixture_b->GetFilterData();
        if (a.groupIndex == b.groupIndex && a.groupIndex != 0)
            return a.groupIndex > 0;
        return (a.maskBits & b.categoryBits) != 0 && (a.categoryBits & b.maskBits) != 0;
    }

    // Ray casts

    ProcessRayCastResultCallback2D::ProcessRayCastResultCallback2D(Context2D* context, const RayCastRequest& request,
                                                                   tnArray<RayCastResponse>* results, bool all_hits)
    : m_Context(context)
    , m_Results(results)
    , m_IgnoredUserData(request.m_IgnoredUserData)
    , m_ChildIndex(0)
    , m_Category(0xffff)
    , m_Mask(request.m_Mask)
    , m_AllHits(all_hits)
    {
    }

    float ProcessRayCastResultCallback2D::ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction)
    {
        void* user_data = GetFixtureUserData(fixture);
        if (fixture->IsSensor() || user_data == m_IgnoredUserData)
            return -1.0f;
        const b2Filter& filter = fixture->GetFilterData();
        if ((m_Mask & filter.categoryBits) == 0 || (filter.maskBits & m_Category) == 0)
            return -1.0f;

        const float inv = m_Context->m_InvScale;
        m_Response.m_Hit = 1;
        m_Response.m_Fraction = fraction;
        m_Response.m_Position = tnVMath::Point3(point.x * inv, point.y * inv, 0.0f);
        m_Response.m_Normal = tnVMath::Vector3(normal.x, normal.y, 0.0f);
        m_Response.m_UserData = user_data;
        m_Response.m_Group = filter.categoryBits;
        const FixtureData2D* data = GetFixtureData(fixture);
        m_ChildIndex = data ? data->m_ChildIndex : 0;
        if (!m_AllHits)
            return fraction;
        if (m_Results->Full())
            m_Results->OffsetCapacity(32);
        m_Results->Push(m_Response);
        return 1.0f;
    }

    static void CastRay(World2D* world, ProcessRayCastResultCallback2D* callback, const RayCastRequest& request)
    {
        const float s = world->m_Context->m_Scale;
        const b2Vec2 from(request.m_From.getX() * s, request.m_From.getY() * s);
        const b2Vec2 to(request.m_To.getX() * s, request.m_To.getY() * s);
        world->m_World.RayCast(callback, from, to);
    }

    void RayCast2D(World2D* world, const RayCastRequest& request, tnArray<RayCastResponse>& results)
    {
        TN_PROFILE("Physics", "RayCasts");
        if (!CheckRayLength(request, false))
            return;
        ProcessRayCastResultCallback2D callback(world->m_Context, request, &results, request.m_AllHits);
        CastRay(world, &callback, request);
        if (request.m_AllHits)
        {
            SortRayCastResponses(results.Begin(), results.Size());
        }
        else if (callback.m_Response.m_Hit)
        {
            SetClosestHit(results, callback.m_Response);
        }
    }

    void RequestRayCast2D(World2D* world, const RayCastRequest& request)
    {
        QueueRayCast(world->m_RayCastRequests, request, false);
    }

    // The step

    static void WakeIfAsleep(b2Body* body)
    {
        if (!body->IsAwake())
            body->SetAwake(true);
    }

    // Rebuilds the shapes at the owner's scale k up to the first one already at k.
    static void Rescale(CollisionObject2D* object, float k)
    {
        bool changed = false;
        for (uint32_t i = 0; i < object->m_ShapeCount; ++i)
        {
            ShapeEntry2D& entry = object->m_Shapes[i];
            if (entry.m_HasAppliedScale && entry.m_AppliedScale == k)
                break;
            entry.m_HasAppliedScale = 1;
            entry.m_AppliedScale = k;
            changed = true;
            switch (entry.m_Shape->m_Type)
            {
            case SHAPE_TYPE_CIRCLE:
            {
                b2CircleShape* circle = (b2CircleShape*)entry.m_Data.m_Fixtures[0]->GetShape();
                circle->m_radius = k * entry.m_BaseRadius;
                circle->m_p = k * entry.m_BaseCentre;
                break;
            }
            case SHAPE_TYPE_POLYGON:
            {
                const float factor = k / entry.m_CreationScale;
                for (uint32_t v = 0; v < entry.m_VertexCount; ++v)
                    entry.m_Working[v] = factor * entry.m_AsSet[v];
                WritePolygonSlices(entry.m_Working, entry.m_VertexCount, entry.m_Density, entry.m_Data.m_Fixtures,
                                   entry.m_Data.m_FixtureCount);
                break;
            }
            default:
                break;
            }
        }
        if (changed)
            WakeIfAsleep(object->m_Body);
    }

    static void UpdateKinematic(World2D* world)
    {
        TN_PROFILE("Physics", "UpdateKinematic");
        const Context2D* context = world->m_Context;
        const float s = context->m_Scale;
        const float inv = context->m_InvScale;
        const bool allow_dynamic = world->m_AllowDynamicTransforms;
        for (b2Body* body = world->m_World.GetBodyList(); body; body = body->GetNext())
        {
            CollisionObject2D* object = GetObject(body);
            if (!object)
                continue;
            const bool follows_owner = body->GetType() != b2_staticBody && allow_dynamic;
            if (body->GetType() != b2_kinematicBody && !follows_owner)
                continue;

            tnTransform::Transform transform;
            world->m_GetWorldTransformCallback(object->m_UserData, transform);
            const tnVMath::Vector3& t = transform.GetTranslation();
            const b2Vec2& position = body->GetPosition();
            const float dx = t.getX() - position.x * inv;
            const float dy = t.getY() - position.y * inv;
            const float angle = GetAngle2D(transform.GetRotation());
            if (dx * dx + dy * dy > s * 5e-5f || fabsf(body->GetAngle() - angle) > 7e-5f)
            {
                body->SetTransform(b2Vec2(t.getX() * s, t.getY() * s), angle);
                body->SetSleepingAllowed(false); // also wakes the body
            }
            else
            {
                body->SetSleepingAllowed(true);
            }

            if (follows_owner)
            {
                world->m_GetWorldTransformCallback(object->m_UserData, transform);
                const tnVMath::Vector3& scale = transform.GetScale();
                Rescale(object, scale.getX() < scale.getY() ? scale.getX() : scale.getY());
            }
        }
    }

    static void PushPoses(World2D* world)
    {
        const float inv = world->m_Context->m_InvScale;
        for (b2Body* body = world->m_World.GetBodyList(); body; body = body->GetNext())
        {
            CollisionObject2D* object = GetObject(body);
            if (!object || body->GetType() != b2_dynamicBody || !body->IsEnabled())
                continue;
            const b2Vec2& p = body->GetPosition();
            const float a = body->GetAngle();
            world->m_SetWorldTransformCallback(object->m_UserData, tnVMath::Point3(p.x * inv, p.y * inv, 0.0f),
                                               tnVMath::Quat(0.0f, 0.0f, sinf(a * 0.5f), cosf(a * 0.5f)));
        }
    }

    static bool IsSensorContact(const b2Contact* contact)
    {
        return contact->IsTouching() && (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor());
    }

    static void ReportSensorCollisions(World2D* world, const StepWorldContext& step)
    {
        TN_PROFILE("Physics", "CollisionCallbacks");
        for (b2Contact* contact = world->m_World.GetContactList(); contact; contact = contact->GetNext())
        {
            if (!IsSensorContact(contact))
                continue;
            const b2Fixture* a = contact->GetFixtureA();
            const b2Fixture* b = contact->GetFixtureB();
            step.m_CollisionCallback(GetFixtureUserData(a), GetGroup(a), GetFixtureUserData(b), GetGroup(b), step.m_CollisionUserData);
        }
    }

    static void UpdateTriggers(World2D* world, const StepWorldContext& step)
    {
        TN_PROFILE("Physics", "TriggerCallbacks");
        OverlapCache* cache = &world->m_TriggerOverlaps;
        OverlapCacheReset(cache);
        const float threshold = world->m_Context->m_TriggerOverlapThreshold;
        for (b2Contact* contact = world->m_World.GetContactList(); contact; contact = contact->GetNext())
        {
            if (!IsSensorContact(contact))
                continue;
            float depth = 0.0f;
            const int32 points = contact->GetManifold()->pointCount;
            if (points > 0)
            {
                b2WorldManifold manifold;
                contact->GetWorldManifold(&manifold);
                for (int32 i = 0; i < points; ++i)
                    depth = b2Max(depth, -manifold.separations[i]);
            }
            if (depth < threshold)
                continue;
            b2Fixture* a = contact->GetFixtureA();
            b2Fixture* b = contact->GetFixtureB();
            AddTriggerOverlap(cache, step, a->GetBody(), GetBodyUserData(a->GetBody()), GetGroup(a), b->GetBody(),
                              GetBodyUserData(b->GetBody()), GetGroup(b));
        }
        PruneTriggerOverlaps(cache, step);
    }

    void StepWorld2D(World2D* world, const StepWorldContext& step)
    {
        if (world->m_GetWorldTransformCallback)
            UpdateKinematic(world);

        {
            TN_PROFILE("Physics", "StepSimulation");
            world->m_ContactListener.m_StepContext = &step;
            world->m_World.Step(step.m_DT, VELOCITY_ITERATIONS, POSITION_ITERATIONS);
            // The library has cleared every body's forces.
            world->m_StepCount++;
        }

        if (world->m_SetWorldTransformCallback)
            PushPoses(world);
        if (!world->m_RayCastRequests.Empty())
        {
            AnswerRayCasts(world->m_RayCastRequests, step, [world](const RayCastRequest& request, RayCastResponse& response) {
                ProcessRayCastResultCallback2D callback(world->m_Context, request, 0, false);
                CastRay(world, &callback, request);
                response = callback.m_Response;
            });
        }
        if (step.m_CollisionCallback)
            ReportSensorCollisions(world, step);
        UpdateTriggers(world, step);
        DrawWorld2D(world);
    }
}
