// The sound system: start-up and shut-down, sound data, instances and groups.
// The mix pass is in sound_mixer.cpp.
#include "sound/sound.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include <tnsdk/tlib/assert.h>
#include "sound/sound_private.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnSound
{
    // Runs one process-wide mixer that hands out sound data records and voices from fixed slot
    // pools. Initialize opens the device, sizes the arrays, creates the master group and, if
    // asked, starts the mixer thread; later calls reach the system through g_SoundSystem until
    // Finalize takes it down. Sound bytes go from NewSoundData into a counted block, which
    // NewSoundInstance shares and opens a decoder on, and Play sets a flag for the mix pass to act
    // on. Groups are found by name hash in a map whose values index m_Groups.
    static const char* LOG_DOMAIN = "SOUND";
    // Slot indices are 16 bits and 0xffff marks a free slot.
    static const int32_t MAX_SLOTS = 0xffff;

    // Null means there is no system; the functions below test it to choose between an early
    // return, an error and the heap path of NewSoundData.
    SoundSystem* g_SoundSystem = 0;
    // Set in Initialize before an instance can be made, because NewSoundInstance puts each new
    // voice in this group.
    uint64_t     g_MasterGroupHash = 0;

    // The slot counts are requests: Initialize may replace them by project settings and caps both
    // pools at MAX_SLOTS.
    InitializeParams::InitializeParams()
    : m_OutputDevice("default")
    , m_MasterGain(1.0f)
    , m_MaxSoundData(128)
    , m_MaxSources(16)
    , m_MaxBuffers(32)
    , m_BufferSize(12 * 4096)
    , m_FrameCount(768)
    , m_MaxInstances(256)
    , m_UseThread(true)
    {
    }

    // The platform hooks: nothing to do on this platform.
    static Result PlatformInitialize() { return RESULT_OK; }
    static void   PlatformFinalize() {}

    // Turns a signed project setting into a count the 16-bit pools can hold: -5 gives 0, 300 stays
    // 300 and 70000 gives 65535. With 65535 slots the highest index is 65534, so no real slot gets
    // the free mark.
    static uint32_t ClampSlotCount(int32_t count)
    {
        if (count < 0)
            return 0;
        return count > MAX_SLOTS ? (uint32_t)MAX_SLOTS : (uint32_t)count;
    }

    // The name comes from the bytes block and not from the sound data record, because the voice
    // holds a reference to the block while the record may have been deleted since.
    const char* SoundName(const SoundInstance* instance)
    {
        return instance->m_Bytes ? tnHashReverseSafe64(instance->m_Bytes->m_NameHash) : "<unknown>";
    }

    // Header and payload share one allocation, the payload right behind the header, so a single
    // free drops both. The block starts with one reference, which belongs to the caller.
    static SoundBytes* NewSoundBytes(const void* bytes, uint32_t size, uint64_t name_hash)
    {
        SoundBytes* block = (SoundBytes*)malloc(sizeof(SoundBytes) + size);
        TN_ASSERT(block);
        block->m_RefCount = 1;
        block->m_Size = size;
        block->m_NameHash = name_hash;
        // An empty sound may come with a null pointer, which memcpy must not get even for zero
        // bytes.
        if (size)
            memcpy(block + 1, bytes, size);
        return block;
    }

    // Drops one reference and frees the block with the last one; null is accepted. A record with
    // two voices makes a count of 3, and the block lives until all three let go. The count is
    // changed under the sound lock, except in Finalize, which has joined the mixer thread by then.
    static void ReleaseSoundBytes(SoundBytes* block)
    {
        if (block && --block->m_RefCount == 0)
            free(block);
    }

    // An unknown hash gives -1, so test for a negative value before indexing m_Groups with the
    // result.
    int FindGroupIndex(SoundSystem* sound, uint64_t group_hash)
    {
        int* index = sound->m_GroupMap.Get(group_hash);
        return index ? *index : -1;
    }

    // The caller holds the sound lock, or runs before the mixer thread exists, as Initialize does.
    // Adding a name twice succeeds and leaves the gain of the existing group alone.
    static Result AddGroupLocked(SoundSystem* sound, const char* name)
    {
        uint64_t group_hash = tnHashString64(name);
        // An existing group is found even when all slots are used.
        if (sound->m_GroupMap.Get(group_hash))
            return RESULT_OK;
        if (sound->m_GroupMap.Full())
            return RESULT_OUT_OF_GROUPS;
        // Groups are never removed, so the size of the map is also the first unused slot: with
        // master and two more groups the next index is 3.
        int index = (int)sound->m_GroupMap.Size();
        SoundGroup* group = &sound->m_Groups[index];
        group->m_NameHash = group_hash;
        group->m_Gain.Set(1.0f, false);
        // Two floats per frame for stereo, so 768 frames need 1536 values, zeroed to start silent.
        group->m_MixBuffer = (float*)calloc((size_t)sound->m_FrameCount * 2, sizeof(float));
        TN_ASSERT(group->m_MixBuffer);
        // Entered last, when the slot has its hash, gain and buffer, because the map entry is what
        // lets other calls find the group.
        sound->m_GroupMap.Put(group_hash, index);
        return RESULT_OK;
    }

    // The device is opened before the system is allocated: the mix rate comes from it, and a
    // failed open then leaves no half-built system behind.
    Result Initialize(tnConfigFile::Config* config, const InitializeParams* params)
    {
        TN_ASSERT(params);
        TN_ASSERT(params->m_FrameCount > 0);
        Result result = PlatformInitialize();
        if (result != RESULT_OK)
            return result;

        OpenDeviceParams device_params;
        device_params.m_BufferCount = OUTPUT_BUFFER_COUNT;
        device_params.m_FrameCount = params->m_FrameCount;
        DeviceType* device_type = 0;
        HDevice device = 0;
        result = OpenDevice(params->m_OutputDevice, &device_params, &device_type, &device);
        if (result != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to Open device '%s'", params->m_OutputDevice);
            return result;
        }
        DeviceInfo device_info;
        memset(&device_info, 0, sizeof(device_info));
        device_type->m_DeviceInfo(device, &device_info);

        g_MasterGroupHash = tnHashString64("master");

        SoundSystem* sound = new SoundSystem();
        sound->m_IsDeviceStarted = false;
        sound->m_IsInterrupted = false;
        sound->m_HasWindowFocus = true;
        sound->m_DeviceType = device_type;
        sound->m_Device = device;

        float master_gain = params->m_MasterGain;
        uint32_t max_sound_data = params->m_MaxSoundData;
        uint32_t max_instances = params->m_MaxInstances;
        // With project settings, sound.gain replaces m_MasterGain, and a missing key gives 1.0,
        // not the value in params. The two slot counts do fall back to params.
        if (config)
        {
            master_gain = tnConfigFile::GetFloat(config, "sound.gain", 1.0f);
            max_sound_data = ClampSlotCount(tnConfigFile::GetInt(config, "sound.max_sound_data", (int32_t)max_sound_data));
            tnConfigFile::GetInt(config, "sound.max_sound_buffers", (int32_t)params->m_MaxBuffers);
            tnConfigFile::GetInt(config, "sound.max_sound_sources", (int32_t)params->m_MaxSources);
            max_instances = ClampSlotCount(tnConfigFile::GetInt(config, "sound.max_sound_instances", (int32_t)max_instances));
        }
        // Counts taken straight from params have not been through ClampSlotCount, so the cap is
        // applied again here. The casts to uint16_t below depend on it.
        if (max_sound_data > (uint32_t)MAX_SLOTS)
            max_sound_data = MAX_SLOTS;
        if (max_instances > (uint32_t)MAX_SLOTS)
            max_instances = MAX_SLOTS;

        sound->m_MixRate = device_info.m_MixRate;
        // Must be set before the master group and the output buffers are made, since both take
        // their sizes from it.
        sound->m_FrameCount = params->m_FrameCount;

        NewCodecContextParams codec_params;
        // A voice owns one decoder, so the context needs no more decoders than there are instance
        // slots.
        codec_params.m_MaxDecoders = max_instances;
        sound->m_CodecContext = NewCodecContext(codec_params);

        // Both arrays get their full size once, here. Callers are given pointers into them, which
        // a later resize would leave dangling.
        sound->m_Instances.SetCapacity(max_instances);
        sound->m_Instances.SetSize(max_instances);
        sound->m_InstancesPool.SetCapacity((uint16_t)max_instances);
        for (uint32_t i = 0; i < max_instances; ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            // Clears the whole record, so the values that must not be 0 are set after it. An index
            // of 0 would look like a slot in use.
            memset((void*)instance, 0, sizeof(*instance));
            instance->m_Index = INVALID_INDEX;
            instance->m_SoundDataIndex = INVALID_INDEX;
            // This buffer belongs to the slot and not to the voice: DeleteSoundInstance keeps it
            // for the next voice, and Finalize frees it.
            instance->m_DecodeBuffer = (uint8_t*)malloc(DecodeBufferSize(sound));
            TN_ASSERT(instance->m_DecodeBuffer);
            instance->m_Speed = 1.0f;
        }

        sound->m_SoundData.SetCapacity(max_sound_data);
        sound->m_SoundData.SetSize(max_sound_data);
        sound->m_SoundDataPool.SetCapacity((uint16_t)max_sound_data);
        for (uint32_t i = 0; i < max_sound_data; ++i)
        {
            memset(&sound->m_SoundData[i], 0, sizeof(SoundData));
            sound->m_SoundData[i].m_Index = INVALID_INDEX;
        }

        for (uint32_t i = 0; i < OUTPUT_BUFFER_COUNT; ++i)
        {
            // 16-bit stereo, so 768 frames take 1536 samples or 3072 bytes.
            sound->m_OutBuffers[i] = (int16_t*)calloc((size_t)sound->m_FrameCount * 2, sizeof(int16_t));
            TN_ASSERT(sound->m_OutBuffers[i]);
        }
        sound->m_NextOutBuffer = 0;

        sound->m_GroupMap.SetCapacity(MAX_GROUPS * 2 + 1, MAX_GROUPS);
        // The first group added takes slot 0 of the empty map, so the lookup on the next line
        // finds it and cannot give -1.
        AddGroupLocked(sound, "master");
        SoundGroup* master = &sound->m_Groups[FindGroupIndex(sound, g_MasterGroupHash)];
        // The three values are written one by one so that m_Prev starts at 0 while m_Current and
        // m_Next already hold the configured gain. GetGroupGain reads m_Next and so reports that
        // gain from the start.
        StoreRelaxed(master->m_Gain.m_Prev, 0.0f);
        StoreRelaxed(master->m_Gain.m_Current, master_gain);
        StoreRelaxed(master->m_Gain.m_Next, master_gain);

        sound->m_IsRunning = true;
        sound->m_IsPaused = false;
        // In thread mode Update returns this value until the mixer has stored a status of its own.
        sound->m_Status = RESULT_NOTHING_TO_PLAY;

        g_SoundSystem = sound;
        // Comes last because the thread may start a pass at once: the system must be complete and
        // the mutex must exist before that. Update, SetThreadPaused and Finalize take a non-null
        // m_Mutex to mean that the thread is in use.
        if (params->m_UseThread)
        {
            sound->m_Mutex = tnMutex::New();
            sound->m_Thread = tnThread::New(SoundThread, SOUND_THREAD_STACK_SIZE, sound, "sound");
        }
        return RESULT_OK;
    }

    // Without a system this does nothing and returns RESULT_OK. Sound data made while there was no
    // system are not in the pools, so they are not freed here and their owner still has to delete
    // them.
    Result Finalize()
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_OK;

        sound->m_IsRunning = false;
        if (sound->m_Mutex)
        {
            // The thread may be inside a pass and use the mutex, the voices and the device until
            // it ends, so they are torn down only after the join.
            tnThread::Join(sound->m_Thread);
            tnMutex::Delete(sound->m_Mutex);
            sound->m_Mutex = 0;
        }
        PlatformFinalize();
        DeleteCodecContext(sound->m_CodecContext);

        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            instance->m_Index = INVALID_INDEX;
            instance->m_SoundDataIndex = INVALID_INDEX;
            // Drops the reference of the voice; the loop below drops that of the record. Whichever
            // is the last one frees the block.
            ReleaseSoundBytes(instance->m_Bytes);
            free(instance->m_DecodeBuffer);
            memset((void*)instance, 0, sizeof(*instance));
        }
        for (uint32_t i = 0; i < sound->m_SoundData.Size(); ++i)
        {
            if (sound->m_SoundData[i].m_Index != INVALID_INDEX)
                ReleaseSoundBytes(sound->m_SoundData[i].m_Bytes);
        }
        for (uint32_t i = 0; i < OUTPUT_BUFFER_COUNT; ++i)
            free(sound->m_OutBuffers[i]);
        for (uint32_t i = 0; i < MAX_GROUPS; ++i)
            free(sound->m_Groups[i].m_MixBuffer);

        sound->m_DeviceType->m_Close(sound->m_Device);
        delete sound;
        g_SoundSystem = 0;
        return RESULT_OK;
    }

    // Without the mixer thread the pass runs inside this call, so sound moves on only as often as
    // the caller comes here.
    Result Update()
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_OK;
        if (sound->m_Mutex)
            return (Result)sound->m_Status.load(std::memory_order_relaxed);
        Result result = MixPass(sound);
        sound->m_Status.store(result, std::memory_order_relaxed);
        return result;
    }

    // Has no effect without the mixer thread, where a caller pauses by not calling Update. The
    // result is RESULT_OK either way.
    Result SetThreadPaused(bool paused)
    {
        SoundSystem* sound = g_SoundSystem;
        if (sound && sound->m_Mutex)
            sound->m_IsPaused.store(paused, std::memory_order_relaxed);
        return RESULT_OK;
    }

    void OnWindowFocus(bool focused)
    {
        SoundSystem* sound = g_SoundSystem;
        if (sound)
            sound->m_HasWindowFocus.store(focused, std::memory_order_relaxed);
    }

    bool IsMusicPlaying()
    {
        // No platform query for other music here.
        return false;
    }

    bool IsPhoneCallActive()
    {
        return false;
    }

    // index INVALID_INDEX: a record outside the pools.
    static void FillSoundData(SoundData* sound_data, const void* bytes, uint32_t size, SoundDataType type, uint64_t name_hash, uint16_t index)
    {
        sound_data->m_NameHash = name_hash;
        sound_data->m_Type = type;
        sound_data->m_Index = index;
        // Kept as a flag of its own because DeleteSoundData has to tell the cases apart: a heap
        // record is deleted, a pooled one gives its index back.
        sound_data->m_OutsidePools = index == INVALID_INDEX;
        sound_data->m_Bytes = NewSoundBytes(bytes, size, name_hash);
        sound_data->m_Size = size;
    }

    Result NewSoundData(const void* bytes, uint32_t size, SoundDataType type, SoundData** out, uint64_t name_hash)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
        {
            // Without a system the data still load, so games with sounds run.
            *out = new SoundData;
            FillSoundData(*out, bytes, size, type, name_hash, INVALID_INDEX);
            return RESULT_OK;
        }

        if (sound->m_SoundDataPool.Remaining() == 0)
        {
            *out = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Out of sound data slots (%u). Increase the project setting 'sound.max_sound_data'",
                         (uint32_t)sound->m_SoundDataPool.Capacity());
            return RESULT_OUT_OF_SLOTS;
        }

        SoundLock lock(sound);
        uint16_t index = sound->m_SoundDataPool.Pop();
        *out = &sound->m_SoundData[index];
        FillSoundData(*out, bytes, size, type, name_hash, index);
        return RESULT_OK;
    }

    // Swaps the block beneath the record, so pointers to the record stay valid and the name hash
    // carries over to the new bytes.
    Result SetSoundData(SoundData* sound_data, const void* bytes, uint32_t size)
    {
        // The copy is made before the lock is taken, so a large sound does not hold up a mix pass.
        SoundBytes* fresh = NewSoundBytes(bytes, size, sound_data->m_NameHash);
        SoundLock lock(g_SoundSystem);
        // Instances made from the old bytes keep them until they are deleted.
        ReleaseSoundBytes(sound_data->m_Bytes);
        sound_data->m_Bytes = fresh;
        sound_data->m_Size = size;
        return RESULT_OK;
    }

    // Gives up only the reference of the record. Voices made from it hold their own and can play
    // on after it is gone.
    Result DeleteSoundData(SoundData* sound_data)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound_data->m_OutsidePools && !sound)
            return RESULT_OK;
        SoundLock lock(sound);
        ReleaseSoundBytes(sound_data->m_Bytes);
        if (sound_data->m_OutsidePools)
        {
            delete sound_data;
            return RESULT_OK;
        }
        sound_data->m_Bytes = 0;
        sound_data->m_Size = 0;
        // The index has to be pushed before the free mark overwrites it. The mark then makes
        // Finalize skip the slot.
        sound->m_SoundDataPool.Push(sound_data->m_Index);
        sound_data->m_Index = INVALID_INDEX;
        return RESULT_OK;
    }

    // Follows SetSoundData, so it counts the current bytes and not older blocks that voices still
    // hold.
    uint32_t GetSoundResourceSize(SoundData* sound_data)
    {
        return sound_data->m_Size + 32;
    }

    // Opens a decoder on the current bytes of the sound and ties it to a free slot. The new voice
    // is stopped, at gain 1, centred and in the master group, and is heard only after Play. On
    // failure *out stays null.
    Result NewSoundInstance(SoundData* sound_data, SoundInstance** out)
    {
        *out = 0;
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_INIT_ERROR;

        if (sound->m_InstancesPool.Remaining() == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Out of sound data instance slots (%u). Increase the project setting 'sound.max_sound_instances'",
                         (uint32_t)sound->m_InstancesPool.Capacity());
            return RESULT_OUT_OF_SLOTS;
        }

        int32_t format;
        switch (sound_data->m_Type)
        {
        case SOUND_DATA_TYPE_WAV:        format = SOUND_DATA_TYPE_WAV; break;
        case SOUND_DATA_TYPE_OGG_VORBIS: format = SOUND_DATA_TYPE_OGG_VORBIS; break;
        default:
            TN_ASSERT(0);
            return RESULT_DECODER_ERROR;
        }

        SoundInstance* si;
        Decoder* decoder = 0;
        SoundBytes* bytes;
        {
            // Held from reading m_Bytes until the reference is counted; otherwise SetSoundData or
            // DeleteSoundData on another thread could free the block in between.
            SoundLock lock(sound);
            bytes = sound_data->m_Bytes;
            // Opened before an index is popped, so a failed open has no slot or reference to give
            // back.
            DecoderResult decoder_result = NewDecoder(sound->m_CodecContext, format, bytes->Data(), bytes->m_Size, &decoder);
            if (decoder_result != DECODER_RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to decode sound (%d)", (int)decoder_result);
                return RESULT_DECODER_ERROR;
            }
            uint16_t index = sound->m_InstancesPool.Pop();
            sound->m_InstancesInUse.fetch_add(1, std::memory_order_relaxed);
            si = &sound->m_Instances[index];
            // A popped slot must carry the free mark from Initialize or DeleteSoundInstance;
            // anything else means it is still in use.
            TN_ASSERT(si->m_Index == 0xffff);
            ++bytes->m_RefCount;
            si->m_Bytes = bytes;
            si->m_Index = index;
        }

        // The slot is neither playing nor holding frames, so no pass reads it.
        si->m_SoundDataIndex = sound_data->m_Index;
        si->m_Gain.Set(1.0f, false);
        // 0.5 is the centre, since pan is stored as 0..1 and not as the -1..1 that SetParameter
        // takes.
        si->m_Pan.Set(0.5f, false);
        // DeleteSoundInstance does not clear the looping and end-of-stream flags, so those of the
        // previous voice in the slot are removed here.
        si->SetFlag(INSTANCE_FLAG_LOOPING | INSTANCE_FLAG_END_OF_STREAM | INSTANCE_FLAG_PLAYING, false);
        si->m_Decoder = decoder;
        si->m_Group = g_MasterGroupHash;
        *out = si;
        return RESULT_OK;
    }

    // Rewinds the decoder as well as clearing the flag, while Pause keeps the decoder where it is.
    // The caller holds the sound lock.
    static void StopLocked(SoundSystem* sound, SoundInstance* instance)
    {
        instance->SetFlag(INSTANCE_FLAG_PLAYING, false);
        if (instance->m_Decoder)
            ResetDecoder(sound->m_CodecContext, instance->m_Decoder);
    }

    // A voice that is still playing is not refused: the error is logged, the voice is stopped and
    // the deletion goes on.
    Result DeleteSoundInstance(SoundInstance* instance)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound || !instance)
            return RESULT_OK;

        SoundLock lock(sound);
        if (instance->IsPlaying())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Deleting playing sound instance (%s)", SoundName(instance));
            StopLocked(sound, instance);
        }
        sound->m_InstancesPool.Push(instance->m_Index);
        sound->m_InstancesInUse.fetch_sub(1, std::memory_order_relaxed);
        instance->m_Index = INVALID_INDEX;
        instance->m_SoundDataIndex = INVALID_INDEX;
        // Closed before the bytes are released, because the stream was opened on that memory and
        // the release may free it.
        DeleteDecoder(sound->m_CodecContext, instance->m_Decoder);
        instance->m_Decoder = 0;
        ReleaseSoundBytes(instance->m_Bytes);
        instance->m_Bytes = 0;
        instance->m_Speed.store(1.0f, std::memory_order_relaxed);
        // With the playing flag clear and no frames held, mix passes leave the slot alone until it
        // is used again.
        instance->m_FrameCount = 0;
        // The next voice in the slot starts on its first frame.
        instance->m_FrameFraction = 0;
        return RESULT_OK;
    }

    // The group must have been added before. For an unknown hash the voice keeps its old group.
    Result SetInstanceGroup(SoundInstance* instance, uint64_t group_hash)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound || !instance)
            return RESULT_OK;
        SoundLock lock(sound);
        if (FindGroupIndex(sound, group_hash) < 0)
            return RESULT_NO_SUCH_GROUP;
        instance->m_Group = group_hash;
        return RESULT_OK;
    }

    Result SetInstanceGroup(SoundInstance* instance, const char* group_name)
    {
        return SetInstanceGroup(instance, tnHashString64(group_name));
    }

    Result SetParameter(SoundInstance* instance, Parameter parameter, const tnVMath::Vector4& value)
    {
        if (!g_SoundSystem || !instance)
            return RESULT_OK;
        float x = value.getX();
        // A script's 0/0 must not reach the fixed-point step or the conversions.
        if (!isfinite(x))
            return RESULT_INVALID_PROPERTY;
        // A playing voice glides to the new value, since a sudden jump in gain or pan can be heard
        // as a click. A voice that is not playing takes it at once.
        bool ramp = instance->IsPlaying();
        switch (parameter)
        {
        case PARAMETER_GAIN:
            instance->m_Gain.Set(x > 0.0f ? x : 0.0f, ramp);
            break;
        case PARAMETER_PAN:
        {
            // Clamped first, then mapped from -1..1 to the stored 0..1: -1 gives 0, 0.5 gives
            // 0.75, and 3 is cut to 1 and stays 1.
            float pan = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
            instance->m_Pan.Set((pan + 1.0f) * 0.5f, ramp);
            break;
        }
        case PARAMETER_SPEED:
        {
            // A negative speed gives 0 and not backward playback. The upper limit bounds the step
            // per output frame.
            float speed = x < 0.0f ? 0.0f : (x > (float)MAX_SPEED ? (float)MAX_SPEED : x);
            instance->m_Speed.store(speed, std::memory_order_relaxed);
            break;
        }
        default:
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid parameter: %d (%s)\n", (int)parameter, SoundName(instance));
            return RESULT_INVALID_PROPERTY;
        }
        return RESULT_OK;
    }

    Result SetLooping(SoundInstance* instance, bool looping, int8_t loop_count)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound || !instance)
            return RESULT_OK;
        SoundLock lock(sound);
        instance->SetFlag(INSTANCE_FLAG_LOOPING, looping);
        instance->m_LoopCount = loop_count;
        return RESULT_OK;
    }

    // Does not rewind, so a paused voice goes on from where its decoder stands and a playing one
    // is left as it is.
    Result Play(SoundInstance* instance)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound || !instance)
            return RESULT_OK;
        SoundLock lock(sound);
        instance->SetFlag(INSTANCE_FLAG_PLAYING, true);
        return RESULT_OK;
    }

    Result Stop(SoundInstance* instance)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound || !instance)
            return RESULT_OK;
        SoundLock lock(sound);
        StopLocked(sound, instance);
        return RESULT_OK;
    }

    // With pause false this does the same as Play, so it also starts a voice that has never
    // played.
    Result Pause(SoundInstance* instance, bool pause)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound || !instance)
            return RESULT_OK;
        SoundLock lock(sound);
        instance->SetFlag(INSTANCE_FLAG_PLAYING, !pause);
        return RESULT_OK;
    }

    // Takes no lock, so the mixer may end the voice between this answer and its use.
    bool IsPlaying(SoundInstance* instance)
    {
        if (!g_SoundSystem || !instance)
            return false;
        return instance->IsPlaying();
    }

    uint32_t NextPlayId()
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return 0xffffffff;
        // If another thread takes the number first, the exchange fails, reloads counter and the
        // loop tries again, so two callers do not share an id. From 0xfffffffe the call returns
        // that id and stores 0xffffffff; the next returns 0 and stores 1.
        uint32_t counter = sound->m_PlayCounter.load(std::memory_order_relaxed);
        uint32_t id;
        do
        {
            // 0xffffffff means no id to the callers and is never handed out.
            id = counter == 0xffffffff ? 0 : counter;
        } while (!sound->m_PlayCounter.compare_exchange_weak(counter, id + 1, std::memory_order_relaxed));
        return id;
    }

    Result AddGroup(const char* name)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_INIT_ERROR;
        SoundLock lock(sound);
        return AddGroupLocked(sound, name);
    }

    Result SetGroupGain(uint64_t group_hash, float gain)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_INIT_ERROR;
        if (!isfinite(gain))
            return RESULT_INVALID_PROPERTY;
        SoundLock lock(sound);
        int index = FindGroupIndex(sound, group_hash);
        if (index < 0)
            return RESULT_NO_SUCH_GROUP;
        SoundGroup* group = &sound->m_Groups[index];

        // Ramp only while something of the group is heard.
        bool audible = false;
        for (uint32_t i = 0; i < sound->m_Instances.Size() && !audible; ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            // A voice that no longer plays may still hold frames to be mixed, so m_FrameCount
            // counts as well. One whose own gain is 0 does not make the group audible.
            audible = instance->m_Group == group_hash && (instance->IsPlaying() || instance->m_FrameCount > 0) &&
                      LoadRelaxed(instance->m_Gain.m_Prev) != 0.0f;
        }
        group->m_Gain.Set(gain, audible);
        return RESULT_OK;
    }

    // Reads the target of the ramp, so a gain that was just set is returned even while the mix is
    // still moving towards it.
    Result GetGroupGain(uint64_t group_hash, float* gain)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_INIT_ERROR;
        SoundLock lock(sound);
        int index = FindGroupIndex(sound, group_hash);
        if (index < 0)
            return RESULT_NO_SUCH_GROUP;
        *gain = LoadRelaxed(sound->m_Groups[index].m_Gain.m_Next);
        return RESULT_OK;
    }

    Result GetGroupHashes(uint32_t* count, uint64_t* hashes)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
        {
            *count = 0;
            return RESULT_INIT_ERROR;
        }
        SoundLock lock(sound);
        uint32_t size = sound->m_GroupMap.Size();
        // The caller's array must have room for all groups. With 3 groups and *count at 8, three
        // hashes are written and *count becomes 3.
        TN_ASSERT(*count >= size);
        // Group slots are filled in creation order and never freed.
        for (uint32_t i = 0; i < size; ++i)
            hashes[i] = sound->m_Groups[i].m_NameHash;
        *count = size;
        return RESULT_OK;
    }

    // Calls visit(entry) for the ring entries of the window, newest first, and
    // returns their number; windows longer than 64 buffers go round again.
    template <typename VISIT>
    static uint32_t VisitWindow(const SoundSystem* sound, const SoundGroup* group, float window_seconds, VISIT visit)
    {
        // Computed in double and capped below, because converting a value beyond the int32_t range
        // is undefined. A negative or NaN window fails the comparison and leaves frames at 0.
        double window_frames = (double)sound->m_MixRate * (double)window_seconds;
        int32_t frames = 0;
        if (window_frames > 0.0)
            frames = window_frames >= 2147483647.0 ? 2147483647 : (int32_t)window_frames;
        uint32_t ring = group->m_NextMemoryIndex;
        uint32_t n = 0;
        // Whole buffers are taken until the window is covered, which rounds it up. At 44100 Hz
        // with 768 frames per buffer, 0.05 s is 2205 frames, which go to 1437, 669 and -99, so
        // three entries are visited. Initialize asserts a frame count above 0, without which the
        // loop would not end.
        while (frames > 0)
        {
            // Steps back before the visit, since m_NextMemoryIndex is one past the newest entry.
            // Adding the ring size first keeps the value from falling below 0: with 64 entries,
            // index 0 goes to 63.
            ring = (ring + GROUP_MEMORY_BUFFER_COUNT - 1) % GROUP_MEMORY_BUFFER_COUNT;
            visit(ring);
            frames -= (int32_t)sound->m_FrameCount;
            ++n;
        }
        return n;
    }

    // RMS or peak of a group's ring entries in the window.
    static Result GetGroupLevel(uint64_t group_hash, float window_seconds, bool peak, float* left, float* right)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_INIT_ERROR;
        SoundLock lock(sound);
        int index = FindGroupIndex(sound, group_hash);
        if (index < 0)
            return RESULT_NO_SUCH_GROUP;
        const SoundGroup* group = &sound->m_Groups[index];
        // Both rings hold squared sample values, so the square root is taken once, at the end.
        const LevelPair* ring = peak ? group->m_PeakSquared : group->m_SumSquared;
        float l = 0.0f;
        float r = 0.0f;
        uint32_t n = VisitWindow(sound, group, window_seconds, [&](uint32_t entry) {
            if (peak)
            {
                l = ring[entry].m_Left > l ? ring[entry].m_Left : l;
                r = ring[entry].m_Right > r ? ring[entry].m_Right : r;
            }
            else
            {
                l += ring[entry].m_Left;
                r += ring[entry].m_Right;
            }
        });
        // A window shorter than one frame visits no entry and reads 0.
        if (!peak && n > 0)
        {
            // An entry sums the squares of a whole buffer, so the mean divides by all frames
            // visited. A steady 16384 over two buffers of 768 sums to 1536 * 16384 * 16384; the
            // root of the mean is 16384, which reads as about 0.5 of full scale.
            float count = (float)n * (float)sound->m_FrameCount;
            l /= count;
            r /= count;
        }
        *left = sqrtf(l) / 32767.0f;
        *right = sqrtf(r) / 32767.0f;
        return RESULT_OK;
    }

    // Averages over whole mix buffers, so even a very short window gives the level of the full
    // newest buffer.
    Result GetGroupRMS(uint64_t group_hash, float window_seconds, float* left, float* right)
    {
        return GetGroupLevel(group_hash, window_seconds, false, left, right);
    }

    // The largest sample is not averaged, so over the same history a longer window gives the same
    // value or a higher one.
    Result GetGroupPeak(uint64_t group_hash, float window_seconds, float* left, float* right)
    {
        return GetGroupLevel(group_hash, window_seconds, true, left, right);
    }
}
