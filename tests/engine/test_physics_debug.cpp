// Physics debug drawing in a running engine: a static box of 200 x 100 units
// at (480, 320), drawn by the test render script's debug draw in window
// pixels. In 2D the debug view fills the box in the static body colour, in 3D
// it outlines it; with physics.debug off nothing but the clear colour shows.
// tnengine runs as a process on an X server of the test's own, observed
// through xwd captures of its window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/private_xvfb.h"
#include "common/temp_dir.h"
#include "engine/engine_process.h"
#include "engine/engine_test_util.h"

namespace
{
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));

    // Window pixels from the bottom left, y up, right and top edges excluded.
    struct Rect
    {
        uint32_t m_X0, m_Y0, m_X1, m_Y1;
    };

    bool Inside(const Rect& r, uint32_t x, uint32_t y) { return x >= r.m_X0 && x < r.m_X1 && y >= r.m_Y0 && y < r.m_Y1; }

    // The common render script's clear colour: 0.25, 0.5, 0.75.
    const uint8_t BACKGROUND[3] = {63, 127, 191};
    // A static body: (0.5, 0.9, 0.5) at alpha 1.
    const uint8_t STATIC_FILL[3] = {128, 230, 128};

    bool Is(const uint8_t* p, const uint8_t* c) { return p[0] == c[0] && p[1] == c[1] && p[2] == c[2]; }

    // The box's edges: x 380 and 580, y 270 and 370.
    const Rect BOX = {380, 270, 580, 370};
    // Lines may cover the pixel on either side of an edge.
    const Rect AROUND = {377, 267, 583, 373};
    const Rect WITHIN = {383, 273, 577, 367};

    struct Case
    {
        const char* m_Type;
        bool        m_Debug;
    };

    // What differs from the case in the capture; empty when nothing does.
    std::string Mismatch(const tnTest::WindowCapture& capture, const Case& c)
    {
        std::ostringstream out;
        const uint32_t w = capture.m_Width, h = capture.m_Height;
        auto pixel = [&](uint32_t x, uint32_t y) { return capture.Pixel(x, h - 1 - y); };
        uint32_t stray = 0, unfilled = 0;
        for (uint32_t y = 0; y < h; ++y)
        {
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint8_t* p = pixel(x, y);
                const bool drawn = c.m_Debug && Inside(AROUND, x, y);
                if (!drawn)
                    stray += !Is(p, BACKGROUND);
                // 2D fills the box; 3D leaves its inside clear.
                else if (Inside(WITHIN, x, y))
                    unfilled += !Is(p, std::string(c.m_Type) == "2D" ? STATIC_FILL : BACKGROUND);
            }
        }
        if (stray)
            out << stray << " pixels outside the box's drawing are not the clear colour\n";
        if (unfilled)
            out << unfilled << " pixels inside the box are not as drawn\n";
        if (c.m_Debug)
        {
            // Every pixel along each edge is drawn, by a line (3D) or the fill (2D).
            const Rect edges[] = {{BOX.m_X0 - 1, BOX.m_Y0 + 3, BOX.m_X0 + 2, BOX.m_Y1 - 3},
                                  {BOX.m_X1 - 2, BOX.m_Y0 + 3, BOX.m_X1 + 1, BOX.m_Y1 - 3},
                                  {BOX.m_X0 + 3, BOX.m_Y0 - 1, BOX.m_X1 - 3, BOX.m_Y0 + 2},
                                  {BOX.m_X0 + 3, BOX.m_Y1 - 2, BOX.m_X1 - 3, BOX.m_Y1 + 1}};
            for (const Rect& e : edges)
            {
                const bool vertical = e.m_X1 - e.m_X0 < e.m_Y1 - e.m_Y0;
                const uint32_t length = vertical ? e.m_Y1 - e.m_Y0 : e.m_X1 - e.m_X0;
                uint32_t covered = 0;
                for (uint32_t i = 0; i < length; ++i)
                {
                    bool any = false;
                    for (uint32_t j = 0; j < 3; ++j)
                    {
                        const uint32_t x = vertical ? e.m_X0 + j : e.m_X0 + i, y = vertical ? e.m_Y0 + i : e.m_Y0 + j;
                        any = any || !Is(pixel(x, y), BACKGROUND);
                    }
                    covered += any;
                }
                if (covered != length)
                    out << "edge at (" << e.m_X0 << ", " << e.m_Y0 << "): " << covered << " of " << length << " pixels drawn\n";
            }
        }
        return out.str();
    }
}

TEST(PhysicsDebug, ABoxIsDrawnWhereItIsOnlyWithDebugDrawingOn)
{
    const Case cases[] = {{"2D", true}, {"2D", false}, {"3D", true}, {"3D", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Type) + (c.m_Debug ? " debug" : " no debug"));
        tnTest::TempDir dir;
        const std::string title = "physics debug " + std::to_string(getpid()) + " " + c.m_Type + (c.m_Debug ? " on" : " off");
        tnTest::EngineProcess engine;
        engine.SetEnv("ALSOFT_DRIVERS", "none");
        // Frames paced in software: Xvfb does not wait for a swap.
        ASSERT_TRUE(engine.Start({TNENGINE, "--config=project.title=" + title, "--config=test.ready=" + dir.File("ready"),
                                  "--config=test.release=" + dir.File("release"), "--config=display.vsync=0",
                                  "--config=display.update_frequency=60", std::string("--config=physics.type=") + c.m_Type,
                                  std::string("--config=physics.debug=") + (c.m_Debug ? "1" : "0"),
                                  tnTest::GameProject("physics_debug")},
                                 "", dir.File("log")));
        ASSERT_TRUE(tnTest::WaitFor([&]() { return tnTest::FileExists(dir.File("ready")); })) << tnTest::ReadFile(dir.File("log"));
        std::string mismatch = "no capture";
        tnTest::WaitFor([&]() {
            tnTest::WindowCapture capture;
            if (!tnTest::CaptureWindow(title, dir.File("window.xwd"), &capture))
                return false;
            if (capture.m_Width != 960 || capture.m_Height != 640)
            {
                mismatch = "window of " + std::to_string(capture.m_Width) + " x " + std::to_string(capture.m_Height);
                return false;
            }
            mismatch = Mismatch(capture, c);
            return mismatch.empty();
        });
        EXPECT_EQ("", mismatch);
        dir.Write("release", "go\n");
        EXPECT_EQ(0, engine.WaitForExit()) << tnTest::ReadFile(dir.File("log"));
    }
}
