// tnengine as a process on an X server of the test's own: exit codes without
// a display, without a project, from a script, from Escape and from a close
// request, a reboot into another collection, the window's pixels, keys and
// pointer moves reaching a script's on_input, and a resize of the window
// reaching the render script and its viewport. Only exit codes, files the
// games write, xwd captures and the one line a failed start prints to stderr
// are observed; log texts come from tnenginerun.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/display.h"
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

        // The last frame number a game writing "frame N" to test.out wrote; 0 before.
        int Frame()
        {
            int frame = 0;
            return sscanf(tnTest::ReadFile(m_Dir.File("out")).c_str(), "frame %d", &frame) == 1 ? frame : 0;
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
    TN_SKIP_WITHOUT_DISPLAY();
    EXPECT_EQ(1, m_Engine.Run({TNENGINERUN}, m_Dir.Path(), m_Dir.File("log")));
    EXPECT_NE(std::string::npos, tnTest::ReadFile(m_Dir.File("log")).find("FATAL:ENGINE: Unable to load project\n"));
    tnTest::EngineProcess plain;
    EXPECT_EQ(1, plain.Run({TNENGINE}, m_Dir.Path()));
}

// With the log off, stderr holds exactly one line with the reason.
TEST_F(TnEngine, AFailedStartSaysWhyOnStderr)
{
    TN_SKIP_WITHOUT_DISPLAY();
    tnTest::PrivateXvfb no_glx("640x480x24", {"-extension", "GLX"});
    no_glx.SetUp();
    ASSERT_TRUE(no_glx.Problem().empty()) << no_glx.Problem();
    // The common game with a main collection that does not decode.
    const std::string corrupt = m_Dir.File("corrupt");
    ASSERT_EQ(0, system(("cp -r '" + Game("common") + "' '" + corrupt + "'").c_str()));
    m_Dir.Write("corrupt/logic/main.collectionc", std::string("\xff\xff\xff\xff\x0f", 5));
    const std::string common = Game("common") + "/game.projectc";
    const std::string missing = m_Dir.File("missing.projectc");

    struct Case
    {
        const char*              name;
        const char*              display; // null: unset; "": the test's own
        std::vector<std::string> args;
        std::string              folder;
        std::string              line;
    };
    const Case cases[] = {
        {"no display", 0, {TNENGINE, common}, "", "tnengine: could not open a window: no display (DISPLAY is not set)\n"},
        {"no such display", ":9999", {TNENGINE, common}, "", "tnengine: could not open a window: no display (cannot connect to ':9999')\n"},
        {"no GLX", no_glx.Display().c_str(), {TNENGINE, common}, "",
         "tnengine: could not open a window: no GLX on display '" + no_glx.Display() + "' (GLX: GLX extension not found)\n"},
        {"no project", "", {TNENGINE}, m_Dir.Path(),
         "tnengine: could not find a project: no game.projectc in the working folder, in build/default or beside the executable\n"},
        {"missing project file", "", {TNENGINE, missing}, "", "tnengine: could not load the project file " + missing + ": cannot open it\n"},
        {"corrupt main collection", "", {TNENGINE, corrupt + "/game.projectc"}, "",
         "tnengine: could not load /logic/main.collectionc: FORMAT_ERROR\n"},
        {"render prototype of another type", "", {TNENGINE, "--config=bootstrap.render=/logic/main.collectionc", common}, "",
         "tnengine: could not load /logic/main.collectionc: INVALID_DATA\n"},
        {"huge setting", "", {TNENGINE, "--config=sprite.max_count=4294967295", common}, "",
         "tnengine: the setting sprite.max_count is 4294967295, above its ceiling of 65536\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnTest::EngineProcess engine;
        if (!c.display || c.display[0])
            engine.SetEnv("DISPLAY", c.display);
        engine.SetEnv("ALSOFT_DRIVERS", "null");
        const std::string log = m_Dir.File(std::string(c.name) + ".stderr");
        EXPECT_EQ(1, engine.Run(c.args, c.folder, log));
        EXPECT_EQ(c.line, tnTest::ReadFile(log));
    }
    no_glx.TearDown();
}

// A driver without OpenGL 3.3 gets the 3.1 context, which has no profile.
TEST_F(TnEngine, AnOpenGL31DriverGetsTheFallbackContext)
{
    TN_SKIP_WITHOUT_DISPLAY();
    m_Engine.SetEnv("MESA_GL_VERSION_OVERRIDE", "3.1");
    ASSERT_TRUE(m_Engine.Start(Args("common")));
    ASSERT_TRUE(WaitReady());
    Release();
    EXPECT_EQ(0, m_Engine.WaitForExit());
}

TEST_F(TnEngine, ExitFromInitGivesItsCode)
{
    TN_SKIP_WITHOUT_DISPLAY();
    EXPECT_EQ(3, m_Engine.Run(Args("exit_in_init")));
}

TEST_F(TnEngine, EscapeQuitsWhenAsked)
{
    TN_SKIP_WITHOUT_DISPLAY();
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
    TN_SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(m_Engine.Start(Args("common")));
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(0, tnTest::SpawnAndWait({TN_CLOSE_WINDOW, m_Title}, 0));
    EXPECT_EQ(0, m_Engine.WaitForExit());
}

TEST_F(TnEngine, RebootRunsTheCollectionOfItsArguments)
{
    TN_SKIP_WITHOUT_DISPLAY();
    // No project argument, before and after the reboot: found in the working folder.
    EXPECT_EQ(5, m_Engine.Run({TNENGINE}, Game("reboot")));
}

TEST_F(TnEngine, RenderScriptClearShowsInTheWindow)
{
    TN_SKIP_WITHOUT_DISPLAY();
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
    TN_SKIP_WITHOUT_DISPLAY();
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
    TN_SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(m_Engine.Start(Args("input")));
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(0, tnTest::Xdo({"search", "--sync", "--name", "^" + m_Title + "$", "mousemove", "--window", "%1", "100", "40"}));
    EXPECT_TRUE(WaitForOut("pointer 100.50 599.50\n")) << tnTest::ReadFile(m_Dir.File("out"));
    Release();
    EXPECT_EQ(0, m_Engine.WaitForExit());
}

TEST_F(TnEngine, WindowResizeReachesTheRenderScriptAndTheViewport)
{
    TN_SKIP_WITHOUT_DISPLAY();
    std::vector<std::string> args = Args("resize");
    args.insert(args.end() - 1, "--config=test.resized=" + m_Dir.File("resized"));
    ASSERT_TRUE(m_Engine.Start(args));
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(0, tnTest::Xdo({"search", "--sync", "--name", "^" + m_Title + "$", "windowsize", "%1", "480", "320"}));
    ASSERT_TRUE(tnTest::WaitFor([&]() {
        return tnTest::ReadFile(m_Dir.File("resized")).find("window_resized 480 320\n") != std::string::npos;
    })) << tnTest::ReadFile(m_Dir.File("resized"));
    // Frames after the one that took the message have been presented.
    const int frame = Frame();
    ASSERT_TRUE(tnTest::WaitFor([&]() { return Frame() >= frame + 3; }));

    tnTest::WindowCapture capture;
    ASSERT_TRUE(tnTest::CaptureWindow(m_Title, m_Dir.File("window.xwd"), &capture));
    ASSERT_EQ(480u, capture.m_Width);
    ASSERT_EQ(320u, capture.m_Height);
    auto white = [&](uint32_t x, uint32_t y) {
        const uint8_t* rgb = capture.Pixel(x, y);
        return rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255;
    };
    // The game's cross at three quarters of its size lands at three quarters
    // of the new viewport: a line 80 rows from the top across the whole
    // width, and one 360 columns from the left across the whole height (each
    // probe scans a row or column away from the other line). A viewport left
    // at 960 x 640 would put both outside the window.
    struct Probe { const char* what; bool along_x; uint32_t fixed; uint32_t expected; };
    const Probe probes[] = {
        {"horizontal line, left", false, 4, 80},
        {"horizontal line, middle", false, 200, 80},
        {"horizontal line, right", false, 475, 80},
        {"vertical line, top", true, 4, 360},
        {"vertical line, middle", true, 200, 360},
        {"vertical line, bottom", true, 315, 360},
    };
    for (const Probe& p : probes)
    {
        SCOPED_TRACE(p.what);
        std::vector<uint32_t> hits;
        const uint32_t length = p.along_x ? capture.m_Width : capture.m_Height;
        for (uint32_t i = 0; i < length; ++i)
        {
            if (p.along_x ? white(i, p.fixed) : white(p.fixed, i))
                hits.push_back(i);
        }
        ASSERT_FALSE(hits.empty());
        for (uint32_t i : hits)
            EXPECT_NEAR((double)p.expected, (double)i, 1.0);
    }
    Release();
    EXPECT_EQ(0, m_Engine.WaitForExit());
}
