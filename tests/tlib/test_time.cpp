// The clocks and Sleep. What Sleep asks of the system is read off
// sched_yield and nanosleep, which this executable defines over the C
// library's: while a thread records, its calls are logged and answered
// without waiting, so the checks hold however busy the machine is.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <time.h>
#include <vector>
#include "tlib/thread/time.h"

namespace
{
    struct SleepRequest
    {
        time_t m_Seconds;
        long   m_Nanoseconds;
        bool operator==(const SleepRequest& o) const { return m_Seconds == o.m_Seconds && m_Nanoseconds == o.m_Nanoseconds; }
    };

    // GoogleTest finds this by argument-dependent lookup and uses it to print readable requests
    // when a comparison fails.
    void PrintTo(const SleepRequest& r, std::ostream* out) { *out << r.m_Seconds << " s " << r.m_Nanoseconds << " ns"; }

    struct SystemCalls
    {
        bool                      m_Recording = false;
        uint32_t                  m_Yields = 0;
        std::vector<SleepRequest> m_Sleeps;
        // The first recorded nanosleep fails with EINTR, leaving this much.
        long                      m_InterruptLeavingNs = -1;
    };

    // One record per thread, so calls made by other threads neither mix in nor need a lock.
    thread_local SystemCalls t_Calls;

    // Records this thread's calls for the scope's life.
    struct Recording
    {
        explicit Recording(long interrupt_leaving_ns = -1)
        {
            // Starts from an empty record, so nothing from an earlier scope is counted. The
            // destructor merely stops recording and leaves the results in place.
            t_Calls = SystemCalls();
            t_Calls.m_InterruptLeavingNs = interrupt_leaving_ns;
            t_Calls.m_Recording = true;
        }
        ~Recording() { t_Calls.m_Recording = false; }
    };
}

extern "C" int sched_yield() noexcept
{
    typedef int (*YieldFn)();
    // RTLD_NEXT looks past this executable's own definition to the C library's; without it the
    // lookup could find this function again and recurse. The static keeps the result for later
    // calls.
    static YieldFn real = (YieldFn)dlsym(RTLD_NEXT, "sched_yield");
    if (t_Calls.m_Recording)
        ++t_Calls.m_Yields;
    return real();
}

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    typedef int (*SleepFn)(const struct timespec*, struct timespec*);
    static SleepFn real = (SleepFn)dlsym(RTLD_NEXT, "nanosleep");
    if (!t_Calls.m_Recording)
        return real(request, remaining);
    // Logged before the interruption is considered, so a request that fails with EINTR appears in
    // the list too.
    t_Calls.m_Sleeps.push_back({request->tv_sec, request->tv_nsec});
    if (t_Calls.m_InterruptLeavingNs >= 0)
    {
        remaining->tv_sec = t_Calls.m_InterruptLeavingNs / 1000000000L;
        remaining->tv_nsec = t_Calls.m_InterruptLeavingNs % 1000000000L;
        // Disarms the interruption after one use. Otherwise a caller that retries on EINTR would
        // be interrupted forever.
        t_Calls.m_InterruptLeavingNs = -1;
        errno = EINTR;
        return -1;
    }
    return 0;
}

TEST(Time, Clocks)
{
    uint64_t now = tnTime::GetTime();
    EXPECT_GT(now, 1767225600000000ull); // after 2026-01-01 in microseconds since 1970
    EXPECT_LT(now, 4102444800000000ull); // before 2100

    uint64_t t0 = tnTime::GetMonotonicTime();
    uint64_t t1 = tnTime::GetMonotonicTime();
    // Equal readings are allowed, as two calls may fall within the same clock tick.
    EXPECT_GE(t1, t0);
}

TEST(Time, SleepBelowAMillisecondYieldsAndAboveSleepsWholeMilliseconds)
{
    struct Case
    {
        uint32_t                  m_Microseconds;
        uint32_t                  m_Yields;
        std::vector<SleepRequest> m_Sleeps;
    };
    // The part below a millisecond is dropped: 2500999 microseconds become 2500 ms, requested as 2
    // s and 500000000 ns. Below 1000 there is one yield and no sleep.
    const Case cases[] = {
        { 0, 1, {} },
        { 999, 1, {} },
        { 1000, 0, { { 0, 1000000 } } },
        { 1999, 0, { { 0, 1000000 } } },
        { 30000, 0, { { 0, 30000000 } } },
        { 2500999, 0, { { 2, 500000000 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Microseconds);
        // Created anew for each case, which resets the counts that the checks below read.
        Recording recording;
        tnTime::Sleep(c.m_Microseconds);
        EXPECT_EQ(c.m_Yields, t_Calls.m_Yields);
        EXPECT_EQ(c.m_Sleeps, t_Calls.m_Sleeps);
    }
}

TEST(Time, InterruptedSleepGoesOnForWhatIsLeft)
{
    Recording recording(12000000);
    tnTime::Sleep(30000);
    // 30000 microseconds are first requested as 30000000 ns; the interruption leaves 12000000 ns,
    // and the retry must ask for exactly that, not for the full time again.
    const std::vector<SleepRequest> expected = { { 0, 30000000 }, { 0, 12000000 } };
    EXPECT_EQ(expected, t_Calls.m_Sleeps);
    EXPECT_EQ(0u, t_Calls.m_Yields);
}

TEST(Time, SleepLastsAtLeastWhatWasAsked)
{
    // No Recording is active here, so nanosleep goes through to the C library and real time
    // passes.
    uint64_t t0 = tnTime::GetMonotonicTime();
    tnTime::Sleep(30000);
    EXPECT_GE(tnTime::GetMonotonicTime() - t0, 30000u);
}
