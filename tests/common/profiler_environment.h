// Runs the profiler for the whole test program, from before the first draw,
// so that every profiling site registers itself.
#ifndef TN_TESTS_COMMON_PROFILER_ENVIRONMENT_H
#define TN_TESTS_COMMON_PROFILER_ENVIRONMENT_H

#include <gtest/gtest.h>

#include "tlib/diag/profile.h"
#include "tlib/tlib.h"

namespace tnTest
{
    class ProfilerEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            tnLib::SetDebugEnabled(true);
            tnProfile::Initialize(256, 16384, 128);
        }
        void TearDown() override { tnProfile::Finalize(); }
    };

    // Included once per test program.
    inline ::testing::Environment* const g_ProfilerEnvironment = ::testing::AddGlobalTestEnvironment(new ProfilerEnvironment);
}

#endif
