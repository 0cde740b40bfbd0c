/*
 * Checks the state behind the sound API: pool sizes, slot reuse, groups, gain and pan ramps, play
 * ids and who owns the sample bytes. Most tests start a system on the recording device without a
 * thread, so ramps and voices advance only when the test calls Update. The fixture tracks the data
 * and instances its helpers create and frees them at tear-down; a test that deletes one itself
 * must also call ForgetData or ForgetInstance, or it would be freed twice. Ramps are compared as
 * previous, current and next value.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "sound/sound_test_util.h"

using namespace tnSound;
using tnSoundTest::Group;
using tnSoundTest::Ramp;
using tnSoundTest::Read;
using tnSoundTest::ReadFixture;
using tnSoundTest::System;

namespace
{
    // Reverse hashing is switched on before the base set-up and off after the base tear-down, so
    // it covers the system's whole life. Set-up does not start the system: each test calls Start
    // itself, because some pass their own settings.
    class SoundSystemTest : public tnSoundTest::SoundTest
    {
    protected:
        void SetUp() override
        {
            tnHashEnableReverseHash(true);
            SoundTest::SetUp();
        }

        void TearDown() override
        {
            SoundTest::TearDown();
            tnHashEnableReverseHash(false);
        }
    };

    const float NaN = nanf("");
    const float Inf = INFINITY;
}

// Other tests lean on these defaults: SoundDataSlotsRunOut fills exactly 128 data slots, and
// InstancesKeepTheirBytes expects 768 frames from one pass.
TEST(SoundParams, Defaults)
{
    InitializeParams params;
    EXPECT_STREQ("default", params.m_OutputDevice);
    EXPECT_EQ(1.0f, params.m_MasterGain);
    EXPECT_EQ(128u, params.m_MaxSoundData);
    EXPECT_EQ(16u, params.m_MaxSources);
    EXPECT_EQ(32u, params.m_MaxBuffers);
    EXPECT_EQ(49152u, params.m_BufferSize);
    EXPECT_EQ(768u, params.m_FrameCount);
    EXPECT_EQ(256u, params.m_MaxInstances);
    EXPECT_TRUE(params.m_UseThread);
}

// Uses no fixture because start-up itself is under test: each case registers the device, starts a
// system with its own settings and finalizes it before the next case.
TEST(SoundStart, SettingsSizeThePoolsAndTheMasterGain)
{
    // settings is the text of a config file, or null to start without one. The slot counts are
    // those expected after clamping: -5 becomes 0 and 70000 becomes 65535. With 65535 slots the
    // highest index is 65534, which leaves 0xffff free to mark a deleted instance.
    struct Case { const char* settings; Ramp master; uint32_t data_slots; uint32_t instance_slots; };
    const Case cases[] = {
        // Without settings the params' master gain (0.8 here) stands.
        { 0, { 0.0f, 0.8f, 0.8f }, 128, 256 },
        { "[sound]\ngain = 0.5\n", { 0.0f, 0.5f, 0.5f }, 128, 256 },
        // With settings an absent gain is 1.
        { "[sound]\nmax_sound_data = 4\nmax_sound_instances = 300\nmax_sound_buffers = 2\nmax_sound_sources = 3\n", { 0.0f, 1.0f, 1.0f }, 4, 300 },
        // Slot indices are 16 bits.
        { "[sound]\nmax_sound_data = -5\nmax_sound_instances = 70000\n", { 0.0f, 1.0f, 1.0f }, 0, 65535 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings ? c.settings : "no settings");
        tnSound::RegisterRecordDevice();
        InitializeParams params;
        params.m_OutputDevice = "record";
        params.m_UseThread = false;
        params.m_MasterGain = 0.8f;
        // Stays null in the case without settings, and both Initialize and Delete then receive
        // that null.
        tnConfigFile::Config* config = 0;
        if (c.settings)
        {
            ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(c.settings, (uint32_t)strlen(c.settings), 0, 0, &config));
        }
        ASSERT_EQ(RESULT_OK, Initialize(config, &params));
        // The previous value is 0 because no pass has run yet; current and next already agree, so
        // the master gain does not fade in from another value.
        EXPECT_EQ(c.master, Read(Group("master")->m_Gain));
        EXPECT_EQ(c.data_slots, System()->m_SoundDataPool.Capacity());
        EXPECT_EQ(c.instance_slots, System()->m_InstancesPool.Capacity());
        // The instance array has its full size from the start, one entry for each pool index.
        EXPECT_EQ(c.instance_slots, System()->m_Instances.Size());
        EXPECT_EQ(44100u, System()->m_MixRate);
        EXPECT_EQ(RESULT_NOTHING_TO_PLAY, Update());
        EXPECT_EQ(RESULT_OK, Finalize());
        EXPECT_EQ(nullptr, System());
        tnConfigFile::Delete(config);
    }
    // Finalize without a system does nothing.
    EXPECT_EQ(RESULT_OK, Finalize());
}

// 300 is above the default of 256, so a decoder pool that kept its default size would run out here
// before the instance slots do.
TEST_F(SoundSystemTest, EveryInstanceSlotGetsADecoder)
{
    ASSERT_EQ(RESULT_OK, Start("[sound]\nmax_sound_instances = 300\n"));
    SoundData* data = NewData("mono16_100.wav");
    for (int i = 0; i < 300; ++i)
        ASSERT_NE(nullptr, NewInstance(data)) << i;

    tnTest::LogCapture log;
    // Non-null at first, to prove that the failed call clears the output pointer.
    SoundInstance* extra = (SoundInstance*)1;
    EXPECT_EQ(RESULT_OUT_OF_SLOTS, NewSoundInstance(data, &extra));
    EXPECT_EQ(nullptr, extra);
    EXPECT_EQ(1u, log.CountLine("ERROR:SOUND: Out of sound data instance slots (300). Increase the project setting 'sound.max_sound_instances'"));
}

TEST_F(SoundSystemTest, SoundDataSlotsRunOut)
{
    ASSERT_EQ(RESULT_OK, Start());
    std::string bytes = ReadFixture("mono16_100.wav");
    // The default capacity; each call takes a slot of its own although the file is the same.
    for (int i = 0; i < 128; ++i)
        ASSERT_NE(nullptr, NewData("mono16_100.wav"));

    tnTest::LogCapture log;
    SoundData* extra = (SoundData*)1;
    EXPECT_EQ(RESULT_OUT_OF_SLOTS, NewSoundData(bytes.data(), (uint32_t)bytes.size(), SOUND_DATA_TYPE_WAV, &extra, 1));
    EXPECT_EQ(nullptr, extra);
    EXPECT_EQ(1u, log.CountLine("ERROR:SOUND: Out of sound data slots (128). Increase the project setting 'sound.max_sound_data'"));

    // A deleted slot is handed out again.
    SoundData* first = m_Data.front();
    DeleteSoundData(first);
    ForgetData(first);
    // The pool was full, so the slot just deleted is the only free one and the same address must
    // come back.
    EXPECT_EQ(first, NewData("mono16_100.wav"));
}

TEST_F(SoundSystemTest, SoundDataCopiesAndAccountsTheBytes)
{
    ASSERT_EQ(RESULT_OK, Start());
    std::string bytes = ReadFixture("mono16_100.wav");
    SoundData* data = 0;
    ASSERT_EQ(RESULT_OK, NewSoundData(bytes.data(), (uint32_t)bytes.size(), SOUND_DATA_TYPE_WAV, &data, 7));
    // Made without the NewData helper, so it is handed to the fixture here to be freed at
    // tear-down.
    m_Data.push_back(data);
    EXPECT_EQ(bytes.size() + 32, GetSoundResourceSize(data));
    bytes.assign(bytes.size(), 'x'); // the copy is the system's own
    // Creating an instance opens a decoder on the WAV bytes. Had the data kept a pointer to the
    // caller's buffer, the decoder would find only 'x' and fail.
    EXPECT_NE(nullptr, NewInstance(data));

    std::string other = ReadFixture("canonical.wav");
    EXPECT_EQ(RESULT_OK, SetSoundData(data, other.data(), (uint32_t)other.size()));
    EXPECT_EQ(other.size() + 32, GetSoundResourceSize(data));
}

TEST_F(SoundSystemTest, Groups)
{
    ASSERT_EQ(RESULT_OK, Start());
    uint64_t hashes[MAX_GROUPS];
    // In and out: the room in the array before the call, the number of groups after it.
    uint32_t count = MAX_GROUPS;
    ASSERT_EQ(RESULT_OK, GetGroupHashes(&count, hashes));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(tnHashString64("master"), hashes[0]);

    // "master" exists already and is not doubled.
    EXPECT_EQ(RESULT_OK, AddGroup("master"));
    // "master" holds one of the 32 slots, so 31 names still fit. Adding each name twice shows that
    // a repeat takes no slot; otherwise the loop would run out halfway.
    for (int i = 1; i < 32; ++i)
    {
        std::string name = "group" + std::to_string(i);
        ASSERT_EQ(RESULT_OK, AddGroup(name.c_str()));
        ASSERT_EQ(RESULT_OK, AddGroup(name.c_str()));
    }
    EXPECT_EQ(RESULT_OUT_OF_GROUPS, AddGroup("group32"));
    // An existing group is still found when every slot is used.
    EXPECT_EQ(RESULT_OK, AddGroup("group7"));

    count = MAX_GROUPS;
    ASSERT_EQ(RESULT_OK, GetGroupHashes(&count, hashes));
    ASSERT_EQ(32u, count);
    // Hashes come back in order of creation, with "master" at 0, so group N stands at index N.
    EXPECT_EQ(tnHashString64("group1"), hashes[1]);
    EXPECT_EQ(tnHashString64("group31"), hashes[31]);

    // A new group starts at gain 1 with a cleared bus.
    const SoundGroup* group = Group("group31");
    EXPECT_EQ((Ramp{ 0.0f, 1.0f, 1.0f }), Read(group->m_Gain));
    // The bus holds two channels for each frame: 768 x 2 = 1536 values at the default size.
    for (uint32_t i = 0; i < System()->m_FrameCount * 2; ++i)
        ASSERT_EQ(0.0f, group->m_MixBuffer[i]);
}

TEST_F(SoundSystemTest, UnknownGroups)
{
    ASSERT_EQ(RESULT_OK, Start());
    SoundInstance* instance = NewInstance(NewData("mono16_100.wav"));
    const uint64_t unknown = tnHashString64("nosuch");
    float gain = 5.0f, left = 5.0f, right = 5.0f;
    EXPECT_EQ(RESULT_NO_SUCH_GROUP, SetGroupGain(unknown, 0.5f));
    EXPECT_EQ(RESULT_NO_SUCH_GROUP, GetGroupGain(unknown, &gain));
    EXPECT_EQ(RESULT_NO_SUCH_GROUP, GetGroupRMS(unknown, 1.0f, &left, &right));
    EXPECT_EQ(RESULT_NO_SUCH_GROUP, GetGroupPeak(unknown, 1.0f, &left, &right));
    EXPECT_EQ(RESULT_NO_SUCH_GROUP, SetInstanceGroup(instance, unknown));
    // The refused call leaves the instance in the group it was created in.
    EXPECT_EQ(tnHashString64("master"), instance->m_Group);

    ASSERT_EQ(RESULT_OK, AddGroup("music"));
    // This overload takes the name; what the instance stores is the name's 64-bit hash.
    EXPECT_EQ(RESULT_OK, SetInstanceGroup(instance, "music"));
    EXPECT_EQ(tnHashString64("music"), instance->m_Group);
}

// The caller must offer room for every group: too small an array trips an assertion instead of
// giving a shortened list. An array of MAX_GROUPS entries is always large enough.
TEST_F(SoundSystemTest, GroupHashesNeedRoomForEveryGroup)
{
    ASSERT_EQ(RESULT_OK, Start());
    ASSERT_EQ(RESULT_OK, AddGroup("music"));
    uint64_t hashes[1];
    // One entry short, since "master" and "music" both exist.
    uint32_t count = 1;
    // The pattern is the text of the asserted expression, with the star escaped for the regular
    // expression, so rewording that assertion breaks this test.
    EXPECT_DEATH(GetGroupHashes(&count, hashes), "\\*count >= size");
}

TEST_F(SoundSystemTest, PlayIdsSkipTheNoIdValue)
{
    ASSERT_EQ(RESULT_OK, Start());
    EXPECT_EQ(0u, NextPlayId());
    EXPECT_EQ(1u, NextPlayId());
    // Placed just before the wrap. The counter hands out 0xfffffffe, steps over 0xffffffff, which
    // is the answer given when there is no system, and goes on at 0.
    System()->m_PlayCounter = 0xfffffffe;
    EXPECT_EQ(0xfffffffeu, NextPlayId());
    EXPECT_EQ(0u, NextPlayId());
    EXPECT_EQ(1u, NextPlayId());
}

TEST_F(SoundSystemTest, DeletingAPlayingInstanceStopsAndFreesIt)
{
    ASSERT_EQ(RESULT_OK, Start());
    SoundData* data = NewData("mono16_const10000.wav");
    SoundInstance* instance = NewInstance(data);
    // Forgotten right away because the test deletes the instance itself further down.
    ForgetInstance(instance);
    ASSERT_EQ(RESULT_OK, Play(instance));
    ASSERT_EQ(RESULT_OK, Update());
    ASSERT_TRUE(IsPlaying(instance));

    tnTest::LogCapture log;
    EXPECT_EQ(RESULT_OK, DeleteSoundInstance(instance));
    EXPECT_EQ(1u, log.CountLine("ERROR:SOUND: Deleting playing sound instance (mono16_const10000.wav)"));
    // The slot's memory outlives the delete, so the pointer can still be read; index 0xffff and
    // the null decoder mark the slot as unused.
    EXPECT_EQ(0xffff, instance->m_Index);
    EXPECT_EQ(nullptr, instance->m_Decoder);
    EXPECT_EQ(0u, System()->m_InstancesPool.Size());
    EXPECT_EQ(RESULT_NOTHING_TO_PLAY, Update());

    // The slot is handed out again, on its first frame.
    EXPECT_EQ(instance, NewInstance(data));
    EXPECT_EQ(0u, instance->m_FrameCount);
    EXPECT_EQ(0u, instance->m_FrameFraction);
    EXPECT_EQ(1.0f, instance->m_Speed.load());
}

TEST_F(SoundSystemTest, UndecodableDataGivesNoInstance)
{
    ASSERT_EQ(RESULT_OK, Start());
    // Loading succeeds because the bytes are not decoded yet; the bad header only shows when an
    // instance opens its decoder.
    SoundData* data = NewData("not_riff.wav");
    tnTest::LogCapture log;
    SoundInstance* instance = (SoundInstance*)1;
    EXPECT_EQ(RESULT_DECODER_ERROR, NewSoundInstance(data, &instance));
    EXPECT_EQ(nullptr, instance);
    EXPECT_EQ(1u, log.CountLine("ERROR:SOUND: Failed to decode sound (-2)"));
    // The slot must be given back on failure, or each attempt to play a broken sound would use one
    // up.
    EXPECT_EQ(0u, System()->m_InstancesPool.Size());
}

TEST_F(SoundSystemTest, NewInstanceDefaults)
{
    ASSERT_EQ(RESULT_OK, Start());
    SoundInstance* instance = NewInstance(NewData("mono16_100.wav"));
    EXPECT_EQ((Ramp{ 0.0f, 1.0f, 1.0f }), Read(instance->m_Gain));
    // Pan is stored from 0 to 1 rather than -1 to 1, so 0.5 is the centre.
    EXPECT_EQ((Ramp{ 0.0f, 0.5f, 0.5f }), Read(instance->m_Pan));
    EXPECT_EQ(1.0f, instance->m_Speed.load());
    EXPECT_FALSE(IsPlaying(instance));
    EXPECT_EQ(tnHashString64("master"), instance->m_Group);

    // The steps run in order on one instance, each starting from the state the last one left:
    // resume, for example, only has a paused voice to resume because of the step before it.
    struct Step { const char* what; Result (*call)(SoundInstance*); bool playing; };
    const Step steps[] = {
        { "play", [](SoundInstance* i) { return Play(i); }, true },
        { "pause", [](SoundInstance* i) { return Pause(i, true); }, false },
        { "resume", [](SoundInstance* i) { return Pause(i, false); }, true },
        { "stop", [](SoundInstance* i) { return Stop(i); }, false },
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(RESULT_OK, step.call(instance));
        EXPECT_EQ(step.playing, IsPlaying(instance));
    }
    EXPECT_EQ(RESULT_OK, SetLooping(instance, true, -1));
    EXPECT_TRUE(instance->HasFlag(INSTANCE_FLAG_LOOPING));
    // A negative count loops without end; a count of 0 would not restart the sound at all.
    EXPECT_EQ(-1, instance->m_LoopCount);
}

TEST_F(SoundSystemTest, SetParameter)
{
    ASSERT_EQ(RESULT_OK, Start());
    SoundInstance* instance = NewInstance(NewData("mono16_const10000.wav"));

    // Selects which ramp a case compares; SPEED has none, since speed is a plain value that takes
    // effect without a ramp.
    enum What { GAIN, PAN, SPEED };
    // ramp and speed are the state expected after the call. Gain is held at 0 or above, speed
    // between 0 and 5. Pan is mapped by (value + 1) / 2 and held between 0 and 1: 0.5 gives 0.75,
    // while 2 would give 1.5 and ends at 1.
    struct Case { Parameter parameter; float value; bool playing; Result result; What what; Ramp ramp; float speed; };
    const Case cases[] = {
        // Stopped: at once.
        { PARAMETER_GAIN, -3.0f, false, RESULT_OK, GAIN, { 0.0f, 0.0f, 0.0f }, 1.0f },
        { PARAMETER_GAIN, 0.25f, false, RESULT_OK, GAIN, { 0.0f, 0.25f, 0.25f }, 1.0f },
        { PARAMETER_PAN, 2.0f, false, RESULT_OK, PAN, { 0.0f, 1.0f, 1.0f }, 1.0f },
        { PARAMETER_PAN, -1.0f, false, RESULT_OK, PAN, { 0.0f, 0.0f, 0.0f }, 1.0f },
        { PARAMETER_PAN, 0.5f, false, RESULT_OK, PAN, { 0.0f, 0.75f, 0.75f }, 1.0f },
        { PARAMETER_SPEED, 7.0f, false, RESULT_OK, SPEED, {}, 5.0f },
        { PARAMETER_SPEED, -1.0f, false, RESULT_OK, SPEED, {}, 0.0f },
        { PARAMETER_SPEED, 1.5f, false, RESULT_OK, SPEED, {}, 1.5f },
        // Playing, after a pass moved gain 1 and pan 0.5 to previous: ramps.
        { PARAMETER_GAIN, 0.25f, true, RESULT_OK, GAIN, { 1.0f, 1.0f, 0.25f }, 1.0f },
        { PARAMETER_PAN, 1.0f, true, RESULT_OK, PAN, { 0.5f, 0.5f, 1.0f }, 1.0f },
        { PARAMETER_SPEED, 2.0f, true, RESULT_OK, SPEED, {}, 2.0f },
        // Values that are not finite change nothing.
        { PARAMETER_GAIN, NaN, false, RESULT_INVALID_PROPERTY, GAIN, { 0.0f, 1.0f, 1.0f }, 1.0f },
        { PARAMETER_PAN, Inf, false, RESULT_INVALID_PROPERTY, PAN, { 0.0f, 0.5f, 0.5f }, 1.0f },
        { PARAMETER_SPEED, -Inf, false, RESULT_INVALID_PROPERTY, SPEED, {}, 1.0f },
        { PARAMETER_SPEED, NaN, true, RESULT_INVALID_PROPERTY, SPEED, {}, 1.0f },
        { PARAMETER_GAIN, Inf, true, RESULT_INVALID_PROPERTY, GAIN, { 1.0f, 1.0f, 1.0f }, 1.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "parameter " << c.parameter << " value " << c.value << (c.playing ? " playing" : " stopped"));
        // All cases share one instance, so each begins by undoing the last. Set with false jumps
        // instead of ramping and leaves the previous value at 0, which is why the refused NaN gain
        // still reads 0, 1, 1.
        Stop(instance);
        instance->m_Gain.Set(1.0f, false);
        instance->m_Pan.Set(0.5f, false);
        instance->m_Speed = 1.0f;
        if (c.playing)
        {
            Play(instance);
            // The pass copies the current values to previous; a voice that has not been through
            // one would take the change at once, like a stopped voice.
            ASSERT_EQ(RESULT_OK, Update());
        }
        EXPECT_EQ(c.result, SetParameter(instance, c.parameter, tnVMath::Vector4(c.value, 0, 0, 0)));
        if (c.what == GAIN)
        {
            EXPECT_EQ(c.ramp, Read(instance->m_Gain));
        }
        else if (c.what == PAN)
        {
            EXPECT_EQ(c.ramp, Read(instance->m_Pan));
        }
        // Compared in every case, so a gain or pan change that disturbs the speed fails too.
        EXPECT_EQ(c.speed, instance->m_Speed.load());
    }

    tnTest::LogCapture log;
    // The cast makes a value that is none of the three parameters.
    EXPECT_EQ(RESULT_INVALID_PROPERTY, SetParameter(instance, (Parameter)3, tnVMath::Vector4(1, 0, 0, 0)));
    EXPECT_EQ(1u, log.CountLine("ERROR:SOUND: Invalid parameter: 3 (mono16_const10000.wav)\n"));
}

// Follows one group through the rule for gain changes: the new value applies at once while nothing
// of the group has been heard, and ramps over the next pass once something has, so that a sounding
// voice does not jump in level. The steps build on each other and cannot be reordered.
TEST_F(SoundSystemTest, GroupGain)
{
    ASSERT_EQ(RESULT_OK, Start());
    ASSERT_EQ(RESULT_OK, AddGroup("music"));
    const uint64_t music = tnHashString64("music");
    // At half the device rate a pass leaves frames behind.
    SoundInstance* instance = NewInstance(NewData("mono16_22k_ramp.wav"));
    ASSERT_EQ(RESULT_OK, SetInstanceGroup(instance, music));

    // Nothing of the group is heard: at once.
    float gain = 0.0f;
    EXPECT_EQ(RESULT_OK, SetGroupGain(music, 0.5f));
    EXPECT_EQ((Ramp{ 0.0f, 0.5f, 0.5f }), Read(Group("music")->m_Gain));
    EXPECT_EQ(RESULT_OK, GetGroupGain(music, &gain));
    EXPECT_EQ(0.5f, gain);

    // Playing, but not yet through a pass (its previous gain is 0): still at once.
    Play(instance);
    EXPECT_EQ(RESULT_OK, SetGroupGain(music, 0.6f));
    EXPECT_EQ((Ramp{ 0.0f, 0.6f, 0.6f }), Read(Group("music")->m_Gain));

    // Heard: the change ramps over the next pass.
    ASSERT_EQ(RESULT_OK, Update());
    EXPECT_EQ(RESULT_OK, SetGroupGain(music, 2.0f));
    EXPECT_EQ((Ramp{ 0.6f, 0.6f, 2.0f }), Read(Group("music")->m_Gain));
    // The getter answers the target of the ramp, not the gain now in effect, which is still 0.6.
    EXPECT_EQ(RESULT_OK, GetGroupGain(music, &gain));
    EXPECT_EQ(2.0f, gain);

    // A stopped instance that still holds frames is heard too.
    Stop(instance);
    // At 22050 Hz, 768 output frames use only 384 source frames, so decoded frames remain and will
    // still be mixed after the stop.
    ASSERT_GT(instance->m_FrameCount, 0u);
    EXPECT_EQ(RESULT_OK, SetGroupGain(music, 0.3f));
    EXPECT_EQ(0.3f, Read(Group("music")->m_Gain).m_Next);
    // No pass has run since 2.0 was set, so that target was never reached: 0.3 replaces it and the
    // ramp still leaves from 0.6.
    EXPECT_EQ(0.6f, Read(Group("music")->m_Gain).m_Current);

    // Values that are not finite change nothing.
    EXPECT_EQ(RESULT_INVALID_PROPERTY, SetGroupGain(music, NaN));
    EXPECT_EQ(RESULT_INVALID_PROPERTY, SetGroupGain(music, -Inf));
    EXPECT_EQ(RESULT_OK, GetGroupGain(music, &gain));
    EXPECT_EQ(0.3f, gain);
}

TEST_F(SoundSystemTest, PlatformQueries)
{
    ASSERT_EQ(RESULT_OK, Start());
    EXPECT_FALSE(IsMusicPlaying());
    EXPECT_FALSE(IsPhoneCallActive());
    // A new system assumes that it has the focus until OnWindowFocus says otherwise.
    EXPECT_TRUE(System()->m_HasWindowFocus.load());
    OnWindowFocus(false);
    EXPECT_FALSE(System()->m_HasWindowFocus.load());
    // Without a thread there is nothing to pause.
    EXPECT_EQ(RESULT_OK, SetThreadPaused(true));
    // The call answers RESULT_OK but does not set the flag.
    EXPECT_FALSE(System()->m_IsPaused.load());
}

// Decoders read the bytes in place: instances keep the bytes they were made
// from through a reload or a delete of their data (checked under ASan).
TEST_F(SoundSystemTest, InstancesKeepTheirBytes)
{
    ASSERT_EQ(RESULT_OK, Start());
    std::string negative = ReadFixture("mono16_const_neg.wav");
    const int16_t centre = 7071; // 10000 x cos(pi/4)

    struct Case { const char* what; bool delete_data; };
    const Case cases[] = { { "reload", false }, { "delete and reuse the slot", true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the recording and offers one free buffer to each pass. Samples gather until the
        // next reset, so index 0 is the first left sample since then.
        RecordDeviceReset(1);
        SoundData* data = NewData("mono16_const10000.wav");
        // A second voice at the same level, playing from a data record of its own that the reload
        // or delete below does not touch.
        SoundInstance* old_voice = PlayFixture("mono16_const10000.wav"); // its own data
        SoundInstance* voice = NewInstance(data);
        Play(voice);
        ASSERT_EQ(RESULT_OK, Update());
        // Both voices add up on the bus: 7071 + 7071 = 14142, well inside 16 bits, so nothing is
        // clipped.
        ASSERT_EQ(2 * centre, RecordDeviceSamples()[0]);
        Stop(old_voice);
        ASSERT_EQ(RESULT_OK, Update()); // the old voice is silent from here on

        if (c.delete_data)
        {
            DeleteSoundData(data);
            ForgetData(data);
            // The new data takes the slot just freed and so has the same address, which keeps the
            // variable data usable for the instance made below.
            EXPECT_EQ(data, NewData("mono16_const_neg.wav"));
        }
        else
        {
            ASSERT_EQ(RESULT_OK, SetSoundData(data, negative.data(), (uint32_t)negative.size()));
        }
        // New instances hear the new bytes, the old one goes on with its own.
        SoundInstance* fresh = NewInstance(data);
        Play(fresh);
        // Started again after its data changed, so the next pass has to decode from bytes that the
        // data record itself no longer holds.
        Stop(voice);
        Play(voice);
        RecordDeviceReset(1);
        ASSERT_EQ(RESULT_OK, Update());
        std::vector<int16_t> out = RecordDeviceSamples();
        // One buffer of 768 stereo frames, so the sample checked next comes from this pass alone.
        ASSERT_EQ(768u * 2, out.size());
        EXPECT_EQ(0, out[0]); // +7071 and -7071
        DeleteVoice(fresh);
        RecordDeviceReset(1);
        ASSERT_EQ(RESULT_OK, Update());
        // The 0 above could also have come from two silent voices. With the negative one gone,
        // 7071 proves that the old voice really plays its original bytes.
        EXPECT_EQ(centre, RecordDeviceSamples()[0]);

        // Both voices go before the next case, so its sums start from an empty mix.
        for (SoundInstance* instance : { voice, old_voice })
        {
            DeleteVoice(instance);
        }
    }
}
