// A game with a tile map and its collision object, run by tnenginerun: a box
// falls onto a cell and rests there, is hit by a ray and told of its
// collisions; set_tile empties the cell and the box falls below the map.
#include <gtest/gtest.h>

#include <string>

#include "common/private_xvfb.h"
#include "common/temp_dir.h"
#include "engine/engine_process.h"
#include "engine/engine_test_util.h"

namespace
{
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb("1280x720x24"));
}

TEST(PhysicsGame, ABoxRestsOnATileUntilSetTileEmptiesIt)
{
    tnTest::TempDir dir;
    tnTest::EngineProcess engine;
    engine.SetEnv("ALSOFT_DRIVERS", "none");
    // Physics units of 0.05 world units keep the 16-unit box near a metre.
    ASSERT_EQ(0, engine.Run({TNENGINERUN, "--config=test.out=" + dir.File("out"), "--config=physics.scale=0.05",
                             "--config=physics.gravity_y=-500", "--config=display.update_frequency=60",
                             tnTest::GameProject("physics")},
                            "", dir.File("log")))
        << tnTest::ReadFile(dir.File("log"));
    // The map's top at 32: the box's centre 8 above it, the ray on its top
    // (with the back end's contact skin of a fraction of a unit).
    EXPECT_EQ("collisions true\n"
              "ray true 48\n"
              "resting 40\n"
              "below true\n",
              tnTest::ReadFile(dir.File("out")))
        << tnTest::ReadFile(dir.File("log"));
    const std::string log = tnTest::ReadFile(dir.File("log"));
    for (const char* domain : {"ERROR:GAMESYS", "ERROR:PHYSICS", "ERROR:RESOURCE", "WARNING:GAMESYS"})
        EXPECT_EQ(std::string::npos, log.find(domain)) << log;
}
