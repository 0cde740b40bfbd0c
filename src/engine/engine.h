// The engine: the process's run loop, which creates, updates and destroys one
// engine after another until an engine asks to exit, and the six functions
// the process entry hands it.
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

    // The context AppCreate may be given; null is the same as all false.
    struct AppOptions
    {
        bool m_DebugMode; // keep the foundation library's debug mode on (the test runner)
    };

    // Once per process: names the thread, switches debug mode off (unless the
    // AppOptions context asks otherwise), builds the descriptor registry and
    // starts sockets, TLS, the profiler and the log. AppDestroy undoes it.
    void AppCreate(void* ctx);
    void AppDestroy(void* ctx);

    // A new engine initialised from the arguments, or null (logged).
    Engine*      New(int32_t argc, char** argv);
    void         Delete(Engine* engine);
    // One frame while the engine is alive.
    UpdateResult Update(Engine* engine);
    void         GetResult(Engine* engine, int32_t* run_action, int32_t* exit_code, int32_t* argc, char*** argv);

    // The run loop record of the engine's process entry.
    RunLoopParams DefaultRunLoopParams(int32_t argc, char** argv);
}

#endif
