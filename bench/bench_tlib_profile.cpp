// A profiler sample (BeginSample + EndSample) against its floor: the two
// monotonic clock reads that any timed sample needs.
#include <benchmark/benchmark.h>

#include <string.h>
#include <time.h>
#include "tlib/diag/profile.h"
#include "tlib/tlib.h"

namespace
{
    // Frames end well before the engine's 16384 samples run out.
    const uint32_t SAMPLES_PER_FRAME = 8192;

    // Microseconds: 2 s and 3500 ns give 2000003. Being kept out of line, each read pays for a
    // call.
    __attribute__((noinline)) uint64_t ReadClock()
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
    }
}

static void BM_ProfileSample(benchmark::State& state)
{
    tnLib::SetDebugEnabled(true);
    tnProfile::Initialize(256, 16384, 128);
    uint32_t scope = tnProfile::RegisterScope("Engine");
    const char* name = "Frame";
    uint32_t hash = tnProfile::HashName(name, (uint32_t)strlen(name));
    // Turns one frame before timing starts, so the loop begins on a fresh one.
    tnProfile::ReleaseFrame(tnProfile::NextFrame());

    uint32_t in_frame = 0;
    for (auto _ : state)
    {
        tnProfile::ProfileScope record;
        tnProfile::BeginSample(&record, scope, name, hash);
        tnProfile::EndSample(&record);
        benchmark::DoNotOptimize(record.m_Sample);
        // Turning the frame at the 8192nd sample keeps each frame at half of the 16384 given to
        // Initialize. The timer is paused, so the turn is not charged to the samples.
        if (++in_frame == SAMPLES_PER_FRAME)
        {
            state.PauseTiming();
            tnProfile::ReleaseFrame(tnProfile::NextFrame());
            in_frame = 0;
            state.ResumeTiming();
        }
    }
    // Reports an error instead of a time if samples ran out; asked before Finalize shuts the
    // profiler down.
    if (tnProfile::IsOutOfSamples())
        state.SkipWithError("ran out of samples");
    tnProfile::Finalize();
}
BENCHMARK(BM_ProfileSample);

// Using the difference keeps both reads alive.
static void BM_TwoClockReads(benchmark::State& state)
{
    for (auto _ : state)
    {
        uint64_t start = ReadClock();
        uint64_t end = ReadClock();
        benchmark::DoNotOptimize(end - start);
    }
}
BENCHMARK(BM_TwoClockReads);
