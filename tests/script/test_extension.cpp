// The native-extension bridge of script contexts over three registered
// extensions: a full one, one whose Initialize fails, one with Initialize only.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include <tnsdk/extension.h>
#include "script/script.h"
#include "tlib/configfile.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    // One extension's record. m_States gets an entry from each callback, whatever its kind, so its
    // order is the order in which Initialize, Update and Finalize ran across contexts.
    struct Calls
    {
        int m_Initialize;
        int m_Update;
        int m_Finalize;
        std::vector<lua_State*> m_States;
    };

    Calls g_Full;
    Calls g_Failing;
    Calls g_InitOnly;
    tnConfigFile::Config* g_ExpectedConfig = 0;
    bool g_FailUpdate = false;
    bool g_FailFinalize = false;
    std::vector<std::string> g_Log;

    // counter points at a member of the same Calls. The config is compared on every callback, so
    // g_ExpectedConfig has to be set before a context is initialised.
    void Record(Calls* calls, int* counter, tnExtension::Params* params)
    {
        ++*counter;
        calls->m_States.push_back(params->m_L);
        EXPECT_EQ(g_ExpectedConfig, params->m_ConfigFile);
    }

    int FullInitialize(tnExtension::Params* params)
    {
        Record(&g_Full, &g_Full.m_Initialize, params);
        // Extensions add their modules to the state they are given.
        lua_pushinteger(params->m_L, 1);
        // Pops the number again, which leaves the stack as it was;
        // FailedExtensionIsSkippedForTheContext checks for an empty stack after InitContext.
        lua_setglobal(params->m_L, "full_extension");
        return 0;
    }
    // The call is recorded before the flag is looked at, so a failing update still raises
    // m_Update.
    int FullUpdate(tnExtension::Params* params) { Record(&g_Full, &g_Full.m_Update, params); return g_FailUpdate ? 1 : 0; }
    int FullFinalize(tnExtension::Params* params) { Record(&g_Full, &g_Full.m_Finalize, params); return g_FailFinalize ? 1 : 0; }
    // Recorded before it fails: m_Initialize becomes 1, while the two callbacks below must stay at
    // 0 for the extension to count as skipped.
    int FailingInitialize(tnExtension::Params* params) { Record(&g_Failing, &g_Failing.m_Initialize, params); return -1; }
    int FailingUpdate(tnExtension::Params* params) { Record(&g_Failing, &g_Failing.m_Update, params); return 0; }
    int FailingFinalize(tnExtension::Params* params) { Record(&g_Failing, &g_Failing.m_Finalize, params); return 0; }
    int InitOnlyInitialize(tnExtension::Params* params) { Record(&g_InitOnly, &g_InitOnly.m_Initialize, params); return 0; }

    // Static, because the extension list links the descriptors in these buffers for the whole run,
    // and aligned for pointers because the bytes are used as a Desc below.
    alignas(void*) uint8_t g_FullStorage[tnExtension::DESC_BUFFER_SIZE];
    alignas(void*) uint8_t g_FailingStorage[tnExtension::DESC_BUFFER_SIZE];
    alignas(void*) uint8_t g_InitOnlyStorage[tnExtension::DESC_BUFFER_SIZE];
    tnExtension::Desc* const g_FullDesc = (tnExtension::Desc*)g_FullStorage;
    tnExtension::Desc* const g_FailingDesc = (tnExtension::Desc*)g_FailingStorage;
    tnExtension::Desc* const g_InitOnlyDesc = (tnExtension::Desc*)g_InitOnlyStorage;

    // As extensions do, from static initialisers. Positions: init_only 0, failing 1, full 2.
    struct RegisterExtensions
    {
        // Each registration goes to the head of the list, so the positions run opposite to the
        // calls here: "full" comes first and ends up last.
        RegisterExtensions()
        {
            // Finalize is passed before Update. Swapping the two would still compile, as both have
            // the same signature.
            tnExtension::Register(g_FullStorage, sizeof(g_FullStorage), "full", 0, 0, FullInitialize, FullFinalize, FullUpdate, 0);
            tnExtension::Register(g_FailingStorage, sizeof(g_FailingStorage), "failing", 0, 0, FailingInitialize, FailingFinalize,
                                  FailingUpdate, 0);
            // The null Finalize and Update make this the case where a step or a shutdown has
            // nothing to call for an initialised extension.
            tnExtension::Register(g_InitOnlyStorage, sizeof(g_InitOnlyStorage), "init_only", 0, 0, InitOnlyInitialize, 0, 0, 0);
        }
    } g_RegisterExtensions;

    void CaptureLog(void*, const char* line)
    {
        // Copies the line, and each call makes one entry, so g_Log.size() is the number of
        // messages and each entry keeps its line feed.
        g_Log.push_back(line);
    }
}

class ExtensionTest : public ::testing::Test
{
protected:
    // The records and flags are globals and outlive the fixture, so each test has to start by
    // clearing what the one before left.
    void SetUp() override
    {
        tnLib::SetDebugEnabled(true);
        g_Full = Calls();
        g_Failing = Calls();
        g_InitOnly = Calls();
        g_FailUpdate = false;
        g_FailFinalize = false;
        g_Log.clear();
        tnLog::SetCallback(CaptureLog, 0);
        const char settings[] = "[project]\ntitle = test\n";
        // The size leaves out the terminating zero of the literal.
        ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(settings, sizeof(settings) - 1, 0, 0, &m_Config));
        g_ExpectedConfig = m_Config;
        // From here the count holds only what this test's contexts add, which lets a test expect
        // exact numbers.
        tnScript::ResetLuaRefCount();
    }

    void TearDown() override
    {
        // The callback goes before the config does, so nothing logged after this point reaches
        // g_Log.
        tnLog::SetCallback(0, 0);
        tnConfigFile::Delete(m_Config);
    }

    tnConfigFile::Config* m_Config;
};

TEST_F(ExtensionTest, ListHoldsNewestFirst)
{
    tnExtension::Params params;
    EXPECT_EQ((tnConfigFile::Config*)0, params.m_ConfigFile);
    EXPECT_EQ((lua_State*)0, params.m_L);
    tnExtension::Desc* first = tnExtension::GetFirstExtension();
    ASSERT_EQ(g_InitOnlyDesc, first);
    ASSERT_EQ(g_FailingDesc, first->m_Next);
    ASSERT_EQ(g_FullDesc, first->m_Next->m_Next);
    // The null at the end shows that the three registrations above are the whole list.
    EXPECT_EQ((tnExtension::Desc*)0, first->m_Next->m_Next->m_Next);
}

TEST_F(ExtensionTest, FailedExtensionIsSkippedForTheContext)
{
    // The last argument turns extensions on for the context; ContextWithoutFlagCallsNoExtension
    // passes false.
    tnScript::Context* context = tnScript::CreateContext(m_Config, 0, true);
    tnScript::InitContext(context);
    lua_State* L = tnScript::GetContextLuaState(context);
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ(1, g_Full.m_Initialize);
    EXPECT_EQ(1, g_Failing.m_Initialize);
    EXPECT_EQ(1, g_InitOnly.m_Initialize);
    ASSERT_EQ(1u, g_Log.size());
    EXPECT_EQ("ERROR:SCRIPT: Failed to initialize extension: failing\n", g_Log[0]);
    lua_getglobal(L, "full_extension");
    EXPECT_EQ(1, lua_tointeger(L, -1));
    lua_pop(L, 1);

    tnScript::ExtensionState* state = tnScript::GetExtensionState(context);
    ASSERT_NE((tnScript::ExtensionState*)0, state);
    EXPECT_EQ(context, state->m_Context);
    // One bit for each list position: init_only at 0 gives 1 and full at 2 gives 4, together 5.
    // Bit 1, for the failed extension, stays clear.
    EXPECT_EQ((uint64_t)0x5, state->m_Initialised);
    EXPECT_NE(LUA_NOREF, state->m_RegistryRef);
    // The context table and the state.
    EXPECT_EQ(2, (int32_t)tnScript::GetLuaRefCount());

    tnScript::StepContext(context);
    tnScript::StepContext(context);
    EXPECT_EQ(2, g_Full.m_Update);
    EXPECT_EQ(0, g_Failing.m_Update);
    EXPECT_EQ(1u, g_Log.size());

    g_FailUpdate = true;
    // A failed update is logged but does not drop the extension: its Finalize is still called at
    // the shutdown below.
    tnScript::StepContext(context);
    EXPECT_EQ(3, g_Full.m_Update);
    ASSERT_EQ(2u, g_Log.size());
    EXPECT_EQ("ERROR:SCRIPT: Failed to update extension: full\n", g_Log[1]);

    // A failing Finalize is reported by name; the state is released all the same.
    g_FailFinalize = true;
    tnScript::ShutdownContext(context);
    EXPECT_EQ(1, g_Full.m_Finalize);
    EXPECT_EQ(0, g_Failing.m_Finalize);
    // No more allocations have run in the state since the shutdown: the state is intact.
    EXPECT_EQ((uint64_t)0, state->m_Initialised);
    EXPECT_EQ(LUA_NOREF, state->m_RegistryRef);
    EXPECT_EQ(0, (int32_t)tnScript::GetLuaRefCount());
    EXPECT_EQ(0, lua_gettop(L));
    ASSERT_EQ(3u, g_Log.size());
    EXPECT_EQ("ERROR:SCRIPT: Failed to finalize extension: full\n", g_Log[2]);

    // Five entries by now, one Initialize, three Updates and one Finalize, and all must have been
    // given the context's own state.
    for (lua_State* seen : g_Full.m_States)
        EXPECT_EQ(L, seen);
    tnScript::DestroyContext(context);
}

TEST_F(ExtensionTest, EveryContextInitialisesItsOwn)
{
    tnScript::Context* first = tnScript::CreateContext(m_Config, 0, true);
    tnScript::Context* second = tnScript::CreateContext(m_Config, 0, true);
    tnScript::InitContext(first);
    tnScript::InitContext(second);
    tnScript::StepContext(first);
    tnScript::StepContext(second);
    tnScript::ShutdownContext(first);
    tnScript::ShutdownContext(second);

    EXPECT_EQ(2, g_Full.m_Initialize);
    EXPECT_EQ(2, g_Full.m_Update);
    EXPECT_EQ(2, g_Full.m_Finalize);
    // Two entries for each phase, in the order of the calls above. The states are asked for after
    // the shutdowns, so the contexts must not be destroyed before this.
    std::vector<lua_State*> expected = {
        tnScript::GetContextLuaState(first), tnScript::GetContextLuaState(second),
        tnScript::GetContextLuaState(first), tnScript::GetContextLuaState(second),
        tnScript::GetContextLuaState(first), tnScript::GetContextLuaState(second),
    };
    EXPECT_EQ(expected, g_Full.m_States);
    tnScript::DestroyContext(first);
    tnScript::DestroyContext(second);
}

TEST_F(ExtensionTest, ContextWithoutFlagCallsNoExtension)
{
    tnScript::Context* context = tnScript::CreateContext(m_Config, 0, false);
    tnScript::InitContext(context);
    tnScript::StepContext(context);
    EXPECT_EQ((tnScript::ExtensionState*)0, tnScript::GetExtensionState(context));
    tnScript::ShutdownContext(context);
    tnScript::DestroyContext(context);
    // The counters only go up, so a sum of zero means that each of them is zero.
    EXPECT_EQ(0, g_Full.m_Initialize + g_Full.m_Update + g_Full.m_Finalize);
    EXPECT_EQ(0, g_Failing.m_Initialize + g_InitOnly.m_Initialize);
    EXPECT_TRUE(g_Log.empty());
}
