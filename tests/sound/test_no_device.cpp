// Without an output device (ALSOFT_DRIVERS=none names no OpenAL back end)
// start-up fails and the engine goes on: every operation still answers.
#include <gtest/gtest.h>

#include <string>
#include "common/log_capture.h"
#include "sound/sound_test_util.h"

using namespace tnSound;
using tnSoundTest::ReadFixture;

TEST(NoDevice, OpenALOpenFails)
{
    tnTest::LogCapture log;
    OpenDeviceParams params;
    DeviceType* type = 0;
    // Starts non-null so the check below proves that a failed open writes null to the handle
    // instead of leaving the caller's value.
    HDevice device = (HDevice)1;
    EXPECT_EQ(RESULT_INIT_ERROR, OpenDevice("default", &params, &type, &device));
    EXPECT_EQ(nullptr, device);
    EXPECT_EQ(1u, log.CountLine("ERROR:SOUND: Failed to create OpenAL device"));
}

TEST(NoDevice, InitializeFails)
{
    // device_line is the extra line logged when a known device fails to open; it is null for a
    // name that matches no device, where only the general line is expected.
    struct Case { const char* device; Result result; const char* device_line; };
    const Case cases[] = {
        { "default", RESULT_INIT_ERROR, "ERROR:SOUND: Failed to create OpenAL device" },
        { "nosuch", RESULT_DEVICE_NOT_FOUND, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.device);
        tnTest::LogCapture log;
        InitializeParams params;
        params.m_OutputDevice = c.device;
        EXPECT_EQ(c.result, Initialize(0, &params));
        EXPECT_EQ(nullptr, tnSoundTest::System());
        std::string line = std::string("ERROR:SOUND: Failed to Open device '") + c.device + "'";
        EXPECT_EQ(1u, log.CountLine(line)) << log.All();
        if (c.device_line)
        {
            EXPECT_EQ(1u, log.CountLine(c.device_line));
        }
        // The exact size also catches stray messages: two lines for "default" (the device's own
        // and the general one), one for "nosuch".
        EXPECT_EQ(c.device_line ? 2u : 1u, log.Size());
    }
}

TEST(NoDevice, EveryOperationAnswers)
{
    InitializeParams params;
    // This failure leaves System() null, the state that the calls below run in.
    ASSERT_EQ(RESULT_INIT_ERROR, Initialize(0, &params));

    // Sound data still load, so games with sounds load and run.
    std::string bytes = ReadFixture("mono16_100.wav");
    SoundData* data = 0;
    ASSERT_EQ(RESULT_OK, NewSoundData(bytes.data(), (uint32_t)bytes.size(), SOUND_DATA_TYPE_WAV, &data, 1));
    ASSERT_NE(nullptr, data);
    // The accounted size is the byte count plus a fixed 32, and it follows the new bytes after
    // SetSoundData.
    EXPECT_EQ(bytes.size() + 32, GetSoundResourceSize(data));
    std::string other = ReadFixture("canonical.wav");
    EXPECT_EQ(RESULT_OK, SetSoundData(data, other.data(), (uint32_t)other.size()));
    EXPECT_EQ(other.size() + 32, GetSoundResourceSize(data));

    SoundInstance* instance = (SoundInstance*)1;
    EXPECT_EQ(RESULT_INIT_ERROR, NewSoundInstance(data, &instance));
    // Fatal on purpose: the calls below hand this null instance to the API, and the start value of
    // 1 would be dereferenced.
    ASSERT_EQ(nullptr, instance);

    // The control calls do nothing.
    EXPECT_EQ(RESULT_OK, Play(instance));
    EXPECT_EQ(RESULT_OK, Pause(instance, true));
    EXPECT_EQ(RESULT_OK, Stop(instance));
    EXPECT_EQ(RESULT_OK, SetLooping(instance, true, -1));
    EXPECT_EQ(RESULT_OK, SetParameter(instance, PARAMETER_GAIN, tnVMath::Vector4(0.5f, 0, 0, 0)));
    EXPECT_EQ(RESULT_OK, SetInstanceGroup(instance, "master"));
    EXPECT_FALSE(IsPlaying(instance));
    EXPECT_EQ(RESULT_OK, DeleteSoundInstance(instance));
    // A running system skips this value when its play counter wraps, so it cannot be mistaken for
    // a real id.
    EXPECT_EQ(0xffffffffu, NextPlayId());

    // The group calls answer an error.
    const uint64_t master = tnHashString64("master");
    float gain = 7.0f, left = 7.0f, right = 7.0f;
    EXPECT_EQ(RESULT_INIT_ERROR, AddGroup("music"));
    EXPECT_EQ(RESULT_INIT_ERROR, SetGroupGain(master, 0.5f));
    EXPECT_EQ(RESULT_INIT_ERROR, GetGroupGain(master, &gain));
    EXPECT_EQ(RESULT_INIT_ERROR, GetGroupRMS(master, 1.0f, &left, &right));
    EXPECT_EQ(RESULT_INIT_ERROR, GetGroupPeak(master, 1.0f, &left, &right));
    uint64_t hashes[32];
    // Goes in as the room in hashes and comes out as the number written; 0 keeps a caller's loop
    // off the unfilled array.
    uint32_t count = 32;
    EXPECT_EQ(RESULT_INIT_ERROR, GetGroupHashes(&count, hashes));
    EXPECT_EQ(0u, count);

    // The system calls do nothing.
    EXPECT_EQ(RESULT_OK, Update());
    EXPECT_EQ(RESULT_OK, SetThreadPaused(true));
    OnWindowFocus(false);
    EXPECT_FALSE(IsMusicPlaying());
    EXPECT_FALSE(IsPhoneCallActive());
    EXPECT_EQ(RESULT_OK, DeleteSoundData(data));
    EXPECT_EQ(RESULT_OK, Finalize());
}

// The data is made before Initialize, so it belongs to no system's pool, yet an instance created
// later must be able to decode it.
TEST(NoDevice, DataLoadedWithoutASystemPlaysOnceOneStarts)
{
    std::string bytes = ReadFixture("mono16_const10000.wav");
    SoundData* data = 0;
    ASSERT_EQ(RESULT_OK, NewSoundData(bytes.data(), (uint32_t)bytes.size(), SOUND_DATA_TYPE_WAV, &data, 1));

    RegisterRecordDevice();
    RecordDeviceReset(1);
    InitializeParams params;
    params.m_OutputDevice = "record";
    // Without the thread a pass runs only inside Update, so exactly one has been recorded when the
    // samples are read.
    params.m_UseThread = false;
    ASSERT_EQ(RESULT_OK, Initialize(0, &params));
    SoundInstance* instance = 0;
    ASSERT_EQ(RESULT_OK, NewSoundInstance(data, &instance));
    Play(instance);
    // The record goes while its instance still plays.
    EXPECT_EQ(RESULT_OK, DeleteSoundData(data));
    EXPECT_EQ(RESULT_OK, Update());
    // Left sample of the first frame at centre pan: 10000 x cos(pi/4) = 7071.07, truncated to
    // 7071.
    EXPECT_EQ(7071, RecordDeviceSamples()[0]);
    // Stopped first because deleting a playing instance logs an error.
    Stop(instance);
    DeleteSoundInstance(instance);
    Finalize();
}
