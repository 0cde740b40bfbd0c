// Sound resources: "wavc" and "oggc" hand the bytes of a compiled sound file
// to the sound system as one sound data; "soundc" names such a file with the
// settings a sound component plays it with, and makes sure its group exists.
#ifndef TN_GAMESYS_RES_SOUND_H
#define TN_GAMESYS_RES_SOUND_H

#include <stdint.h>

#include "gamesys/sound_tdf.h"
#include "resource/resource.h"
#include "sound/sound.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct SoundResource
    {
        tnHash64             m_GroupHash;
        tnSound::SoundData*  m_SoundData; // a "wavc" or "oggc" resource
        float                m_Gain;
        float                m_Pan;
        float                m_Speed;
        uint8_t              m_LoopCount; // low 8 bits of loopcount
        uint8_t              m_Looping : 1;
    };

    // Ogg Vorbis for a name longer than ".oggc" that ends exactly in it, else WAV.
    tnSound::SoundDataType SoundDataTypeFromName(const char* name);

    tnResource::Result ResSoundDataCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResSoundDataDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResSoundDataRecreate(const tnResource::RecreateCallbackParams* params);

    // Acquires the sound data the message names and fills the record from the
    // message; answers the acquisition's result. The group is not made here.
    tnResource::Result AcquireSoundResource(tnResource::HFactory factory, const tnGameSystemTDF::SoundDesc* desc,
                                            SoundResource* out_resource);

    tnResource::Result ResSoundPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResSoundCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResSoundDestroy(const tnResource::DestroyCallbackParams* params);
    // Does nothing: a changed description takes effect when it is loaded again.
    tnResource::Result ResSoundRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
