/*
 * Checks the decoder registry and the codec context, from choosing a back end by format and score
 * to opening, reading, skipping and resetting streams. Made-up back ends under a format of their
 * own test the choice and the cleanup, while fixture files go through the real WAV and Ogg Vorbis
 * decoders. CodecTest owns a context with four slots, the open decoders and the file bytes they
 * read in place, so the bytes must outlive the decoders. Decoded output is compared with the PCM
 * inside the WAV file or with what libvorbisfile yields directly. Damaged files must be refused
 * with a null decoder, and for WAV also without using up a slot.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/resource.h>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "sound/sound_codec.h"
#include "sound/sound_decoder.h"
#include "sound/sound_test_util.h"

#include <vorbis/vorbisfile.h>

using namespace tnSound;
using tnSoundTest::ReadFixture;

namespace
{
    // Differs from the built-in formats 0 and 1, so the test records never compete with the real
    // decoders.
    const int32_t TEST_FORMAT = 100;

    // A back end whose streams are one static record, so contexts deleted
    // with open decoders leak nothing.
    int g_TestStream;
    DecoderResult TestOpen(const void*, uint32_t, HDecodeStream* out) { *out = &g_TestStream; return DECODER_RESULT_OK; }
    void TestClose(HDecodeStream) {}
    DecoderResult TestDecode(HDecodeStream, char*, uint32_t, uint32_t* decoded) { *decoded = 0; return DECODER_RESULT_OK; }
    DecoderResult TestReset(HDecodeStream) { return DECODER_RESULT_OK; }
    DecoderResult TestSkip(HDecodeStream, uint32_t, uint32_t* skipped) { *skipped = 0; return DECODER_RESULT_OK; }
    void TestInfo(HDecodeStream, SoundInfo* out) { memset(out, 0, sizeof(*out)); }

    // The three records share their callbacks and differ only in name and score: one low score and
    // two equal higher ones, for the tie.
    DecoderInfo g_Low    = { "TestLow", TEST_FORMAT, 1, TestOpen, TestClose, TestDecode, TestReset, TestSkip, TestInfo, 0 };
    DecoderInfo g_First  = { "TestFirst", TEST_FORMAT, 3, TestOpen, TestClose, TestDecode, TestReset, TestSkip, TestInfo, 0 };
    DecoderInfo g_Second = { "TestSecond", TEST_FORMAT, 3, TestOpen, TestClose, TestDecode, TestReset, TestSkip, TestInfo, 0 };

    // The order counts: g_Second has to come after g_First, since the tie test expects the later
    // of the two. The flag lets several tests call this while the records are registered once per
    // process.
    void RegisterTestDecoders()
    {
        static bool registered = false;
        if (!registered)
        {
            registered = true;
            RegisterDecoder(&g_Low);
            RegisterDecoder(&g_First);
            RegisterDecoder(&g_Second);
        }
    }

    struct CodecTest : public ::testing::Test
    {
        void SetUp() override
        {
            NewCodecContextParams params;
            // Four slots are few enough for a test to fill. Tests that open files in a loop
            // therefore call CloseAll at the end of each round.
            params.m_MaxDecoders = 4;
            m_Context = NewCodecContext(params);
        }

        void TearDown() override
        {
            // Decoders go before the context, which would otherwise log them as dangling. m_Bytes
            // is destroyed later still, with the fixture object.
            CloseAll();
            DeleteCodecContext(m_Context);
        }

        void CloseAll()
        {
            for (Decoder* decoder : m_Decoders)
                DeleteDecoder(m_Context, decoder);
            m_Decoders.clear();
        }

        // Tracks only successful opens, so CloseAll never sees the null of a refused one. The
        // caller has to keep the bytes alive until the decoder is deleted.
        DecoderResult Open(const std::string& bytes, int32_t format, Decoder** out)
        {
            DecoderResult result = NewDecoder(m_Context, format, bytes.data(), (uint32_t)bytes.size(), out);
            if (result == DECODER_RESULT_OK)
                m_Decoders.push_back(*out);
            return result;
        }

        Decoder* OpenFixture(const std::string& file)
        {
            // Stored before opening because the decoder keeps reading from this buffer. When the
            // vector grows, the strings are moved and their heap buffers stay where they are. That
            // holds only for content too long for the string object itself; list_chunk.wav, for
            // one, has 170 bytes.
            m_Bytes.push_back(ReadFixture(file));
            Decoder* decoder = 0;
            EXPECT_EQ(DECODER_RESULT_OK, Open(m_Bytes.back(), tnSoundTest::TypeOf(file), &decoder)) << file;
            return decoder;
        }

        // Decodes in portions of 'chunk' bytes until the stream ends.
        std::string DecodeAll(Decoder* decoder, uint32_t chunk)
        {
            std::string out;
            std::vector<char> buffer(chunk);
            for (;;)
            {
                // Zeroed in each round, so a failing call that leaves it alone ends the loop
                // instead of repeating forever. A failing call that does report bytes is recorded,
                // and its bytes are still appended.
                uint32_t decoded = 0;
                EXPECT_EQ(DECODER_RESULT_OK, Decode(m_Context, decoder, buffer.data(), chunk, &decoded));
                if (decoded == 0)
                    return out;
                out.append(buffer.data(), decoded);
            }
        }

        CodecContext*            m_Context = 0;
        std::vector<Decoder*>    m_Decoders;
        std::vector<std::string> m_Bytes; // decoders read these in place
    };

    // The whole stream decoded by the library itself, from the fixture file.
    std::string DirectVorbisDecode(const std::string& file)
    {
        OggVorbis_File vorbis;
        EXPECT_EQ(0, ov_fopen(tnSoundTest::FixturePath(file).c_str(), &vorbis));
        std::string out;
        char buffer[4096];
        int link = 0;
        long n;
        // The arguments ask for little-endian, two bytes per sample, signed: the layout the
        // decoders are expected to hand out. The loop ends both at the end of the stream (0) and
        // on an error (negative), and the check after it tells the two apart.
        while ((n = ov_read(&vorbis, buffer, sizeof(buffer), 0, 2, 1, &link)) > 0)
            out.append(buffer, n);
        EXPECT_EQ(0, n);
        ov_clear(&vorbis);
        return out;
    }
}

TEST(DecoderRegistry, BuiltInRecords)
{
    // Ogg Vorbis goes to libvorbisfile, which outscores stb_vorbis.
    struct Case { const char* name; int32_t format; int32_t score; bool best; };
    // The columns are name, format, score and whether FindBestDecoder picks this record. For
    // format 1 the score 10 wins over 5, so the stb record can be found by name but is not chosen.
    const Case cases[] = {
        { "WavDecoder", 0, 0, true },
        { "VorbisDecoderStb", 1, 5, false },
        { "VorbisDecoderVorbisfile", 1, 10, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const DecoderInfo* info = FindDecoderByName(c.name);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.format, info->m_Format);
        EXPECT_EQ(c.score, info->m_Score);
        EXPECT_EQ(c.best, info == FindBestDecoder(c.format));
    }
    // Lookup by name is case-sensitive.
    EXPECT_EQ(nullptr, FindDecoderByName("wavdecoder"));
}

TEST(DecoderRegistry, EqualScoresChooseTheLastRegistered)
{
    RegisterTestDecoders();
    // Candidates are scored 1, 3 and 3: g_Low loses by score, and g_Second wins the tie because it
    // was registered last.
    EXPECT_EQ(&g_Second, FindBestDecoder(TEST_FORMAT));
    EXPECT_EQ(&g_First, FindDecoderByName("TestFirst"));
}

TEST(DecoderRegistryDeathTest, NoDecoderForTheFormatIsAssertion)
{
    // The assertion ends only the child process of the death test. The pattern is the text of the
    // asserted condition, so renaming that variable in FindBestDecoder breaks this test.
    EXPECT_DEATH(FindBestDecoder(77), "best != 0");
}

TEST_F(CodecTest, SlotsRunOutBeforeTheFormatIsLookedAt)
{
    std::string wav = ReadFixture("canonical.wav");
    Decoder* decoders[4] = {};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(DECODER_RESULT_OK, Open(wav, 0, &decoders[i]));
    EXPECT_NE(decoders[0], decoders[1]);

    // Starts as a non-null junk value, so that the null check below proves the failing call wrote
    // the pointer.
    Decoder* extra = (Decoder*)1;
    EXPECT_EQ(DECODER_RESULT_OUT_OF_RESOURCES, NewDecoder(m_Context, 0, wav.data(), (uint32_t)wav.size(), &extra));
    EXPECT_EQ(nullptr, extra);
    // With a free slot, format 77 gives UNSUPPORTED, as the next test shows. Getting
    // OUT_OF_RESOURCES here proves that the slots are checked first.
    EXPECT_EQ(DECODER_RESULT_OUT_OF_RESOURCES, NewDecoder(m_Context, 77, wav.data(), (uint32_t)wav.size(), &extra));

    // A freed slot is handed out again.
    DeleteDecoder(m_Context, decoders[3]);
    // The decoder just deleted was the last one tracked. Left in the list, it would be deleted
    // again in TearDown.
    m_Decoders.pop_back();
    EXPECT_EQ(DECODER_RESULT_OK, Open(wav, 0, &extra));
}

TEST_F(CodecTest, FormatWithoutDecoderIsUnsupported)
{
    std::string wav = ReadFixture("canonical.wav");
    Decoder* decoder = (Decoder*)1;
    // FindBestDecoder asserts on this same format, whereas NewDecoder must return an error.
    EXPECT_EQ(DECODER_RESULT_UNSUPPORTED, NewDecoder(m_Context, 77, wav.data(), (uint32_t)wav.size(), &decoder));
    EXPECT_EQ(nullptr, decoder);
}

TEST(Codec, DeletingWithOpenDecodersLogsTheirNumber)
{
    RegisterTestDecoders();
    NewCodecContextParams params;
    // Three slots with two in use: the 2 in the log line is the number of open decoders, not the
    // capacity.
    params.m_MaxDecoders = 3;
    CodecContext* context = NewCodecContext(params);
    Decoder* decoder;
    ASSERT_EQ(DECODER_RESULT_OK, NewDecoder(context, TEST_FORMAT, "", 0, &decoder));
    ASSERT_EQ(DECODER_RESULT_OK, NewDecoder(context, TEST_FORMAT, "", 0, &decoder));
    tnTest::LogCapture log;
    DeleteCodecContext(context);
    EXPECT_EQ(1u, log.CountLine("ERROR:SOUND: Dangling decoders in codec context (2)"));
}

TEST_F(CodecTest, WavOpensWithItsFmtValues)
{
    // file_size guards the fixture itself, and pcm_at is the offset of the first PCM byte. In
    // list_chunk.wav 26 extra bytes move the PCM from 44 to 70, which makes the file 170 bytes
    // long.
    struct Case { const char* file; uint32_t rate; uint8_t channels; uint8_t bits; uint32_t size; uint32_t file_size; uint32_t pcm_at; };
    const Case cases[] = {
        { "canonical.wav", 22050, 2, 16, 1600, 44 + 1600, 44 },
        { "list_chunk.wav", 11025, 1, 8, 100, 44 + 26 + 100, 44 + 26 },
        // The "data" length runs past the file: the PCM ends with the file.
        { "data_past_end.wav", 44100, 1, 16, 200, 44 + 200, 44 },
        // A partial last frame is not handed out.
        { "partial_frame.wav", 44100, 1, 16, 200, 44 + 201, 44 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Decoder* decoder = OpenFixture(c.file);
        ASSERT_NE(nullptr, decoder);
        EXPECT_EQ(c.file_size, m_Bytes.back().size());
        SoundInfo info;
        GetDecoderInfo(m_Context, decoder, &info);
        EXPECT_EQ(c.rate, info.m_Rate);
        EXPECT_EQ(c.channels, info.m_Channels);
        EXPECT_EQ(c.bits, info.m_BitsPerSample);
        EXPECT_EQ(c.size, info.m_Size);
        // 333 is odd and thus no whole number of 16-bit frames. The portions must still join up to
        // the exact PCM, with no byte lost or repeated between calls.
        EXPECT_EQ(m_Bytes.back().substr(c.pcm_at, c.size), DecodeAll(decoder, 333));
        CloseAll();
    }
}

TEST_F(CodecTest, WavRefusals)
{
    // A null log_line means the file is refused silently: the test then demands that nothing at
    // all was logged.
    struct Case { const char* file; const char* log_line; };
    const Case cases[] = {
        { "float_format.wav", "WARNING:SOUND: Only wav-files with 8 or 16 bit PCM format (format=1) supported, got format=3 and bitdepth=32" },
        { "truncated_fmt.wav", "WARNING:SOUND: WAV sound data seems corrupt or truncated at position 12 out of 30" },
        { "too_short.wav", 0 },
        { "not_riff.wav", 0 },
        { "no_data.wav", 0 },
        { "rate_zero.wav", 0 },
        { "wrapping_chunk.wav", 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        std::string bytes = ReadFixture(c.file);
        tnTest::LogCapture log;
        Decoder* decoder = (Decoder*)1;
        EXPECT_EQ(DECODER_RESULT_INVALID_FORMAT, NewDecoder(m_Context, 0, bytes.data(), (uint32_t)bytes.size(), &decoder));
        EXPECT_EQ(nullptr, decoder);
        if (c.log_line)
            EXPECT_EQ(1u, log.CountLine(c.log_line)) << log.All();
        else
            EXPECT_EQ(0u, log.Size()) << log.All();
    }
    // Refused opens keep no slot.
    std::string wav = ReadFixture("canonical.wav");
    // Opening all four slots would fail if even one of the refusals above had kept its slot.
    Decoder* decoders[4];
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(DECODER_RESULT_OK, Open(wav, 0, &decoders[i]));
}

TEST_F(CodecTest, WavDecodeSkipAndReset)
{
    Decoder* decoder = OpenFixture("canonical.wav");
    ASSERT_NE(nullptr, decoder);
    // This file has a 44-byte header, so what follows it is the 1600 bytes of PCM.
    const std::string pcm = m_Bytes.back().substr(44);
    ASSERT_EQ(1600u, pcm.size());

    char buffer[1000];
    uint32_t n = 0;
    ASSERT_EQ(DECODER_RESULT_OK, Decode(m_Context, decoder, buffer, 1000, &n));
    EXPECT_EQ(1000u, n);
    EXPECT_EQ(pcm.substr(0, 1000), std::string(buffer, n));
    ASSERT_EQ(DECODER_RESULT_OK, Decode(m_Context, decoder, buffer, 1000, &n));
    EXPECT_EQ(600u, n);
    EXPECT_EQ(pcm.substr(1000), std::string(buffer, n));
    // Once 1000 and 600 bytes are read, the end shows as success with zero bytes, not as an error.
    // DecodeAll relies on that to stop.
    ASSERT_EQ(DECODER_RESULT_OK, Decode(m_Context, decoder, buffer, 1000, &n));
    EXPECT_EQ(0u, n);

    ASSERT_EQ(DECODER_RESULT_OK, ResetDecoder(m_Context, decoder));
    ASSERT_EQ(DECODER_RESULT_OK, Decode(m_Context, decoder, buffer, 4, &n));
    EXPECT_EQ(pcm.substr(0, 4), std::string(buffer, n));

    // Skip moves the same cursor.
    ASSERT_EQ(DECODER_RESULT_OK, SkipDecoder(m_Context, decoder, 996, &n));
    EXPECT_EQ(996u, n);
    ASSERT_EQ(DECODER_RESULT_OK, Decode(m_Context, decoder, buffer, 8, &n));
    EXPECT_EQ(pcm.substr(1000, 8), std::string(buffer, n));
    // Since the reset 4 + 996 + 8 = 1008 bytes have been passed, so only 592 of the 1600 remain.
    // The skip is cut short there and reports the real distance.
    ASSERT_EQ(DECODER_RESULT_OK, SkipDecoder(m_Context, decoder, 1000, &n));
    EXPECT_EQ(592u, n);
    ASSERT_EQ(DECODER_RESULT_OK, SkipDecoder(m_Context, decoder, 1000, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(CodecTest, OggDecodesTheSourceFrames)
{
    struct Case { const char* file; uint32_t rate; uint8_t channels; uint32_t frames; };
    const Case cases[] = { { "ogg_mono_44k.ogg", 44100, 1, 10000 }, { "ogg_stereo_22k.ogg", 22050, 2, 22051 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Decoder* decoder = OpenFixture(c.file);
        ASSERT_NE(nullptr, decoder);
        SoundInfo info;
        GetDecoderInfo(m_Context, decoder, &info);
        EXPECT_EQ(c.rate, info.m_Rate);
        EXPECT_EQ(c.channels, info.m_Channels);
        EXPECT_EQ(16, info.m_BitsPerSample);
        // Ogg streams report size 0, while WAV reports its PCM length; callers have to decode to
        // learn the length.
        EXPECT_EQ(0u, info.m_Size);

        std::string pcm = DecodeAll(decoder, 3072);
        // Two bytes per sample: 10000 mono frames give 20000 bytes, and 22051 stereo frames give
        // 88204.
        EXPECT_EQ(c.frames * c.channels * 2, pcm.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of kilobytes of binary
        // data.
        EXPECT_TRUE(DirectVorbisDecode(c.file) == pcm);

        ASSERT_EQ(DECODER_RESULT_OK, ResetDecoder(m_Context, decoder));
        // Another portion size than the 3072 above, so this checks both the rewind and that the
        // output does not depend on how it is cut up.
        EXPECT_TRUE(pcm == DecodeAll(decoder, 1000));
        CloseAll();
    }
}

TEST_F(CodecTest, OggSkipAdvancesAsDecode)
{
    struct Case { const char* file; uint32_t skip; };
    // Skips below, at and above the skip scratch, and past the end.
    const Case cases[] = {
        { "ogg_mono_44k.ogg", 2 },     { "ogg_mono_44k.ogg", 6000 },   { "ogg_mono_44k.ogg", 15000 },
        { "ogg_stereo_22k.ogg", 4 },   { "ogg_stereo_22k.ogg", 4096 }, { "ogg_stereo_22k.ogg", 50003 },
        { "ogg_stereo_22k.ogg", 200000 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.file << " skip " << c.skip);
        // Two decoders on the same file: one supplies the full reference output, the other skips
        // and then decodes the rest.
        Decoder* decoded = OpenFixture(c.file);
        Decoder* skipped = OpenFixture(c.file);
        ASSERT_TRUE(decoded && skipped);
        std::string all = DecodeAll(decoded, 4096);

        uint32_t n = 0;
        ASSERT_EQ(DECODER_RESULT_OK, SkipDecoder(m_Context, skipped, c.skip, &n));
        SoundInfo info;
        GetDecoderInfo(m_Context, skipped, &info);
        // Whole frames, as a decode into that many bytes gives.
        uint32_t whole = c.skip - c.skip % (info.m_Channels * 2);
        // For 50003 stereo bytes the frame size is 4 and the remainder 3, so 50000 are expected.
        // 200000 goes past the end and is capped at the 88204 bytes the stream has.
        uint32_t expected = whole < all.size() ? whole : (uint32_t)all.size();
        EXPECT_EQ(expected, n);
        // The reported count alone is not enough: the output after the skip must continue at
        // exactly that byte.
        EXPECT_TRUE(all.substr(expected) == DecodeAll(skipped, 4096));
        CloseAll();
    }
}

TEST_F(CodecTest, OggRefusesOtherBytes)
{
    std::string wav = ReadFixture("canonical.wav");
    Decoder* decoder = (Decoder*)1;
    // Format 1 has a decoder, so the refusal comes from reading the bytes and is INVALID_FORMAT,
    // not UNSUPPORTED.
    EXPECT_EQ(DECODER_RESULT_INVALID_FORMAT, NewDecoder(m_Context, 1, wav.data(), (uint32_t)wav.size(), &decoder));
    EXPECT_EQ(nullptr, decoder);
}

namespace
{
    // Linux gives ru_maxrss in KiB, hence the factor 1024. It is a high-water mark that never
    // falls, so a difference of two readings shows only growth beyond the earlier peak.
    uint64_t PeakResidentBytes()
    {
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        return (uint64_t)usage.ru_maxrss * 1024;
    }
}

// Headers that claim more than their bytes hold, or end early: each is
// refused at open without filling a large allocation (the sanitizer builds
// run this with leak checks).
TEST_F(CodecTest, OggRefusesCraftedHeaders)
{
    // Read before the first file is opened, so that the growth measured at the end covers the
    // whole loop.
    const uint64_t peak = PeakResidentBytes();
    const char* files[] = {
        "crafted_vendor_688mb.ogg", "crafted_vendor_minus_one.ogg", "crafted_comment_count_huge.ogg",
        "crafted_comment_length_huge.ogg", "crafted_comment_missing.ogg", "crafted_codebook_8m_entries.ogg",
        "crafted_codebook_16m_entries.ogg", "crafted_setup_truncated.ogg", "crafted_setup_missing.ogg",
    };
    for (const char* file : files)
    {
        SCOPED_TRACE(file);
        std::string bytes = ReadFixture(file);
        Decoder* decoder = (Decoder*)1;
        EXPECT_EQ(DECODER_RESULT_INVALID_FORMAT, NewDecoder(m_Context, 1, bytes.data(), (uint32_t)bytes.size(), &decoder));
        EXPECT_EQ(nullptr, decoder);
    }
    // The bound is 64 MiB for all the files together. Resident memory counts pages that were
    // touched, so an allocation that is reserved but never filled does not show here.
    EXPECT_LT(PeakResidentBytes() - peak, 64ull << 20);
}
