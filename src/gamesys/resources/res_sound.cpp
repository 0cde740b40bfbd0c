// Sound data and sound resources.
#include "gamesys/resources/res_sound.h"

#include <string.h>

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    static const char OGG_SUFFIX[] = ".oggc";
    // sizeof counts the terminating zero as well, so 6 - 1 gives the 5 characters of the suffix.
    static const uint32_t OGG_SUFFIX_LENGTH = sizeof(OGG_SUFFIX) - 1;

    static bool EndsWithOgg(const char* name)
    {
        const size_t length = strlen(name);
        // The length test keeps the pointer arithmetic from starting before the name. For
        // "/a.oggc" the length is 7 and the comparison starts at index 2. A name that is just the
        // suffix does not count as Ogg.
        return length > OGG_SUFFIX_LENGTH && strcmp(name + length - OGG_SUFFIX_LENGTH, OGG_SUFFIX) == 0;
    }

    // Names without the Ogg suffix all fall to WAV; an unknown suffix is not reported here.
    tnSound::SoundDataType SoundDataTypeFromName(const char* name)
    {
        return EndsWithOgg(name) ? tnSound::SOUND_DATA_TYPE_OGG_VORBIS : tnSound::SOUND_DATA_TYPE_WAV;
    }

    Result ResSoundDataCreate(const CreateCallbackParams* params)
    {
        tnSound::SoundData* sound_data = 0;
        // The sound system logs a refusal itself (no free slot).
        if (tnSound::NewSoundData(params->m_Buffer, params->m_BufferSize, SoundDataTypeFromName(params->m_Filename), &sound_data,
                                  params->m_Resource->m_NameHash) != tnSound::RESULT_OK)
            return RESULT_OUT_OF_RESOURCES;
        params->m_Resource->m_Resource = sound_data;
        // The size is asked of the sound system rather than taken from the file length.
        SetResourceSize(params->m_Resource, tnSound::GetSoundResourceSize(sound_data));
        return RESULT_OK;
    }

    Result ResSoundDataDestroy(const DestroyCallbackParams* params)
    {
        if (tnSound::DeleteSoundData((tnSound::SoundData*)params->m_Resource->m_Resource) != tnSound::RESULT_OK)
            return RESULT_INVAL;
        return RESULT_OK;
    }

    // Puts new bytes into the same SoundData, so the pointers kept in SoundResource records stay
    // valid. No type is passed, so the new bytes should be in the format chosen at create.
    Result ResSoundDataRecreate(const RecreateCallbackParams* params)
    {
        tnSound::SoundData* sound_data = (tnSound::SoundData*)params->m_Resource->m_Resource;
        if (tnSound::SetSoundData(sound_data, params->m_Buffer, params->m_BufferSize) != tnSound::RESULT_OK)
            return RESULT_INVAL;
        // Taken again because the new data may differ in size; a refused change returns before
        // this.
        SetResourceSize(params->m_Resource, tnSound::GetSoundResourceSize(sound_data));
        return RESULT_OK;
    }

    // Fills the record from the description, which stays the caller's. Nothing is written until
    // the sound data is acquired, so on failure the record is unchanged and holds no reference to
    // release.
    Result AcquireSoundResource(HFactory factory, const tnGameSystemTDF::SoundDesc* desc, SoundResource* out_resource)
    {
        // Both sound-data types make the same object; the suffix says which one the path must be.
        const char* extension = EndsWithOgg(desc->m_Sound) ? "oggc" : "wavc";
        tnSound::SoundData* sound_data = 0;
        Result r = Get(factory, desc->m_Sound, extension, (void**)&sound_data);
        if (r != RESULT_OK)
            return r;
        out_resource->m_GroupHash = tnHashString64(desc->m_Group);
        out_resource->m_SoundData = sound_data;
        out_resource->m_Gain = desc->m_Gain;
        out_resource->m_Pan = desc->m_Pan;
        out_resource->m_Speed = desc->m_Speed;
        // Keeps the low eight bits: 3 stays 3, while 300 becomes 44.
        out_resource->m_LoopCount = (uint8_t)(desc->m_Loopcount & 0xff);
        out_resource->m_Looping = desc->m_Looping & 1;
        return RESULT_OK;
    }

    Result ResSoundPreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::SoundDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        // Names the same path that AcquireSoundResource will ask for during create.
        HintPreload(params->m_HintInfo, desc->m_Sound);
        *params->m_PreloadData = desc;
        return RESULT_OK;
    }

    Result ResSoundCreate(const CreateCallbackParams* params)
    {
        tnGameSystemTDF::SoundDesc* desc = (tnGameSystemTDF::SoundDesc*)params->m_PreloadData;
        SoundResource* resource = new SoundResource();
        // Runs before the group is added, so a sound whose data cannot be acquired adds no group.
        Result r = AcquireSoundResource(params->m_Factory, desc, resource);
        if (r != RESULT_OK)
        {
            FreeMessage(desc);
            delete resource;
            return r;
        }
        // Without the group the sound plays in "master": the resource still loads.
        tnSound::Result sr = tnSound::AddGroup(desc->m_Group);
        if (sr != tnSound::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to create group '%s' (%d)", desc->m_Group, (int)sr);
        // Has to wait until here: AddGroup and the log line use the group's name from the message,
        // while the record keeps only its hash.
        FreeMessage(desc);
        params->m_Resource->m_Resource = resource;
        return RESULT_OK;
    }

    Result ResSoundDestroy(const DestroyCallbackParams* params)
    {
        SoundResource* resource = (SoundResource*)params->m_Resource->m_Resource;
        // Gives back the reference taken in AcquireSoundResource, before the record that holds the
        // pointer is deleted.
        Release(params->m_Factory, resource->m_SoundData);
        delete resource;
        return RESULT_OK;
    }

    Result ResSoundRecreate(const RecreateCallbackParams*)
    {
        return RESULT_OK;
    }
}
