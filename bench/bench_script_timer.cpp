// A timer world update with 65000 live timers that do not trigger, beside a
// bare loop doing the same per-record work over as many timer records.
// Items are timers, so the ratio of the two is the cost per timer.
#include <benchmark/benchmark.h>

#include <vector>

#include "script/script_timer.h"
#include "tlib/tlib.h"

namespace
{
    const uint32_t TIMER_COUNT = tnScript::MAX_TIMERS;
    const float DT = 1.f / 60.f;
    // Far beyond any run, so no timer triggers.
    const float DELAY = 1e9f;

    void Ignore(tnScript::TimerWorld*, tnScript::TimerEventType, tnScript::HTimer, float, void*, void*)
    {
    }

    void BM_TimerUpdate(benchmark::State& state)
    {
        tnLib::SetDebugEnabled(false);
        tnScript::TimerWorld* world = tnScript::NewTimerWorld();
        for (uint32_t i = 0; i < TIMER_COUNT; ++i)
            tnScript::AddTimer(world, DELAY, (i & 1) != 0, Ignore, (void*)(uintptr_t)(i % 100), 0);
        for (auto _ : state)
        {
            tnScript::UpdateTimers(world, DT);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * TIMER_COUNT);
        tnScript::DeleteTimerWorld(world);
    }
    BENCHMARK(BM_TimerUpdate);

    void BM_TimerBareLoop(benchmark::State& state)
    {
        std::vector<tnScript::Timer> timers(TIMER_COUNT);
        for (uint32_t i = 0; i < TIMER_COUNT; ++i)
        {
            tnScript::Timer& timer = timers[i];
            timer.m_Callback = Ignore;
            timer.m_Owner = (void*)(uintptr_t)(i % 100);
            timer.m_UserData = 0;
            timer.m_Handle = i;
            timer.m_Remaining = DELAY;
            timer.m_Delay = DELAY;
            timer.m_Repeat = i & 1;
            timer.m_IsAlive = 1;
        }
        uint32_t triggered = 0;
        for (auto _ : state)
        {
            tnScript::Timer* timer = timers.data();
            for (uint32_t i = 0; i < TIMER_COUNT; ++i)
            {
                if (!timer[i].m_IsAlive)
                    continue;
                timer[i].m_Remaining -= DT;
                if (timer[i].m_Remaining <= 0.f)
                    ++triggered;
            }
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(triggered);
        state.SetItemsProcessed(state.iterations() * TIMER_COUNT);
    }
    BENCHMARK(BM_TimerBareLoop);
}
