// Clocks in microseconds and sleeping.
#ifndef TN_TLIB_THREAD_TIME_H
#define TN_TLIB_THREAD_TIME_H

#include <stdint.h>

namespace tnTime
{
    // Microseconds since 1970-01-01 00:00:00 UTC.
    uint64_t GetTime();
    // Microseconds of a clock that never goes back; its origin is unspecified.
    uint64_t GetMonotonicTime();
    // Sleeps microseconds / 1000 whole milliseconds; below 1000 it only yields.
    void Sleep(uint32_t microseconds);
}

#endif
