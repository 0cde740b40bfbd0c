// The frame of an iconified window, with and without running on, and the
// sound mixer's pause; sound plays into OpenAL's null device here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "engine/engine_test_util.h"
#include "sound/sound_private.h"

namespace
{
    // Before the engine app starts OpenAL.
    struct NullSoundDevice
    {
        // Runs while the file's globals are constructed, in their order of definition, so the
        // variable is set before g_App exists and before any test begins. The last argument, 1,
        // replaces a value already in the environment.
        NullSoundDevice() { setenv("ALSOFT_DRIVERS", "null", 1); }
    } g_NullSoundDevice;

    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    class EngineIconified : public tnTest::EngineTest
    {
    protected:
        double GoFrames() { return LuaNumber(m_Engine->m_GOScriptContext, "go_frames"); }
        double RenderFrames() { return LuaNumber(m_Engine->m_RenderScriptContext, "render_frames"); }
    };
}

TEST_F(EngineIconified, IconifiedWindowOnlyPollsAndSleeps)
{
    ASSERT_TRUE(NewEngine("common", {"--config=sound.use_thread=1"}));
    ASSERT_NE((tnSound::SoundSystem*)0, tnSound::g_SoundSystem) << "the null device opens";
    UseFakeClock();
    Step();
    EXPECT_FALSE(tnSound::g_SoundSystem->m_IsPaused.load());
    // Sampled after one ordinary frame, so the checks below measure what the iconified frames
    // alone change.
    const double go_frames = GoFrames();
    const double render_frames = RenderFrames();
    const uint64_t flip_end = m_Engine->m_PreviousFlipEnd;

    tnWindowing::SetIconifiedOverride(1);
    // Drops whatever the first frame slept; the list compared below must hold the three iconified
    // frames and nothing else.
    m_Clock.m_Sleeps.clear();
    Step(3);
    EXPECT_EQ(go_frames, GoFrames());
    EXPECT_EQ(render_frames, RenderFrames());
    EXPECT_EQ(flip_end, m_Engine->m_PreviousFlipEnd) << "no flip";
    // One sleep of 100000 microseconds for each of the three steps, a tenth of a second per poll.
    EXPECT_EQ(std::vector<uint32_t>({100000, 100000, 100000}), m_Clock.m_Sleeps);
    EXPECT_TRUE(tnSound::g_SoundSystem->m_IsPaused.load());
    // The next frame after the sleep measures from one period before it.
    EXPECT_EQ(m_Clock.m_Now - 16666, m_Engine->m_PreviousFrameTime);

    tnWindowing::SetIconifiedOverride(0);
    Step();
    EXPECT_FALSE(tnSound::g_SoundSystem->m_IsPaused.load());
    // Exactly one more than before iconifying: the three skipped frames are not caught up on
    // return.
    EXPECT_EQ(go_frames + 1, GoFrames());
    EXPECT_EQ(render_frames + 1, RenderFrames());
}

TEST_F(EngineIconified, RunningWhileIconifiedUpdatesWithoutRendering)
{
    ASSERT_TRUE(NewEngine("common", {"--config=engine.run_while_iconified=1"}));
    UseFakeClock();
    Step();
    const double go_frames = GoFrames();
    const double render_frames = RenderFrames();
    tnWindowing::SetIconifiedOverride(1);
    // Two steps give two updates, while the render counter stays where it was and no sleep is
    // recorded.
    Step(2);
    EXPECT_EQ(go_frames + 2, GoFrames());
    EXPECT_EQ(render_frames, RenderFrames());
    EXPECT_TRUE(m_Clock.m_Sleeps.empty());
}

