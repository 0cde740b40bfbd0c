// One particle frame, Update plus GenerateVertexData, for 64 instances of
// about 1024 particles, against a bare loop writing the same 216 bytes a
// particle; and Update through the exported C function against the direct call.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "particle/particle.h"
#include "particle/particle_exports.h"
#include "tlib/tlib.h"

namespace
{
    const uint32_t INSTANCES = 64;
    const uint32_t PARTICLES = 1024;
    const float DT = 1.0f / 60.0f;

    std::vector<uint8_t> ReadParticleFixture(const char* name)
    {
        const std::string path = std::string(TN_PARTICLE_FIXTURE_DIR) + "/" + name;
        std::vector<uint8_t> bytes = tnTest::ReadFileBytes(path);
        if (bytes.empty())
        {
            fprintf(stderr, "missing fixture %s\n", path.c_str());
            exit(1);
        }
        return bytes;
    }

    // 64 started instances run for 3 s, so every emitter is near its 1024 particles.
    struct Scene
    {
        Scene()
        {
            tnLib::SetDebugEnabled(false);
            const std::vector<uint8_t> bytes = ReadParticleFixture("bench.particlefxc");
            m_Context = tnParticle::CreateContext(INSTANCES, INSTANCES * PARTICLES);
            m_Prototype = tnParticle::NewPrototype(bytes.data(), (uint32_t)bytes.size());
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                m_Instances.push_back(tnParticle::CreateInstance(m_Context, m_Prototype, 0));
                tnParticle::SetPosition(m_Context, m_Instances.back(), tnVMath::Point3((float)i, 0.0f, 0.0f));
                tnParticle::StartInstance(m_Context, m_Instances.back());
            }
            for (int frame = 0; frame < 180; ++frame)
                tnParticle::Update(m_Context, DT, 0);
            m_Vertices.resize(tnParticle::GetMaxVertexBufferSize(m_Context));
        }

        ~Scene()
        {
            for (tnParticle::InstanceHandle instance : m_Instances)
                tnParticle::DestroyInstance(m_Context, instance);
            tnParticle::DeletePrototype(m_Prototype);
            tnParticle::DestroyContext(m_Context);
        }

        uint32_t Generate()
        {
            uint32_t used = 0;
            for (tnParticle::InstanceHandle instance : m_Instances)
                tnParticle::GenerateVertexData(m_Context, DT, instance, 0, tnVMath::Vector4(1.0f), m_Vertices.data(),
                                               (uint32_t)m_Vertices.size(), &used, tnParticle::VERTEX_FORMAT_GAME_OBJECT);
            return used / 216;
        }

        tnParticle::Context*                    m_Context;
        tnParticle::Prototype*                  m_Prototype;
        std::vector<tnParticle::InstanceHandle> m_Instances;
        std::vector<uint8_t>                    m_Vertices;
    };
}

static void BM_ParticleFrame(benchmark::State& state)
{
    Scene scene;
    uint64_t particles = 0;
    for (auto _ : state)
    {
        tnParticle::Update(scene.m_Context, DT, 0);
        particles += scene.Generate();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)particles);
    state.counters["particles"] = (double)particles / (double)state.iterations();
    state.counters["ns_per_particle"] = benchmark::Counter((double)particles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMicrosecond);

// The same count of particles, each written as six 36-byte vertices of its
// position, a colour and corner coordinates, with nothing else computed.
static void BM_ParticleFrameBareWrite(benchmark::State& state)
{
    const uint32_t count = INSTANCES * PARTICLES;
    std::vector<float> positions(count * 3);
    for (uint32_t i = 0; i < count * 3; ++i)
        positions[i] = (float)(i % 97) * 0.25f;
    std::vector<float> vertices(count * 6 * 9);
    static const float CORNERS[6][2] = { {-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f} };
    for (auto _ : state)
    {
        float* out = vertices.data();
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* p = &positions[i * 3];
            for (uint32_t j = 0; j < 6; ++j)
            {
                out[0] = p[0] + CORNERS[j][0];
                out[1] = p[1] + CORNERS[j][1];
                out[2] = p[2];
                out[3] = 1.0f;
                out[4] = 0.5f;
                out[5] = 0.25f;
                out[6] = 1.0f;
                out[7] = CORNERS[j][0] + 0.5f;
                out[8] = CORNERS[j][1] + 0.5f;
                out += 9;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * count);
    state.counters["ns_per_particle"] = benchmark::Counter((double)state.iterations() * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleFrameBareWrite)->Unit(benchmark::kMicrosecond);

// Both Update benchmarks step one scene, so they run over the same memory.
static Scene& SharedScene()
{
    static Scene scene;
    return scene;
}

static void BM_ParticleUpdateDirect(benchmark::State& state)
{
    Scene& scene = SharedScene();
    for (auto _ : state)
        tnParticle::Update(scene.m_Context, DT, 0);
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_ParticleUpdateDirect)->Unit(benchmark::kMicrosecond);

static void BM_ParticleUpdateExported(benchmark::State& state)
{
    Scene& scene = SharedScene();
    for (auto _ : state)
        Particle_Update(scene.m_Context, DT, 0);
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_ParticleUpdateExported)->Unit(benchmark::kMicrosecond);
