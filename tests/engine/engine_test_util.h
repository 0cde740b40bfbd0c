// Engines in the test process: the once-per-process start-up with debug mode
// on (so the log can be read), engines made from the test games with extra
// arguments, frames stepped one by one, a fake clock, and the Lua values the
// games' scripts leave behind. Without an X display every engine test skips,
// saying so; a subclass's SetUp then stops after this one's.
#ifndef TN_TESTS_ENGINE_ENGINE_TEST_UTIL_H
#define TN_TESTS_ENGINE_ENGINE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "common/display.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "engine/engine.h"
#include "engine/engine_private.h"
#include "engine/fake_clock.h"
#include "graphics/glfw/windowing.h"
#include "script/script.h"

namespace tnTest
{
    // App create and destroy around the whole test program.
    class EngineApp : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // No sound device: sound stays quiet unless a test asks for the null one.
            setenv("ALSOFT_DRIVERS", "none", 0);
            static tnEngine::AppOptions options = {true};
            tnEngine::AppCreate(&options);
        }
        void TearDown() override { tnEngine::AppDestroy(0); }
    };

    // The working folder changed for a scope, for the project search.
    class WorkingFolder
    {
    public:
        explicit WorkingFolder(const std::string& path)
        {
            char here[4096];
            m_Previous = getcwd(here, sizeof(here)) ? here : ".";
            EXPECT_EQ(0, chdir(path.c_str()));
        }
        ~WorkingFolder() { EXPECT_EQ(0, chdir(m_Previous.c_str())); }

    private:
        std::string m_Previous;
    };

    inline std::string GameDir(const std::string& name)
    {
        return std::string(TN_ENGINE_GAMES_DIR) + "/" + name;
    }

    inline std::string GameProject(const std::string& name)
    {
        return GameDir(name) + "/game.projectc";
    }

    class EngineTest : public ::testing::Test
    {
    protected:
        void SetUp() override { TN_SKIP_WITHOUT_DISPLAY(); }

        void TearDown() override
        {
            DeleteEngine();
            tnWindowing::SetRefreshRateOverride(-1);
            tnWindowing::SetIconifiedOverride(-1);
        }

        // tnengine, the arguments, then the project path; null on failure.
        tnEngine::Engine* NewEngine(const std::string& game, const std::vector<std::string>& args = {})
        {
            std::vector<std::string> all = {"tnengine"};
            all.insert(all.end(), args.begin(), args.end());
            all.push_back(GameProject(game));
            return NewEngineWith(all);
        }

        // Exactly these arguments.
        tnEngine::Engine* NewEngineWith(std::vector<std::string> args)
        {
            DeleteEngine();
            m_Args = args;
            std::vector<char*> argv;
            for (std::string& a : m_Args)
                argv.push_back(&a[0]);
            argv.push_back(0);
            m_Engine = tnEngine::New((int32_t)m_Args.size(), argv.data());
            return m_Engine;
        }

        void DeleteEngine()
        {
            if (m_Engine)
                tnEngine::Delete(m_Engine);
            m_Engine = 0;
        }

        // The test's own files, named by the settings the games read.
        std::vector<std::string> FileArgs()
        {
            return {"--config=test.ready=" + m_Dir.File("ready"), "--config=test.release=" + m_Dir.File("release"),
                    "--config=test.out=" + m_Dir.File("out"), "--config=test.resized=" + m_Dir.File("resized")};
        }

        void UseFakeClock()
        {
            m_Engine->m_Clock = m_Clock.Clock();
            m_Engine->m_PreviousFrameTime = m_Clock.m_Now - 16666;
            m_Engine->m_PreviousFlipEnd = m_Clock.m_Now;
            m_Engine->m_FlipTime = 0;
        }

        void Step(uint32_t frames = 1)
        {
            for (uint32_t i = 0; i < frames; ++i)
                tnEngine::Step(m_Engine);
        }

        // A global number of a script context's Lua state; NaN when it is not a number.
        static double LuaNumber(tnScript::Context* context, const char* name)
        {
            lua_State* L = tnScript::GetContextLuaState(context);
            lua_getglobal(L, name);
            double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : std::numeric_limits<double>::quiet_NaN();
            lua_pop(L, 1);
            return value;
        }

        static void RunLua(tnScript::Context* context, const char* code)
        {
            lua_State* L = tnScript::GetContextLuaState(context);
            ASSERT_EQ(0, luaL_dostring(L, code)) << lua_tostring(L, -1);
        }

        LogCapture        m_Log;
        TempDir           m_Dir;
        FakeClock         m_Clock;
        tnEngine::Engine* m_Engine = 0;
        std::vector<std::string> m_Args;
    };
}

#endif
