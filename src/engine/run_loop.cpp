// The run loop: app create, then engines one after another while they ask
// for a reboot, then app destroy.
#include "engine/engine.h"

#include <stdlib.h>

namespace tnEngine
{
    static void FreeArguments(int32_t argc, char** argv)
    {
        if (!argv)
            return;
        for (int32_t i = 0; i < argc; ++i)
            free(argv[i]);
        free(argv);
    }

    int32_t RunLoop(const RunLoopParams* params)
    {
        if (params->m_AppCreate)
            params->m_AppCreate(params->m_AppCtx);

        int32_t argc = params->m_Argc;
        char** argv = params->m_Argv;
        // Reboot arguments from GetResult, owned here until the engine made
        // with them is gone; the caller's arguments are never freed.
        char** owned_argv = 0;
        int32_t owned_argc = 0;
        int32_t exit_code = 0;
        for (;;)
        {
            Engine* engine = params->m_EngineCreate(argc, argv);
            if (!engine)
            {
                exit_code = 1;
                break;
            }
            UpdateResult result;
            do
            {
                result = params->m_EngineUpdate(engine);
            } while (result == RESULT_OK);

            int32_t run_action = 0;
            int32_t next_argc = 0;
            char** next_argv = 0;
            params->m_EngineGetResult(engine, &run_action, &exit_code, &next_argc, &next_argv);
            params->m_EngineDestroy(engine);
            FreeArguments(owned_argc, owned_argv);
            owned_argc = argc = next_argc;
            owned_argv = argv = next_argv;
            // The update result decides, not the run action.
            if (result != RESULT_REBOOT)
                break;
        }
        FreeArguments(owned_argc, owned_argv);

        if (params->m_AppDestroy)
            params->m_AppDestroy(params->m_AppCtx);
        return exit_code;
    }
}
