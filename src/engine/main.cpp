// The process entry: the run loop over the engine's six functions. Built a
// second time with TN_ENGINE_DEBUG_MODE as the test runner, which keeps the
// foundation library's debug mode on so that the log reaches stderr.
#include <tnsdk/tlib/assert.h>

#include "engine/engine.h"

extern "C"
{
    // Ask laptop drivers for the discrete GPU; inert on this platform.
    TN_EXPORT uint32_t NvOptimusEnablement = 0x00000001;
    TN_EXPORT int32_t AmdPowerXpressRequestHighPerformance = 1;
}

int main(int argc, char** argv)
{
    tnEngine::RunLoopParams params = tnEngine::DefaultRunLoopParams(argc, argv);
#ifdef TN_ENGINE_DEBUG_MODE
    static tnEngine::AppOptions options = {true};
    params.m_AppCtx = &options;
#endif
    return tnEngine::RunLoop(&params);
}
