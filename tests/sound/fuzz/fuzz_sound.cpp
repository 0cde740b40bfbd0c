// libFuzzer target over the sound decoders with the mixer: byte 0 picks the
// data type (bit 0: Ogg Vorbis), looping (bit 1), a muted voice (bit 2, so
// the decoder skips instead of decoding) and a speed (bits 3 to 5); byte 1 is
// the pan. The rest is the sound data, played by one instance for a bounded
// number of mix passes on the recording device.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "sound/devices/device_record.h"
#include "sound/sound.h"
#include "tlib/diag/log.h"

namespace
{
    const uint32_t MIX_PASSES = 48;
    const float SPEEDS[8] = {1.0f, 0.5f, 2.0f, 0.25f, 5.0f, 1.5f, 0.1f, 3.0f};

    void DropLine(void*, const char*)
    {
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnSound::RegisterRecordDevice();
    // Buffers are counted, not kept, and two go out on every pass.
    tnSound::RecordDeviceReset(2, false);
    tnSound::InitializeParams params;
    params.m_OutputDevice = "record";
    params.m_UseThread = false;
    if (tnSound::Initialize(0, &params) != tnSound::RESULT_OK)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 0x7fffffff)
        return 0;
    const uint8_t control = data[0];
    const tnSound::SoundDataType type = (control & 1) ? tnSound::SOUND_DATA_TYPE_OGG_VORBIS : tnSound::SOUND_DATA_TYPE_WAV;
    const float pan = (data[1] / 127.5f) - 1.0f;
    std::vector<uint8_t> bytes(data + 2, data + size);

    tnSound::SoundData* sound_data = 0;
    if (tnSound::NewSoundData(bytes.data(), (uint32_t)bytes.size(), type, &sound_data, 1) != tnSound::RESULT_OK)
        return 0;
    tnSound::SoundInstance* instance = 0;
    if (tnSound::NewSoundInstance(sound_data, &instance) == tnSound::RESULT_OK)
    {
        const float gain = (control & 4) ? 0.0f : 1.0f;
        tnSound::SetParameter(instance, tnSound::PARAMETER_GAIN, tnVMath::Vector4(gain, 0, 0, 0));
        tnSound::SetParameter(instance, tnSound::PARAMETER_PAN, tnVMath::Vector4(pan, 0, 0, 0));
        tnSound::SetParameter(instance, tnSound::PARAMETER_SPEED, tnVMath::Vector4(SPEEDS[(control >> 3) & 7], 0, 0, 0));
        tnSound::SetLooping(instance, (control & 2) != 0, 0);
        tnSound::Play(instance);
        for (uint32_t i = 0; i < MIX_PASSES && tnSound::IsPlaying(instance); ++i)
            tnSound::Update();
        tnSound::Stop(instance);
        tnSound::Update();
        tnSound::DeleteSoundInstance(instance);
    }
    tnSound::DeleteSoundData(sound_data);
    return 0;
}
