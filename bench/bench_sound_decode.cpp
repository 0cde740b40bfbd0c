// Decoding through the codec against the libraries and copies underneath:
// Ogg decode against libvorbisfile called directly, Ogg skip against Ogg
// decode, WAV decode against memcpy. Portions are one mix buffer's worth.
#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>
#include "bench_sound_common.h"
#include "sound/sound_codec.h"
#include "tlib/tlib.h"

#include <vorbis/vorbisfile.h>

namespace
{
    // 768 frames of two 2-byte samples make 3072 bytes.
    const uint32_t PORTION = 768 * 4; // bytes of one 16-bit stereo mix buffer

    // Keeps the file's bytes as a member, so the pointer given to NewDecoder stays valid until the
    // destructor has deleted the decoder. m_Bytes is filled before the constructor body runs.
    struct CodecFixture
    {
        CodecFixture(const char* file, int32_t format) : m_Bytes(ReadSoundFixture(file))
        {
            tnLib::SetDebugEnabled(false);
            tnSound::NewCodecContextParams params;
            params.m_MaxDecoders = 1;
            m_Context = tnSound::NewCodecContext(params);
            tnSound::NewDecoder(m_Context, format, m_Bytes.data(), (uint32_t)m_Bytes.size(), &m_Decoder);
        }
        ~CodecFixture()
        {
            // The decoder goes first, since deleting it needs its context.
            tnSound::DeleteDecoder(m_Context, m_Decoder);
            tnSound::DeleteCodecContext(m_Context);
        }
        std::string            m_Bytes;
        tnSound::CodecContext* m_Context = 0;
        tnSound::Decoder*      m_Decoder = 0;
    };

    // One pass over the whole stream in portions; answers the bytes.
    template <typename STEP>
    uint64_t WholeStream(STEP step)
    {
        uint64_t total = 0;
        for (;;)
        {
            uint32_t n = step();
            if (n == 0)
                return total;
            total += n;
        }
    }
}

// Decodes the whole fixture through the codec in portions, again and again.
static void DecodeThroughCodec(benchmark::State& state, const char* file, int32_t format)
{
    CodecFixture fixture(file, format);
    std::vector<char> buffer(PORTION);
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        bytes += WholeStream([&] {
            // n starts at 0 in each step, so a call that writes nothing to it ends the pass.
            uint32_t n = 0;
            tnSound::Decode(fixture.m_Context, fixture.m_Decoder, buffer.data(), PORTION, &n);
            benchmark::DoNotOptimize(buffer.data());
            return n;
        });
        // Without the rewind the next iteration would start at the end of the stream and have
        // nothing to decode.
        tnSound::ResetDecoder(fixture.m_Context, fixture.m_Decoder);
    }
    state.SetBytesProcessed(bytes);
}

static void BM_OggDecodeCodec(benchmark::State& state)
{
    DecodeThroughCodec(state, "ogg_stereo_22k.ogg", 1);
}
BENCHMARK(BM_OggDecodeCodec);

static void BM_OggDecodeVorbisfileDirect(benchmark::State& state)
{
    OggVorbis_File vorbis;
    if (ov_fopen((std::string(TN_SOUND_FIXTURE_DIR) + "/ogg_stereo_22k.ogg").c_str(), &vorbis) != 0)
    {
        state.SkipWithError("cannot open the fixture");
        return;
    }
    std::vector<char> buffer(PORTION);
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        bytes += WholeStream([&] {
            int link = 0;
            // Asks for little-endian, 16-bit, signed samples. ov_read may return fewer bytes than
            // asked, which WholeStream adds up. The 0 at the end and negative error codes both
            // become 0 and end the pass.
            long n = ov_read(&vorbis, buffer.data(), (int)buffer.size(), 0, 2, 1, &link);
            return n > 0 ? (uint32_t)n : 0u;
        });
        ov_pcm_seek(&vorbis, 0);
    }
    ov_clear(&vorbis);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OggDecodeVorbisfileDirect);

static void BM_OggSkipCodec(benchmark::State& state)
{
    CodecFixture fixture("ogg_stereo_22k.ogg", 1);
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        bytes += WholeStream([&] {
            uint32_t n = 0;
            // Counts the bytes skipped, so the rate compares directly with that of the decode.
            tnSound::SkipDecoder(fixture.m_Context, fixture.m_Decoder, PORTION, &n);
            return n;
        });
        tnSound::ResetDecoder(fixture.m_Context, fixture.m_Decoder);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OggSkipCodec);

static void BM_WavDecodeCodec(benchmark::State& state)
{
    DecodeThroughCodec(state, "stereo16_tone.wav", 0);
}
BENCHMARK(BM_WavDecodeCodec);

static void BM_WavMemcpyReference(benchmark::State& state)
{
    std::string wav = ReadSoundFixture("stereo16_tone.wav");
    // The copy starts 44 bytes into the file, and size leaves out the same 44, so the last portion
    // ends at the end of the file.
    const char* pcm = wav.data() + 44;
    const uint32_t size = (uint32_t)wav.size() - 44;
    std::vector<char> buffer(PORTION);
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        uint32_t cursor = 0;
        bytes += WholeStream([&] {
            // Takes a full portion or what is left. For a size of 7000 the steps return 3072,
            // 3072, 856 and then 0.
            uint32_t n = size - cursor < PORTION ? size - cursor : PORTION;
            memcpy(buffer.data(), pcm + cursor, n);
            benchmark::DoNotOptimize(buffer.data());
            cursor += n;
            return n;
        });
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WavMemcpyReference);
