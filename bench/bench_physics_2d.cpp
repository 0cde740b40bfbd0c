// The 2D back end against the library used directly, in the same scenes:
// a step of 1000 resting boxes with every report on, a pyramid stepped from
// rest with sleeping off and on (both sides end in the same poses; against the
// bare library step, and against the same reports written directly), 64 queued rays,
// filling a 100 x 100 grid (creating and deleting the body is not timed),
// and setting and reading a hinge's parameters.
#include <benchmark/benchmark.h>

#include <math.h>
#include <vector>

#include <box2d/box2d.h>

#include "bench_physics_common.h"
#include "physics/physics.h"
#include "physics/physics_2d_private.h"

namespace
{
    using namespace tnBenchPhysics;

    const uint32_t BOX_COLUMNS = 100;
    const uint32_t BOX_ROWS = 10;

    // Ten layers of 100 unit boxes on a ground whose top is at y = 0.
    b2Vec2 BoxPosition(uint32_t i)
    {
        // Columns stand 2 apart, so unit boxes of neighbouring columns do not touch and the scene
        // is 100 separate stacks. Box 250 is column 50 of row 2, at (0, 2.5).
        return b2Vec2(-100.0f + 2.0f * (i % BOX_COLUMNS), 0.5f + (float)(i / BOX_COLUMNS));
    }

    // A context as the engine makes it with the default settings.
    tnPhysics::Context2D* NewContext()
    {
        return tnPhysics::NewContext2D(tnBenchPhysics::ContextParams());
    }

    // Steps until the stacks rest; sleeping is off so that every step solves them.
    const uint32_t SETTLE_STEPS = 120;

    // Builds the scene through the back end, lets it settle untimed, then times single steps.
    // BM_RawWorldStep does the same on the bare library, and the "contacts" counters show whether
    // both settled into comparable scenes.
    void BM_StepWorld2D(benchmark::State& state)
    {
        tnPhysics::Context2D* context = NewContext();
        tnPhysics::NewWorldParams params;
        // Poses travel through these callbacks: an object's user data is its Owner, and no
        // position is passed at creation, so the owner's transform has to be set before
        // NewCollisionObject2D is called.
        params.m_GetWorldTransformCallback = GetTransform;
        params.m_SetWorldTransformCallback = SetTransform;
        tnPhysics::World2D* world = tnPhysics::NewWorld2D(context, params);
        world->m_World.SetAllowSleeping(false);
        // One owner per box and the last one for the ground. The objects keep pointers to the
        // elements, so the vector must not grow or move while the world lives.
        std::vector<Owner> owners(BOX_COLUMNS * BOX_ROWS + 1);
        tnPhysics::CollisionShape2D* ground_shape = tnPhysics::NewBoxShape2D(context, tnVMath::Vector3(120.0f, 1.0f, 0.0f));
        tnPhysics::CollisionShape2D* box = tnPhysics::NewBoxShape2D(context, tnVMath::Vector3(0.5f, 0.5f, 0.0f));
        tnPhysics::CollisionObjectData data;
        data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0.0f;
        data.m_UserData = &owners.back();
        // The ground's half height is 1, so a centre at y = -1 puts its top at 0, where the lowest
        // boxes rest.
        owners.back().m_Transform.SetTranslation(tnVMath::Vector3(0.0f, -1.0f, 0.0f));
        tnPhysics::NewCollisionObject2D(world, data, &ground_shape, 1);
        // The same description is reused for the boxes; type, mass and user data are replaced and
        // the rest carries over from the ground.
        data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
        data.m_Mass = 1.0f;
        for (uint32_t i = 0; i < BOX_COLUMNS * BOX_ROWS; ++i)
        {
            const b2Vec2 p = BoxPosition(i);
            owners[i].m_Transform.SetTranslation(tnVMath::Vector3(p.x, p.y, 0.0f));
            data.m_UserData = &owners[i];
            tnPhysics::NewCollisionObject2D(world, data, &box, 1);
        }
        Counts counts = {0};
        // The step context holds a pointer to counts, so counts has to outlive the last step.
        const tnPhysics::StepWorldContext step = StepContext(&counts);
        for (uint32_t i = 0; i < SETTLE_STEPS; ++i)
            tnPhysics::StepWorld2D(world, step);
        for (auto _ : state)
            tnPhysics::StepWorld2D(world, step);
        // Makes the reports count as used, so the work of gathering them cannot be optimised away.
        benchmark::DoNotOptimize(counts.m_Reports);
        // Read here because the world is gone once the context is deleted below.
        state.counters["contacts"] = (double)world->m_World.GetContactCount();
        // The shapes go after the context, since the objects in its world were made from them.
        tnPhysics::DeleteContext2D(context);
        tnPhysics::DeleteCollisionShape2D(ground_shape);
        tnPhysics::DeleteCollisionShape2D(box);
    }
    BENCHMARK(BM_StepWorld2D)->Unit(benchmark::kMicrosecond);

    void BM_RawWorldStep(benchmark::State& state)
    {
        b2World world(b2Vec2(0.0f, -10.0f));
        // Without the continuous pass a step is collision detection and one solve, with no
        // time-of-impact work for fast bodies.
        world.SetContinuousPhysics(false);
        world.SetAllowSleeping(false);
        b2BodyDef def;
        def.position.Set(0.0f, -1.0f);
        b2Body* ground = world.CreateBody(&def);
        // One shape and one fixture definition serve both ground and boxes: CreateFixture clones
        // the shape, so resizing it afterwards leaves the ground's fixture as it was.
        b2PolygonShape shape;
        shape.SetAsBox(120.0f, 1.0f);
        b2FixtureDef fixture;
        fixture.shape = &shape;
        fixture.friction = 0.5f;
        ground->CreateFixture(&fixture);
        shape.SetAsBox(0.5f, 0.5f);
        // A 1 x 1 box at density 1 has mass 1, the mass BM_StepWorld2D gives its boxes.
        fixture.density = 1.0f;
        def.type = b2_dynamicBody;
        for (uint32_t i = 0; i < BOX_COLUMNS * BOX_ROWS; ++i)
        {
            def.position = BoxPosition(i);
            world.CreateBody(&def)->CreateFixture(&fixture);
        }
        // The same settling steps and the back end's own iteration counts, so both sides are timed
        // from a comparable state and for the same solver effort.
        for (uint32_t i = 0; i < SETTLE_STEPS; ++i)
            world.Step(DT, tnPhysics::VELOCITY_ITERATIONS, tnPhysics::POSITION_ITERATIONS);
        for (auto _ : state)
            world.Step(DT, tnPhysics::VELOCITY_ITERATIONS, tnPhysics::POSITION_ITERATIONS);
        state.counters["contacts"] = (double)world.GetContactCount();
    }
    BENCHMARK(BM_RawWorldStep)->Unit(benchmark::kMicrosecond);

    // A pyramid of 20 rows of unit boxes (210) on the ground, 1000 steps
    // from rest. Both sides use the same friction, density and order of
    // creation, so both end in the same poses: the "poses" counters match.
    const uint32_t PYRAMID_ROWS = 20;
    const uint32_t PYRAMID_BOXES = PYRAMID_ROWS * (PYRAMID_ROWS + 1) / 2;
    const uint32_t PYRAMID_STEPS = 1000;
    const float PYRAMID_FRICTION = 0.5f; // the back end's default

    // Row by row from the bottom, a gap of 1/8 between boxes of a row.
    b2Vec2 PyramidPosition(uint32_t i)
    {
        // Row r holds 20 - r boxes, and the loop takes whole rows off i until the rest fits. Box
        // 45 loses 20, then 19, and is box 6 of row 2.
        uint32_t row = 0;
        while (i >= PYRAMID_ROWS - row)
            i -= PYRAMID_ROWS - row++;
        // Centres the bottom row on x = 0: half of its 19 gaps of 1.125 is 10.6875. A row further
        // up starts half a gap, 0.5625, further right, so a box sits over the space between two
        // below. Box 45 comes out at (-2.8125, 2.5).
        const float x0 = -0.5625f * (PYRAMID_ROWS - 1);
        return b2Vec2(x0 + 0.5625f * row + 1.125f * i, 0.5f + (float)row);
    }

    // Position and angle are all there is to a 2D pose. Both pyramid benchmarks feed their bodies
    // in order of creation, so equal poses give equal hashes.
    void AddPose(PoseHash* hash, const b2Body* body)
    {
        hash->Add(body->GetPosition().x);
        hash->Add(body->GetPosition().y);
        hash->Add(body->GetAngle());
    }

    // Arguments: 1 lets bodies sleep; 1 turns every report on, 0 leaves
    // only the owners' poses.
    void BM_StepPyramid2D(benchmark::State& state)
    {
        const bool sleep = state.range(0) != 0;
        const bool reports = state.range(1) != 0;
        // Declared outside the loop because the counter is set after it; it ends up with the poses
        // of the last iteration.
        PoseHash poses;
        for (auto _ : state)
        {
            // An iteration is a whole run from the starting pose, so it needs a new world.
            // Building and deleting that world is kept off the clock.
            state.PauseTiming();
            tnPhysics::Context2D* context = NewContext();
            tnPhysics::NewWorldParams params;
            params.m_GetWorldTransformCallback = GetTransform;
            params.m_SetWorldTransformCallback = SetTransform;
            tnPhysics::World2D* world = tnPhysics::NewWorld2D(context, params);
            world->m_World.SetAllowSleeping(sleep);
            std::vector<Owner> owners(PYRAMID_BOXES + 1);
            tnPhysics::CollisionShape2D* ground_shape = tnPhysics::NewBoxShape2D(context, tnVMath::Vector3(120.0f, 1.0f, 0.0f));
            tnPhysics::CollisionShape2D* box = tnPhysics::NewBoxShape2D(context, tnVMath::Vector3(0.5f, 0.5f, 0.0f));
            tnPhysics::CollisionObjectData data;
            data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_STATIC;
            data.m_Mass = 0.0f;
            // Set on both sides, since a difference in friction would lead to different poses.
            data.m_Friction = PYRAMID_FRICTION;
            data.m_UserData = &owners.back();
            owners.back().m_Transform.SetTranslation(tnVMath::Vector3(0.0f, -1.0f, 0.0f));
            tnPhysics::NewCollisionObject2D(world, data, &ground_shape, 1);
            data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
            data.m_Mass = 1.0f;
            // Keeps the boxes in creation order for the hash; the ground is left out.
            std::vector<tnPhysics::CollisionObject2D*> objects(PYRAMID_BOXES);
            for (uint32_t i = 0; i < PYRAMID_BOXES; ++i)
            {
                const b2Vec2 p = PyramidPosition(i);
                owners[i].m_Transform.SetTranslation(tnVMath::Vector3(p.x, p.y, 0.0f));
                data.m_UserData = &owners[i];
                objects[i] = tnPhysics::NewCollisionObject2D(world, data, &box, 1);
            }
            Counts counts = {0};
            tnPhysics::StepWorldContext step = StepContext(&counts);
            if (!reports)
            {
                // Replacing the whole context drops the callbacks that StepContext put in, and
                // with them the time step, which therefore has to be set again.
                step = tnPhysics::StepWorldContext();
                step.m_DT = DT;
            }
            state.ResumeTiming();
            for (uint32_t i = 0; i < PYRAMID_STEPS; ++i)
                tnPhysics::StepWorld2D(world, step);
            state.PauseTiming();
            benchmark::DoNotOptimize(counts.m_Reports);
            // Starts over, so that the hash covers one run and does not depend on how many
            // iterations the library chose.
            poses = PoseHash();
            // Must come before the world is deleted, as it reads the bodies themselves.
            for (tnPhysics::CollisionObject2D* object : objects)
                AddPose(&poses, object->m_Body);
            tnPhysics::DeleteWorld2D(context, world);
            tnPhysics::DeleteContext2D(context);
            tnPhysics::DeleteCollisionShape2D(ground_shape);
            tnPhysics::DeleteCollisionShape2D(box);
            // The clock has to be running when the body ends: the next iteration begins by pausing
            // it, and the library stops it itself after the last one.
            state.ResumeTiming();
        }
        state.counters["poses"] = (double)poses.m_Value;
    }
    // Four runs, one for each pairing of sleeping and reports. BM_RawStepPyramid2D is registered
    // with the same pairs, so results match up by argument.
    BENCHMARK(BM_StepPyramid2D)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

    // The back end's reports written directly against the library: each
    // body's user data is its owner, each solved contact reports the pair and
    // its points, and each awake or sleeping dynamic body's pose goes to its owner.
    class ReportingListener : public b2ContactListener
    {
    public:
        // Box2D calls this from within Step, once the solver has run, for touching contacts of
        // awake bodies. Reports therefore thin out as the pyramid falls asleep. The world is
        // locked during the call, so bodies may be read but not created or destroyed.
        void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override
        {
            b2Fixture* fixture_a = contact->GetFixtureA();
            b2Fixture* fixture_b = contact->GetFixtureB();
            b2Body* body_a = fixture_a->GetBody();
            b2Body* body_b = fixture_b->GetBody();
            // The ground is created before any user data is set on the definition, so its owner
            // arrives here as null.
            void* owner_a = (void*)body_a->GetUserData().pointer;
            void* owner_b = (void*)body_b->GetUserData().pointer;
            const uint16_t group_a = fixture_a->GetFilterData().categoryBits;
            const uint16_t group_b = fixture_b->GetFilterData().categoryBits;
            OnCollision(owner_a, group_a, owner_b, group_b, m_Counts);
            b2WorldManifold manifold;
            // The contact stores its points relative to the bodies; this works out world
            // positions, the normal and the separations from the current transforms.
            contact->GetWorldManifold(&manifold);
            // The difference between the velocities of the two centres of mass; spin is not
            // included.
            const b2Vec2 velocity = body_b->GetLinearVelocity() - body_a->GetLinearVelocity();
            tnPhysics::ContactPoint point;
            point.m_Normal = tnVMath::Vector3(manifold.normal.x, manifold.normal.y, 0.0f);
            point.m_RelativeVelocity = tnVMath::Vector3(velocity.x, velocity.y, 0.0f);
            point.m_UserDataA = owner_a;
            point.m_UserDataB = owner_b;
            point.m_MassA = body_a->GetMass();
            point.m_MassB = body_b->GetMass();
            point.m_GroupA = group_a;
            point.m_GroupB = group_b;
            // Both arrays are indexed by the same i below, so the loop stays within the shorter
            // one.
            const int32 count = b2Min(contact->GetManifold()->pointCount, impulse->count);
            for (int32 i = 0; i < count; ++i)
            {
                point.m_PositionA = tnVMath::Point3(manifold.points[i].x, manifold.points[i].y, 0.0f);
                point.m_PositionB = tnVMath::Point3(manifold.points[i].x, manifold.points[i].y, 0.0f);
                // Box2D's separation is negative while shapes overlap, so an overlap of 0.01 is
                // reported as a distance of 0.01.
                point.m_Distance = -manifold.separations[i];
                point.m_AppliedImpulse = impulse->normalImpulses[i];
                OnContactPoint(point, m_Counts);
            }
        }

        // Borrowed, not owned; it has to be set before the first step that uses the listener.
        Counts* m_Counts;
    };

    // Arguments: 1 lets bodies sleep; 1 does the back end's reports and
    // pose pushes directly, 0 only steps.
    void BM_RawStepPyramid2D(benchmark::State& state)
    {
        const bool sleep = state.range(0) != 0;
        const bool reports = state.range(1) != 0;
        PoseHash poses;
        for (auto _ : state)
        {
            state.PauseTiming();
            // On the heap so that it can be deleted while the clock is paused, and not at the end
            // of the scope with the clock running.
            b2World* world = new b2World(b2Vec2(0.0f, -10.0f));
            world->SetContinuousPhysics(false);
            world->SetAllowSleeping(sleep);
            b2BodyDef def;
            def.position.Set(0.0f, -1.0f);
            b2Body* ground = world->CreateBody(&def);
            b2PolygonShape shape;
            shape.SetAsBox(120.0f, 1.0f);
            b2FixtureDef fixture;
            fixture.shape = &shape;
            fixture.friction = PYRAMID_FRICTION;
            ground->CreateFixture(&fixture);
            shape.SetAsBox(0.5f, 0.5f);
            fixture.density = 1.0f;
            def.type = b2_dynamicBody;
            // Boxes alone have owners here. The bodies' user data points into the vector, so it
            // must keep its size.
            std::vector<Owner> owners(PYRAMID_BOXES);
            std::vector<b2Body*> bodies(PYRAMID_BOXES);
            for (uint32_t i = 0; i < PYRAMID_BOXES; ++i)
            {
                def.position = PyramidPosition(i);
                def.userData.pointer = (uintptr_t)&owners[i];
                bodies[i] = world->CreateBody(&def);
                bodies[i]->CreateFixture(&fixture);
            }
            Counts counts = {0};
            ReportingListener listener;
            listener.m_Counts = &counts;
            // Without a listener of its own the world falls back on one that does nothing, so the
            // runs without reports pay for the solver and little else. The listener is a local,
            // but the world is deleted before it goes out of scope.
            if (reports)
                world->SetContactListener(&listener);
            state.ResumeTiming();
            for (uint32_t i = 0; i < PYRAMID_STEPS; ++i)
            {
                world->Step(DT, tnPhysics::VELOCITY_ITERATIONS, tnPhysics::POSITION_ITERATIONS);
                if (!reports)
                    continue;
                // Stands in for the back end's pose push: after each step the list of bodies is
                // walked, and the static ground is skipped because it does not move.
                for (b2Body* body = world->GetBodyList(); body; body = body->GetNext())
                {
                    if (body->GetType() != b2_dynamicBody)
                        continue;
                    const b2Vec2& p = body->GetPosition();
                    const float a = body->GetAngle();
                    // A turn by a about z is the quaternion (0, 0, sin(a / 2), cos(a / 2)); half a
                    // turn gives (0, 0, 1, 0).
                    SetTransform((void*)body->GetUserData().pointer, tnVMath::Point3(p.x, p.y, 0.0f),
                                 tnVMath::Quat(0.0f, 0.0f, sinf(a * 0.5f), cosf(a * 0.5f)));
                }
            }
            state.PauseTiming();
            benchmark::DoNotOptimize(counts.m_Reports);
            poses = PoseHash();
            for (const b2Body* body : bodies)
                AddPose(&poses, body);
            delete world;
            state.ResumeTiming();
        }
        state.counters["poses"] = (double)poses.m_Value;
    }
    BENCHMARK(BM_RawStepPyramid2D)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

    // 200 static boxes along a band, crossed by 64 rays.
    const uint32_t RAY_TARGETS = 200;
    const uint32_t RAYS = 64;

    b2Vec2 TargetPosition(uint32_t i)
    {
        // One target per unit of x from -100 to 99, with y running through -3 to 3 and starting
        // again after seven. Target 10 is at (-90, 0).
        return b2Vec2(-100.0f + (float)i, (float)(i % 7) - 3.0f);
    }

    void RayEnds(uint32_t i, b2Vec2* from, b2Vec2* to)
    {
        // Both ends lie outside the band, so a ray crosses its whole length. Start heights repeat
        // after 16 rays and end heights after 9, which first coincide after 144, so the 64 rays
        // all differ.
        from->Set(-110.0f, (float)(i % 16) * 0.4f - 3.2f);
        to->Set(110.0f, (float)(i % 9) * 0.7f - 3.2f);
    }

    void BM_RequestRayCast2D(benchmark::State& state)
    {
        tnPhysics::Context2D* context = NewContext();
        tnPhysics::World2D* world = tnPhysics::NewWorld2D(context, tnPhysics::NewWorldParams());
        tnPhysics::CollisionShape2D* box = tnPhysics::NewBoxShape2D(context, tnVMath::Vector3(0.25f, 0.25f, 0.0f));
        tnPhysics::CollisionObjectData data;
        data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0.0f;
        for (uint32_t i = 0; i < RAY_TARGETS; ++i)
        {
            tnPhysics::CollisionObject2D* object = tnPhysics::NewCollisionObject2D(world, data, &box, 1);
            // This world has no transform callbacks and the objects have no owners, so the body is
            // placed directly.
            object->m_Body->SetTransform(TargetPosition(i), 0.0f);
        }
        // Filled in advance, so that the loop times the queueing and the step that answers the
        // requests, not the making of them.
        std::vector<tnPhysics::RayCastRequest> requests(RAYS);
        for (uint32_t i = 0; i < RAYS; ++i)
        {
            b2Vec2 from, to;
            RayEnds(i, &from, &to);
            requests[i].m_From = tnVMath::Point3(from.x, from.y, 0.0f);
            requests[i].m_To = tnVMath::Point3(to.x, to.y, 0.0f);
        }
        Counts counts = {0};
        const tnPhysics::StepWorldContext step = StepContext(&counts);
        // An untimed step lets the world take in the new and moved bodies first; BM_RawRayCast
        // does the same.
        tnPhysics::StepWorld2D(world, step);
        for (auto _ : state)
        {
            for (const tnPhysics::RayCastRequest& request : requests)
                tnPhysics::RequestRayCast2D(world, request);
            // Requests are only queued above; the casting and its reports happen in this step, so
            // the time per iteration also holds the cost of stepping a world of static boxes.
            tnPhysics::StepWorld2D(world, step);
        }
        // Averaged over the iterations, to set against the raw count. Static bodies make no
        // contacts with one another, so contact reports do not swell it.
        state.counters["hits"] = benchmark::Counter((double)counts.m_Reports, benchmark::Counter::kAvgIterations);
        tnPhysics::DeleteContext2D(context);
        tnPhysics::DeleteCollisionShape2D(box);
    }
    BENCHMARK(BM_RequestRayCast2D)->Unit(benchmark::kMicrosecond);

    // Keeps the nearest fixture along a ray. One object serves one ray, as nothing resets it
    // between casts.
    class ClosestHit : public b2RayCastCallback
    {
    public:
        float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override
        {
            m_Fixture = fixture;
            m_Point = point;
            m_Normal = normal;
            m_Fraction = fraction;
            // Returning the fraction cuts the ray off at this hit. Box2D reports fixtures in no
            // particular order, but after this just nearer ones can follow, so the last one stored
            // is the closest.
            return fraction;
        }
        // Stays null when the ray meets nothing, which is how the caller tells a miss.
        b2Fixture* m_Fixture = nullptr;
        b2Vec2     m_Point;
        b2Vec2     m_Normal;
        float      m_Fraction = 1.0f;
    };

    void BM_RawRayCast(benchmark::State& state)
    {
        b2World world(b2Vec2(0.0f, -10.0f));
        b2PolygonShape shape;
        shape.SetAsBox(0.25f, 0.25f);
        // The default type is static, so the targets need neither mass nor density.
        b2BodyDef def;
        for (uint32_t i = 0; i < RAY_TARGETS; ++i)
        {
            def.position = TargetPosition(i);
            world.CreateBody(&def)->CreateFixture(&shape, 0.0f);
        }
        world.Step(DT, 10, 10);
        uint64_t hits = 0;
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < RAYS; ++i)
            {
                b2Vec2 from, to;
                RayEnds(i, &from, &to);
                // A new callback for each ray, so an earlier hit is not counted again for a ray
                // that misses.
                ClosestHit callback;
                world.RayCast(&callback, from, to);
                hits += callback.m_Fixture != nullptr;
            }
        }
        state.counters["hits"] = benchmark::Counter((double)hits, benchmark::Counter::kAvgIterations);
    }
    BENCHMARK(BM_RawRayCast)->Unit(benchmark::kMicrosecond);

    // A 100 x 100 grid of unit cells, every cell the unit square.
    const uint32_t GRID_SIDE = 100;

    void BM_SetGridShapeHull(benchmark::State& state)
    {
        tnPhysics::Context2D* context = NewContext();
        tnPhysics::World2D* world = tnPhysics::NewWorld2D(context, tnPhysics::NewWorldParams());
        // The corners of the unit square, counter-clockwise from the lower left, which is the
        // shape a filled cell takes.
        const float square[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
        const tnPhysics::HullDesc hull = {0, 4};
        tnPhysics::HullSet2D* hull_set = tnPhysics::NewHullSet2D(context, square, 4, &hull, 1);
        const float position[] = {0.0f, 0.0f};
        tnPhysics::CollisionShape2D* grid = tnPhysics::NewGridShape2D(context, hull_set, position, 1.0f, 1.0f, GRID_SIDE, GRID_SIDE);
        tnPhysics::CollisionObjectData data;
        data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0.0f;
        for (auto _ : state)
        {
            state.PauseTiming();
            // A new object per iteration, so the timed loop fills the grid from its starting state
            // and does not set again what an earlier iteration had set.
            tnPhysics::CollisionObject2D* object = tnPhysics::NewCollisionObject2D(world, data, &grid, 1);
            state.ResumeTiming();
            // 10000 calls an iteration, so dividing the time by 10000 gives the cost of one cell.
            for (uint32_t row = 0; row < GRID_SIDE; ++row)
                for (uint32_t column = 0; column < GRID_SIDE; ++column)
                    tnPhysics::SetGridShapeHull(object, 0, row, column, 0, 0);
            state.PauseTiming();
            // A step empties the broad phase's move buffer, which makes the deletion linear.
            world->m_World.Step(DT, 1, 1);
            tnPhysics::DeleteCollisionObject2D(world, object);
            state.ResumeTiming();
        }
        // Deleted from user to used: the context with its world, then the grid shape, then the
        // hull set the grid was made from.
        tnPhysics::DeleteContext2D(context);
        tnPhysics::DeleteCollisionShape2D(grid);
        tnPhysics::DeleteHullSet2D(hull_set);
    }
    BENCHMARK(BM_SetGridShapeHull)->Unit(benchmark::kMillisecond);

    // What filling the grid comes to on the bare library: one body that receives 10000 box
    // fixtures, one per cell.
    void BM_RawCellFixtures(benchmark::State& state)
    {
        b2World world(b2Vec2(0.0f, -10.0f));
        b2BodyDef def;
        for (auto _ : state)
        {
            state.PauseTiming();
            b2Body* body = world.CreateBody(&def);
            state.ResumeTiming();
            // One shape is rewritten for each cell. The fixture definition points at it, and
            // CreateFixture clones it, so earlier cells keep their own corners.
            b2PolygonShape cell;
            b2FixtureDef fixture;
            fixture.shape = &cell;
            fixture.friction = 0.5f;
            for (uint32_t row = 0; row < GRID_SIDE; ++row)
            {
                for (uint32_t column = 0; column < GRID_SIDE; ++column)
                {
                    // The middle of the cell, with the grid centred on the body: column 0 is at
                    // -49.5 and column 99 at 49.5. The unsigned column is converted to float
                    // before the subtraction, so it cannot wrap below zero.
                    const float x = column - GRID_SIDE * 0.5f + 0.5f;
                    const float y = row - GRID_SIDE * 0.5f + 0.5f;
                    cell.SetAsBox(0.5f, 0.5f, b2Vec2(x, y), 0.0f);
                    body->CreateFixture(&fixture);
                }
            }
            state.PauseTiming();
            // The same untimed step as above before the deletion; DestroyBody then removes the
            // body's 10000 fixtures with it.
            world.Step(DT, 1, 1);
            world.DestroyBody(body);
            state.ResumeTiming();
        }
    }
    BENCHMARK(BM_RawCellFixtures)->Unit(benchmark::kMillisecond);

    // Two bodies and a hinge between them, as the hinge's own parameters.
    void BM_HingeJointParams2D(benchmark::State& state)
    {
        tnPhysics::Context2D* context = NewContext();
        tnPhysics::World2D* world = tnPhysics::NewWorld2D(context, tnPhysics::NewWorldParams());
        tnPhysics::CollisionShape2D* box = tnPhysics::NewBoxShape2D(context, tnVMath::Vector3(0.5f, 0.5f, 0.0f));
        tnPhysics::CollisionObjectData data;
        tnPhysics::CollisionObject2D* a = tnPhysics::NewCollisionObject2D(world, data, &box, 1);
        tnPhysics::CollisionObject2D* b = tnPhysics::NewCollisionObject2D(world, data, &box, 1);
        // Both anchors are the bodies' own origins, so the hinge joins them at their centres.
        const float anchor[2] = {0.0f, 0.0f};
        tnPhysics::ConnectJointParams params;
        tnPhysics::Joint2D* joint = tnPhysics::CreateJoint2D(world, a, anchor, b, anchor, tnPhysics::JOINT_TYPE_HINGE, params);
        tnPhysics::ConnectJointParams read;
        float sum = 0.0f;
        for (auto _ : state)
        {
            // A new value each time, so setting the parameters changes the joint and is not a
            // repeat of the same state.
            params.max_motor_torque += 1.0f;
            tnPhysics::SetJointParams2D(world, joint, tnPhysics::JOINT_TYPE_HINGE, params);
            tnPhysics::GetJointParams2D(world, joint, tnPhysics::JOINT_TYPE_HINGE, read);
            // Uses values that were read back, so the reads have a result that matters.
            sum += read.max_motor_torque + read.joint_angle;
        }
        benchmark::DoNotOptimize(sum);
        tnPhysics::DeleteContext2D(context);
        tnPhysics::DeleteCollisionShape2D(box);
    }
    BENCHMARK(BM_HingeJointParams2D);

    // Calls the joint's own setters and getters one by one, as the yardstick for the pair of back
    // end calls in BM_HingeJointParams2D.
    void BM_RawHingeJointParams(benchmark::State& state)
    {
        b2World world(b2Vec2(0.0f, -10.0f));
        b2BodyDef def;
        def.type = b2_dynamicBody;
        b2PolygonShape shape;
        shape.SetAsBox(0.5f, 0.5f);
        b2Body* a = world.CreateBody(&def);
        a->CreateFixture(&shape, 1.0f);
        b2Body* b = world.CreateBody(&def);
        b->CreateFixture(&shape, 1.0f);
        b2RevoluteJointDef joint_def;
        joint_def.bodyA = a;
        joint_def.bodyB = b;
        // CreateJoint answers the base type; the cast holds because the definition is a revolute
        // one. The world owns the joint and frees it with itself.
        b2RevoluteJoint* joint = (b2RevoluteJoint*)world.CreateJoint(&joint_def);
        float torque = 0.0f, sum = 0.0f;
        bool enabled = false;
        for (auto _ : state)
        {
            torque += 1.0f;
            joint->SetLimits(0.0f, 0.0f);
            joint->SetMaxMotorTorque(torque);
            joint->SetMotorSpeed(0.0f);
            joint->EnableLimit(false);
            joint->EnableMotor(false);
            enabled = joint->GetCollideConnected();
            // The flags add 0 or 1 each. Putting every value read into the sum keeps the getters
            // from being dropped as unused.
            sum += joint->GetReferenceAngle() + joint->GetLowerLimit() + joint->GetUpperLimit() + joint->GetMaxMotorTorque() +
                   joint->GetMotorSpeed() + joint->IsLimitEnabled() + joint->IsMotorEnabled() + joint->GetJointAngle() +
                   joint->GetJointSpeed() + enabled;
        }
        benchmark::DoNotOptimize(sum);
    }
    BENCHMARK(BM_RawHingeJointParams);
}
