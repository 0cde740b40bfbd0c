// Games that bring only a collection, a game object and its components run on
// the built-in content every compiled game gets: the default render script
// clears to the colour of a clear_color message and draws a sprite, a tile
// map and a label at their default materials in window pixels, before and
// after the window is resized, a GUI scene and a particle effect at theirs, or through a focused camera's view and
// projection; a game's own /builtins/render/default.render
// replaces the built-in one, and a game compiled without the built-in content
// does not start. tnengine runs as a process on an X server of the test's own,
// observed through xwd captures of its window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/private_xvfb.h"
#include "common/temp_dir.h"
#include "engine/engine_process.h"

namespace
{
    // Room for the window at both sizes the tests give it.
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1600x1200x24"));

    std::string Game(const std::string& name)
    {
        return std::string(TN_BUILTIN_GAMES_DIR) + "/" + name + "/game.projectc";
    }

    // Window pixels from the bottom left, y up, right and top edges excluded.
    struct Rect
    {
        uint32_t m_X0, m_Y0, m_X1, m_Y1;
    };

    struct Rgb
    {
        uint8_t m_R, m_G, m_B;
    };

    // Pixels of exactly one colour in a rectangle: all of them, or at least m_Count.
    struct Fill
    {
        Rect     m_Rect;
        Rgb      m_Color;
        uint32_t m_Count;
    };

    struct Case
    {
        const char*       m_Game;
        std::vector<Fill> m_Fills;
        // Everything outside it shows the clear colour.
        Rect              m_Drawn;
    };

    // The clear colour the games post: 0.25, 0.5, 0.75.
    const Rgb BACKGROUND = {63, 127, 191};
    const uint32_t ALL = 0;

    bool Is(const uint8_t* p, const Rgb& c) { return p[0] == c.m_R && p[1] == c.m_G && p[2] == c.m_B; }

    bool Inside(const Rect& r, uint32_t x, uint32_t y) { return x >= r.m_X0 && x < r.m_X1 && y >= r.m_Y0 && y < r.m_Y1; }

    // What differs from the case in the capture; empty when nothing does.
    std::string Mismatch(const tnTest::WindowCapture& capture, const Case& c)
    {
        std::ostringstream out;
        const uint32_t w = capture.m_Width, h = capture.m_Height;
        // Display row y is capture row h - 1 - y.
        auto pixel = [&](uint32_t x, uint32_t y) { return capture.Pixel(x, h - 1 - y); };
        for (const Fill& f : c.m_Fills)
        {
            uint32_t matching = 0, total = 0;
            for (uint32_t y = f.m_Rect.m_Y0; y < std::min(f.m_Rect.m_Y1, h); ++y)
            {
                for (uint32_t x = f.m_Rect.m_X0; x < std::min(f.m_Rect.m_X1, w); ++x)
                {
                    matching += Is(pixel(x, y), f.m_Color);
                    ++total;
                }
            }
            const uint32_t wanted = f.m_Count == ALL ? total : f.m_Count;
            if (total == 0 || matching < wanted)
                out << "fill (" << f.m_Rect.m_X0 << ", " << f.m_Rect.m_Y0 << ")-(" << f.m_Rect.m_X1 << ", " << f.m_Rect.m_Y1 << ") of "
                    << (int)f.m_Color.m_R << " " << (int)f.m_Color.m_G << " " << (int)f.m_Color.m_B << ": " << matching << " of " << total
                    << " pixels, " << wanted << " wanted\n";
        }
        uint32_t stray = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                stray += !Inside(c.m_Drawn, x, y) && !Is(pixel(x, y), BACKGROUND);
        if (stray)
            out << stray << " pixels outside the drawing are not the clear colour\n";
        return out.str();
    }

    class BuiltinContent : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Title = "builtin content " + std::to_string(getpid()) + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        }

        // Runs the game until it has drawn a few frames; its window takes the
        // game's name into the title, its files the game's name.
        bool StartAndWait(tnTest::EngineProcess& engine, const std::string& game)
        {
            const std::string ready = m_Dir.File(game + ".ready");
            // Frames paced in software: Xvfb does not wait for a swap.
            return engine.Start({TNENGINE, "--config=project.title=" + Title(game), "--config=test.ready=" + ready,
                                 "--config=test.release=" + m_Dir.File(game + ".release"), "--config=display.vsync=0",
                                 "--config=display.update_frequency=60", Game(game)}) &&
                   tnTest::WaitFor([&]() { return tnTest::FileExists(ready); });
        }

        std::string Title(const std::string& game) const { return m_Title + " " + game; }

        // Captures until the window has that size and matches the case; the last mismatch.
        std::string WaitForWindow(uint32_t width, uint32_t height, const Case& c)
        {
            std::string mismatch = "no capture";
            tnTest::WaitFor([&]() {
                tnTest::WindowCapture capture;
                if (!tnTest::CaptureWindow(Title(c.m_Game), m_Dir.File("window.xwd"), &capture))
                    return false;
                if (capture.m_Width != width || capture.m_Height != height)
                {
                    mismatch = "window of " + std::to_string(capture.m_Width) + " x " + std::to_string(capture.m_Height);
                    return false;
                }
                mismatch = Mismatch(capture, c);
                return mismatch.empty();
            });
            return mismatch;
        }

        int Resize(const std::string& game, uint32_t width, uint32_t height)
        {
            return tnTest::Xdo({"search", "--sync", "--name", "^" + Title(game) + "$", "windowsize", "%1", std::to_string(width),
                                std::to_string(height)});
        }

        int Release(tnTest::EngineProcess& engine, const std::string& game)
        {
            m_Dir.Write(game + ".release", "go\n");
            return engine.WaitForExit();
        }

        tnTest::TempDir m_Dir;
        std::string     m_Title;
    };
}

TEST_F(BuiltinContent, ComponentsAtTheirDefaultsKeepTheirPixelsThroughAResize)
{
    const Rgb red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, yellow = {255, 255, 0};
    const Rgb grass = {0, 192, 0}, earth = {128, 64, 0}, white = {255, 255, 255};
    const Case cases[] = {
        // 8 x 8 texels at scale 4 around (200, 150): 32 x 32 pixels with the
        // image's top rows up; linear filtering blends 2 pixels on either side
        // of the quadrants' borders, so only the rest is one colour.
        {"sprite",
         {{{184, 134, 198, 148}, blue, ALL}, {{202, 134, 216, 148}, yellow, ALL},
          {{184, 152, 198, 166}, red, ALL}, {{202, 152, 216, 166}, green, ALL}},
         {184, 134, 216, 166}},
        // Cells of 8 texels at scale 4 from (400, 300): earth in the bottom
        // row's three cells, grass above the middle one only.
        {"tilemap",
         {{{400, 300, 496, 332}, earth, ALL}, {{432, 332, 464, 364}, grass, ALL},
          {{400, 332, 432, 364}, BACKGROUND, ALL}, {{464, 332, 496, 364}, BACKGROUND, ALL}},
         {400, 300, 496, 364}},
        // White text of the system font in the box of 300 x 40 from (100, 100):
        // glyphs keep their edges' coverage, the fully covered pixels are white.
        {"label", {{{100, 100, 400, 140}, white, 20}}, {96, 96, 404, 144}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Game);
        tnTest::EngineProcess engine;
        ASSERT_TRUE(StartAndWait(engine, c.m_Game));
        EXPECT_EQ("", WaitForWindow(960, 640, c));
        ASSERT_EQ(0, Resize(c.m_Game, 1200, 800));
        EXPECT_EQ("", WaitForWindow(1200, 800, c));
        EXPECT_EQ(0, Release(engine, c.m_Game));
    }
}

TEST_F(BuiltinContent, AGuiSceneAndAParticleEffectDrawAtTheirDefaultMaterials)
{
    const Rgb red = {255, 0, 0}, green = {0, 255, 0};
    const Case cases[] = {
        // A box of 40 x 30 around (200, 150) and a full pie of rectangle bounds,
        // 30 around (300, 150), in the GUI's window pixels.
        {"gui", {{{180, 135, 220, 165}, red, ALL}, {{286, 136, 314, 164}, green, ALL}}, {180, 135, 316, 166}},
        // The effect's square of 40 pixels around its game object at (400, 300).
        {"particle", {{{380, 280, 420, 320}, green, ALL}}, {380, 280, 420, 320}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Game);
        tnTest::EngineProcess engine;
        ASSERT_TRUE(StartAndWait(engine, c.m_Game));
        EXPECT_EQ("", WaitForWindow(960, 640, c));
        EXPECT_EQ(0, Release(engine, c.m_Game));
    }
}

TEST_F(BuiltinContent, AFocusedCamerasViewAndProjectionDrawTheWorld)
{
    // The sprite of the first case seen by a camera centred on (380, 370) at one
    // unit per pixel: 100 pixels right of and 50 below where the window's
    // pixels would put it.
    const Case seen = {"camera",
                       {{{284, 84, 298, 98}, {0, 0, 255}, ALL}, {{302, 84, 316, 98}, {255, 255, 0}, ALL},
                        {{284, 102, 298, 116}, {255, 0, 0}, ALL}, {{302, 102, 316, 116}, {0, 255, 0}, ALL}},
                       {284, 84, 316, 116}};
    tnTest::EngineProcess engine;
    ASSERT_TRUE(StartAndWait(engine, seen.m_Game));
    EXPECT_EQ("", WaitForWindow(960, 640, seen));
    EXPECT_EQ(0, Release(engine, seen.m_Game));
}

TEST_F(BuiltinContent, TheGamesOwnDefaultRenderWins)
{
    // Its render script clears to orange, whatever the clear_color message says.
    const Case orange = {"own_render", {{{0, 0, 960, 640}, {255, 127, 0}, ALL}}, {0, 0, 960, 640}};
    tnTest::EngineProcess engine;
    ASSERT_TRUE(StartAndWait(engine, orange.m_Game));
    EXPECT_EQ("", WaitForWindow(960, 640, orange));
    EXPECT_EQ(0, Release(engine, orange.m_Game));
}

TEST_F(BuiltinContent, AGameWithoutTheBuiltinContentDoesNotStart)
{
    tnTest::EngineProcess engine;
    EXPECT_EQ(1, engine.Run({TNENGINERUN, Game("sprite_no_builtins")}, "", m_Dir.File("log")));
    EXPECT_NE(std::string::npos, tnTest::ReadFile(m_Dir.File("log")).find("ERROR:ENGINE: Unable to load bootstrap data.\n"))
        << tnTest::ReadFile(m_Dir.File("log"));
}
