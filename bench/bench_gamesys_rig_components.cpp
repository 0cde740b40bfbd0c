// The rig components: the render pass and dispatch of 128 world-space models
// of 5001 skinned vertices, beside the bare loop of the rig's vertex
// generation for the same instances into one array; a frame of 256 spine
// models in one batch, beside the rig's update and the same vertex
// generation on instances made directly; and the pose callback of a 50-bone
// model, beside writing the 50 local transforms into the bones directly.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_gamesys_common.h"
#include "gamesys/components/comp_model.h"
#include "gamesys/components/comp_spine_model.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_spine_model.h"
#include "rig/rig.h"

namespace
{
    using namespace tnGameSystem;

    // Both the pool limit and the number of models in the two grid benchmarks, so the pool is
    // filled exactly. The 50-bone benchmarks keep the same limit but spawn one model.
    const uint32_t MODEL_COUNT = 128;
    const uint32_t SPINE_MODEL_COUNT = 256;

    tnBenchGameSys::GameLimits ModelLimits()
    {
        tnBenchGameSys::GameLimits limits;
        limits.m_Models = MODEL_COUNT;
        return limits;
    }

    // The models of the game's collection, updated once so that they have a pose.
    ModelWorld* SpawnModels(tnBenchGameSys::Game& game, const char* prototype, uint32_t count)
    {
        // Sixteen models to a row, 4 units apart: i % 16 is the column and i / 16 the row, so
        // model 17 stands at (4, 4) and model 127 at (60, 28).
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!game.Spawn(prototype, i, tnVMath::Point3((float)(i % 16) * 4.0f, (float)(i / 16) * 4.0f, 0.0f)))
            {
                fprintf(stderr, "cannot spawn %s\n", prototype);
                exit(1);
            }
        }
        game.Frame();
        return (ModelWorld*)game.World("modelc");
    }

    // No update runs inside the loop, so the pose is the one left by the frame in SpawnModels and
    // the timing covers the render pass, the dispatch and the clearing.
    void BM_ModelRenderDispatch(benchmark::State& state)
    {
        tnBenchGameSys::Game game(ModelLimits());
        SpawnModels(game, "/model_bench_grid.goc", MODEL_COUNT);
        for (auto _ : state)
        {
            tnRender::RenderListBegin(game.m_Render);
            tnGameObject::Render(game.m_Collection);
            tnRender::DrawRenderList(game.m_Render, game.m_NoTags, 0);
            // Done at the end of the pass so that the next iteration does not start with this
            // one's render objects.
            tnRender::ClearRenderObjects(game.m_Render);
        }
        state.SetItemsProcessed(state.iterations() * MODEL_COUNT);
    }

    // Works in two passes: an untimed one sums the vertex counts to size a single array, then the
    // timed one fills that array model after model.
    void BM_ModelVertexLoop(benchmark::State& state)
    {
        tnBenchGameSys::Game game(ModelLimits());
        ModelWorld* world = SpawnModels(game, "/model_bench_grid.goc", MODEL_COUNT);
        tnArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        uint32_t total = 0;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            // The timed loop reads m_World for both the transform and the normal matrix, so it is
            // set beforehand, once the frame in SpawnModels has run.
            components[i]->m_World = tnGameObject::GetWorldMatrix(components[i]->m_Instance);
            total += tnRig::GetVertexCount(components[i]->m_RigInstance);
        }
        // Holds all models end to end, 128 x 5001 = 640,128 vertices. Allocating before the loop
        // keeps the allocation and the first touch of the memory out of the timing.
        std::vector<ModelVertex> vertices(total);
        const tnVMath::Vector4 color(1.0f, 1.0f, 1.0f, 1.0f);
        for (auto _ : state)
        {
            void* write = vertices.data();
            for (uint32_t i = 0; i < components.Size(); ++i)
            {
                const ModelComponent* c = components[i];
                // The inverse transpose keeps normals perpendicular to their surface under uneven
                // scale: a scale of (2, 1, 1) becomes (0.5, 1, 1). The translation is zero because
                // a normal is a direction.
                const tnVMath::Matrix4 normal_matrix(tnVMath::Transpose(tnVMath::Inverse(c->m_World).getUpper3x3()), tnVMath::Vector3(0.0f));
                // The returned pointer is where the next model starts, so the array must be at
                // least as large as the counts summed above.
                write = tnRig::GenerateVertexData(world->m_RigContext, c->m_RigInstance, c->m_World, normal_matrix, color,
                                                  tnRig::RIG_VERTEX_FORMAT_MODEL, write);
            }
            // Makes the compiler treat the written vertices as read, or it could drop the stores
            // being measured.
            benchmark::DoNotOptimize(write);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * MODEL_COUNT);
    }

    tnBenchGameSys::GameLimits SpineLimits()
    {
        tnBenchGameSys::GameLimits limits;
        limits.m_SpineModels = SPINE_MODEL_COUNT;
        return limits;
    }

    void BM_SpineModelFrame(benchmark::State& state)
    {
        tnBenchGameSys::Game game(SpineLimits());
        for (uint32_t i = 0; i < SPINE_MODEL_COUNT; ++i)
            game.Spawn("/spine_loop.goc", i, tnVMath::Point3((float)(i % 16) * 4.0f, (float)(i / 16) * 4.0f, 0.0f));
        SpineModelWorld* world = (SpineModelWorld*)game.World("spinemodelc");
        // The results of Spawn are not looked at above; this count is what shows that all 256
        // models exist before a per-model figure is reported.
        if (world->m_Components.Size() != SPINE_MODEL_COUNT)
        {
            state.SkipWithError("the spine models were not made");
            return;
        }
        // One untimed frame, so that work done just once after spawning stays out of the figures.
        game.Frame();
        for (auto _ : state)
            game.Frame();
        state.SetItemsProcessed(state.iterations() * SPINE_MODEL_COUNT);
    }

    // Spawns no objects; the game is there to load the scene. The instances receive addresses
    // inside that scene resource, so the game must outlive them: it is declared first and
    // therefore destroyed last.
    void BM_SpineRigDirect(benchmark::State& state)
    {
        tnBenchGameSys::Game game(SpineLimits());
        const RigSceneResource* scene = ((SpineModelResource*)game.Get("/spine_loop.spinemodelc"))->m_RigScene;
        tnRig::RigContext* context = 0;
        tnRig::NewContextParams context_params;
        context_params.m_Context = &context;
        context_params.m_MaxRigInstanceCount = SPINE_MODEL_COUNT;
        tnRig::NewContext(context_params);
        // Sized in full up front because the address of an element is passed to InstanceCreate;
        // growing the vector would move the elements.
        std::vector<tnRig::RigInstance*> instances(SPINE_MODEL_COUNT);
        std::vector<tnVMath::Matrix4> worlds(SPINE_MODEL_COUNT);
        uint32_t total = 0;
        for (uint32_t i = 0; i < SPINE_MODEL_COUNT; ++i)
        {
            tnRig::InstanceCreateParams params;
            params.m_Context = context;
            params.m_Instance = &instances[i];
            params.m_MeshId = tnHashString64("default");
            params.m_DefaultAnimation = tnHashString64("swap");
            params.m_BindPose = &scene->m_BindPose;
            params.m_Skeleton = scene->m_SkeletonRes->m_Skeleton;
            params.m_MeshSet = scene->m_MeshSetRes->m_MeshSet;
            params.m_AnimationSet = scene->m_AnimationSetRes->m_AnimationSet;
            params.m_PoseIdxToInfluence = &scene->m_PoseIdxToInfluence;
            params.m_TrackIdxToPose = &scene->m_TrackIdxToPose;
            tnRig::InstanceCreate(params);
            // The same grid as the spawned models of BM_SpineModelFrame, so both place their
            // vertices alike.
            worlds[i] = tnVMath::Matrix4::translation(tnVMath::Vector3((float)(i % 16) * 4.0f, (float)(i / 16) * 4.0f, 0.0f));
            total += tnRig::GetVertexCount(instances[i]);
        }
        std::vector<SpineModelVertex> vertices(total);
        // One identity serves as the normal matrix of all instances: their world matrices are pure
        // translations, and the inverse transpose of the 3x3 part is then the identity.
        const tnVMath::Matrix4 identity = tnVMath::Matrix4::identity();
        const tnVMath::Vector4 color(1.0f, 1.0f, 1.0f, 1.0f);
        for (auto _ : state)
        {
            tnRig::Update(context, 1.0f / 60.0f);
            void* write = vertices.data();
            for (uint32_t i = 0; i < SPINE_MODEL_COUNT; ++i)
                write = tnRig::GenerateVertexData(context, instances[i], worlds[i], identity, color, tnRig::RIG_VERTEX_FORMAT_SPINE, write);
            benchmark::DoNotOptimize(write);
            benchmark::ClobberMemory();
        }
        // The instances were created in this context, so they are destroyed before it is.
        for (tnRig::RigInstance* instance : instances)
        {
            tnRig::InstanceDestroyParams params;
            params.m_Context = context;
            params.m_Instance = instance;
            tnRig::InstanceDestroy(params);
        }
        tnRig::DeleteContext(context);
        state.SetItemsProcessed(state.iterations() * SPINE_MODEL_COUNT);
    }

    // The component belongs to the game's model world, so the pointer is good only while the game
    // lives. Index 0 is the one model spawned.
    ModelComponent* Bones50Model(tnBenchGameSys::Game& game)
    {
        ModelWorld* world = SpawnModels(game, "/model_bones50.goc", 1);
        return world->m_Components.GetRawObjects()[0];
    }

    void BM_ModelPoseCallback50Bones(benchmark::State& state)
    {
        tnBenchGameSys::Game game(ModelLimits());
        ModelComponent* c = Bones50Model(game);
        for (auto _ : state)
            CompModelPoseCallback(c, 0);
        state.SetItemsProcessed(state.iterations() * c->m_BoneInstances.Size());
    }

    // Pairs pose entry i with bone instance i, which needs a pose at least as long as the bone
    // list. Both are references into the component's data, so nothing is copied before the loop.
    void BM_BoneTransformsDirect50Bones(benchmark::State& state)
    {
        tnBenchGameSys::Game game(ModelLimits());
        ModelComponent* c = Bones50Model(game);
        const tnArray<tnTransform::Transform>& pose = tnRig::GetPose(c->m_RigInstance);
        const tnArray<tnGameObject::HInstance>& bones = c->m_BoneInstances;
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < bones.Size(); ++i)
            {
                tnGameObject::SetPosition(bones[i], tnVMath::Point3(pose[i].GetTranslation()));
                tnGameObject::SetRotation(bones[i], pose[i].GetRotation());
                tnGameObject::SetScale(bones[i], pose[i].GetScale());
            }
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * bones.Size());
    }
}

BENCHMARK(BM_ModelRenderDispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelVertexLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpineModelFrame);
BENCHMARK(BM_SpineRigDirect);
BENCHMARK(BM_ModelPoseCallback50Bones);
BENCHMARK(BM_BoneTransformsDirect50Bones);
