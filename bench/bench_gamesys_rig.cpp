// Rig scenes: a factory create of a rig scene over a 100-bone skeleton, its
// animation set and mesh set (loaded and held, so only the scene itself is
// read and built), beside the two rig calls that compute its bind pose and
// bone maps, made directly on the decoded messages.
#include <benchmark/benchmark.h>

#include "bench_gamesys_common.h"
#include "common/file_bytes.h"
#include "gamesys/resources/res_rig_scene.h"
#include "rig/rig.h"

namespace
{
    const char* const SCENE = "/rig_bones100.rigscenec";

    template <typename T>
    T* Decode(const char* name)
    {
        std::vector<uint8_t> bytes = tnTest::ReadFileBytes(std::string(TN_GAMESYS_FIXTURE_DIR) + "/" + name);
        void* message = 0;
        if (tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), T::m_TDFDescriptor, &message) != tnTDF::RESULT_OK)
        {
            fprintf(stderr, "cannot decode %s\n", name);
            exit(1);
        }
        return (T*)message;
    }

    void BM_RigSceneCreate(benchmark::State& state)
    {
        tnBenchGameSys::Game game;
        for (const char* path : {"/bones100.skeletonc", "/bones100_animations.animationsetc", "/bones100_meshes.meshsetc"})
            game.Get(path);
        uint32_t bones = 0;
        for (auto _ : state)
        {
            void* scene = 0;
            if (tnResource::Get(game.m_Factory, SCENE, &scene) != tnResource::RESULT_OK)
            {
                state.SkipWithError("the rig scene did not load");
                break;
            }
            bones += ((tnGameSystem::RigSceneResource*)scene)->m_BindPose.Size();
            tnResource::Release(game.m_Factory, scene);
        }
        benchmark::DoNotOptimize(bones);
    }

    void BM_RigSceneDirect(benchmark::State& state)
    {
        tnRigTDF::Skeleton* skeleton = Decode<tnRigTDF::Skeleton>("bones100.skeletonc");
        tnRigTDF::AnimationSet* animation_set = Decode<tnRigTDF::AnimationSet>("bones100_animations.animationsetc");
        tnRigTDF::MeshSet* mesh_set = Decode<tnRigTDF::MeshSet>("bones100_meshes.meshsetc");
        uint32_t bones = 0;
        for (auto _ : state)
        {
            // Fresh arrays each time, as a new scene has.
            tnArray<tnRig::RigBone> bind_pose;
            tnArray<uint32_t> track_to_pose, pose_to_influence;
            tnRig::CreateBindPose(skeleton->m_Bones, bind_pose);
            tnRig::FillBoneListArrays(*mesh_set, *animation_set, skeleton->m_Bones, track_to_pose, pose_to_influence);
            benchmark::DoNotOptimize(bind_pose.Begin());
            benchmark::DoNotOptimize(track_to_pose.Begin());
            benchmark::DoNotOptimize(pose_to_influence.Begin());
            bones += bind_pose.Size();
        }
        benchmark::DoNotOptimize(bones);
        tnTDF::FreeLoadedMessage(skeleton);
        tnTDF::FreeLoadedMessage(animation_set);
        tnTDF::FreeLoadedMessage(mesh_set);
    }
}

BENCHMARK(BM_RigSceneCreate);
BENCHMARK(BM_RigSceneDirect);
