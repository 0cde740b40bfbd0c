// Test entry point shared by every unit-test executable.
#include <gtest/gtest.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
    char g_DataHome[] = "/tmp/tn_test_data_XXXXXX";

    int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        return remove(path);
    }

    void RemoveDataHome()
    {
        nftw(g_DataHome, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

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
    else if (mkdtemp(g_DataHome))
    {
        setenv("XDG_DATA_HOME", g_DataHome, 1);
        setenv("TN_TEST_DATA_HOME", g_DataHome, 1);
        atexit(RemoveDataHome);
    }
    // Threads may be running when a death test forks: re-execute instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
