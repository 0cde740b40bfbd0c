// The sound system: one process-wide software mixer with sound data, playing
// instances and named groups, writing 16-bit stereo to an output device,
// on its own thread "sound" or from Update on the calling thread.
#ifndef TN_SOUND_SOUND_H
#define TN_SOUND_SOUND_H

#include <stdint.h>
#include "tlib/math/vmath.h"

namespace tnConfigFile
{
    struct Config;
}

namespace tnSound
{
    enum Result
    {
        RESULT_OK               = 0,
        RESULT_OUT_OF_SLOTS     = -3,
        RESULT_INVALID_PROPERTY = -6,
        RESULT_DECODER_ERROR    = -8,
        RESULT_DEVICE_NOT_FOUND = -11,
        RESULT_OUT_OF_GROUPS    = -12,
        RESULT_NO_SUCH_GROUP    = -13,
        RESULT_NOTHING_TO_PLAY  = -14,
        RESULT_DEVICE_ERROR     = -15,
        RESULT_INIT_ERROR       = -1000,
    };

    enum SoundDataType
    {
        SOUND_DATA_TYPE_WAV        = 0,
        SOUND_DATA_TYPE_OGG_VORBIS = 1,
    };

    enum Parameter
    {
        PARAMETER_GAIN  = 0,
        PARAMETER_PAN   = 1,
        PARAMETER_SPEED = 2,
    };

    struct SoundData;
    struct SoundInstance;

    struct InitializeParams
    {
        InitializeParams();

        const char* m_OutputDevice;  // name of the device type to open
        float       m_MasterGain;    // used when no project settings are given
        uint32_t    m_MaxSoundData;  // overridden by sound.max_sound_data
        uint32_t    m_MaxSources;    // not used
        uint32_t    m_MaxBuffers;    // not used
        uint32_t    m_BufferSize;    // not used
        uint32_t    m_FrameCount;    // frames per mix buffer
        uint32_t    m_MaxInstances;  // overridden by sound.max_sound_instances
        bool        m_UseThread;
    };

    // config may be null. Without a device there is no system afterwards:
    // sound data still load, instances are refused and the rest does nothing.
    Result Initialize(tnConfigFile::Config* config, const InitializeParams* params);
    Result Finalize();
    // With the mixer thread the status of its last pass, else runs one pass.
    Result Update();
    Result SetThreadPaused(bool paused);
    void   OnWindowFocus(bool focused);
    bool   IsMusicPlaying();
    bool   IsPhoneCallActive();

    // The bytes are copied.
    Result   NewSoundData(const void* bytes, uint32_t size, SoundDataType type, SoundData** out, uint64_t name_hash);
    // Instances made before keep playing the bytes they were made from.
    Result   SetSoundData(SoundData* sound_data, const void* bytes, uint32_t size);
    Result   DeleteSoundData(SoundData* sound_data);
    uint32_t GetSoundResourceSize(SoundData* sound_data);

    Result NewSoundInstance(SoundData* sound_data, SoundInstance** out);
    Result DeleteSoundInstance(SoundInstance* instance);
    Result SetInstanceGroup(SoundInstance* instance, uint64_t group_hash);
    Result SetInstanceGroup(SoundInstance* instance, const char* group_name);
    // Only value.x is used: gain >= 0, pan -1..1, speed 0..5.
    Result SetParameter(SoundInstance* instance, Parameter parameter, const tnVMath::Vector4& value);
    Result SetLooping(SoundInstance* instance, bool looping, int8_t loop_count);
    Result Play(SoundInstance* instance);
    Result Stop(SoundInstance* instance);
    Result Pause(SoundInstance* instance, bool pause);
    bool   IsPlaying(SoundInstance* instance);
    // 0, 1, ..., 0xfffffffe, 0, ...; 0xffffffff (no id) without a system.
    uint32_t NextPlayId();

    Result AddGroup(const char* name);
    Result SetGroupGain(uint64_t group_hash, float gain);
    // The last gain set.
    Result GetGroupGain(uint64_t group_hash, float* gain);
    // *count is the capacity of hashes on entry and the number of groups on return.
    Result GetGroupHashes(uint32_t* count, uint64_t* hashes);
    Result GetGroupRMS(uint64_t group_hash, float window_seconds, float* left, float* right);
    Result GetGroupPeak(uint64_t group_hash, float window_seconds, float* left, float* right);
}

#endif
