// The OpenAL device over OpenAL Soft's null back end (ALSOFT_DRIVERS=null),
// which plays in real time into nothing.
#include <gtest/gtest.h>

// alcDevicePauseSOFT.
#define AL_ALEXT_PROTOTYPES
#include <AL/alc.h>
#include <AL/alext.h>
#include <vector>
#include "common/log_capture.h"
#include "sound/sound_device.h"
#include "tlib/thread/time.h"

using namespace tnSound;

namespace
{
    class OpenALDeviceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            OpenDeviceParams params;
            params.m_BufferCount = 6;
            ASSERT_EQ(RESULT_OK, OpenDevice("default", &params, &m_Type, &m_Device));
            ASSERT_NE(nullptr, m_Device);
        }

        void TearDown() override
        {
            if (m_Type)
                m_Type->m_Close(m_Device);
        }

        uint32_t Free() { return m_Type->m_FreeBufferSlots(m_Device); }

        Result Queue(uint32_t frames)
        {
            std::vector<int16_t> buffer(frames * 2, 1000);
            return m_Type->m_Queue(m_Device, buffer.data(), frames);
        }

        // Waits for buffers to play: true once the free count reaches 'count'.
        bool WaitForFree(uint32_t count, uint32_t timeout_ms = 10000)
        {
            uint64_t deadline = tnTime::GetMonotonicTime() + (uint64_t)timeout_ms * 1000;
            while (Free() < count)
            {
                if (tnTime::GetMonotonicTime() > deadline)
                    return false;
                tnTime::Sleep(2000);
            }
            return true;
        }

        DeviceType* m_Type = 0;
        HDevice     m_Device = 0;
    };
}

TEST_F(OpenALDeviceTest, InfoAndBuffers)
{
    DeviceInfo info;
    m_Type->m_DeviceInfo(m_Device, &info);
    EXPECT_EQ(44100u, info.m_MixRate);
    EXPECT_STREQ("default", m_Type->m_Name);

    EXPECT_EQ(6u, Free());
    m_Type->m_Restart(m_Device);
    // Six buffers of a quarter second each.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(RESULT_OK, Queue(11025));
    EXPECT_EQ(0u, Free());
    ASSERT_TRUE(WaitForFree(1));
    EXPECT_LT(Free(), 6u);
}

TEST_F(OpenALDeviceTest, QueueAfterStopIsRefused)
{
    m_Type->m_Restart(m_Device);
    m_Type->m_Stop(m_Device);
    EXPECT_EQ(RESULT_DEVICE_ERROR, Queue(441));
    m_Type->m_Restart(m_Device);
    EXPECT_EQ(6u, Free());
}

TEST_F(OpenALDeviceTest, ASourceThatRanDryPlaysAgain)
{
    m_Type->m_Restart(m_Device);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(RESULT_OK, Queue(441));
        EXPECT_EQ(5u, Free());
        // Played out: the buffer comes back only if the source plays.
        EXPECT_TRUE(WaitForFree(6));
    }
}

TEST_F(OpenALDeviceTest, CloseWaitsForQueuedBuffers)
{
    m_Type->m_Restart(m_Device);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(RESULT_OK, Queue(4410)); // 0.6 s in all
    tnTest::LogCapture log;
    m_Type->m_Close(m_Device);
    m_Type = 0;
    EXPECT_GE(log.CountLine("INFO:SOUND: Waiting for OpenAL device to complete"), 1u);
    EXPECT_EQ(0u, log.Count("ERROR"));
}

TEST_F(OpenALDeviceTest, CloseGivesUpOnADeviceThatKeepsItsBuffers)
{
    m_Type->m_Restart(m_Device);
    // A paused device plays nothing, so no buffer ever comes back.
    ALCdevice* al_device = alcGetContextsDevice(alcGetCurrentContext());
    ASSERT_NE(nullptr, al_device);
    alcDevicePauseSOFT(al_device);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(RESULT_OK, Queue(441));
    EXPECT_EQ(0u, Free());
    tnTest::LogCapture log;
    m_Type->m_Close(m_Device);
    m_Type = 0;
    // 1000 polls, every tenth logged, then the bail-out.
    EXPECT_EQ(100u, log.CountLine("INFO:SOUND: Waiting for OpenAL device to complete"));
    EXPECT_EQ(1u, log.CountLine("ERROR:SOUND: Still buffers in OpenAL. Bailing."));
    EXPECT_EQ(1u, log.Count("ERROR")) << "the device still closes";

    // Nothing of the old device stands in the way of a new one.
    OpenDeviceParams params;
    ASSERT_EQ(RESULT_OK, OpenDevice("default", &params, &m_Type, &m_Device));
    EXPECT_EQ(6u, Free());
}
