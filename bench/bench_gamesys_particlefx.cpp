// 64 particle-effect components of about 1024 live particles each: a frame of
// the collection (the component's Update, its render-list entries and the
// dispatch that writes every vertex into one render object) against
// tnParticle::Update and GenerateVertexData called directly on the same
// instances with the same buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_gamesys_common.h"
#include "gamesys/components/comp_particlefx.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/tlib.h"

namespace
{
    using namespace tnGameObject;

    const uint32_t EFFECTS = 64;
    const uint32_t PARTICLES = 1024;

    // The effects played and run for 3 s: every emitter near its 1024 particles.
    struct Effects
    {
        // Plays each effect by message, then runs 180 frames, which is 3 s at 60 frames a second,
        // so that the emitters are filled before a benchmark starts its clock.
        Effects()
        {
            tnLib::SetDebugEnabled(false);
            tnBenchGameSys::GameLimits limits;
            limits.m_ParticleEffects = EFFECTS;
            // Room for all emitters at once: 64 * 1024 = 65536 particles, the same count
            // m_Vertices is sized for below.
            limits.m_Particles = EFFECTS * PARTICLES;
            m_Game = new tnBenchGameSys::Game(limits);
            const tnTDF::MessageDesc* play = tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor;
            for (uint32_t i = 0; i < EFFECTS; ++i)
            {
                HInstance instance = m_Game->Spawn("/pfx_bench.goc", i, tnVMath::Point3((float)i, 0.0f, 0.0f));
                tnMessage::URL receiver;
                tnMessage::ClearURL(&receiver);
                receiver.m_Socket = GetMessageSocket(m_Game->m_Collection);
                receiver.m_Path = GetId(instance);
                receiver.m_Fragment = tnHashString64("pfx");
                tnMessage::Post(0, &receiver, play->m_NameHash, 0, 0, (uintptr_t)play, 0, 0, 0);
            }
            for (int frame = 0; frame < 180; ++frame)
                m_Game->Frame();
            m_World = (tnGameSystem::ParticleFXWorld*)m_Game->World("particlefxc");
            m_Vertices.resize(tnParticle::GetVertexBufferSize(EFFECTS * PARTICLES));
        }

        tnBenchGameSys::Game*           m_Game;
        tnGameSystem::ParticleFXWorld*  m_World;
        std::vector<uint8_t>            m_Vertices;
    };

    // Both sides step the same instances.
    Effects& SharedEffects()
    {
        // Built on the first call, which each benchmark makes ahead of its timed loop, and shared
        // from then on, so a later benchmark continues from the particle state an earlier one
        // left.
        static Effects effects;
        return effects;
    }

    void BM_ParticleFXComponentFrame(benchmark::State& state)
    {
        Effects& effects = SharedEffects();
        for (auto _ : state)
            effects.m_Game->Frame();
        // A particle is a quad of two triangles, so six vertices: 6144 vertices mean 1024
        // particles. The buffer is read after the loop and so describes the last frame.
        const uint32_t particles = effects.m_World->m_VertexBufferData.Size() / 6;
        state.counters["particles"] = (double)particles;
        state.counters["render_objects"] = (double)effects.m_World->m_RenderObjects.Size();
        // The last frame's count stands in for each iteration, which holds while the number of
        // live particles is steady.
        state.SetItemsProcessed((int64_t)state.iterations() * particles);
    }
    BENCHMARK(BM_ParticleFXComponentFrame)->Unit(benchmark::kMicrosecond);

    void BM_ParticleDirectFrame(benchmark::State& state)
    {
        Effects& effects = SharedEffects();
        tnParticle::Context* context = effects.m_World->m_ParticleContext;
        uint32_t particles = 0;
        for (auto _ : state)
        {
            tnParticle::Update(context, 1.0f / 60.0f, tnGameSystem::CompParticleFXFetchAnimation);
            // Running fill level in bytes, shared by the calls of one frame so that each instance
            // writes behind the previous one. Starting again at 0 every frame reuses the same
            // buffer.
            uint32_t used = 0;
            for (const tnGameSystem::ParticleFXComponent& entry : effects.m_World->m_Components)
                tnParticle::GenerateVertexData(context, 1.0f / 60.0f, entry.m_ParticleInstance, 0, tnVMath::Vector4(1.0f),
                                               effects.m_Vertices.data(), (uint32_t)effects.m_Vertices.size(), &used,
                                               tnParticle::VERTEX_FORMAT_GAME_OBJECT);
            // The fill level is in bytes, so dividing by the size of one particle gives the count.
            particles = used / tnParticle::GetVertexBufferSize(1);
            // Nothing here reads the vertices, so this keeps the compiler from dropping the
            // writes.
            benchmark::ClobberMemory();
        }
        state.counters["particles"] = (double)particles;
        state.SetItemsProcessed((int64_t)state.iterations() * particles);
    }
    BENCHMARK(BM_ParticleDirectFrame)->Unit(benchmark::kMicrosecond);
}
