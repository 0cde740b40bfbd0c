// One mix pass of 32 playing 16-bit stereo voices resampled at speed 1.1,
// against a bare loop adding the same samples into a float buffer.
#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>
#include "bench_sound_common.h"
#include "sound/devices/device_record.h"
#include "sound/sound.h"
#include "tlib/core/hash.h"
#include "tlib/tlib.h"

namespace
{
    const uint32_t VOICES = 32;
    const uint32_t FRAMES = 768;
    const float SPEED = 1.1f;
}

static void BM_MixPass32StereoVoices(benchmark::State& state)
{
    tnLib::SetDebugEnabled(false);
    tnSound::RegisterRecordDevice();
    tnSound::RecordDeviceReset(1, false);
    tnSound::InitializeParams params;
    params.m_OutputDevice = "record";
    params.m_UseThread = false;
    tnSound::Initialize(0, &params);

    std::string bytes = ReadSoundFixture("stereo16_tone.wav");
    tnSound::SoundData* data = 0;
    tnSound::NewSoundData(bytes.data(), (uint32_t)bytes.size(), tnSound::SOUND_DATA_TYPE_WAV, &data, tnHashString64("tone"));
    std::vector<tnSound::SoundInstance*> voices(VOICES);
    for (uint32_t i = 0; i < VOICES; ++i)
    {
        tnSound::NewSoundInstance(data, &voices[i]);
        tnSound::SetLooping(voices[i], true, -1);
        tnSound::SetParameter(voices[i], tnSound::PARAMETER_SPEED, tnVMath::Vector4(SPEED, 0, 0, 0));
        tnSound::SetParameter(voices[i], tnSound::PARAMETER_GAIN, tnVMath::Vector4(1.0f / VOICES, 0, 0, 0));
        tnSound::SetParameter(voices[i], tnSound::PARAMETER_PAN, tnVMath::Vector4(-1.0f + 2.0f * i / VOICES, 0, 0, 0));
        tnSound::Play(voices[i]);
    }

    for (auto _ : state)
        benchmark::DoNotOptimize(tnSound::Update());
    state.SetItemsProcessed(state.iterations() * VOICES * FRAMES);
    // Wall time of one pass over the time the buffer plays.
    state.counters["buffer_ms"] = 1000.0 * FRAMES / 44100.0;

    for (tnSound::SoundInstance* voice : voices)
    {
        tnSound::Stop(voice);
        tnSound::DeleteSoundInstance(voice);
    }
    tnSound::DeleteSoundData(data);
    tnSound::Finalize();
}
BENCHMARK(BM_MixPass32StereoVoices);

// The voices' source samples added into a float buffer without resampling,
// gain or pan: one output frame per source frame, each voice moving on by
// the 1.1 x 768 frames the pass consumes.
static void BM_AddSamplesReferenceLoop(benchmark::State& state)
{
    std::string bytes = ReadSoundFixture("stereo16_tone.wav");
    const int16_t* pcm = (const int16_t*)(bytes.data() + 44);
    const uint32_t pcm_frames = (uint32_t)((bytes.size() - 44) / 4);
    const uint32_t consumed = (uint32_t)(FRAMES * SPEED);
    std::vector<float> mix(FRAMES * 2);
    std::vector<uint32_t> cursor(VOICES, 0);
    for (uint32_t v = 0; v < VOICES; ++v)
        cursor[v] = v * 1000;
    for (auto _ : state)
    {
        memset(mix.data(), 0, mix.size() * sizeof(float));
        for (uint32_t v = 0; v < VOICES; ++v)
        {
            const int16_t* frames = pcm + 2 * cursor[v];
            for (uint32_t i = 0; i < FRAMES * 2; ++i)
                mix[i] += (float)frames[i];
            cursor[v] = (cursor[v] + consumed) % (pcm_frames - FRAMES);
        }
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * VOICES * FRAMES);
}
BENCHMARK(BM_AddSamplesReferenceLoop);
