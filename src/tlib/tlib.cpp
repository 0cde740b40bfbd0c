// The library's debug flag and feature set.
#include "tlib/tlib.h"

namespace tnLib
{
    // Holds the process-wide debug flag, which StartupHook also reports, and checks feature masks
    // against a fixed set.
    static bool g_DebugEnabled = true;

    bool DebugEnabled()
    {
        return g_DebugEnabled;
    }

    void SetDebugEnabled(bool enable)
    {
        g_DebugEnabled = enable;
    }

    bool FeaturesEnabled(uint32_t mask)
    {
        // One unknown bit refuses the whole mask: 0x24 & 0x1f is 4, not 0x24.
        return (mask & FEATURE_ALL) == mask;
    }

    bool StartupHook()
    {
        return g_DebugEnabled;
    }

    void ShutdownHook()
    {
    }
}
