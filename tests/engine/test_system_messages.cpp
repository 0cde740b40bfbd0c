// The "@system" socket of an engine in the test process: reboot arguments,
// update frequency and vsync, messages without or with a foreign descriptor,
// recording, the physics debug toggle and run_script, posted the way scripts
// and other sockets post them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_util.h"
#include "engine/engine_tdf.h"
#include "render/render_tdf.h"
#include "tlib/core/hash.h"
#include "tlib/tlib.h"

namespace
{
    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    // Starts an engine from the "common" game for each test and handles "@system" directly,
    // without running a frame, so the state can be checked right after a message.
    class SystemMessages : public tnTest::EngineTest
    {
    protected:
        void SetUp() override
        {
            tnTest::EngineTest::SetUp();
            // The base SetUp can skip the test, but that does not end this function; going on
            // would create an engine all the same.
            if (IsSkipped())
                return;
            // Pins the rate before the engine is created, so that the frequencies the tests
            // expect, such as 60 / 2 = 30, do not depend on the display.
            tnWindowing::SetRefreshRateOverride(60);
            ASSERT_TRUE(NewEngine("common", {"--config=display.vsync=1"}));
            ASSERT_EQ(60u, m_Engine->m_UpdateFrequency);
            // Drops the lines of the start, so later counts cover just what the test itself
            // causes.
            m_Log.Clear();
        }

        // Posts from Lua the way scripts do, then handles "@system".
        void PostFromLua(const char* code)
        {
            RunLua(m_Engine->m_GOScriptContext, code);
            Dispatch();
        }

        void Dispatch() { tnMessage::Dispatch(m_Engine->m_SystemSocket, tnEngine::DispatchSystemMessage, m_Engine); }

        // Fetches the pending reboot as the run loop does and takes over the returned memory. The
        // exit code starts at -1, so reading 0 shows that GetResult wrote it.
        std::vector<std::string> RebootArgs()
        {
            int32_t run_action = 0, exit_code = -1, argc = 0;
            char** argv = 0;
            tnEngine::GetResult(m_Engine, &run_action, &exit_code, &argc, &argv);
            EXPECT_EQ(1, run_action);
            EXPECT_EQ(0, exit_code);
            // The strings are copied before the loop below frees the originals.
            std::vector<std::string> args(argv, argv + argc);
            for (int32_t i = 0; i < argc; ++i)
                free(argv[i]);
            free(argv);
            return args;
        }

        // A run_script message as it lies on the socket: the strings and bytes
        // follow the structure, their fields hold their offsets.
        void PostRunScript(const std::string& script, const std::string& filename)
        {
            // Structure, script, filename and one terminating zero. For the 30-byte script and
            // "run.lua" used below, the script lies at sizeof(RunScript), the filename 30 bytes
            // later, and the payload is 38 bytes longer than the structure.
            std::vector<uint8_t> payload(sizeof(tnEngineTDF::RunScript) + script.size() + filename.size() + 1);
            tnEngineTDF::RunScript* message = (tnEngineTDF::RunScript*)payload.data();
            const size_t script_at = sizeof(*message);
            const size_t filename_at = script_at + script.size();
            // The script goes without a terminator because m_ArrayCount carries its length; the
            // filename is a plain C string and needs its zero.
            memcpy(&payload[script_at], script.data(), script.size());
            memcpy(&payload[filename_at], filename.c_str(), filename.size() + 1);
            // The pointer field holds an offset from the start of the payload, not an address, and
            // must not be followed before it is resolved.
            message->m_Module.m_Source.m_Script.m_Data = (uint8_t*)(uintptr_t)script_at;
            message->m_Module.m_Source.m_Script.m_ArrayCount = (uint32_t)script.size();
            message->m_Module.m_Source.m_Filename = (const char*)(uintptr_t)filename_at;
            const tnTDF::MessageDesc* desc = tnEngineTDF::RunScript::m_TDFDescriptor;
            PostFromSocket(desc->m_NameHash, desc, payload.data(), (uint32_t)payload.size());
        }

        // A message from another socket, as any sender posts it.
        void PostFromSocket(uint64_t id, const tnTDF::MessageDesc* desc, const void* payload, uint32_t size)
        {
            tnMessage::SocketId sender_socket = 0;
            // A failed ASSERT in a helper leaves the helper, not the test that called it.
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("tester", &sender_socket));
            tnMessage::URL sender;
            tnMessage::ClearURL(&sender);
            sender.m_Socket = sender_socket;
            // With the socket name, this path and fragment make up the "tester:/sender#frag" that
            // the error lines are compared with.
            sender.m_Path = tnHashString64("/sender");
            sender.m_Fragment = tnHashString64("frag");
            tnMessage::URL receiver;
            tnMessage::ClearURL(&receiver);
            receiver.m_Socket = m_Engine->m_SystemSocket;
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(&sender, &receiver, id, 0, (uintptr_t)desc, payload, size, 0));
            // Handled before the sender's socket is deleted, so the socket still exists while the
            // handler reports where the message came from.
            Dispatch();
            tnMessage::DeleteSocket(sender_socket);
        }
    };
}

// A nil or an empty string ends the list: in the first case 'game.projectc' after the nil is
// dropped. "tnengine" is put in front, so six arguments give seven entries.
TEST_F(SystemMessages, RebootTakesArgumentsUntilTheFirstMissingOne)
{
    struct Case
    {
        const char*              code;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"sys.reboot('--config=a.b=1', nil, 'game.projectc')", {"tnengine", "--config=a.b=1"}},
        {"sys.reboot('', 'second')", {"tnengine"}},
        {"sys.reboot()", {"tnengine"}},
        {"sys.reboot('1', '2', '3', '4', '5', '6')", {"tnengine", "1", "2", "3", "4", "5", "6"}},
        // Two in one frame: the later one's arguments, the first ones freed.
        {"sys.reboot('first', 'one') sys.reboot('second')", {"tnengine", "second"}},
    };
    // The cases run on one engine, so each request also has to replace what the case before it
    // left behind.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        PostFromLua(c.code);
        EXPECT_FALSE(m_Engine->m_Alive);
        EXPECT_EQ(1, m_Engine->m_RunResult);
        EXPECT_EQ(c.args, RebootArgs());
        // On an engine that is no longer alive, a run result of 1 makes Update answer with a
        // reboot.
        EXPECT_EQ(tnEngine::RESULT_REBOOT, tnEngine::Update(m_Engine));
    }
}

TEST_F(SystemMessages, ExitEndsWithItsCode)
{
    PostFromLua("sys.exit(12)");
    EXPECT_FALSE(m_Engine->m_Alive);
    int32_t run_action = 0, exit_code = 0;
    // The argument outputs may be null when the caller wants just the action and the code.
    tnEngine::GetResult(m_Engine, &run_action, &exit_code, 0, 0);
    EXPECT_EQ(-1, run_action);
    EXPECT_EQ(12, exit_code);
}

TEST_F(SystemMessages, UpdateFrequencyAndVsync)
{
    PostFromLua("sys.set_update_frequency(0)");
    // A frequency of 0 is raised to 1.
    EXPECT_EQ(1u, m_Engine->m_UpdateFrequency);
    EXPECT_EQ(1, tnWindowing::GetSwapInterval()) << "left alone";
    PostFromLua("sys.set_update_frequency(60)");
    EXPECT_EQ(60u, m_Engine->m_UpdateFrequency);

    PostFromLua("sys.set_vsync_swap_interval(2)");
    EXPECT_EQ(2, tnWindowing::GetSwapInterval());
    // The interval divides the frequency: 60 / 2 = 30.
    EXPECT_EQ(30u, m_Engine->m_UpdateFrequency);
    EXPECT_FALSE(m_Engine->m_UseSoftwareVsync);
    PostFromLua("sys.set_vsync_swap_interval(2)");
    EXPECT_EQ(2, tnWindowing::GetSwapInterval());
    // The same interval again divides the current value, not the refresh rate: 30 / 2 = 15.
    EXPECT_EQ(15u, m_Engine->m_UpdateFrequency);

    PostFromLua("sys.set_vsync_swap_interval(0)");
    EXPECT_EQ(0, tnWindowing::GetSwapInterval());
    EXPECT_TRUE(m_Engine->m_UseSoftwareVsync);
    // Interval 0 switches to software vsync and does not divide, so the 15 stays.
    EXPECT_EQ(15u, m_Engine->m_UpdateFrequency);
    // The fake clock records the sleeps, which lets one step show that the engine waits between
    // frames.
    UseFakeClock();
    Step();
    EXPECT_FALSE(m_Clock.m_Sleeps.empty()) << "software vsync paces the frames";
}

// In whole numbers 1 / 2 is 0, so the result has to be held at 1. The step afterwards runs a frame
// with that value.
TEST_F(SystemMessages, VsyncNeverDividesTheFrequencyToZero)
{
    PostFromLua("sys.set_update_frequency(1)");
    PostFromLua("sys.set_vsync_swap_interval(2)");
    EXPECT_EQ(1u, m_Engine->m_UpdateFrequency);
    Step();
}

TEST_F(SystemMessages, VsyncIsIgnoredWithAVariableStep)
{
    ASSERT_TRUE(NewEngine("common", {"--config=display.vsync=0", "--config=display.update_frequency=0"}));
    // Read after the new engine has started, since its own vsync setting may change the interval.
    const int32_t interval = tnWindowing::GetSwapInterval();
    PostFromLua("sys.set_vsync_swap_interval(3)");
    EXPECT_EQ(interval, tnWindowing::GetSwapInterval());
    EXPECT_EQ(1u, m_Engine->m_UpdateFrequency);
    EXPECT_FALSE(m_Engine->m_UseSoftwareVsync);
}

TEST_F(SystemMessages, OnlyMessagesOfTheSystemAreHandled)
{
    const char text[] = "hello";
    // A null descriptor marks a message that is not a system one; it is refused before its payload
    // matters.
    PostFromSocket(tnHashString64("hello"), 0, text, sizeof(text));
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:ENGINE: Only system messages can be sent to the '@system' socket. Message sent from: tester:/sender#frag"));

    // This message does have a descriptor, so it gets past the first check and fails as an unknown
    // name instead.
    tnRenderTDF::WindowResized resized = {1, 2};
    PostFromSocket(tnRenderTDF::WindowResized::m_TDFDescriptor->m_NameHash, tnRenderTDF::WindowResized::m_TDFDescriptor, &resized,
                   sizeof(resized));
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:ENGINE: Unknown system message 'window_resized' sent to socket '@system' from tester:/sender#frag."));
    EXPECT_TRUE(m_Engine->m_Alive);
    EXPECT_EQ(0, m_Engine->m_RunResult);
}

TEST_F(SystemMessages, RecordingNeverStarts)
{
    PostFromLua("msg.post('@system:', 'start_record', { file_name = 'video.ivf', frame_period = 1, fps = 60 })");
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:ENGINE: Unable to start recording (-3)"));
    EXPECT_EQ((tnRecord::HRecorder)0, m_Engine->m_RecordData.m_Recorder);
    // The parameters are stored even though the start fails; the null recorder is what makes the
    // stop below report that nothing is in progress.
    EXPECT_EQ(1u, m_Engine->m_RecordData.m_FramePeriod);
    PostFromLua("msg.post('@system:', 'stop_record')");
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:ENGINE: No recording in progress"));
}

TEST_F(SystemMessages, PhysicsDebugTogglesOnlyInDebugMode)
{
    ASSERT_FALSE(m_Engine->m_CollisionObjectContext.m_Debug);
    PostFromLua("msg.post('@system:', 'toggle_physics_debug')");
    EXPECT_TRUE(m_Engine->m_CollisionObjectContext.m_Debug);

    // Posted without dispatching, so that debug mode can be switched off between the two. The
    // toggle staying on shows that the flag is checked when the message is handled, not when it is
    // sent.
    RunLua(m_Engine->m_GOScriptContext, "msg.post('@system:', 'toggle_physics_debug')");
    tnLib::SetDebugEnabled(false);
    Dispatch();
    // Restored at once, because the flag belongs to the process and not to this engine.
    tnLib::SetDebugEnabled(true);
    EXPECT_TRUE(m_Engine->m_CollisionObjectContext.m_Debug);

    PostFromLua("msg.post('@system:', 'toggle_profile')");
    EXPECT_EQ(0u, m_Log.Count("ERROR")) << m_Log.All();
}

TEST_F(SystemMessages, RunScriptRunsInEveryScriptContext)
{
    // The script counts its own runs, so 1 means it ran exactly once in that context; a second run
    // would give 2.
    PostRunScript("ran_here = (ran_here or 0) + 1", "run.lua");
    tnScript::Context* contexts[] = {m_Engine->m_GOScriptContext, m_Engine->m_RenderScriptContext, m_Engine->m_GuiScriptContext};
    for (tnScript::Context* context : contexts)
        EXPECT_EQ(1.0, LuaNumber(context, "ran_here"));

    // With one state shared by the game object, render and gui scripts, running once per kind
    // would leave 3 here instead of 1.
    ASSERT_TRUE(NewEngine("common", {"--config=script.shared_state=1"}));
    PostRunScript("ran_here = (ran_here or 0) + 1", "run.lua");
    EXPECT_EQ(1.0, LuaNumber(m_Engine->m_SharedScriptContext, "ran_here")) << "once in the shared state";
}

TEST_F(SystemMessages, HideAppIsTheEnginesOwnMessage)
{
    // Without a window manager the window stays as it is; the message is known.
    PostFromLua("msg.post('@system:', 'hide_app')");
    EXPECT_EQ(0u, m_Log.Count("Unknown system message"));
    EXPECT_TRUE(m_Engine->m_Alive);
}
