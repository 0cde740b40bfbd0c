// The particle sort against std::sort of the same keys, both moving whole
// particles: random ages, and a frame's order (sorted last frame, then aged,
// with dead particles swapped out and new ones appended).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "particle/particle_private.h"

namespace
{
    const uint32_t COUNT = 1024;

    std::vector<tnParticle::Particle> Keys(bool frame_order)
    {
        std::vector<tnParticle::Particle> particles(COUNT);
        uint32_t seed = 3;
        for (uint32_t i = 0; i < COUNT; ++i)
        {
            const uint32_t age = frame_order ? (i * 64u) : tnParticle::RandStep(&seed) * 2u;
            particles[i].m_SortKey = age << 16 | i;
        }
        if (frame_order)
        {
            // Eight deaths swapped out, eight young ones at the end.
            for (uint32_t k = 0; k < 8; ++k)
            {
                std::swap(particles[k * 100], particles[COUNT - 1 - k]);
                particles[COUNT - 1 - k].m_SortKey = k << 16 | (COUNT - 1 - k);
            }
        }
        return particles;
    }

    bool ByKey(const tnParticle::Particle& a, const tnParticle::Particle& b) { return a.m_SortKey < b.m_SortKey; }
}

static void BM_ParticleSort(benchmark::State& state)
{
    const std::vector<tnParticle::Particle> source = Keys(state.range(0) != 0);
    std::vector<tnParticle::Particle> particles(COUNT);
    for (auto _ : state)
    {
        particles = source;
        tnParticle::SortByKey(particles.data(), COUNT);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * COUNT);
}
BENCHMARK(BM_ParticleSort)->Arg(0)->Arg(1);

static void BM_ParticleSortStd(benchmark::State& state)
{
    const std::vector<tnParticle::Particle> source = Keys(state.range(0) != 0);
    std::vector<tnParticle::Particle> particles(COUNT);
    for (auto _ : state)
    {
        particles = source;
        std::sort(particles.begin(), particles.end(), ByKey);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * COUNT);
}
BENCHMARK(BM_ParticleSortStd)->Arg(0)->Arg(1);

// The copy both of the above start from.
static void BM_ParticleSortCopyOnly(benchmark::State& state)
{
    const std::vector<tnParticle::Particle> source = Keys(false);
    std::vector<tnParticle::Particle> particles(COUNT);
    for (auto _ : state)
    {
        particles = source;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParticleSortCopyOnly);
