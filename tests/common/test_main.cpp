// Test entry point shared by every unit-test executable.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Threads may be running when a death test forks: re-execute instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
