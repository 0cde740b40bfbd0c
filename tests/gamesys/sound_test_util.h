// The sound system of the game-system sound tests: started on the recording
// device without a mixer thread, so the mix is made by the updates the test
// runs and can be read back; or started on OpenAL while no device opens.
#ifndef TN_TESTS_GAMESYS_SOUND_TEST_UTIL_H
#define TN_TESTS_GAMESYS_SOUND_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "sound/devices/device_record.h"
#include "sound/sound.h"
#include "tlib/configfile.h"

namespace tnTest
{
    class SoundSystem
    {
    public:
        // settings: project settings text, or null. Each mix pass fills one buffer.
        tnSound::Result StartRecorded(const char* settings = 0)
        {
            tnSound::RegisterRecordDevice();
            tnSound::RecordDeviceReset(1);
            tnSound::InitializeParams params;
            params.m_OutputDevice = "record";
            params.m_UseThread = false;
            return Start(settings, params);
        }

        // OpenAL's default device; fails while ALSOFT_DRIVERS is "none".
        tnSound::Result StartDefault()
        {
            tnSound::InitializeParams params;
            params.m_UseThread = false;
            return Start(0, params);
        }

        ~SoundSystem()
        {
            tnSound::Finalize();
            if (m_Config)
                tnConfigFile::Delete(m_Config);
        }

        // Interleaved left, right frames of every buffer mixed since the last call.
        std::vector<int16_t> TakeMix()
        {
            std::vector<int16_t> samples = tnSound::RecordDeviceSamples();
            std::vector<int16_t> fresh(samples.begin() + (ptrdiff_t)m_Taken, samples.end());
            m_Taken = samples.size();
            return fresh;
        }

    private:
        tnSound::Result Start(const char* settings, const tnSound::InitializeParams& params)
        {
            if (settings)
            {
                EXPECT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(settings, (uint32_t)strlen(settings), 0, 0, &m_Config));
            }
            return tnSound::Initialize(m_Config, &params);
        }

        tnConfigFile::Config* m_Config = 0;
        size_t                m_Taken = 0;
    };
}

#endif
