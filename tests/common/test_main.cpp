// Test entry point shared by every unit-test executable.
#include <gtest/gtest.h>

#include <stdlib.h>
#include "common/temp_folder.h"

int main(int argc, char** argv)
{
    // Per-user folders the engine creates (caches, save files) go to a
    // temporary home of this run, never the user's own. Death-test children
    // are re-executed with the parent's environment and reuse its home.
    const char* inherited = getenv("TN_TEST_DATA_HOME");
    if (inherited)
    {
        setenv("XDG_DATA_HOME", inherited, 1);
    }
    else
    {
        // Removed when the run ends.
        static tnTest::TempFolder data_home("tn_test_data");
        setenv("XDG_DATA_HOME", data_home.Path().c_str(), 1);
        setenv("TN_TEST_DATA_HOME", data_home.Path().c_str(), 1);
    }
    // Threads may be running when a death test forks: re-execute instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
