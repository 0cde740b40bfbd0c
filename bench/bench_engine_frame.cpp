// The engine's frame in process with debug mode off: the step of a game with
// an empty main collection without its flip, beside a bare loop of an event
// poll and a clear on the same window; and the period error of software
// vsync at 60 frames per second, beside a bare loop of the same sleep.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>

#include "engine/engine.h"
#include "engine/engine_private.h"
#include "tlib/thread/time.h"

namespace
{
    // Two pairs of benchmarks set the engine beside a bare loop. The first pair times its own work
    // with steady_clock and hands it over through SetIterationTime; the second pair collects the
    // intervals of 240 frames, about four seconds, and ReportError turns them into counters, which
    // are the result to read. Three of the four start an engine through StartEngine, skip when it
    // is null, and must delete it before they return.
    const double PERIOD = 1000000.0 / 60.0; // microseconds
    const uint32_t PACED_FRAMES = 240;

    tnEngine::Engine* StartEngine(const std::vector<std::string>& settings)
    {
        // Static, because several benchmarks start an engine in one process and AppCreate is to
        // run for the first alone.
        static bool app_created = false;
        if (!app_created)
        {
            // Set before AppCreate so that audio start-up sees it; the last 0 leaves a value
            // already in the environment in place.
            setenv("ALSOFT_DRIVERS", "none", 0);
            tnEngine::AppCreate(0);
            app_created = true;
        }
        std::vector<std::string> args = {"tnengine"};
        args.insert(args.end(), settings.begin(), settings.end());
        args.push_back(std::string(TN_ENGINE_GAMES_DIR) + "/empty/game.projectc");
        // The pointers lead into the strings of args, so args must be complete by here: a later
        // push_back could move them.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        return tnEngine::New((int32_t)argv.size(), argv.data());
    }

    void BM_EngineStepWithoutFlip(benchmark::State& state)
    {
        tnEngine::Engine* engine = StartEngine({});
        if (!engine)
        {
            state.SkipWithError("no engine (no DISPLAY?)");
            return;
        }
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            tnEngine::Step(engine);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // m_FlipTime is in microseconds: a step of 0.0170 s with a flip of 16000 counts as
            // 0.0010 s.
            state.SetIterationTime(seconds - engine->m_FlipTime * 0.000001);
        }
        tnEngine::Delete(engine);
    }

    void BM_BarePollAndClear(benchmark::State& state)
    {
        // The engine's window stands open for the baseline's context.
        tnEngine::Engine* engine = StartEngine({});
        if (!engine)
        {
            state.SkipWithError("no engine (no DISPLAY?)");
            return;
        }
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            glfwPollEvents();
            // With no swap after it, this times issuing the clear, which the driver may carry out
            // later.
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        tnEngine::Delete(engine);
    }

    // Mean and 99th percentile of |interval - 1/60 s|, in microseconds.
    void ReportError(benchmark::State& state, std::vector<double> intervals)
    {
        // Needs at least one interval: with none, the mean divides by zero and size() - 1 wraps.
        std::vector<double> errors;
        double sum = 0.0;
        for (double interval : intervals)
        {
            // Early and late count alike: 16600 gives about 66.7 and 16700 about 33.3.
            errors.push_back(std::fabs(interval - PERIOD));
            sum += errors.back();
        }
        std::sort(errors.begin(), errors.end());
        state.counters["mean_error_us"] = sum / (double)errors.size();
        // The index is cut to a whole number: 240 errors give 239 * 0.99 = 236.61, so element 236,
        // with three at or above it.
        state.counters["p99_error_us"] = errors[(size_t)((double)(errors.size() - 1) * 0.99)];
    }

    void BM_SoftwareVsyncPeriodError(benchmark::State& state)
    {
        tnEngine::Engine* engine = StartEngine({"--config=display.vsync=0", "--config=display.update_frequency=60"});
        if (!engine)
        {
            state.SkipWithError("no engine (no DISPLAY?)");
            return;
        }
        std::vector<double> intervals;
        for (auto _ : state)
        {
            intervals.clear();
            // This step is not measured; it gives m_PreviousFlipEnd a flip to count the first
            // interval from.
            tnEngine::Step(engine);
            uint64_t last = engine->m_PreviousFlipEnd;
            for (uint32_t i = 0; i < PACED_FRAMES; ++i)
            {
                tnEngine::Step(engine);
                intervals.push_back((double)(engine->m_PreviousFlipEnd - last));
                last = engine->m_PreviousFlipEnd;
            }
        }
        ReportError(state, intervals);
        tnEngine::Delete(engine);
    }

    void BM_SleepLoopPeriodError(benchmark::State& state)
    {
        std::vector<double> intervals;
        for (auto _ : state)
        {
            intervals.clear();
            uint64_t last = tnTime::GetTime();
            for (uint32_t i = 0; i < PACED_FRAMES; ++i)
            {
                // The cast drops the fraction, asking for 16666 microseconds. Nothing makes up for
                // a late wake-up, so it shows in full in the interval.
                tnTime::Sleep((uint32_t)PERIOD);
                const uint64_t now = tnTime::GetTime();
                intervals.push_back((double)(now - last));
                // One reading ends this interval and starts the next, so no time falls between
                // them.
                last = now;
            }
        }
        ReportError(state, intervals);
    }
}

BENCHMARK(BM_EngineStepWithoutFlip)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePollAndClear)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoftwareVsyncPeriodError)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepLoopPeriodError)->Iterations(1)->Unit(benchmark::kMillisecond);
