// Meshes: the world-space transform of a million positions beside a plain
// matrix-times-vector loop over the same data, and frames of 1000 local-space
// meshes sharing one buffer beside 1000 meshes on 1000 buffers, with the
// buffers' content steady (argument 0) or new every frame (argument 1).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "bench_gamesys_common.h"
#include "common/file_bytes.h"
#include "common/temp_folder.h"
#include "gamesys/components/comp_mesh.h"
#include "tlib/buffer.h"

namespace
{
    using namespace tnGameObject;

    const uint32_t POSITION_COUNT = 1000000;
    const uint32_t MESH_COUNT = 1000;

    // Source and destination of the two transform loops. The source buffer is only read while
    // timing and results go to m_Copy, so each iteration transforms the same points and values do
    // not drift.
    struct Positions
    {
        Positions()
        {
            // The buffer context is made before the buffer and deleted after it. MeshFrames opens
            // a context of its own, so the lifetimes of the two must not overlap.
            tnBuffer::NewContext();
            tnBuffer::StreamDesc stream;
            stream.m_Name = tnHashString64("position");
            stream.m_ValueType = tnBuffer::VALUE_TYPE_FLOAT32;
            stream.m_ValueCount = 3;
            tnBuffer::Create(POSITION_COUNT, &stream, 1, &m_Buffer);
            tnBuffer::GetBytes(m_Buffer, &m_Bytes, &m_Size);
            // With a single stream of three floats the bytes are read as one flat array: point i
            // starts at values[3 * i].
            float* values = (float*)m_Bytes;
            // Values repeat from 0 to 999, so point 0 is (0, 1, 2) and the float at index 2500 is
            // 500. They are whole numbers that a float holds exactly.
            for (uint32_t i = 0; i < 3 * POSITION_COUNT; ++i)
                values[i] = (float)(i % 1000);
            m_Copy.resize(m_Size);
            m_Matrix = tnVMath::Matrix4::rotationZ(0.5f);
            // setTranslation replaces just the translation column, so the rotation of 0.5 radians
            // about z set above is kept.
            m_Matrix.setTranslation(tnVMath::Vector3(10, 20, 30));
        }

        ~Positions()
        {
            tnBuffer::Destroy(m_Buffer);
            tnBuffer::DeleteContext();
        }

        tnBuffer::BufferHandle m_Buffer = 0;
        void*                  m_Bytes = 0;
        uint32_t               m_Size = 0;
        std::vector<uint8_t>   m_Copy;
        tnVMath::Matrix4       m_Matrix;
    };

    // Passes the buffer's raw bytes as input and m_Copy as output, in the same layout the plain
    // loop below uses, so the two timings cover equal work.
    void BM_MeshTransformPositions(benchmark::State& state)
    {
        Positions p;
        for (auto _ : state)
        {
            tnGameSystem::CompMeshTransformStream(p.m_Buffer, true, p.m_Matrix, tnHashString64("position"), tnBuffer::VALUE_TYPE_FLOAT32,
                                                  p.m_Bytes, p.m_Copy.data());
            // Together these two calls make the compiler treat the output as read, so the writes
            // cannot be optimised away.
            benchmark::DoNotOptimize(p.m_Copy.data());
            benchmark::ClobberMemory();
        }
        // Counted in positions, so the items per second of both loops can be compared directly.
        state.SetItemsProcessed(state.iterations() * POSITION_COUNT);
    }
    BENCHMARK(BM_MeshTransformPositions)->Unit(benchmark::kMillisecond);

    // The same points through the 4 x 4 matrix product of the vector library.
    void BM_MeshPlainMultiplyLoop(benchmark::State& state)
    {
        Positions p;
        for (auto _ : state)
        {
            const float* in = (const float*)p.m_Bytes;
            float* out = (float*)p.m_Copy.data();
            for (uint32_t i = 0; i < POSITION_COUNT; ++i)
            {
                // The w of 1 is what lets the translation take effect. Point 0, (0, 1, 2), turns
                // into about (-0.48, 0.88, 2) and is then moved by (10, 20, 30) to about (9.52,
                // 20.88, 32). The result's w stays 1 for such a matrix and is dropped.
                const tnVMath::Vector4 v = p.m_Matrix * tnVMath::Vector4(in[3 * i], in[3 * i + 1], in[3 * i + 2], 1.0f);
                out[3 * i] = v.getX();
                out[3 * i + 1] = v.getY();
                out[3 * i + 2] = v.getZ();
            }
            benchmark::DoNotOptimize(p.m_Copy.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * POSITION_COUNT);
    }
    BENCHMARK(BM_MeshPlainMultiplyLoop)->Unit(benchmark::kMillisecond);

    // An empty file is treated like one that cannot be read and ends the program, so callers can
    // use the result without a check.
    std::string ReadFile(const std::string& path)
    {
        const std::vector<uint8_t> bytes = tnTest::ReadFileBytes(path);
        if (bytes.empty())
        {
            fprintf(stderr, "cannot read %s\n", path.c_str());
            exit(1);
        }
        return std::string(bytes.begin(), bytes.end());
    }

    // A folder with the local-space triangle mesh and 1000 copies of its buffer.
    struct MeshFolder
    {
        MeshFolder()
        {
            // The folder becomes the sole root of the game's factory, so what the prototype refers
            // to has to be in this list under its fixture name. A new dependency of the fixture
            // mesh must be added here.
            for (const char* name : {"mesh_tri_local.goc", "mesh_tri_local.meshc", "mesh_local.materialc", "mesh.vpc", "mesh.fpc",
                                     "buf_triangle.bufferc"})
                m_Folder.Write(name, ReadFile(std::string(TN_GAMESYS_FIXTURE_DIR) + "/" + name));
            const std::string buffer = ReadFile(std::string(TN_GAMESYS_FIXTURE_DIR) + "/buf_triangle.bufferc");
            // Writes b0.bufferc to b999.bufferc. The bytes are the same, but each path is a
            // resource of its own to the factory.
            for (uint32_t i = 0; i < MESH_COUNT; ++i)
                m_Folder.Write("b" + std::to_string(i) + ".bufferc", buffer);
        }

        tnTest::TempFolder m_Folder{"tn_bench_mesh"};
    };

    // 1000 local-space meshes on one buffer, or each on a buffer of its own.
    void MeshFrames(benchmark::State& state, bool own_buffers)
    {
        // The context has to outlive the buffers in the game. The inner braces end the game, and
        // with it the buffer resources, before DeleteContext runs.
        tnBuffer::NewContext();
        {
            // Declared ahead of the game, so it is destroyed after it and the files exist as long
            // as the factory does.
            MeshFolder folder;
            tnBenchGameSys::GameLimits limits;
            // Room for two render objects per mesh, 2000 in all.
            limits.m_RenderObjects = 2 * MESH_COUNT;
            limits.m_Meshes = MESH_COUNT;
            tnBenchGameSys::Game game(limits, folder.m_Folder.Path());
            std::vector<tnGameSystem::BufferResource*> buffers;
            for (uint32_t i = 0; i < MESH_COUNT; ++i)
            {
                // Lays the meshes out in rows of 64: instance 130 lands at (2, 2).
                HInstance instance = game.Spawn("/mesh_tri_local.goc", i, tnVMath::Point3((float)(i % 64), (float)(i / 64 % 64), 0));
                if (!own_buffers)
                    continue;
                const std::string path = "/b" + std::to_string(i) + ".bufferc";
                // The buffer is loaded and held before the property names it by path hash, and the
                // pointer is kept for the version updates in the loop.
                buffers.push_back((tnGameSystem::BufferResource*)game.Get(path.c_str()));
                SetProperty(instance, tnHashString64("mesh"), tnHashString64("vertices"), PropertyValue(tnHashString64(path.c_str())));
            }
            // In the shared case the list holds one entry, the buffer that the mesh resource
            // itself refers to.
            if (!own_buffers)
                buffers.push_back(((tnGameSystem::MeshResource*)game.Get("/mesh_tri_local.meshc"))->m_BufferResource);
            // An untimed frame takes the first-use work out of the measurement, so argument 0
            // shows the steady state.
            game.Frame();
            tnGameSystem::MeshWorld* world = (tnGameSystem::MeshWorld*)game.World("meshc");
            const bool new_content = state.range(0) != 0;
            for (auto _ : state)
            {
                // Raising the version marks the content as new although the bytes stay the same.
                // This happens once per frame for the shared buffer and 1000 times with own
                // buffers, and it is part of the measured time.
                if (new_content)
                    for (tnGameSystem::BufferResource* buffer : buffers)
                        tnBuffer::UpdateContentVersion(buffer->m_Buffer);
                game.Frame();
            }
            // Read inside the block because the world belongs to the game's collection.
            state.counters["render_objects"] = (double)world->m_RenderObjects.Size();
            state.counters["vertex_buffers"] = (double)world->m_ResourceToVertexBuffer.Size();
        }
        tnBuffer::DeleteContext();
    }

    void BM_MeshFrameSharedBuffer(benchmark::State& state)
    {
        MeshFrames(state, false);
    }
    // The two Arg values arrive as state.range(0) in MeshFrames.
    BENCHMARK(BM_MeshFrameSharedBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

    void BM_MeshFrameOwnBuffers(benchmark::State& state)
    {
        MeshFrames(state, true);
    }
    BENCHMARK(BM_MeshFrameOwnBuffers)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}
