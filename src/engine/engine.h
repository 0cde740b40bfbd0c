// The engine: the process's run loop, which creates, updates and destroys one
// engine after another until an engine asks to exit.
#ifndef TN_ENGINE_ENGINE_H
#define TN_ENGINE_ENGINE_H

#include <stdint.h>

namespace tnEngine
{
    struct Engine;

    enum UpdateResult
    {
        RESULT_OK     = 0,  // keep updating
        RESULT_REBOOT = 1,
        RESULT_EXIT   = -1,
    };

    struct RunLoopParams
    {
        int32_t m_Argc;
        char**  m_Argv;
        void*   m_AppCtx;
        // Once-per-process start-up and shutdown; either may be null.
        void (*m_AppCreate)(void* ctx);
        void (*m_AppDestroy)(void* ctx);
        // Null on failure.
        Engine* (*m_EngineCreate)(int32_t argc, char** argv);
        void (*m_EngineDestroy)(Engine* engine);
        UpdateResult (*m_EngineUpdate)(Engine* engine);
        // Every out-parameter may be null; argc and argv are the saved reboot
        // arguments, an array from malloc of strings from malloc, which the run
        // loop hands to the next engine and frees once that engine is destroyed.
        void (*m_EngineGetResult)(Engine* engine, int32_t* run_action, int32_t* exit_code, int32_t* argc, char*** argv);
    };

    // Runs engines until one ends with anything but a reboot; answers the exit code
    // (1 when an engine could not be created).
    int32_t RunLoop(const RunLoopParams* params);
}

#endif
