// The run loop over fake engine callbacks: creation failures, exit codes,
// reboots with new arguments, the once-per-process hooks and what decides
// whether the loop goes on.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "engine/engine.h"

using namespace tnEngine;

namespace
{
    // What one engine of a run does.
    struct EngineScript
    {
        // When false, EngineCreate returns null for this entry, and the expected events then show
        // no update, result or destroy for it.
        bool                      m_Created;
        // Handed out one per EngineUpdate call without a bounds check, so a created engine's list
        // has to end with the result that makes the loop leave it, RESULT_EXIT or RESULT_REBOOT.
        std::vector<UpdateResult> m_Updates;
        // Passed on by EngineGetResult. The last two cases set it against the final update result
        // to show that the update result decides.
        int32_t                   m_RunAction;
        int32_t                   m_ExitCode;
        std::vector<std::string>  m_RebootArgs;
    };

    // The callbacks share this one global record for both the script they play and what they saw.
    // The test replaces it before a case runs.
    struct RunRecord
    {
        std::vector<EngineScript>             m_Engines;
        size_t                                m_Next = 0;
        // One counter serves all engines of a run, because one engine is destroyed before the next
        // is created. EngineCreate sets it back to 0.
        size_t                                m_UpdateIndex = 0;
        // Callbacks append their name and a space, so one string comparison checks order and
        // number of calls together.
        std::string                           m_Events;
        std::vector<std::vector<std::string>> m_CreatedWith;
    };
    RunRecord g_Run;

    // Engine pointers are the script positions plus one.
    Engine* ToEngine(size_t index) { return (Engine*)(uintptr_t)(index + 1); }
    // Undoes ToEngine: pointer value 1 is script 0. The offset keeps the first engine from looking
    // like a failed create, and the pointer is a mere number that must not be dereferenced.
    EngineScript& ScriptOf(Engine* engine) { return g_Run.m_Engines[(uintptr_t)engine - 1]; }

    // The context is read as a C string, so the "(app)" in the events proves that m_AppCtx reached
    // the hook.
    void FakeAppCreate(void* ctx) { g_Run.m_Events += std::string("app-create(") + (const char*)ctx + ") "; }
    void FakeAppDestroy(void* ctx) { g_Run.m_Events += std::string("app-destroy(") + (const char*)ctx + ") "; }

    Engine* EngineCreate(int32_t argc, char** argv)
    {
        // Copied into strings at once, so the comparison after the run does not depend on how long
        // the loop keeps argv alive.
        g_Run.m_CreatedWith.push_back(std::vector<std::string>(argv, argv + argc));
        const size_t index = g_Run.m_Next++;
        g_Run.m_UpdateIndex = 0;
        g_Run.m_Events += "create ";
        return g_Run.m_Engines[index].m_Created ? ToEngine(index) : 0;
    }

    void EngineDestroy(Engine*) { g_Run.m_Events += "destroy "; }

    UpdateResult EngineUpdate(Engine* engine)
    {
        g_Run.m_Events += "update ";
        // Reads the engine's next scripted result and moves on: the second case returns RESULT_OK
        // twice, then RESULT_EXIT, which gives three "update " events.
        return ScriptOf(engine).m_Updates[g_Run.m_UpdateIndex++];
    }

    // Hands over heap copies, as the engine does.
    void EngineGetResult(Engine* engine, int32_t* run_action, int32_t* exit_code, int32_t* argc, char*** argv)
    {
        const EngineScript& script = ScriptOf(engine);
        g_Run.m_Events += "result ";
        *run_action = script.m_RunAction;
        *exit_code = script.m_ExitCode;
        *argc = (int32_t)script.m_RebootArgs.size();
        *argv = (char**)malloc(sizeof(char*) * (script.m_RebootArgs.size() + 1));
        // Each text is its own allocation beside the array, so the receiver has to free argc
        // strings and then the array. The array's extra slot stays unset: argc gives the length,
        // not a null at the end.
        for (size_t i = 0; i < script.m_RebootArgs.size(); ++i)
            (*argv)[i] = strdup(script.m_RebootArgs[i].c_str());
    }
}

TEST(RunLoop, Cases)
{
    struct Case
    {
        const char*                           m_Name;
        bool                                  m_AppHooks;
        std::vector<EngineScript>             m_Engines;
        int32_t                               m_ExitCode;
        // Compared as a whole with the recorded events, so the trailing space is part of the
        // expected text.
        const char*                           m_Events;
        std::vector<std::vector<std::string>> m_CreatedWith;
    };
    // Has to match the argv built in the loop below, since the first engine is created with the
    // caller's arguments.
    const std::vector<std::string> first_args = { "tnengine", "game.projectc" };
    const std::vector<std::string> reboot_args = { "tnengine", "--config=bootstrap.main_collection=/b.collectionc", "other/game.projectc" };
    const Case cases[] = {
        { "a failed create ends with exit code 1 after app destroy", true,
          { { false, {}, 0, 0, {} } }, 1,
          "app-create(app) create app-destroy(app) ", { first_args } },
        { "the exit code comes from GetResult", true,
          { { true, { RESULT_OK, RESULT_OK, RESULT_EXIT }, -1, 3, {} } }, 3,
          "app-create(app) create update update update result destroy app-destroy(app) ", { first_args } },
        { "a reboot creates the next engine with the returned arguments", true,
          { { true, { RESULT_REBOOT }, 1, 0, reboot_args }, { true, { RESULT_OK, RESULT_EXIT }, -1, 4, {} } }, 4,
          "app-create(app) create update result destroy create update update result destroy app-destroy(app) ",
          { first_args, reboot_args } },
        { "a reboot without arguments", true,
          { { true, { RESULT_REBOOT }, 1, 0, { "tnengine" } }, { true, { RESULT_EXIT }, -1, 0, {} } }, 0,
          "app-create(app) create update result destroy create update result destroy app-destroy(app) ",
          { first_args, { "tnengine" } } },
        { "a rebooted engine that fails to create ends with 1", true,
          { { true, { RESULT_REBOOT }, 1, 0, reboot_args }, { false, {}, 0, 0, {} } }, 1,
          "app-create(app) create update result destroy create app-destroy(app) ", { first_args, reboot_args } },
        { "null app hooks are skipped", false,
          { { true, { RESULT_EXIT }, -1, 2, {} } }, 2,
          "create update result destroy ", { first_args } },
        { "an exit update ends the loop whatever the run action says", true,
          { { true, { RESULT_EXIT }, 1, 5, reboot_args } }, 5,
          "app-create(app) create update result destroy app-destroy(app) ", { first_args } },
        { "a reboot update goes on whatever the run action says", true,
          { { true, { RESULT_REBOOT }, -1, 0, reboot_args }, { true, { RESULT_EXIT }, 0, 6, {} } }, 6,
          "app-create(app) create update result destroy create update result destroy app-destroy(app) ",
          { first_args, reboot_args } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Clears events, arguments and both positions; without it a case would start with the
        // previous case's script index and events.
        g_Run = RunRecord();
        g_Run.m_Engines = c.m_Engines;
        // Writable arrays rather than literals, because argv holds char pointers. They live on the
        // stack, so the loop must not free them, unlike the heap copies a reboot returns.
        char arg0[] = "tnengine";
        char arg1[] = "game.projectc";
        char* argv[] = { arg0, arg1 };
        char app_name[] = "app";
        RunLoopParams params;
        params.m_Argc = 2;
        params.m_Argv = argv;
        params.m_AppCtx = app_name;
        // Null stands for no hook; the loop has to test for it before calling.
        params.m_AppCreate = c.m_AppHooks ? FakeAppCreate : 0;
        params.m_AppDestroy = c.m_AppHooks ? FakeAppDestroy : 0;
        params.m_EngineCreate = EngineCreate;
        params.m_EngineDestroy = EngineDestroy;
        params.m_EngineUpdate = EngineUpdate;
        params.m_EngineGetResult = EngineGetResult;
        EXPECT_EQ(c.m_ExitCode, RunLoop(&params));
        EXPECT_EQ(c.m_Events, g_Run.m_Events);
        EXPECT_EQ(c.m_CreatedWith, g_Run.m_CreatedWith);
        // After a reboot the loop works with other arguments, but it must not store them in the
        // array it was given.
        EXPECT_STREQ("tnengine", argv[0]) << "the caller's arguments are left alone";
    }
}
