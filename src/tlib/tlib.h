// Library-wide switches: the debug flag that gates logging, the log server and
// reverse hashing, and the feature set.
#ifndef TN_TLIB_TLIB_H
#define TN_TLIB_TLIB_H

#include <stdint.h>

namespace tnLib
{
    enum Feature
    {
        FEATURE_LOG_FILE_AND_SERVER = 4,
        FEATURE_ALL                 = 0x1f,
    };

    // Starts true; the engine clears it first thing at start-up.
    bool DebugEnabled();
    void SetDebugEnabled(bool enable);
    // True when every bit of mask is a feature of the library (0 is granted).
    bool FeaturesEnabled(uint32_t mask);

    // Called by the engine around the profiler's life; the start hook answers the debug flag.
    bool StartupHook();
    void ShutdownHook();
}

#endif
