// Sound components and the voices of a collection.
#include "gamesys/components/comp_sound.h"

#include <string.h>

#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;

    // Turns play requests into voices kept in a fixed table of slots, and drives them from one
    // update per world. A play message takes a free slot, creates a sound instance and sets its
    // values; the update counts the delay down, starts the voice, applies stop and pause, and
    // hands the slot back once the voice is over. Stop and pause messages just set flags for that
    // update, while gain and pan reach the sound system at once. A null m_SoundInstance marks a
    // free slot throughout, and voices keep no pointer to their component.
    static const tnHash64 PROP_SOUND = tnHashString64("sound");
    static const tnHash64 PROP_GAIN = tnHashString64("gain");
    static const tnHash64 PROP_PAN = tnHashString64("pan");
    static const tnHash64 PROP_SPEED = tnHashString64("speed");

    // Fills in the callbacks and nothing else; the SoundContext that CompSoundNewWorld reads from
    // its parameters has to be supplied separately.
    void SetSoundCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompSoundNewWorld;
        type->m_DeleteWorldFunction = CompSoundDeleteWorld;
        type->m_CreateFunction = CompSoundCreate;
        type->m_DestroyFunction = CompSoundDestroy;
        type->m_AddToUpdateFunction = CompSoundAddToUpdate;
        type->m_UpdateFunction = CompSoundUpdate;
        type->m_OnMessageFunction = CompSoundOnMessage;
        type->m_GetPropertyFunction = CompSoundGetProperty;
        type->m_SetPropertyFunction = CompSoundSetProperty;
    }

    // The user data is the pool index stored by CompSoundCreate. The result points into the pool's
    // storage, so it serves the current call and must not be kept past CompSoundDestroy.
    static SoundComponent* FromUserData(void* world, const ComponentUserData* user_data)
    {
        return &((SoundWorld*)world)->m_Components.Get((uint32_t)*user_data);
    }

    // The table and the pools get their full size here and are not grown later, so reaching a
    // limit shows up as a refusal in CompSoundCreate or PlaySound.
    CreateResult CompSoundNewWorld(const ComponentNewWorldParams* params)
    {
        SoundWorld* world = new SoundWorld();
        world->m_Entries.SetCapacity(MAX_SOUND_PLAY_ENTRIES);
        world->m_Entries.SetSize(MAX_SOUND_PLAY_ENTRIES);
        // Zeroing makes every m_SoundInstance null, which the loops over the table read as a free
        // slot.
        memset((void*)world->m_Entries.Begin(), 0, sizeof(SoundPlayEntry) * MAX_SOUND_PLAY_ENTRIES);
        // Holds the indices of the free slots. PlaySound pops one; a failed start or EndVoice
        // pushes it back, in step with m_SoundInstance becoming null.
        world->m_FreeEntries.SetCapacity(MAX_SOUND_PLAY_ENTRIES);
        world->m_Components.SetCapacity(((SoundContext*)params->m_Context)->m_MaxComponentCount);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompSoundDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        SoundWorld* world = (SoundWorld*)params->m_World;
        // Nobody hears of these voices any more: no sound_done.
        for (SoundPlayEntry& entry : world->m_Entries)
        {
            // A free slot holds no resource reference, so there is nothing to give back for it.
            if (!entry.m_SoundInstance)
                continue;
            // The voice may still be sounding or waiting for its delay, so it is stopped before
            // its instance is deleted.
            tnSound::Stop(entry.m_SoundInstance);
            tnSound::DeleteSoundInstance(entry.m_SoundInstance);
            tnResource::Release(entry.m_Factory, entry.m_SoundResource);
            entry.m_SoundInstance = 0;
        }
        delete world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompSoundCreate(const ComponentCreateParams* params)
    {
        SoundWorld* world = (SoundWorld*)params->m_World;
        // Tested before Alloc, so a refused component leaves the pool and the user data untouched.
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Sound component could not be created since the sound buffer is full (%d). Setting 'sound.max_component_count' in game.project.",
                         (int)world->m_Components.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        SoundResource* resource = (SoundResource*)params->m_Resource;
        const uint32_t index = world->m_Components.Alloc();
        SoundComponent component;
        component.m_Resource = resource;
        // Copies of the resource's values: a later set_gain or property change stays with this
        // component and does not alter the resource, which other components may use.
        component.m_Pan = resource->m_Pan;
        component.m_Gain = resource->m_Gain;
        component.m_Speed = resource->m_Speed;
        world->m_Components.Set(index, component);
        *params->m_UserData = index;
        return CREATE_RESULT_OK;
    }

    CreateResult CompSoundDestroy(const ComponentDestroyParams* params)
    {
        // The component's voices play on and still answer.
        ((SoundWorld*)params->m_World)->m_Components.Free((uint32_t)*params->m_UserData, true);
        return CREATE_RESULT_OK;
    }

    CreateResult CompSoundAddToUpdate(const ComponentAddToUpdateParams*)
    {
        // Nothing to enlist, because CompSoundUpdate walks the voices in the table and not the
        // components.
        return CREATE_RESULT_OK;
    }

    // sound_done {play_id} from sender to listener, carrying the reply word of
    // the listener's play_sound. False when it could not be posted.
    static bool PostSoundDone(const tnMessage::URL& sender, const tnMessage::URL& listener, uint32_t play_id, uint64_t user_data)
    {
        // Counted as success, so the callers log no error. A sender socket that is no longer valid
        // is treated the same way.
        if (!tnMessage::IsSocketValid(sender.m_Socket) || !tnMessage::IsSocketValid(listener.m_Socket))
            return true; // the listener is gone: nobody to answer
        tnGameSystemTDF::SoundDone done;
        // Unsigned in the entry but signed in the message: SOUND_NO_PLAY_ID, 0xFFFFFFFF, goes out
        // as -1. That happens for a refused play that carries a reply word but no play id.
        done.m_PlayId = (int32_t)play_id;
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::SoundDone::m_TDFDescriptor;
        return tnMessage::Post(&sender, &listener, desc->m_NameHash, 0, user_data, (uintptr_t)desc, &done, sizeof(done), 0) ==
               tnMessage::RESULT_OK;
    }

    // A play_sound that starts no voice is answered at once when its sender
    // waits for it (a play id or a completion function), so nothing it keeps
    // for the answer stays behind.
    static void AnswerRefusedPlay(const tnMessage::Message* message, uint32_t play_id)
    {
        // A sender URL without a fragment names no component to answer. Otherwise one of the two
        // marks is enough: play id 7 with reply word 0 is answered, SOUND_NO_PLAY_ID with reply
        // word 0 is not.
        if ((play_id == SOUND_NO_PLAY_ID && message->m_UserData2 == 0) || message->m_Sender.m_Fragment == 0)
            return;
        // The roles swap: the receiver of play_sound becomes the sender of the answer.
        if (!PostSoundDone(message->m_Receiver, message->m_Sender, play_id, message->m_UserData2))
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send sound_done to listener.");
    }

    static bool IsVoiceOf(const SoundPlayEntry& entry, const SoundComponent* component, HInstance instance)
    {
        // An entry stores no component index, so a voice is matched by resource and game object.
        // The instance test is needed as well, because a freed slot still holds the resource and
        // game object of its last voice.
        return entry.m_SoundInstance && entry.m_SoundResource == component->m_Resource && entry.m_Instance == instance;
    }

    static tnSound::Result SetVoiceParameter(const SoundPlayEntry& entry, tnSound::Parameter parameter, float value)
    {
        return tnSound::SetParameter(entry.m_SoundInstance, parameter, tnVMath::Vector4(value, 0.0f, 0.0f, 0.0f));
    }

    // Sets the component's gain, pan or speed and every voice of it; answers
    // the first refusal of the sound system.
    static tnSound::Result SetComponentParameter(SoundWorld* world, SoundComponent* component, HInstance instance,
                                                 tnSound::Parameter parameter, float value)
    {
        const SoundResource* resource = component->m_Resource;
        float voice_value;
        // Gain and speed scale the resource's value, pan shifts it. With a resource gain of 0.8, a
        // value of 0.5 sets the playing voices to 0.4; with a resource pan of -0.25, a value of
        // 0.5 sets them to 0.25. The component itself stores the plain value.
        switch (parameter)
        {
            case tnSound::PARAMETER_GAIN:
                component->m_Gain = value;
                voice_value = value * resource->m_Gain;
                break;
            case tnSound::PARAMETER_PAN:
                component->m_Pan = value;
                voice_value = value + resource->m_Pan;
                break;
            // Reached for speed, as the callers pass no parameter other than gain, pan or speed.
            default:
                component->m_Speed = value;
                voice_value = value * resource->m_Speed;
                break;
        }
        // A refusal does not end the loop, so the remaining voices still get the value. Without
        // any voice the result stays RESULT_OK.
        tnSound::Result result = tnSound::RESULT_OK;
        for (const SoundPlayEntry& entry : world->m_Entries)
        {
            if (!IsVoiceOf(entry, component, instance))
                continue;
            tnSound::Result r = SetVoiceParameter(entry, parameter, voice_value);
            if (r != tnSound::RESULT_OK && result == tnSound::RESULT_OK)
                result = r;
        }
        return result;
    }

    // Prepares a voice without starting it; CompSoundUpdate calls Play when the delay has run out.
    // The early returns answer the sender themselves, since no entry remains that could send
    // sound_done later.
    static void PlaySound(SoundWorld* world, SoundComponent* component, HInstance instance, const tnMessage::Message* message)
    {
        // The cast relies on CompSoundOnMessage having checked id and size through Payload.
        const tnGameSystemTDF::PlaySound* play = (const tnGameSystemTDF::PlaySound*)message->m_Data;
        if (world->m_FreeEntries.Remaining() == 0)
        {
            LogMessageError(message, "A sound could not be played since the sound buffer is full (%d).", (int)MAX_SOUND_PLAY_ENTRIES);
            AnswerRefusedPlay(message, play->m_PlayId);
            return;
        }

        // From here on the slot is taken, so a failure has to push the index back or the slot is
        // lost for the life of the world.
        const uint32_t index = world->m_FreeEntries.Pop();
        SoundPlayEntry& entry = world->m_Entries[index];
        SoundResource* resource = component->m_Resource;
        tnResource::HFactory factory = GetInstanceFactory(instance);
        // The voice's own reference keeps the resource alive if the component is destroyed while
        // it plays. The factory is stored with it because the release needs the same one.
        tnResource::AddReference(factory, resource);
        // The slot may have served an earlier voice. A leftover SOUND_PLAY_STOP_REQUESTED would
        // stop the new one right after its start.
        entry.m_Flags = 0;
        entry.m_Factory = factory;
        entry.m_SoundResource = resource;
        entry.m_Instance = instance;
        entry.m_ComponentURL = message->m_Receiver;
        entry.m_Delay = play->m_Delay;
        entry.m_PlayId = play->m_PlayId;
        tnMessage::ClearURL(&entry.m_Listener);
        entry.m_UserData = 0;

        tnSound::Result r = tnSound::NewSoundInstance(resource->m_SoundData, &entry.m_SoundInstance);
        if (r != tnSound::RESULT_OK)
        {
            // Makes the slot read as free again, whatever the failed call left in the pointer.
            entry.m_SoundInstance = 0;
            world->m_FreeEntries.Push(index);
            tnResource::Release(factory, resource);
            LogMessageError(message, "A sound could not be played, error: %d.", (int)r);
            AnswerRefusedPlay(message, play->m_PlayId);
            return;
        }

        // A failure here is logged but does not refuse the play.
        r = tnSound::SetInstanceGroup(entry.m_SoundInstance, resource->m_GroupHash);
        if (r != tnSound::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to set sound group (%d)", (int)r);

        // Not playing yet: the values apply without a ramp.
        SetVoiceParameter(entry, tnSound::PARAMETER_GAIN, play->m_Gain * component->m_Gain);
        // Pan is added where gain and speed are multiplied: a play pan of -0.3 on a component pan
        // of 0.5 gives 0.2, while a play gain of 0.5 on a component gain of 0.8 gives 0.4.
        SetVoiceParameter(entry, tnSound::PARAMETER_PAN, play->m_Pan + component->m_Pan);
        SetVoiceParameter(entry, tnSound::PARAMETER_SPEED, play->m_Speed * component->m_Speed);

        // The sound system counts restarts in 7 bits; a negative count never ends.
        const int8_t loop_count = resource->m_LoopCount > 127 ? 127 : (int8_t)resource->m_LoopCount;
        // A looping resource with count 0 is passed as -1 and loops without end. The cap above
        // matters because a count of 200 cast straight to int8_t would become -56, and so endless
        // too.
        tnSound::SetLooping(entry.m_SoundInstance, resource->m_Looping, resource->m_Looping && loop_count == 0 ? -1 : loop_count);

        // Set once the voice exists; EndVoice uses both to address sound_done and to hand the
        // reply word back.
        entry.m_Listener = message->m_Sender;
        entry.m_UserData = message->m_UserData2;
    }

    template <typename T>
    static const T* Payload(const tnMessage::Message* message)
    {
        // Null when the id differs or the data is smaller than T, so a non-null result may be read
        // field by field. A play_sound that is too short matches no branch in CompSoundOnMessage
        // and is ignored.
        return message->m_Id == T::m_TDFDescriptor->m_NameHash && message->m_DataSize >= sizeof(T) ? (const T*)message->m_Data : 0;
    }

    UpdateResult CompSoundOnMessage(const ComponentOnMessageParams* params)
    {
        SoundWorld* world = (SoundWorld*)params->m_World;
        SoundComponent* component = FromUserData(world, params->m_UserData);
        const tnMessage::Message* message = params->m_Message;
        HInstance instance = params->m_Instance;

        if (Payload<tnGameSystemTDF::PlaySound>(message))
        {
            PlaySound(world, component, instance, message);
        }
        else if (message->m_Id == tnGameSystemTDF::StopSound::m_TDFDescriptor->m_NameHash)
        {
            // The id is enough here, as no field of the message is read. A voice still in its
            // delay keeps the flag until the update after its start.
            for (SoundPlayEntry& entry : world->m_Entries)
            {
                if (IsVoiceOf(entry, component, instance))
                    entry.m_Flags |= SOUND_PLAY_STOP_REQUESTED;
            }
        }
        else if (const tnGameSystemTDF::PauseSound* pause = Payload<tnGameSystemTDF::PauseSound>(message))
        {
            for (SoundPlayEntry& entry : world->m_Entries)
            {
                if (!IsVoiceOf(entry, component, instance))
                    continue;
                // PENDING asks the next update to call Pause, PAUSED holds the wanted state. A
                // pause and a resume between two updates therefore end in one call that resumes.
                entry.m_Flags |= SOUND_PLAY_PAUSE_PENDING;
                if (pause->m_Pause)
                    entry.m_Flags |= SOUND_PLAY_PAUSED;
                else
                    entry.m_Flags &= ~SOUND_PLAY_PAUSED;
            }
        }
        else if (const tnGameSystemTDF::SetGain* gain = Payload<tnGameSystemTDF::SetGain>(message))
        {
            // The result is dropped here; CompSoundSetProperty is the path that reports a refusal.
            SetComponentParameter(world, component, instance, tnSound::PARAMETER_GAIN, gain->m_Gain);
        }
        else if (const tnGameSystemTDF::SetPan* pan = Payload<tnGameSystemTDF::SetPan>(message))
        {
            SetComponentParameter(world, component, instance, tnSound::PARAMETER_PAN, pan->m_Pan);
        }
        return UPDATE_RESULT_OK;
    }

    // Ends a voice that no longer plays: its reference goes back, its
    // listener hears of it when it waits for a play id.
    static bool EndVoice(SoundWorld* world, uint32_t index)
    {
        SoundPlayEntry& entry = world->m_Entries[index];
        tnResource::Release(entry.m_Factory, entry.m_SoundResource);
        tnSound::Result r = tnSound::DeleteSoundInstance(entry.m_SoundInstance);
        entry.m_SoundInstance = 0;
        // The push leaves the entry's other fields intact, so they can still address the message
        // below.
        world->m_FreeEntries.Push(index);
        bool ok = true;
        // After a failed delete no sound_done goes out, although slot and reference are already
        // given back. The false result makes the update report an error.
        if (r != tnSound::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error deleting sound: (%d)", (int)r);
            ok = false;
        }
        else if (entry.m_PlayId != SOUND_NO_PLAY_ID && entry.m_Listener.m_Fragment != 0 &&
                 !PostSoundDone(entry.m_ComponentURL, entry.m_Listener, entry.m_PlayId, entry.m_UserData))
        {
            // Logged only: ok stays true, so an undelivered answer does not fail the update.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send sound_done to listener.");
        }
        tnMessage::ClearURL(&entry.m_Listener);
        tnMessage::ClearURL(&entry.m_ComponentURL);
        return ok;
    }

    UpdateResult CompSoundUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TN_PROFILE("Sound", "Update");
        SoundWorld* world = (SoundWorld*)params->m_World;
        const float dt = params->m_UpdateContext->m_DT;
        UpdateResult result = UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < MAX_SOUND_PLAY_ENTRIES; ++i)
        {
            SoundPlayEntry& entry = world->m_Entries[i];
            if (!entry.m_SoundInstance)
                continue;
            // The delay before and after the subtraction tells the stage of a voice. With a delay
            // of 0.02 and dt 0.016, the first update leaves 0.004 and waits, the second leaves
            // -0.012 and starts the voice, the third sees a negative old delay and goes on to the
            // stop, pause and end checks.
            const float old_delay = entry.m_Delay;
            entry.m_Delay -= dt;
            if (entry.m_Delay >= 0.0f)
                continue; // so a voice never starts in an update of dt 0

            // True in the one update where the delay crosses zero. A failed Play is not retried: a
            // later update finds the voice silent and, with no pause flag set, ends it.
            if (old_delay >= 0.0f)
            {
                tnSound::Result r = tnSound::Play(entry.m_SoundInstance);
                if (r != tnSound::RESULT_OK)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error playing sound: (%d)", (int)r);
                    result = UPDATE_RESULT_UNKNOWN_ERROR;
                }
            }
            else if (tnSound::IsPlaying(entry.m_SoundInstance) || (entry.m_Flags & (SOUND_PLAY_PAUSE_PENDING | SOUND_PLAY_PAUSED)))
            {
                // Stop wins over a pending pause. Paused voices get here through their flags, so
                // their silence is not taken for the end.
                if (entry.m_Flags & SOUND_PLAY_STOP_REQUESTED)
                {
                    // With a pause flag left, a stopped voice would keep entering this branch and
                    // not reach EndVoice. Once they are cleared, a later update finds it silent
                    // and ends it.
                    entry.m_Flags &= ~(SOUND_PLAY_PAUSE_PENDING | SOUND_PLAY_PAUSED);
                    tnSound::Result r = tnSound::Stop(entry.m_SoundInstance);
                    if (r != tnSound::RESULT_OK)
                    {
                        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error deleting sound: (%d)", (int)r);
                        result = UPDATE_RESULT_UNKNOWN_ERROR;
                    }
                }
                else if (entry.m_Flags & SOUND_PLAY_PAUSE_PENDING)
                {
                    // The request is used up even if Pause fails, so it is tried once.
                    entry.m_Flags &= ~SOUND_PLAY_PAUSE_PENDING;
                    tnSound::Result r = tnSound::Pause(entry.m_SoundInstance, (entry.m_Flags & SOUND_PLAY_PAUSED) != 0);
                    if (r != tnSound::RESULT_OK)
                    {
                        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error pausing sound: (%d)", (int)r);
                        result = UPDATE_RESULT_UNKNOWN_ERROR;
                    }
                }
            }
            else if (!EndVoice(world, i))
            {
                result = UPDATE_RESULT_UNKNOWN_ERROR;
            }
        }
        // Called after the loop, so the starts, stops and pauses of this update come before it.
        tnSound::Update();
        return result;
    }

    PropertyResult CompSoundGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        const SoundComponent* component = FromUserData(params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        if (id == PROP_SOUND)
            return GetResourceProperty(GetInstanceFactory(params->m_Instance), component->m_Resource->m_SoundData, *out_property);
        // Gain, pan and speed are read from the component and not from its voices, so they are
        // available when nothing plays.
        if (id == PROP_GAIN)
            out_property->m_Value = PropertyValue(component->m_Gain);
        else if (id == PROP_PAN)
            out_property->m_Value = PropertyValue(component->m_Pan);
        else if (id == PROP_SPEED)
            out_property->m_Value = PropertyValue(component->m_Speed);
        else
            return PROPERTY_RESULT_NOT_FOUND;
        return PROPERTY_RESULT_OK;
    }

    PropertyResult CompSoundSetProperty(const ComponentSetPropertyParams* params)
    {
        SoundWorld* world = (SoundWorld*)params->m_World;
        SoundComponent* component = FromUserData(world, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        tnSound::Parameter parameter;
        // The id is tested before the value's type, so an unknown property gives NOT_FOUND even if
        // the value is no number.
        if (id == PROP_GAIN)
            parameter = tnSound::PARAMETER_GAIN;
        else if (id == PROP_PAN)
            parameter = tnSound::PARAMETER_PAN;
        else if (id == PROP_SPEED)
            parameter = tnSound::PARAMETER_SPEED;
        else
            return PROPERTY_RESULT_NOT_FOUND; // "sound" is read only
        if (params->m_Value.m_Type != PROPERTY_TYPE_NUMBER)
            return PROPERTY_RESULT_TYPE_MISMATCH;
        // The component keeps the new value even when a playing voice refuses it and the caller
        // gets an error.
        if (SetComponentParameter(world, component, params->m_Instance, parameter, (float)params->m_Value.m_Number) != tnSound::RESULT_OK)
            return PROPERTY_RESULT_UNSUPPORTED_VALUE;
        return PROPERTY_RESULT_OK;
    }
}
