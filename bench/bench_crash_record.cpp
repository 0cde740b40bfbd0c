// The crash writer against a bare write of the record's size, and the
// handler's installation against a bare walk of the process's modules.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

#include "common/temp_folder.h"
#include "engine/crash/crash.h"
#include "tlib/diag/log.h"

namespace
{
    const char VERSION[] = "1.0.0";
    const char HASH[] = "0123456789abcdef0123456789abcdef01234567";

    // The per-user folder of this run, with the handler installed once.
    struct Setup
    {
        Setup()
        {
            setenv("XDG_DATA_HOME", m_Home.Path().c_str(), 1);
            // The call stack is formatted and logged as always, then dropped.
            tnLog::SetCallback([](void*, const char*) {}, 0);
            tnCrash::Init(VERSION, HASH);
        }
        tnTest::TempFolder m_Home;
    };

    Setup& TheSetup()
    {
        static Setup setup;
        return setup;
    }

    // Calls the function below depth frames of its own, so that the stack
    // walk fills its 62 frames.
    template <typename F>
    __attribute__((noinline)) void AtDepth(int depth, F& f)
    {
        if (depth > 0)
            AtDepth(depth - 1, f);
        else
            f();
        benchmark::ClobberMemory();
    }

    void BM_WriteCrash62Frames(benchmark::State& state)
    {
        TheSetup();
        auto write = [] { tnCrash::WriteCrash(0); };
        for (auto _ : state)
            AtDepth(70, write);
        if (tnCrash::GetCurrentRecord()->m_FrameCount != 62)
            state.SkipWithError("the walk did not take 62 frames");
    }
    BENCHMARK(BM_WriteCrash62Frames);

    void BM_BareWriteOfTheRecordSize(benchmark::State& state)
    {
        TheSetup();
        const std::string path = std::string(tnCrash::GetDefaultFilePath()) + ".bare";
        static char bytes[tnCrash::FILE_SIZE];
        for (auto _ : state)
        {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ssize_t n = write(fd, bytes, sizeof(bytes));
            close(fd);
            benchmark::DoNotOptimize(n);
        }
    }
    BENCHMARK(BM_BareWriteOfTheRecordSize);

    void BM_Init(benchmark::State& state)
    {
        TheSetup();
        for (auto _ : state)
            tnCrash::Init(VERSION, HASH);
    }
    BENCHMARK(BM_Init);

    int CountModule(struct dl_phdr_info* info, size_t, void* data)
    {
        benchmark::DoNotOptimize(info->dlpi_addr);
        ++*(int*)data;
        return 0;
    }

    void BM_BareModuleWalk(benchmark::State& state)
    {
        for (auto _ : state)
        {
            int count = 0;
            dl_iterate_phdr(CountModule, &count);
            benchmark::DoNotOptimize(count);
        }
    }
    BENCHMARK(BM_BareModuleWalk);
}
