// The mixer thread "sound": passes run there, Update reads its status,
// pausing stops the passes and Finalize joins it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <functional>
#include <string>
#include "common/thread_state.h"
#include "sound/sound_test_util.h"
#include "tlib/thread/time.h"

using namespace tnSound;
using tnSoundTest::System;

namespace
{
    const uint32_t TIMEOUT_MS = 20000;

    bool WaitUntil(const std::function<bool()>& done)
    {
        uint64_t deadline = tnTime::GetMonotonicTime() + (uint64_t)TIMEOUT_MS * 1000;
        while (!done())
        {
            if (tnTime::GetMonotonicTime() > deadline)
                return false;
            tnTime::Sleep(1000);
        }
        return true;
    }

    class SoundThreadTest : public tnSoundTest::SoundTest
    {
    protected:
        void SetUp() override
        {
            SoundTest::SetUp();
            m_Params.m_UseThread = true;
            // A joined thread leaves the task list a moment after the join
            // returns, so an earlier test's thread may still be listed.
            ASSERT_TRUE(tnTest::PollUntil([] { return tnTest::ThreadsNamed("sound").empty(); }, 2));
            ASSERT_EQ(RESULT_OK, Start());
        }

        uint32_t Iterations() { return System()->m_ThreadIterations.load(); }
    };
}

TEST_F(SoundThreadTest, PassesRunOnTheSoundThread)
{
    ASSERT_NE(nullptr, System()->m_Mutex);
    EXPECT_EQ(RESULT_NOTHING_TO_PLAY, Update());
    EXPECT_EQ(1u, tnTest::ThreadsNamed("sound").size());

    SoundInstance* instance = PlayFixture("mono16_const10000.wav");
    SetLooping(instance, true, -1);
    ASSERT_TRUE(RecordDeviceWaitForBuffers(2, TIMEOUT_MS));
    EXPECT_EQ("sound", RecordDeviceQueueThreadName());
    // The C library may hand out a cached stack that is somewhat larger.
    EXPECT_GE(RecordDeviceQueueThreadStackSize(), 0x80000u);
    EXPECT_LT(RecordDeviceQueueThreadStackSize(), 0x100000u);
    // A pass between the instance's making and its play queues a silent
    // buffer; the sound starts at the start of the first buffer it reaches.
    std::vector<int16_t> samples;
    ASSERT_TRUE(WaitUntil([&] {
        samples = RecordDeviceSamples();
        return std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    }));
    const size_t first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }) - samples.begin();
    size_t buffer_start = 0;
    for (uint32_t frames : RecordDeviceBufferSizes())
    {
        if (buffer_start >= first)
            break;
        buffer_start += frames * 2;
    }
    EXPECT_EQ(buffer_start, first);
    EXPECT_EQ(7071, samples[first]);
    // Update answers the thread's status and mixes nothing itself.
    EXPECT_TRUE(WaitUntil([] { return Update() == RESULT_OK; }));

    Stop(instance);
    DeleteSoundInstance(instance);
    ForgetInstance(instance);
    EXPECT_TRUE(WaitUntil([] { return Update() == RESULT_NOTHING_TO_PLAY; }));
}

TEST_F(SoundThreadTest, PausedThreadRunsNoPass)
{
    ASSERT_EQ(RESULT_OK, SetThreadPaused(true));
    // A paused round stores RESULT_OK where a pass found nothing to play.
    ASSERT_TRUE(WaitUntil([] { return Update() == RESULT_OK; }));

    SoundInstance* instance = PlayFixture("mono16_const10000.wav");
    SetLooping(instance, true, -1);
    RecordDeviceCalls before = RecordDeviceGetCalls();
    uint32_t rounds = Iterations();
    ASSERT_TRUE(WaitUntil([&] { return Iterations() >= rounds + 3; }));
    RecordDeviceCalls after = RecordDeviceGetCalls();
    EXPECT_EQ(before.m_FreeBufferSlots, after.m_FreeBufferSlots);
    EXPECT_EQ(0u, after.m_Queue);
    EXPECT_EQ(0u, after.m_Restart);

    ASSERT_EQ(RESULT_OK, SetThreadPaused(false));
    EXPECT_TRUE(RecordDeviceWaitForBuffers(1, TIMEOUT_MS));
}

TEST_F(SoundThreadTest, FinalizeJoinsTheThread)
{
    PlayFixture("mono16_const10000.wav");
    ASSERT_TRUE(RecordDeviceWaitForBuffers(1, TIMEOUT_MS));
    ASSERT_EQ(1u, tnTest::ThreadsNamed("sound").size());
    for (SoundInstance* instance : m_Instances)
    {
        Stop(instance);
        DeleteSoundInstance(instance);
    }
    m_Instances.clear();
    for (SoundData* data : m_Data)
        DeleteSoundData(data);
    m_Data.clear();
    EXPECT_EQ(RESULT_OK, Finalize());
    // Listed for a moment after the join, as in SetUp.
    EXPECT_TRUE(tnTest::PollUntil([] { return tnTest::ThreadsNamed("sound").empty(); }, 2));
    EXPECT_EQ(1u, RecordDeviceGetCalls().m_Close);
}

// The public operations from the main thread while the thread mixes.
TEST_F(SoundThreadTest, OperationsWhileMixing)
{
    ASSERT_EQ(RESULT_OK, AddGroup("music"));
    const uint64_t music = tnHashString64("music");
    SoundData* data = NewData("mono16_22k_ramp.wav");
    std::string other = tnSoundTest::ReadFixture("mono16_const10000.wav");
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        SoundInstance* instance = NewInstance(data);
        ASSERT_NE(nullptr, instance);
        SetInstanceGroup(instance, music);
        SetLooping(instance, true, 3);
        Play(instance);
        SetParameter(instance, PARAMETER_GAIN, tnVMath::Vector4(0.5f + round * 0.01f, 0, 0, 0));
        SetParameter(instance, PARAMETER_PAN, tnVMath::Vector4(-0.5f, 0, 0, 0));
        SetParameter(instance, PARAMETER_SPEED, tnVMath::Vector4(1.2f, 0, 0, 0));
        SetGroupGain(music, round % 2 ? 0.0f : 0.7f);
        ASSERT_TRUE(RecordDeviceWaitForBuffers(round + 1, TIMEOUT_MS));
        float left, right, gain;
        EXPECT_EQ(RESULT_OK, GetGroupRMS(music, 0.1f, &left, &right));
        EXPECT_EQ(RESULT_OK, GetGroupPeak(music, 0.1f, &left, &right));
        EXPECT_EQ(RESULT_OK, GetGroupGain(music, &gain));
        EXPECT_EQ(RESULT_OK, SetSoundData(data, other.data(), (uint32_t)other.size()));
        Pause(instance, true);
        IsPlaying(instance);
        NextPlayId();
        OnWindowFocus(round % 2 == 0);
        DeleteSoundInstance(instance);
        ForgetInstance(instance);
    }
}
