// Tests of the game-system Lua modules: the object-component fixture with the
// modules registered in its script state, and Run, which makes an instance
// of runner.go run a piece of Lua as its own script (the calling instance
// the modules find), answering its error text or "".
#ifndef TN_TESTS_GAMESYS_SCRIPT_MODULE_TEST_UTIL_H
#define TN_TESTS_GAMESYS_SCRIPT_MODULE_TEST_UTIL_H

#include "gamesys/object_test_util.h"

#include <string>

#include "gamesys/gamesys_script.h"

namespace tnTest
{
    class ScriptModuleTest : public ObjectComponentTest
    {
    protected:
        void SetUp() override
        {
            ObjectComponentTest::SetUp();
            if (HasFatalFailure() || IsSkipped())
                return;
            m_Libs.m_LuaState = L;
            m_Libs.m_Factory = m_Factory;
            m_Libs.m_Register = m_Register;
            ASSERT_TRUE(tnGameSystem::InitializeScriptLibs(m_Libs));
        }

        void TearDown() override
        {
            if (m_Libs.m_LuaState)
            {
                tnGameSystem::FinalizeScriptLibs(m_Libs);
                ClearGlobals({"test_run", "test_results", "test_error"});
            }
            ObjectComponentTest::TearDown();
        }

        // Runs the body as function(self) in the runner's script at its next
        // message dispatch, which one frame of dt makes; its results stay in
        // the global test_results.
        std::string Run(HInstance runner, const std::string& body, float dt = 1.0f / 60.0f)
        {
            if (luaL_loadstring(L, ("return function(self) " + body + "\nend").c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            {
                std::string error = lua_tostring(L, -1);
                lua_pop(L, 1);
                ADD_FAILURE() << error;
                return error;
            }
            lua_setglobal(L, "test_run");
            lua_pushnil(L);
            lua_setglobal(L, "test_error");
            PostId(runner, "script", "run");
            EXPECT_TRUE(Frame(dt));
            lua_getglobal(L, "test_error");
            std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            return error;
        }

        tnGameSystem::ScriptLibContext m_Libs;
    };

    // Whether text ends with the tail (errors start with the script position).
    inline bool EndsWith(const std::string& text, const std::string& tail)
    {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
}

#endif
