// A decoder that fails mid-stream stops its voice.
#include <gtest/gtest.h>

#include <string.h>
#include "common/log_capture.h"
#include "sound/sound_decoder.h"
#include "sound/sound_test_util.h"

using namespace tnSound;

namespace
{
    // Reads WAV data ahead of the built-in decoder: hands out 100 frames of
    // 16-bit mono 1000 and fails in the same call.
    SoundInfo g_Info = { 44100, 0, 1, 16 };
    // Only the address matters, as a non-null stream handle. The callbacks keep no state in it.
    int g_Stream;
    DecoderResult FailingOpen(const void*, uint32_t, HDecodeStream* out) { *out = &g_Stream; return DECODER_RESULT_OK; }
    void FailingClose(HDecodeStream) {}
    DecoderResult FailingDecode(HDecodeStream, char* buffer, uint32_t size, uint32_t* decoded)
    {
        uint32_t n = size < 200 ? size : 200;
        // Testing i + 1 keeps the two-byte write inside the buffer when n is odd.
        for (uint32_t i = 0; i + 1 < n; i += 2)
        {
            int16_t v = 1000;
            memcpy(buffer + i, &v, 2);
        }
        *decoded = n;
        // The byte count is set although the call fails, which lets the test see what becomes of
        // frames that arrive together with an error.
        return DECODER_RESULT_DECODE_ERROR;
    }
    DecoderResult FailingReset(HDecodeStream) { return DECODER_RESULT_OK; }
    DecoderResult FailingSkip(HDecodeStream, uint32_t, uint32_t* skipped) { *skipped = 0; return DECODER_RESULT_DECODE_ERROR; }
    void FailingInfo(HDecodeStream, SoundInfo* out) { *out = g_Info; }
    // Score 10 beats the 0 of the built-in WavDecoder. Once registered, this record takes all WAV
    // data opened in the process, so tests that need the built-in one must run in another process.
    DecoderInfo g_Failing = { "FailingWav", SOUND_DATA_TYPE_WAV, 10, FailingOpen, FailingClose, FailingDecode, FailingReset,
                              FailingSkip, FailingInfo, 0 };

    class DecodeErrorTest : public tnSoundTest::SoundTest
    {
    protected:
        void SetUp() override
        {
            // The registration outlasts the fixture, while SetUp runs for every test; the flag
            // keeps the record from being registered twice.
            static bool registered = false;
            if (!registered)
            {
                registered = true;
                RegisterDecoder(&g_Failing);
            }
            // Must be on before PlayFixture hashes the file name, or the warning could not show it
            // as text.
            tnHashEnableReverseHash(true);
            SoundTest::SetUp();
            ASSERT_EQ(RESULT_OK, Start());
        }

        void TearDown() override
        {
            SoundTest::TearDown();
            tnHashEnableReverseHash(false);
        }
    };
}

TEST_F(DecodeErrorTest, FailedDecodeStopsTheVoice)
{
    // Panned fully to one side, sample 0 carries the decoded 1000 at full level and can be
    // compared exactly.
    SoundInstance* instance = PlayFixture("mono16_100.wav", 1.0f, -1.0f);
    tnTest::LogCapture log;
    ASSERT_EQ(RESULT_OK, Update());
    EXPECT_EQ(1u, log.CountLine("WARNING:SOUND: Unable to decode file 'mono16_100.wav'. Result -3")) << log.All();
    EXPECT_FALSE(IsPlaying(instance));
    // What was decoded before the failure is not mixed in that pass, but in the next.
    EXPECT_EQ(0, RecordDeviceSamples()[0]);
    // 200 bytes of 16-bit mono are 100 frames, still waiting in the instance.
    EXPECT_EQ(100u, instance->m_FrameCount);
    // Restarts the recording, so that index 0 below belongs to the second pass.
    RecordDeviceReset(1);
    ASSERT_EQ(RESULT_OK, Update());
    EXPECT_EQ(1000, RecordDeviceSamples()[0]);
    EXPECT_EQ(0u, instance->m_FrameCount);
}
