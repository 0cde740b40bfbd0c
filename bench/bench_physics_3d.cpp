// The 3D back end against the library used directly, in the same scenes:
// a step of 1000 resting boxes with every report on (against plain boxes and
// against the compounds the back end makes of them), a pyramid stepped from
// rest with sleeping off and on against compounds (both sides end in the
// same poses), and 128 queued rays.
#include <benchmark/benchmark.h>

#include <vector>

#include <btBulletDynamicsCommon.h>

#include "bench_physics_common.h"
#include "physics/physics.h"
#include "physics/physics_3d_private.h"

namespace
{
    using namespace tnBenchPhysics;

    // Ten layers of 10 x 10 boxes, 1000 in all. With the ground that makes 1001 bodies, which must
    // stay within the broad phase limit given in RawWorld.
    const uint32_t BOX_SIDE = 10;
    const uint32_t BOX_COUNT = BOX_SIDE * BOX_SIDE * BOX_SIDE;

    // Stacks of ten unit boxes on a 10 x 10 plan, on a ground whose top is at y = 0.
    btVector3 BoxPosition(uint32_t i)
    {
        // The low two digits of i pick the stack and the hundreds pick the layer. For i = 237 the
        // column is 37, so x = -7 + 1.5 * 7 = 3.5, y = 0.5 + 2 = 2.5 and z = -7 + 1.5 * 3 = -2.5.
        // The pitch of 1.5 leaves half a unit between stacks, so a box touches only its neighbours
        // above and below.
        const uint32_t column = i % (BOX_SIDE * BOX_SIDE);
        return btVector3(-7.0f + 1.5f * (column % BOX_SIDE), 0.5f + (float)(i / (BOX_SIDE * BOX_SIDE)),
                         -7.0f + 1.5f * (column / BOX_SIDE));
    }

    // A context as the engine makes it with the default settings.
    tnPhysics::Context3D* NewContext()
    {
        return tnPhysics::NewContext3D(tnBenchPhysics::ContextParams());
    }

    // Steps until the stacks rest; no body sleeps, so that every step solves them.
    const uint32_t SETTLE_STEPS = 120;

    // Times one step of the settled stacks through the back end. Building and settling happen
    // before the state loop and so stay out of the measurement; the scene is built once and
    // stepped on from one iteration to the next.
    void BM_StepWorld3D(benchmark::State& state)
    {
        tnPhysics::Context3D* context = NewContext();
        tnPhysics::NewWorldParams params;
        params.m_GetWorldTransformCallback = GetTransform;
        params.m_SetWorldTransformCallback = SetTransform;
        tnPhysics::World3D* world = tnPhysics::NewWorld3D(context, params);
        // Sized once and never grown, because the collision objects are given pointers to its
        // elements and a reallocation would leave those dangling. The last element belongs to the
        // ground, the others to the boxes by index.
        std::vector<Owner> owners(BOX_COUNT + 1);
        tnPhysics::CollisionShape3D* ground_shape = tnPhysics::NewBoxShape3D(context, tnVMath::Vector3(50.0f, 1.0f, 50.0f));
        tnPhysics::CollisionShape3D* box = tnPhysics::NewBoxShape3D(context, tnVMath::Vector3(0.5f, 0.5f, 0.5f));
        tnPhysics::CollisionObjectData data;
        data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0.0f;
        data.m_UserData = &owners.back();
        // The ground box has a half height of 1, so a centre at y = -1 puts its top at y = 0. The
        // pose goes into the owner before the object is created, since the creation data carries
        // only the pointer to the owner.
        owners.back().m_Transform.SetTranslation(tnVMath::Vector3(0.0f, -1.0f, 0.0f));
        tnPhysics::NewCollisionObject3D(world, data, &ground_shape, 1);
        // The same data struct serves for the boxes: type and mass change once here, the owner
        // pointer changes for each box in the loop.
        data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
        data.m_Mass = 1.0f;
        for (uint32_t i = 0; i < BOX_COUNT; ++i)
        {
            const btVector3 p = BoxPosition(i);
            owners[i].m_Transform.SetTranslation(tnVMath::Vector3(p.getX(), p.getY(), p.getZ()));
            data.m_UserData = &owners[i];
            tnPhysics::CollisionObject3D* object = tnPhysics::NewCollisionObject3D(world, data, &box, 1);
            // Without this the resting boxes would fall asleep and the timed steps would have
            // almost nothing left to solve.
            object->m_Object->setActivationState(DISABLE_DEACTIVATION);
        }
        Counts counts = {0};
        const tnPhysics::StepWorldContext step = StepContext(&counts);
        // Runs the first contacts and the settling untimed, so that the measured steps all see
        // about the same load.
        for (uint32_t i = 0; i < SETTLE_STEPS; ++i)
            tnPhysics::StepWorld3D(world, step);
        for (auto _ : state)
            tnPhysics::StepWorld3D(world, step);
        benchmark::DoNotOptimize(counts.m_Reports);
        // Lets a reader check that both sides carry a similar contact load before comparing times.
        // It has to be read before the context is deleted.
        state.counters["manifolds"] = (double)world->m_Dispatcher.getNumManifolds();
        tnPhysics::DeleteContext3D(context);
        tnPhysics::DeleteCollisionShape3D(ground_shape);
        tnPhysics::DeleteCollisionShape3D(box);
    }
    BENCHMARK(BM_StepWorld3D)->Unit(benchmark::kMicrosecond);

    // The library's world as the back end builds it, without the back end.
    struct RawWorld
    {
        // The broad phase covers 1000 units each way from the origin and is limited to 1024
        // objects. The largest scene here has 1001 bodies; a bigger one needs a higher limit.
        RawWorld()
        : m_Dispatcher(&m_Configuration)
        , m_BroadPhase(btVector3(-1000, -1000, -1000), btVector3(1000, 1000, 1000), 1024)
        , m_World(&m_Dispatcher, &m_BroadPhase, &m_Solver, &m_Configuration)
        {
            m_World.setGravity(btVector3(0.0f, -10.0f, 0.0f));
        }

        // Runs before any member is destroyed, so the bodies leave the world while its dispatcher
        // and broad phase still exist.
        ~RawWorld() { Clear(); }

        // Removes and deletes every body but no shape: shapes remain the caller's. It leaves the
        // world empty, so calling it again, as the destructor does after an explicit call, is
        // harmless.
        void Clear()
        {
            // Goes from the back because the library fills a removed slot with the last object.
            // Taking the last one each time moves nothing and keeps the remaining indices valid.
            for (int i = m_World.getNumCollisionObjects() - 1; i >= 0; --i)
            {
                btCollisionObject* object = m_World.getCollisionObjectArray()[i];
                m_World.removeCollisionObject(object);
                delete object;
            }
        }

        // Creates a body that the world refers to and Clear later deletes. A mass of 0 makes it
        // static and keeps its inertia at zero; for any other mass the shape computes the inertia.
        // The shape is only borrowed and may be shared by many bodies.
        btRigidBody* AddBody(btCollisionShape* shape, float mass, const btVector3& position)
        {
            btVector3 inertia(0.0f, 0.0f, 0.0f);
            if (mass > 0.0f)
                shape->calculateLocalInertia(mass, inertia);
            // No motion state is passed (the 0), so the body takes its first pose from
            // m_startWorldTransform. That must be filled in before the body is constructed.
            btRigidBody::btRigidBodyConstructionInfo info(mass, 0, shape, inertia);
            info.m_startWorldTransform.setOrigin(position);
            info.m_friction = 0.5f;
            btRigidBody* body = new btRigidBody(info);
            m_World.addRigidBody(body);
            return body;
        }

        // The order of these members matters: each is built from the ones above it, and
        // destruction runs in reverse, so the world goes first and the configuration last.
        btDefaultCollisionConfiguration     m_Configuration;
        btCollisionDispatcher               m_Dispatcher;
        btAxisSweep3                        m_BroadPhase;
        btSequentialImpulseConstraintSolver m_Solver;
        btDiscreteDynamicsWorld             m_World;
    };

    void BM_RawStepSimulation(benchmark::State& state)
    {
        RawWorld raw;
        btBoxShape ground(btVector3(50.0f, 1.0f, 50.0f));
        btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
        raw.AddBody(&ground, 0.0f, btVector3(0.0f, -1.0f, 0.0f));
        for (uint32_t i = 0; i < BOX_COUNT; ++i)
            raw.AddBody(&box, 1.0f, BoxPosition(i))->setActivationState(DISABLE_DEACTIVATION);
        // With the elapsed time equal to the fixed step and at most one substep, each call
        // advances the simulation by exactly one step.
        for (uint32_t i = 0; i < SETTLE_STEPS; ++i)
            raw.m_World.stepSimulation(DT, 1, DT);
        for (auto _ : state)
            raw.m_World.stepSimulation(DT, 1, DT);
        state.counters["manifolds"] = (double)raw.m_Dispatcher.getNumManifolds();
    }
    BENCHMARK(BM_RawStepSimulation)->Unit(benchmark::kMicrosecond);

    // The same, each body's box inside a compound of its own as the back end
    // builds them: what the library costs for the objects the back end makes.
    void BM_RawStepSimulationOfCompounds(benchmark::State& state)
    {
        RawWorld raw;
        btBoxShape ground(btVector3(50.0f, 1.0f, 50.0f));
        btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
        std::vector<btCompoundShape*> compounds;
        // Index 0 is the ground and index i is box i - 1, hence the <= in the loop and the i - 1
        // in the position.
        for (uint32_t i = 0; i <= BOX_COUNT; ++i)
        {
            // Each compound made right before its body, as the back end does.
            btCompoundShape* compound = new btCompoundShape(false, 1);
            compounds.push_back(compound);
            if (i == 0)
            {
                compound->addChildShape(btTransform::getIdentity(), &ground);
                raw.AddBody(compound, 0.0f, btVector3(0.0f, -1.0f, 0.0f));
                continue;
            }
            // A compound does not own its children, so all of them can share the one box on the
            // stack.
            compound->addChildShape(btTransform::getIdentity(), &box);
            raw.AddBody(compound, 1.0f, BoxPosition(i - 1))->setActivationState(DISABLE_DEACTIVATION);
        }
        for (uint32_t i = 0; i < SETTLE_STEPS; ++i)
            raw.m_World.stepSimulation(DT, 1, DT);
        for (auto _ : state)
            raw.m_World.stepSimulation(DT, 1, DT);
        state.counters["manifolds"] = (double)raw.m_Dispatcher.getNumManifolds();
        // The bodies go before the compounds they point to. Left to the destructor of raw, they
        // would be deleted only after the compounds were already freed.
        raw.Clear();
        for (btCompoundShape* compound : compounds)
            delete compound;
    }
    BENCHMARK(BM_RawStepSimulationOfCompounds)->Unit(benchmark::kMicrosecond);

    // A pyramid of 10 levels of unit boxes (385) on the ground, 500 steps
    // from rest (it sleeps after about 200). Both sides make a compound per body in the same order with
    // the same friction, so both end in the same poses: the "poses" counters match.
    const uint32_t PYRAMID_LEVELS = 10;
    // The sum of the squares 1 to n squared: 10 * 11 * 21 / 6 = 385.
    const uint32_t PYRAMID_BOXES = PYRAMID_LEVELS * (PYRAMID_LEVELS + 1) * (2 * PYRAMID_LEVELS + 1) / 6;
    const uint32_t PYRAMID_STEPS = 500;

    // Level by level from the bottom, a gap of 1/8 between boxes of a level.
    btVector3 PyramidPosition(uint32_t i)
    {
        // Peels off whole levels of side * side boxes until i falls inside one. For i = 190: minus
        // 100 leaves 90, minus 81 leaves 9, so level 2 with side 8, column 1 and row 1, giving
        // (-2.8125, 2.5, -2.8125). i must be below PYRAMID_BOXES, or side reaches zero and wraps
        // around.
        uint32_t level = 0;
        uint32_t side = PYRAMID_LEVELS;
        while (i >= side * side)
        {
            i -= side * side;
            --side;
            ++level;
        }
        // Half the pitch of 1.125 times side - 1 centres the level on the origin. Each level is
        // thus shifted by half a pitch against the one below, and every box above the bottom rests
        // on four others.
        const float x0 = -0.5625f * (side - 1);
        return btVector3(x0 + 1.125f * (i % side), 0.5f + (float)level, x0 + 1.125f * (i / side));
    }

    // Feeds the position, then the rotation, into the hash. The fourth float of the origin is left
    // out, as it is no part of the position. Both pyramid benchmarks go through here, which keeps
    // their hashes comparable.
    void AddPose(PoseHash* hash, const btCollisionObject* object)
    {
        const btTransform& pose = object->getWorldTransform();
        const btQuaternion rotation = pose.getRotation();
        for (int i = 0; i < 3; ++i)
            hash->Add(pose.getOrigin()[i]);
        for (int i = 0; i < 4; ++i)
            hash->Add(rotation[i]);
    }

    // Argument: 1 lets bodies sleep.
    void BM_StepPyramid3D(benchmark::State& state)
    {
        // Each iteration needs a fresh pyramid, since stepping brings it to rest. Building and
        // teardown are therefore paused, and one measured iteration is all 500 steps.
        const bool sleep = state.range(0) != 0;
        PoseHash poses;
        for (auto _ : state)
        {
            state.PauseTiming();
            tnPhysics::Context3D* context = NewContext();
            tnPhysics::NewWorldParams params;
            params.m_GetWorldTransformCallback = GetTransform;
            params.m_SetWorldTransformCallback = SetTransform;
            tnPhysics::World3D* world = tnPhysics::NewWorld3D(context, params);
            std::vector<Owner> owners(PYRAMID_BOXES + 1);
            tnPhysics::CollisionShape3D* ground_shape = tnPhysics::NewBoxShape3D(context, tnVMath::Vector3(50.0f, 1.0f, 50.0f));
            tnPhysics::CollisionShape3D* box = tnPhysics::NewBoxShape3D(context, tnVMath::Vector3(0.5f, 0.5f, 0.5f));
            tnPhysics::CollisionObjectData data;
            data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_STATIC;
            data.m_Mass = 0.0f;
            data.m_UserData = &owners.back();
            owners.back().m_Transform.SetTranslation(tnVMath::Vector3(0.0f, -1.0f, 0.0f));
            tnPhysics::NewCollisionObject3D(world, data, &ground_shape, 1);
            data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
            data.m_Mass = 1.0f;
            // Kept in creation order, without the ground, so that the poses are hashed in the same
            // order as on the raw side.
            std::vector<tnPhysics::CollisionObject3D*> objects(PYRAMID_BOXES);
            for (uint32_t i = 0; i < PYRAMID_BOXES; ++i)
            {
                const btVector3 p = PyramidPosition(i);
                owners[i].m_Transform.SetTranslation(tnVMath::Vector3(p.getX(), p.getY(), p.getZ()));
                data.m_UserData = &owners[i];
                objects[i] = tnPhysics::NewCollisionObject3D(world, data, &box, 1);
                if (!sleep)
                    objects[i]->m_Object->setActivationState(DISABLE_DEACTIVATION);
            }
            Counts counts = {0};
            const tnPhysics::StepWorldContext step = StepContext(&counts);
            state.ResumeTiming();
            for (uint32_t i = 0; i < PYRAMID_STEPS; ++i)
                tnPhysics::StepWorld3D(world, step);
            state.PauseTiming();
            benchmark::DoNotOptimize(counts.m_Reports);
            // Starts the hash afresh, so the counter shows the last iteration alone and does not
            // depend on how many were run. The poses must be read before the world is deleted.
            poses = PoseHash();
            for (tnPhysics::CollisionObject3D* object : objects)
                AddPose(&poses, object->m_Object);
            tnPhysics::DeleteWorld3D(context, world);
            tnPhysics::DeleteContext3D(context);
            tnPhysics::DeleteCollisionShape3D(ground_shape);
            tnPhysics::DeleteCollisionShape3D(box);
            state.ResumeTiming();
        }
        state.counters["poses"] = (double)poses.m_Value;
    }
    BENCHMARK(BM_StepPyramid3D)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

    void BM_RawStepPyramid3D(benchmark::State& state)
    {
        const bool sleep = state.range(0) != 0;
        PoseHash poses;
        for (auto _ : state)
        {
            state.PauseTiming();
            // On the heap so that it can be deleted, bodies included, before the compounds are
            // freed further down.
            RawWorld* raw = new RawWorld;
            btBoxShape ground(btVector3(50.0f, 1.0f, 50.0f));
            btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
            std::vector<btCompoundShape*> compounds(PYRAMID_BOXES + 1);
            std::vector<btRigidBody*> bodies(PYRAMID_BOXES);
            // Each compound made right before its body, as the back end does.
            compounds[0] = new btCompoundShape(false, 1);
            compounds[0]->addChildShape(btTransform::getIdentity(), &ground);
            raw->AddBody(compounds[0], 0.0f, btVector3(0.0f, -1.0f, 0.0f));
            for (uint32_t i = 0; i < PYRAMID_BOXES; ++i)
            {
                compounds[i + 1] = new btCompoundShape(false, 1);
                compounds[i + 1]->addChildShape(btTransform::getIdentity(), &box);
                bodies[i] = raw->AddBody(compounds[i + 1], 1.0f, PyramidPosition(i));
                if (!sleep)
                    bodies[i]->setActivationState(DISABLE_DEACTIVATION);
            }
            state.ResumeTiming();
            for (uint32_t i = 0; i < PYRAMID_STEPS; ++i)
                raw->m_World.stepSimulation(DT, 1, DT);
            state.PauseTiming();
            poses = PoseHash();
            for (const btRigidBody* body : bodies)
                AddPose(&poses, body);
            delete raw;
            for (btCompoundShape* compound : compounds)
                delete compound;
            state.ResumeTiming();
        }
        state.counters["poses"] = (double)poses.m_Value;
    }
    BENCHMARK(BM_RawStepPyramid3D)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

    // 200 static boxes along a band, crossed by 128 rays.
    const uint32_t RAY_TARGETS = 200;
    const uint32_t RAYS = 128;

    // x runs from -100 to 99 in steps of 1, while y cycles through -3 to 3 and z through -2 to 2.
    // Target 37 sits at (-63, -1, 0).
    btVector3 TargetPosition(uint32_t i)
    {
        return btVector3(-100.0f + (float)i, (float)(i % 7) - 3.0f, (float)(i % 5) - 2.0f);
    }

    // Rays start and end beyond both ends of the band. The different moduli tilt them against each
    // other: ray 20 goes from about (-110, -1.6, 1.6) to (110, -1.8, 0.1). Start points repeat
    // only after 16 * 11 = 176 rays, so all 128 differ.
    void RayEnds(uint32_t i, btVector3* from, btVector3* to)
    {
        from->setValue(-110.0f, (float)(i % 16) * 0.4f - 3.2f, (float)(i % 11) * 0.4f - 2.0f);
        to->setValue(110.0f, (float)(i % 9) * 0.7f - 3.2f, (float)(i % 13) * 0.3f - 2.0f);
    }

    void BM_RequestRayCast3D(benchmark::State& state)
    {
        tnPhysics::Context3D* context = NewContext();
        std::vector<Owner> owners(RAY_TARGETS);
        tnPhysics::NewWorldParams params;
        params.m_GetWorldTransformCallback = GetTransform;
        tnPhysics::World3D* world = tnPhysics::NewWorld3D(context, params);
        tnPhysics::CollisionShape3D* box = tnPhysics::NewBoxShape3D(context, tnVMath::Vector3(0.25f, 0.25f, 0.25f));
        tnPhysics::CollisionObjectData data;
        data.m_Type = tnPhysics::COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0.0f;
        for (uint32_t i = 0; i < RAY_TARGETS; ++i)
        {
            const btVector3 p = TargetPosition(i);
            owners[i].m_Transform.SetTranslation(tnVMath::Vector3(p.getX(), p.getY(), p.getZ()));
            data.m_UserData = &owners[i];
            tnPhysics::NewCollisionObject3D(world, data, &box, 1);
        }
        // Built ahead of the loop, so the timing covers queuing and answering the rays but not
        // computing their ends.
        std::vector<tnPhysics::RayCastRequest> requests(RAYS);
        for (uint32_t i = 0; i < RAYS; ++i)
        {
            btVector3 from, to;
            RayEnds(i, &from, &to);
            requests[i].m_From = tnVMath::Point3(from.getX(), from.getY(), from.getZ());
            requests[i].m_To = tnVMath::Point3(to.getX(), to.getY(), to.getZ());
        }
        Counts counts = {0};
        const tnPhysics::StepWorldContext step = StepContext(&counts);
        tnPhysics::StepWorld3D(world, step);
        // Drops whatever the untimed first step reported, so that the hits counter covers the
        // measured iterations only.
        counts.m_Reports = 0;
        for (auto _ : state)
        {
            // The requests are queued first and handled by the step that follows, so each
            // iteration also pays for one step of the static scene.
            for (const tnPhysics::RayCastRequest& request : requests)
                tnPhysics::RequestRayCast3D(world, request);
            tnPhysics::StepWorld3D(world, step);
        }
        // Divides the total by the number of iterations, giving hits per batch of 128 rays,
        // directly comparable with the raw benchmark.
        state.counters["hits"] = benchmark::Counter((double)counts.m_Reports, benchmark::Counter::kAvgIterations);
        tnPhysics::DeleteContext3D(context);
        tnPhysics::DeleteCollisionShape3D(box);
    }
    BENCHMARK(BM_RequestRayCast3D)->Unit(benchmark::kMicrosecond);

    // Casts the same rays straight into the library, against plain boxes. Unlike the queued
    // version, the loop has no world step in it and computes the ray ends as it goes.
    void BM_RawRayTest(benchmark::State& state)
    {
        RawWorld raw;
        btBoxShape box(btVector3(0.25f, 0.25f, 0.25f));
        for (uint32_t i = 0; i < RAY_TARGETS; ++i)
            raw.AddBody(&box, 0.0f, TargetPosition(i));
        raw.m_World.stepSimulation(DT, 1, DT);
        uint64_t hits = 0;
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < RAYS; ++i)
            {
                btVector3 from, to;
                RayEnds(i, &from, &to);
                // Needs to be new for each ray, because it keeps the closest hit found so far and
                // would carry that over to the next ray.
                btCollisionWorld::ClosestRayResultCallback callback(from, to);
                raw.m_World.rayTest(from, to, callback);
                // Adds 1 for a ray that met a box and 0 for a miss, so an iteration adds at most
                // 128.
                hits += callback.hasHit();
            }
        }
        state.counters["hits"] = benchmark::Counter((double)hits, benchmark::Counter::kAvgIterations);
    }
    BENCHMARK(BM_RawRayTest)->Unit(benchmark::kMicrosecond);
}
