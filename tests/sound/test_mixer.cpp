// The mix pass through the recording device, without the thread: every
// queued sample is exact.
#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "sound/sound_test_util.h"

using namespace tnSound;
using tnSoundTest::Group;
using tnSoundTest::System;

namespace
{
    const uint32_t F = 768; // frames per mix buffer

    class MixerTest : public tnSoundTest::SoundTest
    {
    protected:
        void SetUp() override
        {
            tnHashEnableReverseHash(true);
            SoundTest::SetUp();
            ASSERT_EQ(RESULT_OK, Start());
        }

        void TearDown() override
        {
            SoundTest::TearDown();
            tnHashEnableReverseHash(false);
        }

        // Runs passes and answers what they queued, interleaved.
        std::vector<int16_t> Passes(uint32_t count)
        {
            RecordDeviceReset(m_FreeBuffers);
            for (uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(RESULT_OK, Update());
            return RecordDeviceSamples();
        }

        static int16_t Left(const std::vector<int16_t>& out, uint32_t frame) { return out[2 * frame]; }
        static int16_t Right(const std::vector<int16_t>& out, uint32_t frame) { return out[2 * frame + 1]; }

        static uint32_t AudibleFrames(const std::vector<int16_t>& out)
        {
            uint32_t n = 0;
            for (size_t i = 0; i < out.size(); i += 2)
                n += out[i] != 0 || out[i + 1] != 0;
            return n;
        }

        uint32_t m_FreeBuffers = 1;
    };

    // trunc(v x cos(pi/4)), worked out by hand.
    const int16_t CENTRE_10000 = 7071;
}

TEST_F(MixerTest, ConstantMonoAtEachPan)
{
    struct Case { float pan; int16_t left; int16_t right; };
    const Case cases[] = { { 0.0f, CENTRE_10000, CENTRE_10000 }, { -1.0f, 10000, 0 }, { 1.0f, 0, 10000 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pan " << c.pan);
        SoundInstance* instance = PlayFixture("mono16_const10000.wav", 1.0f, c.pan);
        std::vector<int16_t> out = Passes(2);
        ASSERT_EQ(2u * F * 2, out.size());
        for (uint32_t i = 0; i < 2 * F; ++i)
        {
            ASSERT_EQ(c.left, Left(out, i)) << i;
            ASSERT_EQ(c.right, Right(out, i)) << i;
        }
        DeleteVoice(instance);
    }
}

// Each of the eight sample mixers: 44100 Hz at speed 1 mixes at the same
// rate, speed 0.5 resamples; a constant source stays constant either way.
TEST_F(MixerTest, EverySampleMixer)
{
    struct Case { const char* file; int16_t left; int16_t right; };
    const Case cases[] = {
        { "mono8_const200.wav", 12982, 12982 },     // (200 - 128) x 255 = 18360
        { "stereo8_const.wav", 12982, -14064 },     // 18360 and (50 - 128) x 255 = -19890
        { "mono16_const10000.wav", CENTRE_10000, CENTRE_10000 },
        { "stereo16_const.wav", 5656, -2828 },      // 8000 and -4000
    };
    for (float speed : { 1.0f, 0.5f })
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.file << " speed " << speed);
            SoundInstance* instance = PlayFixture(c.file);
            SetParameter(instance, PARAMETER_SPEED, tnVMath::Vector4(speed, 0, 0, 0));
            std::vector<int16_t> out = Passes(2);
            ASSERT_EQ(2u * F * 2, out.size());
            for (uint32_t i = 0; i < 2 * F; ++i)
            {
                ASSERT_EQ(c.left, Left(out, i)) << i;
                ASSERT_EQ(c.right, Right(out, i)) << i;
            }
            // The resampler consumes half a frame per output frame.
            EXPECT_EQ(speed == 1.0f ? 0u : F / 2, instance->m_FrameCount);
            DeleteVoice(instance);
        }
    }
}

TEST_F(MixerTest, EightBitScale)
{
    struct Case { const char* file; int16_t left; };
    const Case cases[] = { { "mono8_const128.wav", 0 }, { "mono8_const0.wav", -32640 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // Pan -1: the left factor is 1, so left shows the sample itself.
        SoundInstance* instance = PlayFixture(c.file, 1.0f, -1.0f);
        std::vector<int16_t> out = Passes(1);
        ASSERT_EQ(F * 2, out.size());
        for (uint32_t i = 0; i < F; ++i)
        {
            ASSERT_EQ(c.left, Left(out, i)) << i;
            ASSERT_EQ(0, Right(out, i)) << i;
        }
        DeleteVoice(instance);
    }
}

TEST_F(MixerTest, MasterGainClipsAndOtherGroupGainsStopAtOne)
{
    struct Case { const char* group; int16_t left; int16_t right; };
    const Case cases[] = {
        // 30000 x 0.7071 x 2 = 42426: clipped.
        { "master", 32767, -32768 },
        // Gain 2 on another group acts as 1: 30000 x 0.7071.
        { "fx", 21213, -21213 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.group);
        ASSERT_EQ(RESULT_OK, AddGroup(c.group));
        ASSERT_EQ(RESULT_OK, SetGroupGain(tnHashString64(c.group), 2.0f));
        SoundInstance* instance = NewInstance(NewData("stereo16_loud.wav"));
        ASSERT_EQ(RESULT_OK, SetInstanceGroup(instance, c.group));
        Play(instance);
        std::vector<int16_t> out = Passes(1);
        for (uint32_t i = 0; i < F; ++i)
        {
            ASSERT_EQ(c.left, Left(out, i)) << i;
            ASSERT_EQ(c.right, Right(out, i)) << i;
        }
        DeleteVoice(instance);
        ASSERT_EQ(RESULT_OK, SetGroupGain(tnHashString64(c.group), 1.0f));
    }
}

TEST_F(MixerTest, HalfRateInterpolatesEveryOddFrame)
{
    // Frame i of the source holds 10 i; at pan -1 left is the sample itself.
    SoundInstance* instance = PlayFixture("mono16_22k_ramp.wav", 1.0f, -1.0f);
    std::vector<int16_t> out = Passes(2);
    ASSERT_EQ(2u * F * 2, out.size());
    for (uint32_t j = 0; j < 2 * F; ++j)
    {
        int16_t expected = (int16_t)(10 * (j / 2) + (j % 2 ? 5 : 0));
        ASSERT_EQ(expected, Left(out, j)) << j;
    }
    // A step of 2^30: each buffer uses 384 source frames and ends on a whole
    // frame; of the 1000 frames, 768 were used and the rest are held.
    EXPECT_EQ(0u, instance->m_FrameFraction);
    EXPECT_EQ(1000u - F, instance->m_FrameCount);
}

TEST_F(MixerTest, ResamplingIsContinuousAcrossBuffers)
{
    // 22050 Hz at speed 1.5: output frame j reads the source at 0.75 j, and
    // a linear source interpolates to 7.5 j. 1000 frames give 1333 frames.
    SoundInstance* instance = PlayFixture("mono16_22k_ramp.wav", 1.0f, -1.0f);
    SetParameter(instance, PARAMETER_SPEED, tnVMath::Vector4(1.5f, 0, 0, 0));
    std::vector<int16_t> out = Passes(3);
    for (uint32_t j = 0; j < 1333; ++j)
        ASSERT_NEAR(7.5 * j, Left(out, j), 1.01) << j;
    EXPECT_EQ(1333u, AudibleFrames(out) + 1); // frame 0 reads 0
    EXPECT_FALSE(IsPlaying(instance));
}

TEST_F(MixerTest, AReusedSlotStartsOnItsFirstFrame)
{
    SoundInstance* instance = PlayFixture("mono16_22k_ramp.wav", 1.0f, -1.0f);
    SetParameter(instance, PARAMETER_SPEED, tnVMath::Vector4(1.3f, 0, 0, 0));
    Passes(1);
    ASSERT_NE(0u, instance->m_FrameFraction);
    DeleteVoice(instance);

    SoundInstance* again = PlayFixture("mono16_22k_ramp.wav", 1.0f, -1.0f);
    ASSERT_EQ(instance, again);
    std::vector<int16_t> out = Passes(1);
    EXPECT_EQ(0, Left(out, 0));
    EXPECT_EQ(5, Left(out, 1));
}

TEST_F(MixerTest, SpeedZeroMixesNothingAndKeepsItsFrames)
{
    SoundInstance* instance = PlayFixture("mono16_const10000.wav");
    SetParameter(instance, PARAMETER_SPEED, tnVMath::Vector4(0, 0, 0, 0));
    std::vector<int16_t> out = Passes(3);
    ASSERT_EQ(3u * F * 2, out.size());
    EXPECT_EQ(0u, AudibleFrames(out));
    EXPECT_EQ(F, instance->m_FrameCount);
    EXPECT_TRUE(IsPlaying(instance));
}

TEST_F(MixerTest, EndsAndLoops)
{
    struct Case { bool looping; int8_t loop_count; uint32_t audible; bool ends; };
    const Case cases[] = {
        { false, 0, 100, true },
        // Loop count 2: three times in all (twice in the first pass, once in the second).
        { true, 2, 300, true },
        // Looping with count 0 does not restart.
        { true, 0, 100, true },
        // Without end: the first pass plays it, restarts and plays it again;
        // every later pass finds the end, restarts and plays it once.
        { true, -1, 200 + 9 * 100, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "looping " << c.looping << " count " << (int)c.loop_count);
        SoundInstance* instance = NewInstance(NewData("mono16_100.wav"));
        SetLooping(instance, c.looping, c.loop_count);
        Play(instance);
        std::vector<int16_t> out = Passes(10);
        EXPECT_EQ(c.audible, AudibleFrames(out));
        EXPECT_EQ(!c.ends, IsPlaying(instance));
        EXPECT_EQ(c.ends, instance->HasFlag(INSTANCE_FLAG_END_OF_STREAM));
        // 1000 x cos(pi/4), at the start of the first buffer.
        EXPECT_EQ(707, Left(out, 0));
        DeleteVoice(instance);
    }
}

TEST_F(MixerTest, PausedAndStoppedVoicesPlayOutTheirFrames)
{
    for (bool stop : { false, true })
    {
        SCOPED_TRACE(stop ? "stop" : "pause");
        SoundInstance* instance = PlayFixture("mono16_22k_ramp.wav", 1.0f, -1.0f);
        Passes(1);
        ASSERT_EQ(F / 2, instance->m_FrameCount);
        if (stop)
            Stop(instance);
        else
            Pause(instance, true);
        std::vector<int16_t> out = Passes(2);
        // The 384 held frames give one more buffer, continuing where it was.
        EXPECT_EQ(10 * (F / 2), Left(out, 0));
        EXPECT_EQ(F, AudibleFrames(out));
        EXPECT_EQ(0u, instance->m_FrameCount);
        DeleteSoundInstance(instance);
        ForgetInstance(instance);
    }
}

TEST_F(MixerTest, GainChangeRampsAcrossTheWholePass)
{
    m_FreeBuffers = 3;
    SoundInstance* instance = PlayFixture("mono16_const10000.wav", 1.0f, -1.0f);
    SetLooping(instance, true, -1); // every buffer full
    std::vector<int16_t> out = Passes(1);
    ASSERT_EQ(3u * F * 2, out.size());
    EXPECT_EQ(10000, Left(out, 0));
    EXPECT_EQ(10000, Left(out, 3 * F - 1));

    ASSERT_EQ(RESULT_OK, SetParameter(instance, PARAMETER_GAIN, tnVMath::Vector4(0.5f, 0, 0, 0)));
    out = Passes(1);
    ASSERT_EQ(3u * F * 2, out.size());
    // From 1 to 0.5 over all three buffers: frame j of the pass at 1 - 0.5 j / 2304.
    for (uint32_t j = 0; j < 3 * F; ++j)
    {
        double expected = 10000.0 * (1.0 - 0.5 * j / (3.0 * F));
        ASSERT_NEAR(expected, Left(out, j), 1.01) << j; // truncated toward zero
    }
    out = Passes(1);
    EXPECT_EQ(5000, Left(out, 0));
    EXPECT_EQ(5000, Left(out, 3 * F - 1));
}

TEST_F(MixerTest, PanChangeRampsWithEqualPower)
{
    SoundInstance* instance = PlayFixture("mono16_const10000.wav", 1.0f, -1.0f);
    Passes(1);
    ASSERT_EQ(RESULT_OK, SetParameter(instance, PARAMETER_PAN, tnVMath::Vector4(1.0f, 0, 0, 0)));
    std::vector<int16_t> out = Passes(1);
    for (uint32_t i = 0; i < F; ++i)
    {
        double angle = (double)i / F * M_PI / 2.0;
        ASSERT_NEAR(10000.0 * cos(angle), Left(out, i), 1.01) << i; // truncated toward zero
        ASSERT_NEAR(10000.0 * sin(angle), Right(out, i), 1.01) << i;
    }
}

TEST_F(MixerTest, LevelsLagOneBuffer)
{
    ASSERT_EQ(RESULT_OK, AddGroup("music"));
    ASSERT_NE(nullptr, PlayFixture("mono16_const10000.wav", 1.0f, -1.0f));
    const uint64_t master = tnHashString64("master");
    const float one_buffer = (float)F / 44100.0f;
    float left = -1.0f, right = -1.0f;

    // The first pass measured the cleared bus.
    Passes(1);
    ASSERT_EQ(RESULT_OK, GetGroupRMS(master, one_buffer, &left, &right));
    EXPECT_EQ(0.0f, left);
    EXPECT_EQ(0.0f, right);

    Passes(1);
    const float v = 10000.0f / 32767.0f;
    ASSERT_EQ(RESULT_OK, GetGroupRMS(master, one_buffer, &left, &right));
    EXPECT_NEAR(v, left, 1e-5);
    EXPECT_EQ(0.0f, right);
    ASSERT_EQ(RESULT_OK, GetGroupPeak(master, one_buffer, &left, &right));
    EXPECT_FLOAT_EQ(v, left);
    EXPECT_EQ(0.0f, right);

    // Two buffers: the silent one and the loud one.
    ASSERT_EQ(RESULT_OK, GetGroupRMS(master, 2 * one_buffer, &left, &right));
    EXPECT_NEAR(v / sqrtf(2.0f), left, 1e-5);
    ASSERT_EQ(RESULT_OK, GetGroupPeak(master, 2 * one_buffer, &left, &right));
    EXPECT_FLOAT_EQ(v, left);

    // A group that mixed nothing, and windows shorter than a frame, read 0.
    struct Case { const char* group; float window; };
    const Case cases[] = { { "music", one_buffer }, { "master", 0.00001f }, { "master", -1.0f }, { "master", nanf("") } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.group << " window " << c.window);
        left = right = -1.0f;
        ASSERT_EQ(RESULT_OK, GetGroupRMS(tnHashString64(c.group), c.window, &left, &right));
        EXPECT_EQ(0.0f, left);
        EXPECT_EQ(0.0f, right);
        left = right = -1.0f;
        ASSERT_EQ(RESULT_OK, GetGroupPeak(tnHashString64(c.group), c.window, &left, &right));
        EXPECT_EQ(0.0f, left);
        EXPECT_EQ(0.0f, right);
    }
}

TEST_F(MixerTest, UnplayableFormatsStopTheVoice)
{
    struct Case { const char* file; const char* line; };
    const Case cases[] = {
        { "mono16_48k.wav", "ERROR:SOUND: Sounds with rate higher than sample-rate not supported (48000 hz > 44100 hz) (mono16_48k.wav)" },
        { "mono24.wav", "ERROR:SOUND: Only mono/stereo with 8/16 bits per sample is supported (mono24.wav): 24 bpp 1 ch" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        SoundInstance* instance = PlayFixture(c.file);
        tnTest::LogCapture log;
        std::vector<int16_t> out = Passes(2);
        EXPECT_EQ(1u, log.CountLine(c.line)) << log.All();
        EXPECT_FALSE(IsPlaying(instance));
        EXPECT_EQ(0u, AudibleFrames(out));
        DeleteSoundInstance(instance);
        ForgetInstance(instance);
    }
}

TEST_F(MixerTest, WithoutInstancesTheDeviceIsUntouched)
{
    RecordDeviceReset(1);
    EXPECT_EQ(RESULT_NOTHING_TO_PLAY, Update());
    RecordDeviceCalls calls = RecordDeviceGetCalls();
    EXPECT_EQ(0u, calls.m_Restart);
    EXPECT_EQ(0u, calls.m_FreeBufferSlots);
    EXPECT_EQ(0u, calls.m_Queue);

    // The first pass with an instance starts the device; it is not stopped
    // when the instances go away.
    SoundInstance* instance = PlayFixture("mono16_100.wav");
    EXPECT_EQ(RESULT_OK, Update());
    EXPECT_EQ(RESULT_OK, Update());
    DeleteSoundInstance(instance);
    ForgetInstance(instance);
    EXPECT_EQ(RESULT_NOTHING_TO_PLAY, Update());
    calls = RecordDeviceGetCalls();
    EXPECT_EQ(1u, calls.m_Restart);
    EXPECT_EQ(0u, calls.m_Stop);
    EXPECT_EQ(2u, calls.m_Queue);
}

TEST_F(MixerTest, OnePassFillsEveryFreeBuffer)
{
    PlayFixture("mono16_const10000.wav");
    struct Case { uint32_t free; uint16_t next_buffer; };
    // The six output buffers are used in turn.
    const Case cases[] = { { 0, 0 }, { 4, 4 }, { 3, 1 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.free);
        m_FreeBuffers = c.free;
        std::vector<int16_t> out = Passes(1);
        EXPECT_EQ(c.free * F * 2, out.size());
        EXPECT_EQ(c.next_buffer, System()->m_NextOutBuffer);
        for (uint32_t frames : RecordDeviceBufferSizes())
            EXPECT_EQ(F, frames);
    }
}

TEST_F(MixerTest, MutedVoicesAdvanceWithoutSound)
{
    // Gain 0: skipped in the decoder, as if heard.
    SoundInstance* instance = PlayFixture("mono16_22k_ramp.wav", 0.0f, -1.0f);
    EXPECT_EQ(0u, AudibleFrames(Passes(1)));
    SetParameter(instance, PARAMETER_GAIN, tnVMath::Vector4(1.0f, 0, 0, 0));
    Passes(1); // ramps in over the skipped, zeroed frames
    std::vector<int16_t> out = Passes(1);
    // Two passes in, the source is at frame 768.
    EXPECT_EQ(10 * 768, Left(out, 0));
}

TEST_F(MixerTest, APartialLastFrameIsNotPlayed)
{
    // 100 frames and a stray byte: the byte never reaches the mixer.
    SoundInstance* instance = PlayFixture("partial_frame.wav", 1.0f, -1.0f);
    std::vector<int16_t> out = Passes(2);
    EXPECT_EQ(100u, AudibleFrames(out));
    EXPECT_FALSE(IsPlaying(instance));
}

// A position carried over to the last held frames: the resampler reads
// neither past the held frames nor the stale bytes behind them.
TEST_F(MixerTest, TheResamplerStaysInsideItsFrames)
{
    struct Case { const char* file; float speed; uint32_t held; uint64_t fraction; uint32_t frames_out; int16_t last; };
    const Case cases[] = {
        // Step 0.75 from 0.9: output frames at 0.9, 1.65, 2.4 and 3.15, the
        // last past frame 2, so it reads frame 2 again.
        { "mono16_33k_ramp.wav", 1.0f, 3, (uint64_t)(0.9 * 2147483648.0), 4, 300 },
        // Float rounding lets 10 steps of 1.1 from just below a whole frame
        // end past 11 frames; the walk stops before, its last frame at 9.8.
        { "mono16_const10000.wav", 1.1f, 11, 0x7fffffff, 9, 1080 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        SoundInstance* instance = PlayFixture(c.file, 1.0f, -1.0f);
        SetParameter(instance, PARAMETER_SPEED, tnVMath::Vector4(c.speed, 0, 0, 0));
        Passes(1);
        Pause(instance, true);
        // Frame i holds 100 (i + 1); stale bytes behind them.
        int16_t* frames = (int16_t*)instance->m_DecodeBuffer;
        for (uint32_t i = 0; i < 64; ++i)
            frames[i] = i < c.held ? (int16_t)(100 * (i + 1)) : (int16_t)-30000;
        instance->m_FrameCount = c.held;
        instance->m_FrameFraction = c.fraction;

        std::vector<int16_t> out = Passes(1);
        EXPECT_EQ(c.frames_out, AudibleFrames(out));
        EXPECT_NEAR(c.last, Left(out, c.frames_out - 1), 1.01);
        for (uint32_t i = 0; i < c.frames_out; ++i)
            EXPECT_GT(Left(out, i), 0) << i;
        EXPECT_LE(instance->m_FrameCount, c.held);
        DeleteSoundInstance(instance);
        ForgetInstance(instance);
    }
}
