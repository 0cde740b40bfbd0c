// The frame in the test process: the time step under each pacing, software
// vsync over a fake clock, a window resize reaching the render script, and
// the default frame without a render prototype.
#include <gtest/gtest.h>

#include <cmath>

#include "common/private_xvfb.h"
#include "engine/engine_process.h"
#include "engine/engine_test_util.h"
#include "gamesys/resources/res_render_prototype.h"
#include "resource/resource.h"

namespace
{
    // A display of the test's own: the window capture reads the screen, where
    // windows of other tests could lie on top.
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));
    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    class EngineFrame : public tnTest::EngineTest
    {
    protected:
        double GoFrames() { return LuaNumber(m_Engine->m_GOScriptContext, "go_frames"); }
        double GoDt() { return LuaNumber(m_Engine->m_GOScriptContext, "go_dt"); }
        double RenderFrames() { return LuaNumber(m_Engine->m_RenderScriptContext, "render_frames"); }
    };
}

TEST_F(EngineFrame, HardwareVsyncStepsOneRefreshPeriod)
{
    tnWindowing::SetRefreshRateOverride(60);
    ASSERT_TRUE(NewEngine("common", {"--config=display.vsync=1"}));
    EXPECT_EQ(60u, m_Engine->m_UpdateFrequency);
    EXPECT_EQ(1, tnWindowing::GetSwapInterval());
    EXPECT_FALSE(m_Engine->m_UseSoftwareVsync);
    UseFakeClock();
    for (int i = 0; i < 3; ++i)
    {
        // However long a frame takes, the step is the period.
        m_Clock.m_Now += 50000 * (i + 1);
        Step();
        EXPECT_FLOAT_EQ(1.0f / 60.0f, (float)GoDt());
    }
    EXPECT_TRUE(m_Clock.m_Sleeps.empty()) << "no software vsync";
}

TEST_F(EngineFrame, PacingFromVsyncRefreshAndFrequency)
{
    struct Case
    {
        const char*              name;
        int32_t                  refresh;
        std::vector<std::string> args;
        uint32_t                 frequency;
        int32_t                  swap_interval;
        bool                     software_vsync;
        bool                     variable_dt;
    };
    const Case cases[] = {
        {"vsync, no refresh rate", 0, {"--config=display.vsync=1"}, 60, 1, false, false},
        {"vsync at 60, frequency 30", 60, {"--config=display.vsync=1", "--config=display.update_frequency=30"}, 30, 2, false, false},
        {"no vsync, frequency 30", 60, {"--config=display.vsync=0", "--config=display.update_frequency=30"}, 30, 0, true, false},
        {"no vsync, no frequency", 60, {"--config=display.vsync=0", "--config=display.update_frequency=0"}, 1, 1, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnWindowing::SetRefreshRateOverride(c.refresh);
        ASSERT_TRUE(NewEngine("common", c.args));
        EXPECT_EQ(c.frequency, m_Engine->m_UpdateFrequency);
        // A variable step leaves the interval the window opened with.
        EXPECT_EQ(c.swap_interval, tnWindowing::GetSwapInterval());
        EXPECT_EQ(c.software_vsync, m_Engine->m_UseSoftwareVsync);
        EXPECT_EQ(c.variable_dt, m_Engine->m_UseVariableDt);
    }
}

TEST_F(EngineFrame, SoftwareVsyncPacesTheFrame)
{
    ASSERT_TRUE(NewEngine("common", {"--config=display.vsync=0", "--config=display.update_frequency=30"}));
    UseFakeClock();
    Step();
    // The first frame started right after the last flip: it sleeps nearly its whole period.
    uint32_t slept = 0;
    for (uint32_t microseconds : m_Clock.m_Sleeps)
    {
        EXPECT_EQ(100u, microseconds);
        slept += microseconds;
    }
    EXPECT_GT(slept, 33333u - 600u);
    EXPECT_LE(slept, 33333u);
    EXPECT_FLOAT_EQ(1.0f / 30.0f, (float)GoDt());
}

TEST_F(EngineFrame, VariableStepIsTheMeasuredTimeCappedAt25Seconds)
{
    ASSERT_TRUE(NewEngine("common", {"--config=display.vsync=0", "--config=display.update_frequency=0"}));
    EXPECT_EQ(1u, m_Engine->m_UpdateFrequency);
    UseFakeClock();
    Step(); // the first frame after start-up restores from the initial iconified state
    const double steps[][2] = {{0.25, 0.25}, {2.0, 2.0}, {100.0, 25.0}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s[0]);
        m_Clock.m_Now += (uint64_t)(s[0] * 1000000.0);
        Step();
        EXPECT_NEAR(s[1], GoDt(), 1e-5);
    }
    EXPECT_TRUE(m_Clock.m_Sleeps.empty()) << "no software vsync with a variable step";
}

TEST_F(EngineFrame, ResizeReachesTheRenderScript)
{
    ASSERT_TRUE(NewEngine("common", FileArgs()));
    Step();
    tnGraphics::SetWindowSize(m_Engine->m_GraphicsContext, 800, 600);
    ASSERT_TRUE(tnTest::WaitFor([&]() {
        Step();
        return tnTest::ReadFile(m_Dir.File("resized")).find("window_resized 800 600\n") != std::string::npos;
    })) << tnTest::ReadFile(m_Dir.File("resized"));
    EXPECT_FLOAT_EQ(1.0f / 800.0f, m_Engine->m_InvPhysicalWidth);
    EXPECT_FLOAT_EQ(1.0f / 600.0f, m_Engine->m_InvPhysicalHeight);
}

TEST_F(EngineFrame, WithoutRenderPrototypeTheFrameClearsToTheClearColour)
{
    ASSERT_TRUE(NewEngine("common", {"--config=project.title=default frame " + std::to_string(getpid())}));
    tnResource::Release(m_Engine->m_Factory, m_Engine->m_RenderPrototype);
    m_Engine->m_RenderPrototype = 0;
    Step(2);
    tnTest::WindowCapture capture;
    ASSERT_TRUE(tnTest::CaptureWindow("default frame " + std::to_string(getpid()), m_Dir.File("window.xwd"), &capture));
    // The project's 0.25, 0.5, 0.75.
    const uint8_t* rgb = capture.Pixel(480, 320);
    EXPECT_EQ(63, rgb[0]);
    EXPECT_EQ(127, rgb[1]);
    EXPECT_EQ(191, rgb[2]);
}
