// Frame pacing: what the vsync setting, the refresh rate and the update
// frequency give, and the software vsync wait over a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine_private.h"
#include "engine/fake_clock.h"

using tnTest::FakeClock;

TEST(FramePacing, VsyncRefreshAndFrequency)
{
    struct Case
    {
        const char* name;
        bool        vsync;
        uint32_t    refresh;
        uint32_t    frequency;
        uint32_t    update_frequency;
        uint32_t    swap_interval;
        bool        software_vsync;
        bool        variable_dt;
        bool        sets_swap_interval;
    };
    // With vsync and a known refresh rate, the interval is the refresh rate divided by the
    // frequency in whole numbers, at least 1, and the update frequency follows from it. For 144
    // and 60 that is 144 / 60 = 2 and 144 / 2 = 72, not the 60 asked for; for 60 and 144 the
    // division gives 0, so 1 is used.
    const Case cases[] = {
        {"vsync, no refresh rate", true, 0, 0, 60, 1, false, false, true},
        {"vsync, no refresh rate, frequency ignored", true, 0, 30, 60, 1, false, false, true},
        {"vsync at 60, frequency 30", true, 60, 30, 30, 2, false, false, true},
        {"vsync at 60, no frequency", true, 60, 0, 60, 1, false, false, true},
        {"vsync at 60, frequency above it", true, 60, 144, 60, 1, false, false, true},
        {"vsync at 144, frequency 60", true, 144, 60, 72, 2, false, false, true},
        {"no vsync, frequency 30", false, 60, 30, 30, 0, true, false, true},
        {"no vsync, no frequency", false, 60, 0, 1, 0, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnEngine::FramePacing pacing = tnEngine::ComputeFramePacing(c.vsync, c.refresh, c.frequency);
        EXPECT_EQ(c.update_frequency, pacing.m_UpdateFrequency);
        EXPECT_EQ(c.software_vsync, pacing.m_SoftwareVsync);
        EXPECT_EQ(c.variable_dt, pacing.m_VariableDt);
        EXPECT_EQ(c.sets_swap_interval, pacing.m_SetSwapInterval);
        // When the interval is not to be set, its value has no meaning and is left unchecked.
        if (c.sets_swap_interval)
        {
            EXPECT_EQ(c.swap_interval, pacing.m_SwapInterval);
        }
        EXPECT_EQ(c.vsync ? 1u : 0u, pacing.m_UseVsync);
    }
}

TEST(FramePacing, SoftwareVsyncSleepsInSmallStepsUntilHalfAMillisecondRemains)
{
    // 30 frames per second, the last flip took 1 ms and ended 10 ms ago.
    FakeClock clock;
    clock.m_Now = 1000000 + 10000;
    // Whole-number division: 33,333 microseconds.
    const uint32_t period = 1000000 / 30;
    const uint64_t last_flip_end = 1000000;
    const uint32_t sleeps = tnEngine::WaitForSoftwareVsync(clock.Clock(), period, 1000, last_flip_end, clock.m_Now);

    // 33,333 - 1,000 - 10,000 = 22,333 remain; each sleep takes 100 of them.
    const int32_t remaining = 33333 - 1000 - 10000;
    // Rounds up the number of 100-microsecond sleeps needed to bring 22,333 down to 500 or less:
    // (22,333 - 500 + 99) / 100 = 219.
    EXPECT_EQ((uint32_t)((remaining - 500 + 99) / 100), sleeps);
    ASSERT_EQ(sleeps, clock.m_Sleeps.size());
    for (uint32_t microseconds : clock.m_Sleeps)
        EXPECT_EQ(100u, microseconds);
    // The fake clock moves on with each sleep, so its advance is the time waited. After 219 sleeps
    // 22,333 - 21,900 = 433 remain, within the bounds below; one sleep fewer would leave 533.
    const int64_t left = remaining - (int64_t)(clock.m_Now - (1000000 + 10000));
    EXPECT_LE(left, 500);
    EXPECT_GT(left, 400);
}

TEST(FramePacing, SoftwareVsyncDoesNotSleepWithoutTimeToSpare)
{
    struct Case
    {
        const char* name;
        uint64_t    since_flip;
        uint64_t    flip_duration;
    };
    const uint32_t period = 1000000 / 30;
    // Sleeping starts only with more than 1,000 microseconds to spare. The third row leaves 33,333
    // - 30,333 - 2,000 = 1,000 and must not sleep. The second row is 5,000 past the period, so the
    // remainder has to be treated as negative; wrapped to unsigned, it would become an enormous
    // wait.
    const Case cases[] = {
        {"the whole period used", period, 0},
        {"more than the period used", period + 5000, 0},
        {"exactly 1000 remaining", period - 1000 - 2000, 2000},
        {"less than 1000 remaining", period - 300, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        clock.m_Now = 5000000 + c.since_flip;
        EXPECT_EQ(0u, tnEngine::WaitForSoftwareVsync(clock.Clock(), period, c.flip_duration, 5000000, clock.m_Now));
        EXPECT_TRUE(clock.m_Sleeps.empty());
    }
}
