// Clocks and sleep over clock_gettime and nanosleep.
#include "tlib/thread/time.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace tnTime
{
    // Reads the realtime and monotonic clocks as whole microseconds, dropping any nanosecond
    // remainder, and sleeps in whole milliseconds.
    uint64_t GetTime()
    {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
    }

    uint64_t GetMonotonicTime()
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
    }

    void Sleep(uint32_t microseconds)
    {
        uint32_t ms = microseconds / 1000;
        if (ms == 0)
        {
            sched_yield();
            return;
        }
        struct timespec ts;
        ts.tv_sec = ms / 1000;
        ts.tv_nsec = (long)(ms % 1000) * 1000000L;
        // An interrupted nanosleep writes the unslept time back into ts, so each retry waits only
        // for what is left instead of starting over.
        while (nanosleep(&ts, &ts) == -1 && errno == EINTR)
        {
        }
    }
}
