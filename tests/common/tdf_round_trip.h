// Round trips of encoded messages: the bytes loaded through a descriptor and
// saved again, for comparing the runtime's saver with an outside encoder.
#ifndef TN_TESTS_COMMON_TDF_ROUND_TRIP_H
#define TN_TESTS_COMMON_TDF_ROUND_TRIP_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

#include "tdf/tdf.h"

namespace tnTest
{
    // The saved bytes; empty (with a failure) when loading or saving fails.
    inline std::vector<uint8_t> ResaveMessage(const std::vector<uint8_t>& bytes, const tnTDF::MessageDesc* desc)
    {
        void* message = 0;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), desc, &message));
        if (!message)
            return std::vector<uint8_t>();
        tnArray<uint8_t> saved;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(message, desc, saved));
        tnTDF::FreeLoadedMessage(message);
        return std::vector<uint8_t>(saved.Begin(), saved.End());
    }
}

#endif
