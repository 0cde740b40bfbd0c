// The native-extension registry over extensions registered from static
// initialisers: app-level initialisation order and failure, finalisation,
// render hooks, events, and the per-context calls of an extension that has
// only those.
#include <gtest/gtest.h>

#include <string>

#include <tnsdk/extension.h>

#include "common/log_capture.h"
#include "engine/crash/crash.h"
#include "script/script.h"

namespace
{
    // Transcript of the callbacks. Each appends its label and a space, so comparing the whole
    // string checks the order, the number of calls and the absence of others at once.
    std::string g_Calls;
    // The extensions are registered once per process, so tests steer them through these switches,
    // which the callbacks read when they are called.
    bool        g_FailAppInitB = false;
    bool        g_FailAppFinalA = false;
    bool        g_RegisterFromInitialize = false;
    // Starts true so that a false value can only come from a refused registration in InitC.
    bool        g_RegisteredFromInitialize = true;
    lua_State*  g_LastState = 0;

    int32_t AppInitA(tnExtension::AppParams*)
    {
        g_Calls += "A.app_init ";
        // Hooks are accepted only while AppInitialize is running, so A registers them here. The
        // lambdas capture nothing, which lets them convert to plain function pointers.
        EXPECT_TRUE(tnExtension::RegisterCallback(tnExtension::CALLBACK_PRE_RENDER, [](tnExtension::Params*) { g_Calls += "A.pre "; }));
        EXPECT_TRUE(tnExtension::RegisterCallback(tnExtension::CALLBACK_POST_RENDER, [](tnExtension::Params*) { g_Calls += "A.post "; }));
        // An unknown callback type is refused without failing A's initialisation. The refusal must
        // not log an error either: the first test runs this line and expects no ERROR in its log.
        EXPECT_FALSE(tnExtension::RegisterCallback((tnExtension::CallbackType)7, [](tnExtension::Params*) {}));
        return 0;
    }
    int32_t AppFinalA(tnExtension::AppParams*)
    {
        g_Calls += "A.app_final ";
        return g_FailAppFinalA ? -1 : 0;
    }
    void OnEventA(tnExtension::Params* params, const tnExtension::Event* event)
    {
        // Events are dispatched here with Params that carry no Lua state, so an app-level handler
        // must not count on one.
        EXPECT_EQ((lua_State*)0, params->m_L);
        // Writes the numeric id, so EVENT_ID_FOCUS_GAINED shows up as "A.event0".
        g_Calls += "A.event" + std::to_string(event->m_Event) + " ";
    }

    int32_t AppInitB(tnExtension::AppParams*)
    {
        g_Calls += "B.app_init ";
        return g_FailAppInitB ? 5 : 0;
    }
    int32_t AppFinalB(tnExtension::AppParams*)
    {
        g_Calls += "B.app_final ";
        return 0;
    }

    // Per-context callbacks only.
    int32_t InitC(tnExtension::Params* params)
    {
        g_Calls += "C.init ";
        // Lets the test check that each context passes its own Lua state, by comparing after every
        // InitContext.
        g_LastState = params->m_L;
        // Tries to register a hook outside AppInitialize. The result is kept instead of checked
        // here, since the test owns the expectation; a second context overwrites the result of the
        // first.
        if (g_RegisterFromInitialize)
            g_RegisteredFromInitialize = tnExtension::RegisterCallback(tnExtension::CALLBACK_PRE_RENDER, [](tnExtension::Params*) {});
        return 0;
    }
    int32_t UpdateC(tnExtension::Params*)
    {
        g_Calls += "C.update ";
        return 0;
    }
    int32_t FinalC(tnExtension::Params*)
    {
        g_Calls += "C.final ";
        return 0;
    }
    void OnEventC(tnExtension::Params*, const tnExtension::Event*)
    {
        g_Calls += "C.event ";
    }

    // File-scope storage keeps the descriptors valid for the life of the process, and the
    // alignment lets pointers be stored in the raw bytes.
    alignas(void*) uint8_t g_DescA[tnExtension::DESC_BUFFER_SIZE];
    alignas(void*) uint8_t g_DescB[tnExtension::DESC_BUFFER_SIZE];
    alignas(void*) uint8_t g_DescC[tnExtension::DESC_BUFFER_SIZE];

    // A, then B, then C: the walks start at C.
    struct Registrations
    {
        // Runs during static initialisation, before main, so the three extensions are in place for
        // every test and are never registered again. After the name come app initialise, app
        // finalise, initialise, finalise, update and event; 0 marks a callback the extension
        // lacks.
        Registrations()
        {
            tnExtension::Register(g_DescA, sizeof(g_DescA), "A", AppInitA, AppFinalA, 0, 0, 0, OnEventA);
            tnExtension::Register(g_DescB, sizeof(g_DescB), "B", AppInitB, AppFinalB, 0, 0, 0, 0);
            tnExtension::Register(g_DescC, sizeof(g_DescC), "C", 0, 0, InitC, FinalC, UpdateC, OnEventC);
        }
    } g_Registrations;

    class ExtensionRegistry : public ::testing::Test
    {
    protected:
        // The globals outlive each test, so switches left on by one would change the next.
        // g_RegisteredFromInitialize is not reset here; the test that reads it sets it first.
        void SetUp() override
        {
            g_Calls.clear();
            g_FailAppInitB = false;
            g_FailAppFinalA = false;
            g_RegisterFromInitialize = false;
        }

        // The registry is shared by the whole process: an extension left app-initialised would
        // still receive hooks and events in the next test. Finalising again after a test has
        // already done so is harmless, because finalised extensions are skipped.
        void TearDown() override
        {
            tnExtension::AppParams params;
            tnExtension::AppFinalize(&params);
        }

        tnTest::LogCapture m_Log;
    };
}

TEST_F(ExtensionRegistry, LaterRegistrationsInitialiseFirstAndHooksFollow)
{
    tnExtension::AppParams app_params;
    ASSERT_EQ(0, tnExtension::AppInitialize(&app_params));
    // The walk goes C, B, A. C leaves no trace because it has no app-level callback.
    EXPECT_EQ("B.app_init A.app_init ", g_Calls);

    g_Calls.clear();
    tnExtension::Params params;
    tnExtension::PreRender(&params);
    tnExtension::PostRender(&params);
    const tnExtension::EventID events[] = {tnExtension::EVENT_ID_FOCUS_GAINED, tnExtension::EVENT_ID_FOCUS_LOST,
                                           tnExtension::EVENT_ID_ICONIFIED, tnExtension::EVENT_ID_RESTORED};
    for (tnExtension::EventID id : events)
    {
        tnExtension::Event event = {(uint32_t)id};
        tnExtension::DispatchEvent(&params, &event);
    }
    // C has no AppInitialize: no events and no render hooks for it.
    EXPECT_EQ("A.pre A.post A.event0 A.event1 A.event2 A.event3 ", g_Calls);

    g_Calls.clear();
    EXPECT_EQ(0, tnExtension::AppFinalize(&app_params));
    // Finalisation walks in the same order as initialisation, not in reverse.
    EXPECT_EQ("B.app_final A.app_final ", g_Calls);
    // Finalised extensions get nothing more.
    g_Calls.clear();
    tnExtension::PreRender(&params);
    EXPECT_EQ(0, tnExtension::AppFinalize(&app_params));
    EXPECT_EQ("", g_Calls);
    EXPECT_EQ(0u, m_Log.Count("ERROR"));
}

TEST_F(ExtensionRegistry, FailingAppInitializeStopsTheWalk)
{
    g_FailAppInitB = true;
    tnExtension::AppParams app_params;
    // The extension's own error code is returned unchanged. B comes before A in the walk, so A is
    // never reached.
    EXPECT_EQ(5, tnExtension::AppInitialize(&app_params));
    EXPECT_EQ("B.app_init ", g_Calls);
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:EXTENSION: Failed to initialize (app-level) extension: B"));

    // Neither is app-initialised: nothing to finalise, no events.
    g_Calls.clear();
    tnExtension::Params params;
    tnExtension::Event event = {tnExtension::EVENT_ID_FOCUS_GAINED};
    tnExtension::DispatchEvent(&params, &event);
    tnExtension::AppFinalize(&app_params);
    EXPECT_EQ("", g_Calls);
}

TEST_F(ExtensionRegistry, FailingAppFinalizeLetsTheNextFinalise)
{
    tnExtension::AppParams app_params;
    ASSERT_EQ(0, tnExtension::AppInitialize(&app_params));
    g_FailAppFinalA = true;
    g_Calls.clear();
    // A failing finaliser is only logged: the call still returns 0, although A returned -1.
    EXPECT_EQ(0, tnExtension::AppFinalize(&app_params));
    EXPECT_EQ("B.app_final A.app_final ", g_Calls);
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:EXTENSION: Failed to finalize (app-level) extension: A"));
}

TEST_F(ExtensionRegistry, RegisterCallbackOutsideAppInitializeIsRefused)
{
    // No AppInitialize is in progress here, so the call must return false and log the error.
    EXPECT_FALSE(tnExtension::RegisterCallback(tnExtension::CALLBACK_POST_RENDER, [](tnExtension::Params*) {}));
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:EXTENSION: Cannot call tnExtension::RegisterCallback outside of AppInitialize"));
}

TEST_F(ExtensionRegistry, PerContextExtensionRunsInEveryLuaStateAndMayNotRegisterCallbacks)
{
    // The engine's own "Crash" extension runs in these states too; it needs
    // the crash handler that app create installs.
    tnCrash::Init("test", "0000000000000000000000000000000000000000");
    g_RegisterFromInitialize = true;
    g_RegisteredFromInitialize = true;
    // AppInitialize is not called in this test: C has no app-level callbacks, and its per-context
    // ones run without it.
    tnScript::Context* first = tnScript::CreateContext(0, 0, true);
    tnScript::Context* second = tnScript::CreateContext(0, 0, true);
    tnScript::InitContext(first);
    EXPECT_EQ(tnScript::GetContextLuaState(first), g_LastState);
    tnScript::InitContext(second);
    EXPECT_EQ(tnScript::GetContextLuaState(second), g_LastState);
    EXPECT_FALSE(g_RegisteredFromInitialize);
    // One refusal for each of the two contexts.
    EXPECT_EQ(2u, m_Log.CountLine("ERROR:EXTENSION: Cannot call tnExtension::RegisterCallback outside of AppInitialize"));

    tnScript::StepContext(first);
    tnScript::StepContext(second);
    tnScript::ShutdownContext(first);
    tnScript::ShutdownContext(second);
    tnScript::DestroyContext(first);
    tnScript::DestroyContext(second);
    // Each phase is run for both contexts before the next begins, hence the pairs. Creating and
    // destroying a context adds no call of C; InitContext and ShutdownContext do.
    EXPECT_EQ("C.init C.init C.update C.update C.final C.final ", g_Calls);
    // Only the refused registrations were errors.
    EXPECT_EQ(2u, m_Log.Count("ERROR"));
}
