// tnengine as a process on an X server of the test's own: exit codes without
// a display, without a project, from a script, from Escape and from a close
// request, a reboot into another collection, the window's pixels, and keys
// and pointer moves reaching a script's on_input. Only exit codes, files the
// games write and xwd captures are observed; log texts come from tnenginerun.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "common/private_xvfb.h"
#include "common/temp_dir.h"
#include "engine/engine_process.h"

namespace
{
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));

    std::string Game(const std::string& name)
    {
        return std::string(TN_ENGINE_GAMES_DIR) + "/" + name;
    }

    class TnEngine : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Title = "tnengine test " + std::to_string(getpid()) + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        }

        // The settings that tie a game run to this test's files and window.
        std::vector<std::string> Args(const std::string& game)
        {
            return {TNENGINE,
                    "--config=project.title=" + m_Title,
                    "--config=test.ready=" + m_Dir.File("ready"),
                    "--config=test.release=" + m_Dir.File("release"),
                    "--config=test.out=" + m_Dir.File("out"),
                    Game(game) + "/game.projectc"};
        }

        bool WaitReady() { return tnTest::WaitFor([&]() { return tnTest::FileExists(m_Dir.File("ready")); }); }
        void Release() { m_Dir.Write("release", "go\n"); }

        // The window of this test, focused: keys go to it.
        int FocusWindow() { return tnTest::Xdo({"search", "--sync", "--name", "^" + m_Title + "$", "windowfocus", "--sync"}); }

        bool WaitForOut(const std::string& expected)
        {
            return tnTest::WaitFor([&]() { return tnTest::ReadFile(m_Dir.File("out")) == expected; });
        }

        tnTest::TempDir     m_Dir;
        tnTest::EngineProcess m_Engine;
        std::string         m_Title;
    };
}

TEST_F(TnEngine, NoDisplayExitsWithOne)
{
    m_Engine.SetEnv("DISPLAY", 0);
    EXPECT_EQ(1, m_Engine.Run({TNENGINERUN, Game("common") + "/game.projectc"}, "", m_Dir.File("log")));
    EXPECT_NE(std::string::npos, tnTest::ReadFile(m_Dir.File("log")).find("ERROR:ENGINE: Could not initialize graphics.\n"));
    tnTest::EngineProcess plain;
    plain.SetEnv("DISPLAY", 0);
    EXPECT_EQ(1, plain.Run({TNENGINE, Game("common") + "/game.projectc"}));
}

TEST_F(TnEngine, EmptyFolderHasNoProject)
{
    EXPECT_EQ(1, m_Engine.Run({TNENGINERUN}, m_Dir.Path(), m_Dir.File("log")));
    EXPECT_NE(std::string::npos, tnTest::ReadFile(m_Dir.File("log")).find("FATAL:ENGINE: Unable to load project\n"));
    tnTest::EngineProcess plain;
    EXPECT_EQ(1, plain.Run({TNENGINE}, m_Dir.Path()));
}

TEST_F(TnEngine, ExitFromInitGivesItsCode)
{
    EXPECT_EQ(3, m_Engine.Run(Args("exit_in_init")));
}

TEST_F(TnEngine, EscapeQuitsWhenAsked)
{
    m_Engine.SetEnv("TN_QUIT_ON_ESC", "1");
    ASSERT_TRUE(m_Engine.Start(Args("common")));
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(0, FocusWindow());
    // Held until seen: a press and release inside one frame would show no key down.
    ASSERT_EQ(0, tnTest::Xdo({"keydown", "Escape"}));
    EXPECT_EQ(0, m_Engine.WaitForExit());
    tnTest::Xdo({"keyup", "Escape"});
}

TEST_F(TnEngine, CloseRequestQuits)
{
    ASSERT_TRUE(m_Engine.Start(Args("common")));
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(0, tnTest::SpawnAndWait({TN_CLOSE_WINDOW, m_Title}, 0));
    EXPECT_EQ(0, m_Engine.WaitForExit());
}

TEST_F(TnEngine, RebootRunsTheCollectionOfItsArguments)
{
    // No project argument, before and after the reboot: found in the working folder.
    EXPECT_EQ(5, m_Engine.Run({TNENGINE}, Game("reboot")));
}

TEST_F(TnEngine, RenderScriptClearShowsInTheWindow)
{
    ASSERT_TRUE(m_Engine.Start(Args("clear_color")));
    ASSERT_TRUE(WaitReady());
    tnTest::WindowCapture capture;
    ASSERT_TRUE(tnTest::CaptureWindow(m_Title, m_Dir.File("window.xwd"), &capture));
    EXPECT_EQ(960u, capture.m_Width);
    EXPECT_EQ(640u, capture.m_Height);
    const uint32_t points[][2] = {{0, 0}, {480, 320}, {959, 639}};
    for (const auto& p : points)
    {
        SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
        const uint8_t* rgb = capture.Pixel(p[0], p[1]);
        EXPECT_EQ(255, rgb[0]);
        EXPECT_EQ(127, rgb[1]);
        EXPECT_EQ(0, rgb[2]);
    }
    Release();
    EXPECT_EQ(0, m_Engine.WaitForExit());
}

TEST_F(TnEngine, BoundKeyReachesOnInput)
{
    ASSERT_TRUE(m_Engine.Start(Args("input")));
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(0, FocusWindow());
    ASSERT_EQ(0, tnTest::Xdo({"keydown", "space"}));
    EXPECT_TRUE(WaitForOut("jump pressed\n")) << tnTest::ReadFile(m_Dir.File("out"));
    tnTest::Xdo({"keyup", "space"});
    Release();
    EXPECT_EQ(0, m_Engine.WaitForExit());
}

TEST_F(TnEngine, PointerMoveReachesOnInputInDisplayCoordinates)
{
    ASSERT_TRUE(m_Engine.Start(Args("input")));
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(0, tnTest::Xdo({"search", "--sync", "--name", "^" + m_Title + "$", "mousemove", "--window", "%1", "100", "40"}));
    EXPECT_TRUE(WaitForOut("pointer 100.50 599.50\n")) << tnTest::ReadFile(m_Dir.File("out"));
    Release();
    EXPECT_EQ(0, m_Engine.WaitForExit());
}
