// A game that plays sounds keeps running without a sound device: every play
// is refused with its error and answered, so its completion functions run.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "common/private_xvfb.h"
#include "engine/engine_test_util.h"

namespace
{
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));
    // No sound card: ALSOFT_DRIVERS=none (set by the environment).
    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    class SoundGame : public tnTest::EngineTest
    {
    };
}

TEST_F(SoundGame, WithoutASoundDeviceEveryPlayIsRefusedAndAnswered)
{
    tnTest::LogCapture log;
    ASSERT_TRUE(NewEngine("sounds"));
    Step(30);
    EXPECT_EQ(30.0, LuaNumber(m_Engine->m_GOScriptContext, "go_frames")) << "the game runs on";
    EXPECT_EQ(4.0, LuaNumber(m_Engine->m_GOScriptContext, "sounds_played"));
    EXPECT_EQ(4.0, LuaNumber(m_Engine->m_GOScriptContext, "sounds_done")) << "each refused play answered once";
    EXPECT_EQ(4u, log.Count("ERROR:GAMESYS: A sound could not be played, error: -1000. Message 'play_sound' sent from main:/main#script to main:/main#beep."))
        << log.All();
    EXPECT_EQ(1u, log.Count("WARNING:ENGINE: Failed to initialize sound system.")) << log.All();
}
