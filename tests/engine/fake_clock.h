// A clock for the engine's frame whose time moves only when the engine
// sleeps (by exactly what it asks for) or the test moves it.
#ifndef TN_TESTS_ENGINE_FAKE_CLOCK_H
#define TN_TESTS_ENGINE_FAKE_CLOCK_H

#include <stdint.h>

#include <vector>

#include "engine/engine_private.h"

namespace tnTest
{
    struct FakeClock
    {
        uint64_t              m_Now = 1000000000; // microseconds
        std::vector<uint32_t> m_Sleeps;

        static uint64_t GetTime(void* user_data) { return ((FakeClock*)user_data)->m_Now; }
        static void Sleep(void* user_data, uint32_t microseconds)
        {
            FakeClock* clock = (FakeClock*)user_data;
            clock->m_Sleeps.push_back(microseconds);
            clock->m_Now += microseconds;
        }

        tnEngine::Clock Clock()
        {
            tnEngine::Clock clock = {GetTime, Sleep, this};
            return clock;
        }
    };
}

#endif
