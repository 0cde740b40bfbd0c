// What the OpenAL device plays equals what the mixer queued: the same sounds
// mixed onto the recording device and onto OpenAL Soft's wave writer.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "sound/sound_test_util.h"

using namespace tnSound;

namespace
{
    // Mixes the scene on the named device until every voice ended; six
    // buffers hold it all, so OpenAL never runs dry in between.
    void MixScene(const char* device)
    {
        // With the thread switched off, mixing happens inside the Update call below, on this
        // thread. That makes both runs of the scene follow the same steps, whatever the device's
        // timing.
        InitializeParams params;
        params.m_OutputDevice = device;
        params.m_UseThread = false;
        ASSERT_EQ(RESULT_OK, Initialize(0, &params));

        struct Voice { const char* file; float gain; float pan; float speed; };
        // The longest voices last 2000 output frames, which is under three buffers of 768 frames
        // (2304), so the scene ends well within six buffers and the rest is silence.
        const Voice voices[] = {
            { "stereo16_short_tone.wav", 0.8f, 0.3f, 1.0f }, // 2000 frames
            { "mono16_22k_ramp.wav", 0.5f, -0.5f, 1.0f },    // 2000 frames resampled
            { "mono8_const200.wav", 0.25f, 0.0f, 1.7f },     // 1176 frames resampled
        };
        std::vector<std::string> bytes;
        std::vector<SoundData*> data;
        std::vector<SoundInstance*> instances;
        for (const Voice& v : voices)
        {
            bytes.push_back(tnSoundTest::ReadFixture(v.file));
            SoundData* d = 0;
            ASSERT_EQ(RESULT_OK, NewSoundData(bytes.back().data(), (uint32_t)bytes.back().size(), tnSoundTest::TypeOf(v.file), &d, 1));
            SoundInstance* instance = 0;
            ASSERT_EQ(RESULT_OK, NewSoundInstance(d, &instance));
            SetParameter(instance, PARAMETER_GAIN, tnVMath::Vector4(v.gain, 0, 0, 0));
            SetParameter(instance, PARAMETER_PAN, tnVMath::Vector4(v.pan, 0, 0, 0));
            SetParameter(instance, PARAMETER_SPEED, tnVMath::Vector4(v.speed, 0, 0, 0));
            Play(instance);
            data.push_back(d);
            instances.push_back(instance);
        }
        // One call has to mix the complete scene. The IsPlaying checks after it fail if a voice
        // still had frames left.
        ASSERT_EQ(RESULT_OK, Update());
        // Instances are deleted before the sound data they were made from.
        for (SoundInstance* instance : instances)
        {
            EXPECT_FALSE(IsPlaying(instance));
            DeleteSoundInstance(instance);
        }
        for (SoundData* d : data)
            DeleteSoundData(d);
        // Closing OpenAL waits until the queued buffers have played.
        Finalize();
    }

    // The samples of the wave writer's file (WAVE_FORMAT_EXTENSIBLE).
    std::vector<int16_t> ReadWaveOutput(const char* path)
    {
        std::vector<int16_t> samples;
        std::string bytes = tnSoundTest::ReadFile(path);
        if (bytes.size() < 12)
            return samples;
        // These are EXPECT checks because ASSERT macros need a function returning void.
        EXPECT_EQ(0, bytes.compare(0, 4, "RIFF"));
        EXPECT_EQ(0, bytes.compare(8, 4, "WAVE"));
        // The first chunk follows the 12 bytes of "RIFF", size and "WAVE". The loop goes on while
        // a full 8-byte chunk header remains.
        for (size_t at = 12; at + 8 <= bytes.size();)
        {
            uint32_t length;
            memcpy(&length, bytes.data() + at + 4, 4);
            const char* body = bytes.data() + at + 8;
            size_t available = bytes.size() - (at + 8);
            if (bytes.compare(at, 4, "fmt ") == 0)
            {
                uint16_t tag, channels, bits;
                uint32_t rate;
                memcpy(&tag, body, 2);
                memcpy(&channels, body + 2, 2);
                memcpy(&rate, body + 4, 4);
                memcpy(&bits, body + 14, 2);
                EXPECT_EQ(0xfffe, tag);
                EXPECT_EQ(2, channels);
                EXPECT_EQ(44100u, rate);
                EXPECT_EQ(16, bits);
            }
            else if (bytes.compare(at, 4, "data") == 0)
            {
                // The size in the header may exceed what the file holds, so it is cut to the bytes
                // that are there before copying.
                size_t size = length < available ? length : available;
                samples.resize(size / 2);
                memcpy(samples.data(), body, samples.size() * 2);
            }
            // RIFF pads chunks of odd length with one byte: a length of 5 advances by 8 + 5 + 1 =
            // 14. Without the padding the next header would be read one byte early.
            at += 8 + (size_t)length + (length & 1);
        }
        return samples;
    }

    // Returns the index of the first frame with a nonzero left or right sample: {0, 0, 0, 5} gives
    // 1. Pure silence gives the frame count, which the caller uses to detect it.
    size_t FirstAudibleFrame(const std::vector<int16_t>& samples)
    {
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
        {
            if (samples[i] || samples[i + 1])
                return i / 2;
        }
        return samples.size() / 2;
    }
}

// Runs the same scene on both devices, lines the two recordings up at their first audible frame
// and compares them sample by sample from there.
TEST(WaveOutput, OpenALPlaysWhatTheMixerQueued)
{
    RegisterRecordDevice();
    RecordDeviceReset(6);
    MixScene("record");
    std::vector<int16_t> expected = RecordDeviceSamples();
    ASSERT_EQ(6u * 768 * 2, expected.size());

    // Removes the output of an earlier run, which could otherwise be read as this run's result.
    remove(TN_WAVE_OUTPUT);
    MixScene("default");
    std::vector<int16_t> played = ReadWaveOutput(TN_WAVE_OUTPUT);

    // OpenAL writes silence before the first buffer and after the last.
    size_t expected_start = FirstAudibleFrame(expected);
    size_t played_start = FirstAudibleFrame(played);
    // A silent recording would start at its own end and leave nothing to compare, so the test
    // would pass without proving anything.
    ASSERT_LT(expected_start, expected.size() / 2);
    size_t frames = expected.size() / 2 - expected_start;
    // Keeps the iterator range for heard inside played. The compared stretch includes the silence
    // queued after the last voice.
    ASSERT_GE(played.size() / 2, played_start + frames);
    std::vector<int16_t> heard(played.begin() + 2 * played_start, played.begin() + 2 * (played_start + frames));
    std::vector<int16_t> queued(expected.begin() + 2 * expected_start, expected.end());
    // Differences are counted first, so a mismatch reports one number instead of thousands of
    // failures.
    size_t differ = 0;
    for (size_t i = 0; i < heard.size(); ++i)
        differ += heard[i] != queued[i];
    EXPECT_EQ(0u, differ);
}
