// The `window` module in a running engine: the window callbacks reach the
// last listener set with the event and its data, the size is cached, dim
// modes are refused or ignored, and listeners that are gone or fail.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "common/private_xvfb.h"
#include "engine/engine_test_util.h"
#include "tlib/message.h"

namespace
{
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));
    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    // The tests read the Lua globals window_events and window_checks, which nothing in this class
    // fills, so they have to come from the scripts of the game that NewEngine loads. Answer,
    // Events and Tell need the engine that SetUp starts.
    class WindowModule : public tnTest::EngineTest
    {
    protected:
        void SetUp() override
        {
            // When the engine does not start, the assertion leaves SetUp here, so Step never runs
            // without an engine.
            ASSERT_TRUE(NewEngine("window"));
            Step();
        }

        // Runs Lua in the game-object state; the text it leaves in the global answer.
        std::string Answer(const std::string& code)
        {
            // Snippets run in the state of the game-object scripts, so they see the globals those
            // scripts set.
            lua_State* L = tnScript::GetContextLuaState(m_Engine->m_GOScriptContext);
            // The added line is part of the same chunk, so it still sees the snippet's locals. It
            // turns nil and numbers into text: "answer = 640" comes back as "640" and an unset
            // answer as "nil", so lua_tostring below has a string to read. The newline keeps a
            // comment at the end of the snippet from swallowing it.
            if (luaL_dostring(L, (code + "\nanswer = tostring(answer)").c_str()) != 0)
            {
                // Copied before the pop, because Lua may free the string once it is off the stack.
                std::string error = lua_tostring(L, -1);
                lua_pop(L, 1);
                return "error: " + error;
            }
            lua_getglobal(L, "answer");
            std::string answer = lua_tostring(L, -1);
            lua_pop(L, 1);
            return answer;
        }

        // The recorded events since the last call, one "by event width height keys" text each.
        std::string Events()
        {
            // Reading also empties window_events, so a test compares just what happened since its
            // last call. A field that was not recorded prints as "nil", a "?" follows the name
            // when same_self is false, and no events give "".
            std::string events = Answer(
                "local out = {}\n"
                "for _, e in ipairs(window_events) do\n"
                "  out[#out + 1] = string.format('%s%s %d %s %s %s', e.by, e.same_self and '' or '?', e.event, tostring(e.width),\n"
                "                                tostring(e.height), tostring(e.keys))\n"
                "end\n"
                "window_events = {}\n"
                "answer = table.concat(out, ', ')");
            return events;
        }

        // A message without payload to the script of the instance with that id.
        void Tell(const char* id, const char* message)
        {
            // The message goes to the script component of the instance in the "main" socket,
            // without a sender. Step then runs a frame, so the effect of the message is there when
            // Tell returns.
            tnMessage::URL receiver;
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::GetSocket("main", &receiver.m_Socket));
            receiver._reserved = 0;
            receiver.m_Path = tnHashString64(id);
            receiver.m_Fragment = tnHashString64("script");
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, tnHashString64(message), 0, 0, 0, 0, 0));
            Step();
        }
    };
}

TEST_F(WindowModule, TheListenerHearsEveryWindowEventWithItsData)
{
    tnEngine::OnWindowResize(m_Engine, 1024, 768);
    EXPECT_EQ("main 2 1024 768 true", Events());
    EXPECT_EQ("1024 768", Answer("local w, h = window.get_size(); answer = w .. ' ' .. h"));

    // The four calls must come back in the order they were made, with the event numbers 0, 1, 3
    // and 4. These events carry no size, hence the nil fields.
    tnEngine::OnWindowFocus(m_Engine, 0);
    tnEngine::OnWindowFocus(m_Engine, 1);
    tnEngine::OnWindowIconify(m_Engine, 1);
    tnEngine::OnWindowIconify(m_Engine, 0);
    EXPECT_EQ("main 0 nil nil false, main 1 nil nil false, main 3 nil nil false, main 4 nil nil false", Events());
}

TEST_F(WindowModule, DimModesConstantsAndListenerArguments)
{
    // The fourth argument of find asks for a plain search, so the dots in the message are not
    // taken as pattern characters.
    EXPECT_EQ("true", Answer("answer = window_checks.dim_unknown:find('The dim mode specified is not supported.', 1, true) ~= nil"));
    EXPECT_EQ("true", Answer("answer = window_checks.dim_seven:find('The dim mode specified is not supported.', 1, true) ~= nil"));
    EXPECT_EQ("nil", Answer("answer = window_checks.dim_on"));
    EXPECT_EQ("0", Answer("answer = window_checks.dim_mode"));
    EXPECT_EQ("true", Answer("answer = window_checks.no_listener:find('bad argument #1 to \\'?\\' (value expected)', 1, true) ~= nil"));
    EXPECT_EQ("nil", Answer("answer = window_checks.nil_listener"));
    EXPECT_EQ("0 1 2 3 4 0 1 2", Answer("answer = table.concat(window_checks.constants, ' ')"));
    // The two checks pin the exact name: this one holds 3, the number the listener got for
    // OnWindowIconify with 1, while the other spelling is not in the module.
    EXPECT_EQ("3", Answer("answer = window.WINDOW_EVENT_ICONFIED"));
    EXPECT_EQ("nil", Answer("answer = window.WINDOW_EVENT_ICONIFIED"));
    EXPECT_EQ("640", Answer("local w, h = window.get_size(); answer = h")) << "the start-up size";
}

TEST_F(WindowModule, OnlyTheLastLiveListenerIsCalledAndItsErrorsAreLogged)
{
    // The listener of "main" was in place at the start; this one replaces it, so the next event is
    // recorded once, by "other".
    Tell("/other", "listen");
    tnEngine::OnWindowFocus(m_Engine, 0);
    EXPECT_EQ("other 0 nil nil false", Events()) << "the last listener set anywhere";

    // Tell runs one frame and the extra Step a second one, so the instance is gone before the next
    // event. The earlier listener of "main" does not come back.
    Tell("/other", "delete");
    Step();
    tnEngine::OnWindowFocus(m_Engine, 1);
    EXPECT_EQ("", Events()) << "its instance is gone";

    Tell("/main", "fail");
    {
        // The capture spans just this one event, so the count of 1 belongs to a single failing
        // call.
        tnTest::LogCapture log;
        tnEngine::OnWindowFocus(m_Engine, 0);
        EXPECT_EQ(1u, log.Count("the listener failed")) << log.All();
    }
    Tell("/main", "forget");
    tnEngine::OnWindowFocus(m_Engine, 1);
    EXPECT_EQ("", Events());
    Step();
}
