// The sound component: plays its sound resource on request. Every play_sound
// starts one more voice, after an optional delay; stop, pause, gain and pan
// act on all of the component's voices. Voices belong to the collection's
// world, not to the component, so they outlive it and still answer.
#ifndef TN_GAMESYS_COMP_SOUND_H
#define TN_GAMESYS_COMP_SOUND_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/object_pool.h>

#include "gameobject/gameobject.h"
#include "gamesys/resources/res_sound.h"
#include "sound/sound.h"
#include "tlib/core/index_pool.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    enum
    {
        MAX_SOUND_PLAY_ENTRIES = 32, // voices per collection
        SOUND_NO_PLAY_ID       = 0xFFFFFFFF,
    };

    struct SoundComponent
    {
        SoundResource* m_Resource;
        float          m_Pan;
        float          m_Gain;
        float          m_Speed;
    };

    enum SoundPlayFlags
    {
        SOUND_PLAY_STOP_REQUESTED = 1,
        SOUND_PLAY_PAUSE_PENDING  = 2,
        SOUND_PLAY_PAUSED         = 4,
    };

    // One voice; free while m_SoundInstance is null.
    struct SoundPlayEntry
    {
        tnResource::HFactory    m_Factory;       // releases the entry's reference
        SoundResource*          m_SoundResource; // referenced once more while the entry lives
        tnSound::SoundInstance* m_SoundInstance;
        tnMessage::URL          m_Listener;      // sender of play_sound
        tnMessage::URL          m_ComponentURL;  // receiver of play_sound, sender of sound_done
        tnGameObject::HInstance m_Instance;      // the component's game object
        uint64_t                m_UserData;      // play_sound's second user-data word
        float                   m_Delay;         // seconds before the start; negative once started
        uint32_t                m_PlayId;        // SOUND_NO_PLAY_ID: no sound_done
        uint32_t                m_Flags;         // SoundPlayFlags
    };

    struct SoundWorld
    {
        tnArray<SoundPlayEntry>      m_Entries; // MAX_SOUND_PLAY_ENTRIES, zeroed
        tnIndexPool<uint32_t>        m_FreeEntries;
        tnObjectPool<SoundComponent> m_Components;
    };

    void SetSoundCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult   CompSoundNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompSoundDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult   CompSoundCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompSoundDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompSoundAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult   CompSoundUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                 tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompSoundOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    tnGameObject::PropertyResult CompSoundGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                      tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompSoundSetProperty(const tnGameObject::ComponentSetPropertyParams* params);
}

#endif
