// The 2D step: owners to bodies, the library step, bodies to owners, queued
// ray casts, collision, contact-point and trigger reports, debug drawing.
#include "physics/physics_2d_private.h"

#include <math.h>
#include <string.h>

#include "tlib/diag/profile.h"

namespace tnPhysics
{
    // Contacts

    ContactListener::ContactListener(World2D* world)
    : m_World(world)
    , m_StepContext(0)
    , m_SensorContacts(0)
    {
    }

    static bool HasSensor(const b2Contact* contact)
    {
        return contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
    }

    // The library calls these as a contact starts and stops touching, and
    // on destroying a touching contact; no fixture changes its sensor flag.
    void ContactListener::BeginContact(b2Contact* contact)
    {
        // The bool adds 0 or 1, so the counter holds how many touching contacts have a sensor. A
        // sensor flag changed between the two calls would leave it off for good, and StepWorld2D
        // and UpdateTriggers skip their walk when it is 0.
        m_SensorContacts += HasSensor(contact);
    }

    void ContactListener::EndContact(b2Contact* contact)
    {
        m_SensorContacts -= HasSensor(contact);
    }

    static void* GetFixtureUserData(const b2Fixture* fixture)
    {
        return GetBodyUserData(fixture->GetBody());
    }

    // The contact's world points and separations, as the library's world
    // manifold computes them, with the same operations in the same order
    // for the polygon cases; circle pairs go through the library.
    static void GetWorldPoints(const b2Contact* contact, b2WorldManifold* out)
    {
        // The manifold is stored in local frames, so the result holds for the bodies' poses at the
        // time of the call. Entries past pointCount stay unwritten.
        const b2Manifold* manifold = contact->GetManifold();
        const b2Fixture* fixture_a = contact->GetFixtureA();
        const b2Fixture* fixture_b = contact->GetFixtureB();
        const b2Transform& xf_a = fixture_a->GetBody()->GetTransform();
        const b2Transform& xf_b = fixture_b->GetBody()->GetTransform();
        const float radius_a = fixture_a->GetShape()->m_radius;
        const float radius_b = fixture_b->GetShape()->m_radius;
        if (manifold->type == b2Manifold::e_faceA)
        {
            // The plane lies on A and the clip points on B. With the plane at y = 0, normal (0,
            // 1), both radii 0.01 and a clip point at y = 0.015, c_a is at 0.015 + (0.01 - 0.015)
            // = 0.01 and c_b at 0.005: the point is their middle, 0.0075, and the separation is
            // -0.005, an overlap.
            const b2Vec2 normal = b2Mul(xf_a.q, manifold->localNormal);
            const b2Vec2 plane_point = b2Mul(xf_a, manifold->localPoint);
            for (int32 i = 0; i < manifold->pointCount; ++i)
            {
                const b2Vec2 clip_point = b2Mul(xf_b, manifold->points[i].localPoint);
                const b2Vec2 c_a = clip_point + (radius_a - b2Dot(clip_point - plane_point, normal)) * normal;
                const b2Vec2 c_b = clip_point - radius_b * normal;
                out->points[i] = 0.5f * (c_a + c_b);
                out->separations[i] = b2Dot(c_b - c_a, normal);
            }
            out->normal = normal;
        }
        else if (manifold->type == b2Manifold::e_faceB)
        {
            // The same with the bodies swapped. This normal points from B to A, so the separation
            // is taken as c_a - c_b, which keeps overlap negative.
            const b2Vec2 normal = b2Mul(xf_b.q, manifold->localNormal);
            const b2Vec2 plane_point = b2Mul(xf_b, manifold->localPoint);
            for (int32 i = 0; i < manifold->pointCount; ++i)
            {
                const b2Vec2 clip_point = b2Mul(xf_a, manifold->points[i].localPoint);
                const b2Vec2 c_b = clip_point + (radius_b - b2Dot(clip_point - plane_point, normal)) * normal;
                const b2Vec2 c_a = clip_point - radius_a * normal;
                out->points[i] = 0.5f * (c_a + c_b);
                out->separations[i] = b2Dot(c_a - c_b, normal);
            }
            // From A to B.
            out->normal = -normal;
        }
        else
        {
            out->Initialize(manifold, xf_a, radius_a, xf_b, radius_b);
        }
    }

    // Called by the library from inside Step, after solving, so the world is locked and the
    // callbacks must not create or destroy bodies. Sensor contacts are not solved and do not come
    // here; ReportSensorCollisions handles them after the step.
    void ContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse* impulse)
    {
        const StepWorldContext* step = m_StepContext;
        if (!step || (!step->m_CollisionCallback && !step->m_ContactPointCallback) || !contact->IsTouching())
            return;

        float largest = 0.0f;
        for (int32 i = 0; i < impulse->count; ++i)
            largest = b2Max(largest, impulse->normalImpulses[i]);
        const Context2D* context = m_World->m_Context;
        // The strongest point decides for the whole contact, in the library's units. With a limit
        // of 2, impulses 1.5 and 2 pass, since 2 > 2 is false; a limit of 0 lets through a
        // touching contact without impulse.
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
            // The two counts come from different structures, and a point needs an entry in both.
            const int32 count = b2Min(contact->GetManifold()->pointCount, impulse->count);
            if (count <= 0)
                return;
            const float inv = context->m_InvScale;
            const b2Body* body_a = fixture_a->GetBody();
            const b2Body* body_b = fixture_b->GetBody();
            b2WorldManifold manifold;
            GetWorldPoints(contact, &manifold);
            // B's velocity as seen from A, taken at the centres of mass, so spin adds nothing. The
            // normal is a direction and is not scaled.
            const b2Vec2 velocity = inv * (body_b->GetLinearVelocity() - body_a->GetLinearVelocity());
            ContactPoint point;
            point.m_Normal = tnVMath::Vector3(manifold.normal.x, manifold.normal.y, 0.0f);
            point.m_RelativeVelocity = tnVMath::Vector3(velocity.x, velocity.y, 0.0f);
            point.m_UserDataA = user_data_a;
            point.m_UserDataB = user_data_b;
            point.m_MassA = body_a->GetMass();
            point.m_MassB = body_b->GetMass();
            point.m_GroupA = group_a;
            point.m_GroupB = group_b;
            for (int32 i = 0; i < count; ++i)
            {
                // Both written from registers: copying one into the other
                // reads back a vector just stored in halves, which stalls.
                const float x = manifold.points[i].x * inv;
                const float y = manifold.points[i].y * inv;
                point.m_PositionA = tnVMath::Point3(x, y, 0.0f);
                point.m_PositionB = tnVMath::Point3(x, y, 0.0f);
                // The library's separation is negative in overlap; the sign is turned so that a
                // positive distance is depth. A separation of -0.005 with m_InvScale 50 gives
                // 0.25.
                point.m_Distance = -manifold.separations[i] * inv;
                point.m_AppliedImpulse = impulse->normalImpulses[i] * inv;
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
        // Cells do not collide with cells, edges or chains, whatever their filters say. The
        // fixtures may come in either order, so the edge test is made both ways.
        if ((cell_a && (cell_b || IsEdgeOrChain(fixture_b))) || (cell_b && IsEdgeOrChain(fixture_a)))
            return false;
        const b2Filter& a = fixture_a->GetFilterData();
        const b2Filter& b = fixture_b->GetFilterData();
        // A shared non-zero group overrides the masks: 3 and 3 collide, -3 and -3 do not.
        // Otherwise both sides must agree: category 1 with mask 2 meets category 2 with mask 1,
        // but not category 2 with mask 4.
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

    // The return value steers the library's cast: -1 ignores the fixture, a fraction cuts the ray
    // there, and 1 goes on with the full ray.
    float ProcessRayCastResultCallback2D::ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction)
    {
        void* user_data = GetFixtureUserData(fixture);
        if (fixture->IsSensor() || user_data == m_IgnoredUserData)
            return -1.0f;
        const b2Filter& filter = fixture->GetFilterData();
        // The hit fixture must accept the ray too, but m_Category has all 16 bits set, so a mask
        // with at least one bit passes.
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
        // Cutting the ray here makes a later report a nearer one, so the last response written is
        // the closest: a hit at 0.6 may be followed by one at 0.3, but not by one at 0.8.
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
            // Hits arrive in the order of the library's tree, not by distance. The sort runs over
            // the whole array, so entries already in it are sorted in with the new ones.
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

    // Rebuilds the shapes at the owner's scale k up to the first one already
    // at k. A refused scale changes nothing, so the last one taken stays.
    static void Rescale(CollisionObject2D* object, float k)
    {
        bool changed = false;
        for (uint32_t i = 0; i < object->m_ShapeCount; ++i)
        {
            ShapeEntry2D& entry = object->m_Shapes[i];
            // The shapes take a scale together and in order, so the first one already at k ends
            // the work: in a step without a new scale that is the first entry. The exact compare
            // is enough, as an unchanged owner gives the same k.
            if (entry.m_HasAppliedScale && entry.m_AppliedScale == k)
                break;
            // Asked once, before the first write, so a refusal can not leave some shapes at the
            // old scale and some at the new.
            if (!changed && !AcceptObjectScale(object, k))
                return;
            entry.m_HasAppliedScale = 1;
            entry.m_AppliedScale = k;
            changed = true;
            switch (entry.m_Shape->m_Type)
            {
            case SHAPE_TYPE_CIRCLE:
            {
                b2CircleShape* circle = (b2CircleShape*)entry.m_Data.m_Fixtures[0]->GetShape();
                // Computed from the size at scale 1 and not from the current one, so rounding does
                // not build up over many changes.
                circle->m_radius = k * entry.m_BaseRadius;
                circle->m_p = k * entry.m_BaseCentre;
                break;
            }
            case SHAPE_TYPE_POLYGON:
            {
                // m_AsSet holds the vertices at the creation scale. Created at 2 and now at 3, the
                // factor is 1.5 and a vertex at 4 goes to 6. m_AsSet itself is not changed, and
                // the polygon may be spread over several fixtures.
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

    // The owner's rotation for a body angle: z and w of a turn about z,
    // remembered for the last angle, which a body at rest keeps.
    static void GetRotation(CollisionObject2D* object, float angle, float* z, float* w)
    {
        uint32_t bits;
        memcpy(&bits, &angle, sizeof(bits));
        // A cosine of 0 stands for nothing remembered yet; without that test a zeroed object would
        // pass for angle 0 and give z and w of 0, which is no rotation.
        if (object->m_RotationCos == 0.0f || object->m_RotationAngle != bits)
        {
            object->m_RotationAngle = bits;
            // A quaternion takes half the angle: a quarter turn, 1.5708, gives z and w of 0.7071.
            object->m_RotationSin = sinf(angle * 0.5f);
            object->m_RotationCos = cosf(angle * 0.5f);
        }
        *z = object->m_RotationSin;
        *w = object->m_RotationCos;
    }

    // True when the owner's rotation is the one the step pushes for the
    // body's angle, for an angle whose reading back can not wrap past
    // +-pi: that reading is then within 1e-6 of the angle, far inside the
    // tolerance, and needs no arc tangent.
    static bool HoldsBodyAngle(CollisionObject2D* object, const tnVMath::Quat& q, float angle)
    {
        // Written as a negated test so that a NaN angle fails as well.
        if (!(fabsf(angle) <= 3.0f) || q.getX() != 0.0f || q.getY() != 0.0f)
            return false;
        float z, w;
        GetRotation(object, angle, &z, &w);
        // Exact equality holds when the owner still has what PushPoses gave it. A near or negated
        // rotation answers false, which costs the arc tangent and nothing else.
        return q.getZ() == z && q.getW() == w;
    }

    // Both walks go over the world's objects rather than the library's
    // bodies: the same order (each list puts the newest first), without the
    // body fields that sit away from its pose.
    static void UpdateKinematic(World2D* world)
    {
        TN_PROFILE("Physics", "UpdateKinematic");
        const Context2D* context = world->m_Context;
        const float s = context->m_Scale;
        const float inv = context->m_InvScale;
        const bool allow_dynamic = world->m_AllowDynamicTransforms;
        GetWorldTransformCallback get_world_transform = world->m_GetWorldTransformCallback;
        for (CollisionObject2D* object = world->m_Objects; object; object = object->m_Next)
        {
            b2Body* body = object->m_Body;
            const b2BodyType type = body->GetType();
            // Kinematic bodies follow their owner in either case, dynamic ones with
            // m_AllowDynamicTransforms, static ones not at all. Rescaling needs the flag for both.
            const bool follows_owner = type != b2_staticBody && allow_dynamic;
            if (type != b2_kinematicBody && !follows_owner)
                continue;

            tnTransform::Transform transform;
            get_world_transform(object->m_UserData, transform);
            const tnVMath::Vector3& t = transform.GetTranslation();
            const tnVMath::Quat& rotation = transform.GetRotation();
            const b2Vec2& position = body->GetPosition();
            const float body_angle = body->GetAngle();
            const float dx = t.getX() - position.x * inv;
            const float dy = t.getY() - position.y * inv;
            // The squared distance is in user units and the limit grows with the scale: at s =
            // 0.02 it is 1e-6, a move of 0.001. Without the tolerance, rounding between the units
            // would count as a move and keep the body awake.
            bool moved = dx * dx + dy * dy > s * 5e-5f;
            float angle = body_angle;
            if (moved || !HoldsBodyAngle(object, rotation, body_angle))
            {
                angle = GetAngle2D(rotation);
                moved = moved || fabsf(body_angle - angle) > 7e-5f;
            }
            if (moved)
            {
                body->SetTransform(b2Vec2(t.getX() * s, t.getY() * s), angle);
                body->SetSleepingAllowed(false); // also wakes the body
            }
            else
            {
                // Written in each step without a move, so a sleep setting made elsewhere does not
                // last on a body that follows its owner.
                body->SetSleepingAllowed(true);
            }

            // The owner's scale comes from the same reading: the callback
            // has no reason to answer differently twice in a row.
            if (follows_owner)
            {
                const tnVMath::Vector3& scale = transform.GetScale();
                // The smaller of x and y, since a circle has one radius: (2, 3) gives 2.
                Rescale(object, scale.getX() < scale.getY() ? scale.getX() : scale.getY());
            }
        }
    }

    static void PushPoses(World2D* world)
    {
        const float inv = world->m_Context->m_InvScale;
        for (CollisionObject2D* object = world->m_Objects; object; object = object->m_Next)
        {
            const b2Body* body = object->m_Body;
            if (body->GetType() != b2_dynamicBody || !body->IsEnabled())
                continue;
            const b2Vec2& p = body->GetPosition();
            float z, w;
            GetRotation(object, body->GetAngle(), &z, &w);
            world->m_SetWorldTransformCallback(object->m_UserData, tnVMath::Point3(p.x * inv, p.y * inv, 0.0f),
                                               tnVMath::Quat(0.0f, 0.0f, z, w));
        }
    }

    static bool IsSensorContact(const b2Contact* contact)
    {
        // The contact list also holds pairs whose bounds overlap without the shapes touching.
        return contact->IsTouching() && HasSensor(contact);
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
            // Sent in each step while the pair touches, with no impulse limit. The walk goes on
            // from this contact, so the callback must not destroy either body.
            step.m_CollisionCallback(GetFixtureUserData(a), GetGroup(a), GetFixtureUserData(b), GetGroup(b), step.m_CollisionUserData);
        }
    }

    static void UpdateTriggers(World2D* world, const StepWorldContext& step)
    {
        TN_PROFILE("Physics", "TriggerCallbacks");
        OverlapCache* cache = &world->m_TriggerOverlaps;
        // Reset, add, prune is the order to keep. Reset and prune also run when the walk is
        // skipped, so that pairs which have parted are still dealt with.
        OverlapCacheReset(cache);
        const float threshold = world->m_Context->m_TriggerOverlapThreshold;
        // Without a touching sensor contact there is nothing to find.
        b2Contact* contacts = world->m_ContactListener.m_SensorContacts ? world->m_World.GetContactList() : 0;
        for (b2Contact* contact = contacts; contact; contact = contact->GetNext())
        {
            if (!IsSensorContact(contact))
                continue;
            // The deepest point counts, in the library's units: separations -0.02 and -0.05 give
            // 0.05. A contact without points stays at 0 and passes just when the threshold is 0 or
            // less.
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
        // Owners are read before the step and written after it, so the library works from their
        // latest poses, and the ray casts and reports below come after the owners have been moved.
        if (world->m_GetWorldTransformCallback)
            UpdateKinematic(world);

        {
            TN_PROFILE("Physics", "StepSimulation");
            // PostSolve reads the callbacks through this pointer during Step, so it must be set
            // first.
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
                // No result array and closest hit, whatever the request's m_AllHits says: a queued
                // request has room for one response.
                ProcessRayCastResultCallback2D callback(world->m_Context, request, 0, false);
                CastRay(world, &callback, request);
                response = callback.m_Response;
            });
        }
        if (step.m_CollisionCallback && world->m_ContactListener.m_SensorContacts)
            ReportSensorCollisions(world, step);
        UpdateTriggers(world, step);
        DrawWorld2D(world);
    }
}
