// Collision objects in a game beside the physics services they stand on: a
// 5000-instance collection of collision objects loaded through the factory
// against the same files decoded with tnTDF::LoadMessage and the same shape
// and body constructors called directly; the component's Update of 1000
// dynamic boxes on a static ground (reports posted, poses written) against
// stepping the same scene built with the physics interface and empty
// callbacks, in 2D and 3D; and physics.raycast from Lua against
// tnGameSystem::RayCast with the same request.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "bench_gamesys_common.h"
#include "common/file_bytes.h"
#include "gameobject/gameobject_desc_tdf.h"
#include "gamesys/components/comp_collision_object.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/physics_tdf.h"
#include "gamesys/scripts/script_physics.h"
#include "physics/physics_2d_private.h"
#include "physics/physics_3d_private.h"
#include "tlib/message.h"

namespace
{
    using namespace tnGameObject;
    using tnBenchGameSys::Game;
    using tnBenchGameSys::GameLimits;

    // Must match the number of instances in bodies.collectionc: the bare benchmark sizes its
    // arrays with it and then indexes them by the file's own count, and both loading benchmarks
    // report their rate from it.
    const uint32_t LOADED_BODIES = 5000;
    const uint32_t BOX_COUNT = 1000;
    // Steps run ahead of the clock so that the timing starts from a settled scene.
    const uint32_t SETTLE_STEPS = 120;
    // Rays per timed iteration in both ray benchmarks. On the Lua side they run inside one call,
    // which spreads the cost of entering Lua over 1000 casts.
    const int      RAY_CASTS = 1000;

    void Fail(const char* what)
    {
        fprintf(stderr, "%s\n", what);
        exit(1);
    }

    GameLimits PhysicsLimits(uint32_t dimensions)
    {
        GameLimits limits;
        limits.m_PhysicsDimensions = dimensions;
        return limits;
    }

    // Reads a fixture by the name the resource factory is given, leading slash included, since the
    // name is simply appended to the directory. An empty result ends the run.
    std::vector<uint8_t> ReadFile(const char* name)
    {
        std::vector<uint8_t> bytes = tnTest::ReadFileBytes(std::string(TN_GAMESYS_FIXTURE_DIR) + name);
        if (bytes.empty())
            Fail(name);
        return bytes;
    }

    // ---- loading

    void BM_CollisionObjectCollectionGet(benchmark::State& state)
    {
        Game game(PhysicsLimits(2));
        // Set before the load, since 5000 instances have to fit in the collection the load
        // creates; 8192 leaves room.
        SetCollectionDefaultCapacity(game.m_Register, 8192);
        for (auto _ : state)
        {
            void* collection = 0;
            if (tnResource::Get(game.m_Factory, "/bodies.collectionc", &collection) != tnResource::RESULT_OK)
                Fail("cannot load /bodies.collectionc");
            state.PauseTiming();
            tnResource::Release(game.m_Factory, collection);
            // The release and this pass both have to come before the next Get, which is meant to
            // load the collection and create its 5000 bodies again.
            PostUpdateRegister(game.m_Register);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * LOADED_BODIES);
    }
    BENCHMARK(BM_CollisionObjectCollectionGet)->Unit(benchmark::kMillisecond);

    // What the factory load does without the factory: the three files decoded,
    // the box made, and a body per instance at the instance's place.
    void BM_CollisionObjectCollectionBare(benchmark::State& state)
    {
        // The files are read once ahead of the loop, so decoding is timed but disk access is not.
        const std::vector<uint8_t> collection_file = ReadFile("/bodies.collectionc");
        const std::vector<uint8_t> prototype_file = ReadFile("/phys_wall.goc");
        const std::vector<uint8_t> object_file = ReadFile("/co_wall.collisionobjectc");
        tnPhysics::Context2D* context = tnPhysics::NewContext2D(tnBenchPhysics::ContextParams());
        std::vector<tnBenchPhysics::Owner> owners(LOADED_BODIES);
        std::vector<tnPhysics::CollisionObject2D*> objects(LOADED_BODIES);
        for (auto _ : state)
        {
            tnGameObjectTDF::CollectionDesc* collection = 0;
            tnGameObjectTDF::PrototypeDesc* prototype = 0;
            tnGameSystemTDF::CollisionObjectDesc* desc = 0;
            tnTDF::LoadMessage(collection_file.data(), (uint32_t)collection_file.size(), &collection);
            // Decoded for its cost alone; apart from freeing it, nothing below uses the prototype.
            tnTDF::LoadMessage(prototype_file.data(), (uint32_t)prototype_file.size(), &prototype);
            tnTDF::LoadMessage(object_file.data(), (uint32_t)object_file.size(), &desc);
            // The first two floats are the box's x and y extents; the 2D shape has no use for z,
            // which is passed as 0.
            const float* data = desc->m_EmbeddedCollisionShape.m_Data.m_Data;
            tnPhysics::CollisionShape2D* shape = tnPhysics::NewBoxShape2D(context, tnVMath::Vector3(data[0], data[1], 0.0f));
            tnPhysics::NewWorldParams params;
            params.m_GetWorldTransformCallback = tnBenchPhysics::GetTransform;
            params.m_SetWorldTransformCallback = tnBenchPhysics::SetTransform;
            tnPhysics::World2D* world = tnPhysics::NewWorld2D(context, params);
            tnPhysics::CollisionObjectData object;
            object.m_Type = desc->m_Type;
            object.m_Mass = desc->m_Mass;
            object.m_Enabled = 0;
            for (uint32_t i = 0; i < collection->m_Instances.m_ArrayCount; ++i)
            {
                const tnVMathTDF::Point3& p = collection->m_Instances[i].m_Position;
                // Filled in before the body is made, because the world's transform callbacks work
                // on the owner passed as user data.
                owners[i].m_Transform.SetTranslation(tnVMath::Vector3(p.m_X, p.m_Y, p.m_Z));
                object.m_UserData = &owners[i];
                objects[i] = tnPhysics::NewCollisionObject2D(world, object, &shape, 1);
            }
            state.PauseTiming();
            // Teardown runs backwards: bodies before their world, and the shape they share only
            // after both. The context lives on for the next iteration.
            for (uint32_t i = 0; i < collection->m_Instances.m_ArrayCount; ++i)
                tnPhysics::DeleteCollisionObject2D(world, objects[i]);
            tnPhysics::DeleteWorld2D(context, world);
            tnPhysics::DeleteCollisionShape2D(shape);
            tnTDF::FreeLoadedMessage(collection);
            tnTDF::FreeLoadedMessage(prototype);
            tnTDF::FreeLoadedMessage(desc);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * LOADED_BODIES);
        tnPhysics::DeleteContext2D(context);
    }
    BENCHMARK(BM_CollisionObjectCollectionBare)->Unit(benchmark::kMillisecond);

    // ---- stepping

    // The stacks of the physics benchmarks: 2D ten rows of 100 unit boxes two
    // apart, 3D ten layers of 10 x 10 boxes 1.5 apart; the ground's top at 0.
    tnVMath::Point3 BoxPosition(uint32_t i, bool is_3d)
    {
        // Box 250 in 2D is column 50 of row 2, so x = -100 + 2 * 50 = 0 and y = 0.5 + 2 = 2.5. The
        // 0.5 rests the lowest row of unit boxes right on the ground.
        if (!is_3d)
            return tnVMath::Point3(-100.0f + 2.0f * (i % 100), 0.5f + (float)(i / 100), 0.0f);
        const uint32_t column = i % 100;
        // Box 250 in 3D is column 50 of layer 2, which splits into 0 and 5, so x = -7, y = 2.5 and
        // z = -7 + 1.5 * 5 = 0.5. The divisions are on integers, which is what gives whole rows
        // and layers.
        return tnVMath::Point3(-7.0f + 1.5f * (column % 10), 0.5f + (float)(i / 100), -7.0f + 1.5f * (column / 10));
    }

    // Every body is kept awake so that each step solves the scene.
    void KeepAwake(void* world, void* object, bool is_3d)
    {
        // Bullet takes the setting per body, Box2D here for the whole world, so in 2D every call
        // after the first repeats the same setting and object is not used.
        if (is_3d)
            ((tnPhysics::CollisionObject3D*)object)->m_Object->setActivationState(DISABLE_DEACTIVATION);
        else
            ((tnPhysics::World2D*)world)->m_World.SetAllowSleeping(false);
    }

    // Throws away what is queued on the socket through an empty handler. The updates post reports,
    // and with nobody reading them they would pile up from step to step.
    void DrainSocket(tnMessage::SocketId socket)
    {
        tnMessage::Dispatch(socket, [](tnMessage::Message*, void*) {}, 0);
    }

    // Calls the component's update function directly instead of running a whole collection frame,
    // so the clock covers the step, its reports and the written poses but no other component type.
    void ComponentUpdate(benchmark::State& state, uint32_t dimensions)
    {
        const bool is_3d = dimensions == 3;
        Game game(PhysicsLimits(dimensions));
        if (!game.Spawn("/bench_ground.goc", 0, tnVMath::Point3(0.0f, -1.0f, 0.0f)))
            Fail("cannot spawn the ground");
        for (uint32_t i = 0; i < BOX_COUNT; ++i)
        {
            if (!game.Spawn("/bench_box.goc", i + 1, BoxPosition(i, is_3d)))
                Fail("cannot spawn a box");
        }
        tnGameSystem::CollisionWorld* world = (tnGameSystem::CollisionWorld*)game.World("collisionobjectc");
        UpdateContext context;
        context.m_DT = tnBenchPhysics::DT;
        ComponentsUpdateParams params;
        params.m_Collection = game.m_Collection;
        params.m_UpdateContext = &context;
        params.m_World = world;
        params.m_Context = &game.m_CollisionObjects;
        ComponentsUpdateResult result;
        const tnMessage::SocketId socket = GetMessageSocket(game.m_Collection);
        game.Frame(); // adds the components to the update
        if (world->m_Components.Size() != BOX_COUNT + 1)
            Fail("not every collision object was added");
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
            KeepAwake(world->m_World, world->m_Components[i]->m_Object, is_3d);
        // The game object system refreshes the world transforms the next step
        // reads after an Update that wrote poses; that is not the component's work.
        for (uint32_t i = 0; i < SETTLE_STEPS; ++i)
        {
            tnGameSystem::CompCollisionObjectUpdate(&params, &result);
            UpdateTransforms(game.m_Collection);
            DrainSocket(socket);
        }
        for (auto _ : state)
        {
            // Cleared each time so that the check after the loop speaks for the last timed update,
            // not for an earlier one.
            result.m_TransformsUpdated = false;
            tnGameSystem::CompCollisionObjectUpdate(&params, &result);
            state.PauseTiming();
            // Kept off the clock: the next update needs fresh world transforms and an emptied
            // socket, and BareStep has no counterpart to either.
            UpdateTransforms(game.m_Collection);
            DrainSocket(socket);
            state.ResumeTiming();
        }
        if (!result.m_TransformsUpdated)
            Fail("no pose was written");
        state.SetItemsProcessed(state.iterations() * BOX_COUNT);
        // BareStep reports the same counter, so the contact counts can show whether both sides
        // solve a like scene.
        if (!is_3d)
            state.counters["contacts"] = (double)tnGameSystem::GetWorld2D(world)->m_World.GetContactCount();
    }

    // These callbacks look at none of their arguments and do no work, leaving the physics step
    // itself as the cost being measured.
    bool NoCollision(void*, uint16_t, void*, uint16_t, void*) { return true; }
    bool NoContactPoint(const tnPhysics::ContactPoint&, void*) { return true; }
    void NoRayCast(const tnPhysics::RayCastResponse&, const tnPhysics::RayCastRequest&, void*) {}
    void NoEnter(const tnPhysics::TriggerEnter&, void*) {}
    void NoExit(const tnPhysics::TriggerExit&, void*) {}

    // The same scene and settings through the physics interface alone.
    void BareStep(benchmark::State& state, uint32_t dimensions)
    {
        const bool is_3d = dimensions == 3;
        const tnPhysics::NewContextParams context_params = tnBenchPhysics::ContextParams();
        // Handles are kept as void pointers so that one function serves both dimensions; is_3d
        // decides every cast and must stay the same from creation to deletion.
        void* context = is_3d ? (void*)tnPhysics::NewContext3D(context_params) : (void*)tnPhysics::NewContext2D(context_params);
        tnPhysics::NewWorldParams params;
        params.m_GetWorldTransformCallback = tnBenchPhysics::GetTransform;
        params.m_SetWorldTransformCallback = tnBenchPhysics::SetTransform;
        void* world = is_3d ? (void*)tnPhysics::NewWorld3D((tnPhysics::Context3D*)context, params)
                            : (void*)tnPhysics::NewWorld2D((tnPhysics::Context2D*)context, params);
        // Half extents: with its centre at y = -1 and a half height of 1, the ground's top lies at
        // 0, and boxes of half size 0.5 are unit boxes.
        const tnVMath::Vector3 ground_size(120.0f, 1.0f, 120.0f);
        const tnVMath::Vector3 box_size(0.5f, 0.5f, 0.5f);
        void* ground_shape = is_3d ? (void*)tnPhysics::NewBoxShape3D((tnPhysics::Context3D*)context, ground_size)
                                   : (void*)tnPhysics::NewBoxShape2D((tnPhysics::Context2D*)context, ground_size);
        void* box_shape = is_3d ? (void*)tnPhysics::NewBoxShape3D((tnPhysics::Context3D*)context, box_size)
                                : (void*)tnPhysics::NewBoxShape2D((tnPhysics::Context2D*)context, box_size);
        // Sized once for 1000 boxes and the ground; the bodies are given pointers to the elements,
        // so the vector must not grow afterwards.
        std::vector<tnBenchPhysics::Owner> owners(BOX_COUNT + 1);
        tnPhysics::CollisionObjectData data;
        for (uint32_t i = 0; i <= BOX_COUNT; ++i)
        {
            const bool ground = i == BOX_COUNT;
            data.m_Type = ground ? tnPhysics::COLLISION_OBJECT_TYPE_STATIC : tnPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
            data.m_Mass = ground ? 0.0f : 1.0f;
            // Group bits: the boxes are 1 and accept 3 = 1 | 2, so they meet each other and the
            // ground; the ground is 2 and accepts only boxes.
            data.m_Group = ground ? 2 : 1;
            data.m_Mask = ground ? 1 : 3;
            data.m_UserData = &owners[i];
            const tnVMath::Point3 p = ground ? tnVMath::Point3(0.0f, -1.0f, 0.0f) : BoxPosition(i, is_3d);
            owners[i].m_Transform.SetTranslation(tnVMath::Vector3(p));
            void* shape = ground ? ground_shape : box_shape;
            void* object = is_3d ? (void*)tnPhysics::NewCollisionObject3D((tnPhysics::World3D*)world, data,
                                                                          (tnPhysics::CollisionShape3D**)&shape, 1)
                                 : (void*)tnPhysics::NewCollisionObject2D((tnPhysics::World2D*)world, data,
                                                                          (tnPhysics::CollisionShape2D**)&shape, 1);
            KeepAwake(world, object, is_3d);
        }
        tnPhysics::StepWorldContext step;
        step.m_DT = tnBenchPhysics::DT;
        step.m_CollisionCallback = NoCollision;
        step.m_ContactPointCallback = NoContactPoint;
        step.m_RayCastCallback = NoRayCast;
        step.m_TriggerEnteredCallback = NoEnter;
        step.m_TriggerExitedCallback = NoExit;
        // Runs 121 steps because of the <=, as ComponentUpdate takes one whole frame and then 120
        // updates before its clock starts.
        for (uint32_t i = 0; i <= SETTLE_STEPS; ++i)
        {
            if (is_3d)
                tnPhysics::StepWorld3D((tnPhysics::World3D*)world, step);
            else
                tnPhysics::StepWorld2D((tnPhysics::World2D*)world, step);
        }
        for (auto _ : state)
        {
            if (is_3d)
                tnPhysics::StepWorld3D((tnPhysics::World3D*)world, step);
            else
                tnPhysics::StepWorld2D((tnPhysics::World2D*)world, step);
        }
        state.SetItemsProcessed(state.iterations() * BOX_COUNT);
        if (!is_3d)
            state.counters["contacts"] = (double)((tnPhysics::World2D*)world)->m_World.GetContactCount();
        if (is_3d)
        {
            tnPhysics::DeleteContext3D((tnPhysics::Context3D*)context);
            tnPhysics::DeleteCollisionShape3D((tnPhysics::CollisionShape3D*)ground_shape);
            tnPhysics::DeleteCollisionShape3D((tnPhysics::CollisionShape3D*)box_shape);
        }
        else
        {
            tnPhysics::DeleteContext2D((tnPhysics::Context2D*)context);
            tnPhysics::DeleteCollisionShape2D((tnPhysics::CollisionShape2D*)ground_shape);
            tnPhysics::DeleteCollisionShape2D((tnPhysics::CollisionShape2D*)box_shape);
        }
    }

    void BM_CollisionObjectUpdate2D(benchmark::State& state) { ComponentUpdate(state, 2); }
    void BM_BareStepWorld2D(benchmark::State& state) { BareStep(state, 2); }
    void BM_CollisionObjectUpdate3D(benchmark::State& state) { ComponentUpdate(state, 3); }
    void BM_BareStepWorld3D(benchmark::State& state) { BareStep(state, 3); }
    BENCHMARK(BM_CollisionObjectUpdate2D)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_BareStepWorld2D)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_CollisionObjectUpdate3D)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_BareStepWorld3D)->Unit(benchmark::kMicrosecond);

    // ---- ray casts

    // A ground to hit and a script instance of another game object made current.
    struct RayScene
    {
        RayScene()
        : m_Game(PhysicsLimits(2))
        {
            if (!m_Game.Spawn("/bench_ground.goc", 0, tnVMath::Point3(0.0f, -1.0f, 0.0f)))
                Fail("cannot spawn the ground");
            // Created without a prototype, so it brings no collision object of its own and the
            // ground is the only body a ray can meet.
            m_Caster = NewInstance(m_Game.m_Collection, 0);
            SetId(m_Game.m_Collection, m_Caster, "/caster");
            m_Game.Frame();
            L = tnScript::GetContextLuaState(m_Game.m_Script);
            m_Lib.m_LuaState = L;
            m_Lib.m_Factory = m_Game.m_Factory;
            m_Lib.m_Register = m_Game.m_Register;
            tnGameSystem::ScriptPhysicsRegister(m_Lib);
            ScriptInstance* si = (ScriptInstance*)lua_newuserdata(L, sizeof(ScriptInstance));
            // The script instance is made by hand: zeroed, then marked as holding no Lua
            // references, since 0 is not the value Lua uses for none.
            memset(si, 0, sizeof(*si));
            si->m_Instance = m_Caster;
            si->m_InstanceReference = LUA_NOREF;
            si->m_ScriptDataReference = LUA_NOREF;
            si->m_ContextTableReference = LUA_NOREF;
            // The metatable is what marks the userdata as a script instance. lua_setmetatable pops
            // the table, leaving the userdata on top for SetCurrentInstance.
            luaL_getmetatable(L, SCRIPT_INSTANCE_TYPE_NAME);
            lua_setmetatable(L, -2);
            tnScript::SetCurrentInstance(L);
            m_World = (tnGameSystem::CollisionWorld*)m_Game.World("collisionobjectc");
        }

        ~RayScene()
        {
            // Runs before m_Game is destroyed, while the Lua state still exists. Nil replaces the
            // current instance so that it no longer refers to the userdata made in the
            // constructor.
            lua_settop(L, 0);
            lua_pushnil(L);
            tnScript::SetCurrentInstance(L);
            tnGameSystem::ScriptPhysicsFinalize(m_Lib);
        }

        Game                           m_Game;
        HInstance                      m_Caster = 0;
        lua_State*                     L = 0;
        tnGameSystem::ScriptLibContext m_Lib;
        tnGameSystem::CollisionWorld*  m_World = 0;
    };

    void BM_LuaRaycast(benchmark::State& state)
    {
        RayScene scene;
        lua_State* L = scene.L;
        // The chunk runs once and returns a closure, so the vectors and the group table are built
        // ahead of the timing. A missed ray leaves hit nil, and hit.fraction then raises an error
        // that ends in Fail.
        if (luaL_loadstring(L, "local from, to, groups = vmath.vector3(0, 10, 0), vmath.vector3(0, -10, 0), { hash('ground') }\n"
                               "return function(n) local hit for i = 1, n do hit = physics.raycast(from, to, groups) end "
                               "return hit.fraction end") != 0 ||
            lua_pcall(L, 0, 1, 0) != 0)
            Fail(lua_tostring(L, -1));
        for (auto _ : state)
        {
            // lua_pcall consumes the function, so a copy is pushed and the original stays below;
            // popping the result leaves the stack as it was for the next iteration.
            lua_pushvalue(L, -1);
            lua_pushinteger(L, RAY_CASTS);
            if (lua_pcall(L, 1, 1, 0) != 0)
                Fail(lua_tostring(L, -1));
            benchmark::DoNotOptimize(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        state.SetItemsProcessed(state.iterations() * RAY_CASTS);
    }
    BENCHMARK(BM_LuaRaycast);

    void BM_DirectRayCast(benchmark::State& state)
    {
        RayScene scene;
        tnPhysics::RayCastRequest request;
        // The same ray as in the Lua chunk: 20 units straight down, with the ground's top at 0
        // halfway along, a fraction of 0.5.
        request.m_From = tnVMath::Point3(0.0f, 10.0f, 0.0f);
        request.m_To = tnVMath::Point3(0.0f, -10.0f, 0.0f);
        request.m_Mask = tnGameSystem::GetGroupBitIndex(scene.m_World, tnHashString64("ground"));
        tnArray<tnPhysics::RayCastResponse> results;
        for (auto _ : state)
        {
            for (int i = 0; i < RAY_CASTS; ++i)
            {
                // Empties the array so that each cast starts from no results; the read after the
                // loop therefore sees the last cast, which must have hit for element 0 to exist.
                results.SetSize(0);
                tnGameSystem::RayCast(scene.m_World, request, results);
            }
            benchmark::DoNotOptimize(results[0].m_Fraction);
        }
        state.SetItemsProcessed(state.iterations() * RAY_CASTS);
    }
    BENCHMARK(BM_DirectRayCast);
}
