// The README's main-job command without a display: the sample runs under Xvfb
// for a number of frames, ends with exit code 0 and leaves a PNG of its last
// frame showing the text and the two lines, the sprite, the tile map with the
// gap its script cuts, the label with the window size, the sprite the script
// spawns through the factory, the mesh with the shape the script wrote into
// its buffer, the board with the checker the script made its texture, the
// label of the collection the proxy loads, the background tinted by the light
// the render script hears of, the crates resting on the tile map and on the
// slab with the label of the zone one fell through, a spine model waving its
// arm beside a model, the HUD of the main game object's GUI and the glow its
// particle effect draws.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "common/display.h"
#include "common/temp_dir.h"
#include "engine/engine_process.h"
#include "tlib/codec/image.h"

namespace
{
    struct Png
    {
        tnImage::Image m_Image;
        ~Png() { tnImage::Free(&m_Image); }
        const uint8_t* Pixel(uint32_t x, uint32_t y) const { return (const uint8_t*)m_Image.m_Buffer + (y * m_Image.m_Width + x) * 3; }

        // Pixels of the rectangle for which the test holds.
        template <typename Test>
        uint32_t Count(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, Test test) const
        {
            uint32_t n = 0;
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x)
                    n += test(Pixel(x, y));
            return n;
        }
    };

    // Runs the sample for a number of frames (30 by default) without a display
    // and loads the PNG of its last frame, an RGB image of the window's 960 x
    // 640. Skips without Xvfb, which the command starts.
    void PlayHeadless(const tnTest::TempDir& dir, Png* png, int frames = 30)
    {
        const std::string missing = tnTest::MissingXvfb();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        const std::string png_path = dir.File("sample" + std::to_string(frames) + ".png");
        tnTest::EngineProcess play;
        play.SetEnv("DISPLAY", 0);
        ASSERT_EQ(0, play.Run({"/bin/bash", std::string(TN_SOURCE_DIR) + "/tools/play.sh", "--no-build", "--build-dir", TN_BUILD_DIR,
                               "--frames", std::to_string(frames), "--png", png_path},
                              TN_SOURCE_DIR, dir.File("play.log")))
            << tnTest::ReadFile(dir.File("play.log"));
        const std::string data = tnTest::ReadFile(png_path);
        ASSERT_EQ(tnImage::RESULT_OK, tnImage::Load(data.data(), (uint32_t)data.size(), false, &png->m_Image));
        ASSERT_EQ(tnImage::TYPE_RGB, png->m_Image.m_Type);
        ASSERT_EQ(960u, png->m_Image.m_Width);
        ASSERT_EQ(640u, png->m_Image.m_Height);
    }
}

TEST(PlayCommand, HeadlessRunSavesTheLastFrame)
{
    tnTest::TempDir dir;
    Png png;
    PlayHeadless(dir, &png);
    if (HasFatalFailure() || IsSkipped())
        return;

    // The clear colour 0.9, 0.92, 0.95 times the light's 1, 0.96, 0.9, away from the drawing.
    const uint8_t* background = png.Pixel(700, 600);
    EXPECT_EQ(229, background[0]);
    EXPECT_EQ(225, background[1]);
    EXPECT_EQ(218, background[2]);
    // The blue text in the top left, 40 pixels in and 40 down.
    const uint32_t text = png.Count(40, 20, 420, 60, [](const uint8_t* p) { return p[2] > 200 && p[0] < 120 && p[1] < 120; });
    EXPECT_GT(text, 200u);
    EXPECT_EQ(0u, png.Count(40, 80, 420, 110, [](const uint8_t* p) { return p[2] > 200 && p[0] < 120 && p[1] < 120; }));
    // The orange vertical line at x 480 from y 120 to 520 (display y up).
    const uint32_t vertical = png.Count(470, 130, 490, 500, [](const uint8_t* p) { return p[0] > 200 && p[1] > 80 && p[1] < 130 && p[2] < 60; });
    EXPECT_GE(vertical, 360u);
    // The teal horizontal line at y 320.
    const uint32_t horizontal = png.Count(50, 310, 450, 330, [](const uint8_t* p) { return p[0] < 60 && p[1] > 100 && p[1] < 150 && p[2] > 130 && p[2] < 170; });
    EXPECT_GE(horizontal, 380u);
}

TEST(PlayCommand, HeadlessRunShowsTheSpriteTheTileMapAndTheLabels)
{
    tnTest::TempDir dir;
    Png png;
    PlayHeadless(dir, &png);
    if (HasFatalFailure() || IsSkipped())
        return;

    // The walking sprite, 8 x 8 texels at scale 8 around display (800, 440): its
    // left half is red in every frame, its right half another colour.
    const auto red = [](const uint8_t* p) { return p[0] == 229 && p[1] == 57 && p[2] == 53; };
    EXPECT_EQ(24u * 56u, png.Count(772, 172, 796, 228, red));
    EXPECT_EQ(0u, png.Count(804, 172, 828, 228, red));
    EXPECT_EQ(0u, png.Count(804, 172, 828, 228, [](const uint8_t* p) { return p[0] == 229 && p[1] == 225 && p[2] == 218; }));
    // The tile map: ten cells of 8 texels at scale 4 from display (0, 0), earth
    // under grass, but for the fifth cell of both, which tilemap.set_tile emptied.
    const auto grass = [](const uint8_t* p) { return p[0] == 124 && p[1] == 179 && p[2] == 66; };
    const auto earth = [](const uint8_t* p) { return p[0] == 141 && p[1] == 110 && p[2] == 99; };
    EXPECT_EQ(120u * 24u, png.Count(4, 580, 124, 604, grass));
    EXPECT_EQ(152u * 24u, png.Count(164, 580, 316, 604, grass));
    EXPECT_EQ(120u * 24u, png.Count(4, 612, 124, 636, earth));
    EXPECT_EQ(152u * 24u, png.Count(164, 612, 316, 636, earth));
    EXPECT_EQ(24u * 56u, png.Count(132, 580, 156, 636, [](const uint8_t* p) { return p[0] == 229 && p[1] == 225 && p[2] == 218; }))
        << "the gap";
    EXPECT_EQ(0u, png.Count(330, 580, 600, 636, grass));
    // The label's dark text, left-aligned on the middle of its box at display
    // (40, 480): "Window 960 x 640", set by the script from window.get_size.
    EXPECT_GT(png.Count(40, 140, 170, 180, [](const uint8_t* p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }), 300u);
    EXPECT_EQ(0u, png.Count(170, 140, 400, 180, [](const uint8_t* p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }));
    // The label of the second collection, enabled once the proxy loaded it, at display (520, 240).
    EXPECT_GT(png.Count(520, 380, 700, 420, [](const uint8_t* p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }), 300u);
    EXPECT_EQ(0u, png.Count(720, 380, 900, 420, [](const uint8_t* p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }));
}

TEST(PlayCommand, HeadlessRunShowsTheSpriteSpawnedAtTheStart)
{
    tnTest::TempDir dir;
    Png png;
    PlayHeadless(dir, &png);
    if (HasFatalFailure() || IsSkipped())
        return;

    // factory.create in init: 8 x 8 texels at scale 4 around display (480, 560),
    // its left half red, its right half another colour.
    const auto red = [](const uint8_t* p) { return p[0] == 229 && p[1] == 57 && p[2] == 53; };
    EXPECT_EQ(12u * 28u, png.Count(466, 66, 478, 94, red));
    EXPECT_EQ(0u, png.Count(482, 66, 494, 94, red));
    EXPECT_EQ(0u, png.Count(482, 66, 494, 94, [](const uint8_t* p) { return p[0] == 229 && p[1] == 225 && p[2] == 218; }));
}

TEST(PlayCommand, HeadlessRunShowsTheScriptsMeshShapeAndChecker)
{
    tnTest::TempDir dir;
    Png png;
    PlayHeadless(dir, &png);
    if (HasFatalFailure() || IsSkipped())
        return;

    // resource.set_buffer gave the mesh at world (600, 120), display (600, 520)
    // up, a purple hexagon of radius 50 around its (50, 50) instead of the
    // compiled triangle: about 6495 pixels, none at the triangle's red corner
    // or along its lower left edge, and some where the triangle never was.
    const auto background = [](const uint8_t* p) { return p[0] == 229 && p[1] == 225 && p[2] == 218; };
    const auto purple = [](const uint8_t* p) { return p[0] == 142 && p[1] == 36 && p[2] == 170; };
    const uint32_t hexagon = png.Count(600, 420, 700, 520, purple);
    EXPECT_GT(hexagon, 6300u);
    EXPECT_LT(hexagon, 6700u);
    EXPECT_EQ(hexagon, 100u * 100u - png.Count(600, 420, 700, 520, background));
    EXPECT_TRUE(background(png.Pixel(601, 518)));
    EXPECT_TRUE(background(png.Pixel(610, 510)));
    EXPECT_TRUE(purple(png.Pixel(650, 470)));
    EXPECT_TRUE(purple(png.Pixel(690, 470)));

    // resource.set_texture gave the board, 8 x 8 texels at scale 8 around
    // display (200, 240), a checker of yellow and dark blue texels.
    const auto yellow = [](const uint8_t* p) { return p[0] == 250 && p[1] == 200 && p[2] == 40; };
    const auto blue = [](const uint8_t* p) { return p[0] == 30 && p[1] == 30 && p[2] == 90; };
    EXPECT_EQ(32u * 64u, png.Count(168, 368, 232, 432, yellow));
    EXPECT_EQ(32u * 64u, png.Count(168, 368, 232, 432, blue));
    for (uint32_t row = 0; row < 8; ++row)
    {
        for (uint32_t column = 0; column < 8; ++column)
        {
            SCOPED_TRACE(std::to_string(column) + ", " + std::to_string(row));
            const uint32_t x = 168 + column * 8, y = 368 + row * 8;
            const bool even = (row + column) % 2 == 0;
            EXPECT_EQ(64u, png.Count(x, y, x + 8, y + 8, even ? yellow : blue));
        }
    }
    EXPECT_TRUE(background(png.Pixel(167, 400)));
    EXPECT_TRUE(background(png.Pixel(232, 400)));
}

TEST(PlayCommand, HeadlessRunShowsTheCratesRestingAndTheZonesLabel)
{
    tnTest::TempDir dir;
    Png png;
    // The capture is of a frame shortly before the window closed, by as many
    // frames as a loaded machine makes it lag; the crates land by frame 25
    // and rest from about 40, so 120 frames leave a second and more of lag.
    PlayHeadless(dir, &png, 120);
    if (HasFatalFailure() || IsSkipped())
        return;

    // 8 x 8 amber crates at scale 4. One fell from world (200, 110) onto the
    // tile map, whose top is at 64 (display row 576); one from (840, 150) onto
    // the slab, whose top is at 50 (display row 590).
    const auto amber = [](const uint8_t* p) { return p[0] == 255 && p[1] == 179 && p[2] == 0; };
    EXPECT_EQ(32u * 32u, png.Count(180, 540, 220, 576, amber));
    EXPECT_EQ(0u, png.Count(180, 480, 220, 540, amber));
    EXPECT_EQ(32u * 32u, png.Count(820, 554, 860, 590, amber));
    EXPECT_EQ(0u, png.Count(820, 470, 860, 554, amber));
    // The slate slab, 200 x 20 around world (840, 40).
    EXPECT_EQ(200u * 20u, png.Count(740, 590, 940, 610, [](const uint8_t* p) { return p[0] == 84 && p[1] == 110 && p[2] == 122; }));
    // The zone's label, empty until a crate entered it, at display (730, 200).
    EXPECT_GT(png.Count(730, 430, 900, 450, [](const uint8_t* p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }), 300u);
}

TEST(PlayCommand, HeadlessRunShowsTheSpineModelWavingBesideTheModel)
{
    tnTest::TempDir dir;
    Png early, late;
    PlayHeadless(dir, &early, 30);
    if (HasFatalFailure() || IsSkipped())
        return;
    PlayHeadless(dir, &late, 90);
    if (HasFatalFailure() || IsSkipped())
        return;

    // The violet model, 60 units square from display (340, 360).
    const auto violet = [](const uint8_t* p) { return p[0] == 140 && p[1] == 89 && p[2] == 217; };
    // The dancer's orange body, 40 units square from display (240, 360), partly under its
    // arm (about a quarter of it when the arm is fully down).
    const auto orange = [](const uint8_t* p) { return p[0] == 255 && p[1] == 153 && p[2] == 51; };
    const auto green = [](const uint8_t* p) { return abs(p[0] - 77) <= 2 && abs(p[1] - 204) <= 2 && abs(p[2] - 128) <= 2; };
    for (const Png* png : {&early, &late})
    {
        EXPECT_EQ(60u * 60u, png->Count(340, 220, 400, 280, violet));
        EXPECT_GT(png->Count(240, 240, 280, 280, orange), 1100u);
    }
    // The arm waves from its shoulder at display (260, 400): fully up after
    // half a second, fully down after a second and a half. The regions above
    // and below the shoulder are mirror images; each keeps more than 150 arm
    // pixels for a third of a second either side of its peak, so a capture
    // that lags the last frame by that much still shows the same pose.
    const auto above = [&](const Png& png) { return png.Count(255, 185, 320, 230, green); };
    const auto below = [&](const Png& png) { return png.Count(255, 250, 320, 295, green); };
    EXPECT_GT(above(early), 150u);
    EXPECT_EQ(0u, below(early));
    EXPECT_EQ(0u, above(late));
    EXPECT_GT(below(late), 150u);
}

TEST(PlayCommand, HeadlessRunShowsTheHudAndTheGlow)
{
    tnTest::TempDir dir;
    Png png;
    PlayHeadless(dir, &png);
    if (HasFatalFailure() || IsSkipped())
        return;

    const auto is = [](uint8_t r, uint8_t g, uint8_t b) { return [=](const uint8_t* p) { return p[0] == r && p[1] == g && p[2] == b; }; };
    const auto background = is(229, 225, 218);
    // GUI positions are window pixels from the bottom left; the PNG's rows run from the top.
    // The blue box of 60 x 40 around (600, 590).
    EXPECT_EQ(60u * 40u, png.Count(560, 20, 640, 80, is(51, 102, 204)));
    // The nine-slice panel of 90 x 60 around (700, 590): its slate border keeps its 4
    // pixels, the light middle stretches between (filtered linearly towards its edges).
    for (const uint32_t x : {656u, 657u, 744u})
        EXPECT_TRUE(is(55, 71, 79)(png.Pixel(x, 50))) << x;
    EXPECT_TRUE(is(55, 71, 79)(png.Pixel(700, 22)));
    EXPECT_EQ(60u * 30u, png.Count(670, 35, 730, 65, is(207, 216, 220)));
    // The pie around (850, 590), filled from a quarter up to half a turn in the frames
    // run: yellow above its centre, none below.
    EXPECT_TRUE(is(255, 204, 0)(png.Pixel(850, 30)));
    EXPECT_TRUE(is(255, 204, 0)(png.Pixel(870, 45)));
    EXPECT_GT(png.Count(820, 20, 880, 50, is(255, 204, 0)), 1000u);
    EXPECT_EQ(0u, png.Count(815, 52, 885, 85, is(255, 204, 0)));
    // The dark text "HUD" around (600, 530).
    EXPECT_GT(png.Count(570, 95, 630, 125, [](const uint8_t* p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }), 60u);
    // The red clipping node of 60 x 30 around (720, 520) with its green child inside it;
    // where the child reaches beyond the clipper's right edge, the clear colour.
    EXPECT_EQ(20u * 20u, png.Count(725, 105, 795, 135, is(51, 153, 51)));
    EXPECT_EQ(60u * 30u - 20u * 20u, png.Count(685, 100, 755, 140, is(204, 51, 51)));
    EXPECT_EQ(40u * 20u, png.Count(750, 110, 790, 130, background));
    // The orange glow of the particle effect: a square of 40 pixels around world (380, 520).
    EXPECT_EQ(40u * 40u, png.Count(350, 90, 410, 150, is(255, 102, 0)));
    EXPECT_TRUE(background(png.Pixel(350, 120)));
}
