// Preloading a root with 1000 small files against acquiring the same tree
// with sequential Gets: wall time of the whole load, and how much of each
// frame the preloader takes on the main thread against its budget.
#include <benchmark/benchmark.h>

#include <time.h>
#include <string>
#include "resource/resource.h"
#include "tlib/thread/time.h"
#include "bench_resource_common.h"

namespace
{
    // Loads one tree, a root that lists 1000 leaf files, in two ways: by polling a preloader in
    // budgeted steps, and by a single Get whose create callback acquires the leaves one after
    // another. Both use the same files, written once, and a factory of their own that lives
    // through all rounds. The preloader side also samples the clocks around each update to report
    // the cost per frame.
    const int FILE_COUNT = 1000;
    const uint32_t FRAME_BUDGET = 10000; // microseconds, as collection proxies pass it

    // Writes the tree on the first call and keeps it for both benchmarks, so the disk writes are
    // done before either one starts timing.
    const tnBenchResource::Folder& Files()
    {
        static tnBenchResource::Folder folder;
        static bool written = false;
        if (!written)
        {
            std::string root;
            for (int i = 0; i < FILE_COUNT; ++i)
            {
                std::string name = "p/" + std::to_string(i) + ".nodec";
                // The leading slash is what makes Lines accept the entry, as in "/p/0.nodec". The
                // leaves hold only filler without a slash, so the tree is one level deep.
                root += "/" + name + "\n";
                folder.Write(name, std::string(200, 'x') + "\n");
            }
            folder.Write("root.nodec", root);
            written = true;
        }
        return folder;
    }

    // CPU time of the calling thread alone, so work on other threads doesn't count: 2 s and 500000
    // ns give 2000500.
    uint64_t ThreadCpuMicroseconds()
    {
        struct timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
    }

    void BM_Preload1000Files(benchmark::State& state)
    {
        tnResource::HFactory factory = tnBenchResource::NewFactory(Files());
        uint64_t frames = 0;
        uint64_t max_wall = 0;
        uint64_t max_cpu = 0;
        uint64_t total_cpu = 0;
        for (auto _ : state)
        {
            tnResource::HPreloader preloader = tnResource::CreatePreloader(factory, "/root.nodec");
            // Starts as pending so that the loop runs at least one update.
            tnResource::Result result = tnResource::RESULT_PENDING;
            while (result == tnResource::RESULT_PENDING)
            {
                // The wall clock is read outside the CPU clock, so the wall figure also includes
                // the two CPU clock reads. Time spent blocked shows in the wall figure but not in
                // the CPU one.
                uint64_t wall = tnTime::GetMonotonicTime();
                uint64_t cpu = ThreadCpuMicroseconds();
                result = tnResource::UpdatePreloader(preloader, 0, 0, FRAME_BUDGET);
                cpu = ThreadCpuMicroseconds() - cpu;
                wall = tnTime::GetMonotonicTime() - wall;
                max_wall = wall > max_wall ? wall : max_wall;
                max_cpu = cpu > max_cpu ? cpu : max_cpu;
                total_cpu += cpu;
                ++frames;
            }
            if (result != tnResource::RESULT_OK)
                state.SkipWithError("preload failed");
            tnResource::DestroyPreloader(preloader);
        }
        tnResource::DestroyFactory(factory);
        // An average over rounds: 300 updates in 3 loads give 100. The maxima below are taken over
        // all rounds together.
        state.counters["frames_per_load"] = (double)frames / (double)state.iterations();
        state.counters["frame_budget_us"] = FRAME_BUDGET;
        state.counters["max_frame_wall_us"] = (double)max_wall;
        state.counters["max_frame_cpu_us"] = (double)max_cpu;
        state.counters["mean_frame_cpu_us"] = (double)total_cpu / (double)frames;
    }
    BENCHMARK(BM_Preload1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

    // One Get of the root is enough, since NodeCreate acquires every listed leaf. Releasing the
    // root lets NodeDestroy release the leaves, so the next round loads from the start.
    void BM_Get1000Files(benchmark::State& state)
    {
        tnResource::HFactory factory = tnBenchResource::NewFactory(Files());
        for (auto _ : state)
        {
            void* root = 0;
            if (tnResource::Get(factory, "/root.nodec", &root) != tnResource::RESULT_OK)
                state.SkipWithError("get failed");
            else
                tnResource::Release(factory, root);
        }
        tnResource::DestroyFactory(factory);
    }
    BENCHMARK(BM_Get1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();
}
