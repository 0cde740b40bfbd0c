// Particle-effect components, their playing instances and the collection's
// emitter batches; the callback kinds that play payloads name.
#include "gamesys/components/comp_particlefx.h"

#include <stdlib.h>
#include <string.h>

#include <tnsdk/tlib/transform.h>

#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/resources/res_textureset.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // ---- callback kinds

    struct CallbackKind
    {
        // The callback of a kind; null marks a slot that was never taken. Slots fill from the
        // front and are not emptied again, which both the search and the id check rely on.
        tnParticle::EmitterStateCallback m_State;
        tnParticle::EmitterStateRelease  m_Release;
    };

    // Process-wide, like the particle system's own table of releases; the id is the index plus 1.
    static CallbackKind g_CallbackKinds[MAX_PARTICLEFX_CALLBACK_KINDS];

    // Scans the table once for either the same callback or the first free slot. Since slots fill
    // in order and stay taken, a free slot proves the callback is not further on, so no second
    // pass is needed. The first kind registered gets id 1, the second id 2, and registering the
    // first again returns 1 with its release replaced.
    uint64_t RegisterParticleFXCallbackKind(tnParticle::EmitterStateCallback state, tnParticle::EmitterStateRelease release)
    {
        // A null state callback would look like a free slot, and a kind without a release could
        // not give back what its user data holds.
        if (!state || !release)
            return 0;
        for (uint32_t i = 0; i < MAX_PARTICLEFX_CALLBACK_KINDS; ++i)
        {
            CallbackKind& kind = g_CallbackKinds[i];
            if (kind.m_State == state || kind.m_State == 0)
            {
                // The particle system has to accept the release before the slot is written. A
                // refusal then leaves the table as it was, and a free slot stays free for the next
                // caller.
                if (!tnParticle::SetEmitterStateRelease(state, release))
                    return 0;
                kind.m_State = state;
                kind.m_Release = release;
                return i + 1;
            }
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No room for another particle fx callback kind (%d).",
                     (int)MAX_PARTICLEFX_CALLBACK_KINDS);
        return 0;
    }

    // Turns an id from a message into its table slot, or null. Ids start at 1, so id 2 reads slot
    // 1.
    static const CallbackKind* FindCallbackKind(uint64_t id)
    {
        // Zero must be ruled out before the subtraction, because the unsigned id would wrap around
        // to a huge index. An id within range whose slot was never filled counts as unknown too.
        if (id == 0 || id > MAX_PARTICLEFX_CALLBACK_KINDS || !g_CallbackKinds[id - 1].m_State)
            return 0;
        return &g_CallbackKinds[id - 1];
    }

    // A state callback for the play, its user data a copy of the payload's 16
    // bytes; none for any other payload size or an unknown kind.
    static bool MakeCallbackData(const tnMessage::Message* message, tnParticle::EmitterStateCallbackData* out_data)
    {
        // Both fields are cleared before the first early return, so DropCallbackData can be called
        // on the result whether or not a callback was made.
        out_data->m_StateChangedCallback = 0;
        out_data->m_UserData = 0;
        if (message->m_DataSize != sizeof(ParticleFXPlayPayload))
            return false;
        // The payload is copied to a local because the message bytes carry no promise of alignment
        // for its 64-bit fields. The size must match exactly: 8 bytes of id and 16 of user data,
        // 24 in total.
        ParticleFXPlayPayload payload;
        memcpy(&payload, message->m_Data, sizeof(payload));
        const CallbackKind* kind = FindCallbackKind(payload.m_CallbackKind);
        if (!kind)
            return false;
        // The block has to outlive the message, so it lives on the heap. An instance that accepts
        // the callback takes the block over; otherwise Play hands it to DropCallbackData.
        void* user_data = malloc(PARTICLEFX_CALLBACK_USER_DATA_SIZE);
        memcpy(user_data, payload.m_UserData, PARTICLEFX_CALLBACK_USER_DATA_SIZE);
        out_data->m_StateChangedCallback = kind->m_State;
        out_data->m_UserData = user_data;
        return true;
    }

    // What a play that no instance took keeps for its callback goes back.
    static void DropCallbackData(tnParticle::EmitterStateCallbackData* data)
    {
        // Null user data means that no callback was made, so there is nothing to release or free.
        // The field is cleared at the end, which makes a second call harmless.
        if (!data->m_UserData)
            return;
        // The callback data does not carry the kind's id, so the release is found by comparing
        // callbacks. A callback sits in at most one slot, so its release runs at most once.
        for (const CallbackKind& kind : g_CallbackKinds)
        {
            if (kind.m_State && kind.m_State == data->m_StateChangedCallback)
                kind.m_Release(data->m_UserData);
        }
        // The release reads the block, so the memory can go only after it has run.
        free(data->m_UserData);
        data->m_UserData = 0;
    }

    // ---- registration

    void SetParticleFXCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompParticleFXNewWorld;
        type->m_DeleteWorldFunction = CompParticleFXDeleteWorld;
        type->m_CreateFunction = CompParticleFXCreate;
        type->m_DestroyFunction = CompParticleFXDestroy;
        type->m_AddToUpdateFunction = CompParticleFXAddToUpdate;
        type->m_UpdateFunction = CompParticleFXUpdate;
        type->m_RenderFunction = CompParticleFXRender;
        type->m_OnMessageFunction = CompParticleFXOnMessage;
        type->m_OnReloadFunction = CompParticleFXOnReload;
    }

    static CreateResult EmitterNewWorld(const ComponentNewWorldParams*)
    {
        return CREATE_RESULT_OK;
    }

    static CreateResult EmitterDeleteWorld(const ComponentDeleteWorldParams*)
    {
        return CREATE_RESULT_OK;
    }

    static CreateResult EmitterCreate(const ComponentCreateParams*)
    {
        return CREATE_RESULT_OK;
    }

    static CreateResult EmitterDestroy(const ComponentDestroyParams*)
    {
        return CREATE_RESULT_OK;
    }

    static UpdateResult EmitterOnMessage(const ComponentOnMessageParams*)
    {
        return UPDATE_RESULT_OK;
    }

    // Installs handlers that report success and touch nothing, so collections that still hold such
    // a component load and run. The update and render functions are left as the type had them.
    void SetEmitterCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = EmitterNewWorld;
        type->m_DeleteWorldFunction = EmitterDeleteWorld;
        type->m_CreateFunction = EmitterCreate;
        type->m_DestroyFunction = EmitterDestroy;
        type->m_OnMessageFunction = EmitterOnMessage;
    }

    // ---- worlds and components

    CreateResult CompParticleFXNewWorld(const ComponentNewWorldParams* params)
    {
        TN_ASSERT_MSG(params->m_Context, "params.m_Context");
        ParticleFXContext* context = (ParticleFXContext*)params->m_Context;
        // One limit sizes the component slots, the playing entries and the particle instances. A
        // component playing several effects at once uses several entries, so the entries can run
        // out while component slots are still free.
        const uint32_t n = context->m_MaxParticleFXCount;
        ParticleFXWorld* world = new ParticleFXWorld();
        world->m_Context = context;
        world->m_Components.SetCapacity(n);
        world->m_RenderObjects.SetCapacity(n);
        world->m_Prototypes.SetCapacity(n);
        // The array gets its full size at once because the index pool hands out slots in any
        // order. It must not be resized later: each component's user data is a raw pointer into
        // it, and RecordIndex depends on its start staying put.
        world->m_Prototypes.SetSize(n);
        memset((void*)world->m_Prototypes.Begin(), 0, sizeof(ParticleFXComponentPrototype) * n);
        world->m_PrototypeIndices.SetCapacity(n);
        world->m_ParticleContext = tnParticle::CreateContext(n, context->m_MaxParticleCount);

        tnGraphics::HContext graphics_context = tnRender::GetGraphicsContext(context->m_RenderContext);
        // The buffer is created at its largest size without data; the END step of the render list
        // dispatch fills it.
        world->m_VertexBuffer = tnGraphics::NewVertexBuffer(graphics_context, tnParticle::GetVertexBufferSize(context->m_MaxParticleCount), 0,
                                                            tnGraphics::BUFFER_USAGE_STREAM_DRAW);
        world->m_VertexBufferData.SetCapacity(6 * context->m_MaxParticleCount);
        // Order and sizes have to match ParticleVertex: 3 floats of position, 4 of colour and 2 of
        // texture coordinates, 9 floats or 36 bytes. A change to one needs the same change in the
        // other and in the vertex format asked for in RenderBatch.
        const tnGraphics::VertexElement elements[] = {
            {"position", 0, 3, tnGraphics::TYPE_FLOAT, false},
            {"color", 1, 4, tnGraphics::TYPE_FLOAT, true},
            {"texcoord0", 2, 2, tnGraphics::TYPE_FLOAT, true},
        };
        world->m_VertexDeclaration = tnGraphics::NewVertexDeclaration(graphics_context, elements, sizeof(elements) / sizeof(elements[0]));
        world->m_EmitterCount = 0;
        world->m_DT = 0.0f;
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompParticleFXDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        // Entries may still be playing when the world goes, including those whose component was
        // already destroyed. Each holds a prototype reference and a particle instance, and both
        // must be given back while the particle context exists.
        for (const ParticleFXComponent& entry : world->m_Components)
        {
            tnResource::Release(world->m_Context->m_Factory, entry.m_Prototype);
            tnParticle::DestroyInstance(world->m_ParticleContext, entry.m_ParticleInstance);
        }
        tnParticle::DestroyContext(world->m_ParticleContext);
        tnGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        tnGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        delete world;
        return CREATE_RESULT_OK;
    }

    // Claims a slot and records the component's place and effect; no particle instance exists
    // until a play message arrives. The slot's address becomes the component's user data, which
    // the later callbacks cast back to a record.
    CreateResult CompParticleFXCreate(const ComponentCreateParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        if (world->m_PrototypeIndices.Remaining() == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "ParticleFX could not be created since the buffer is full (%d).",
                         (int)world->m_PrototypeIndices.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t index = world->m_PrototypeIndices.Pop();
        ParticleFXComponentPrototype* record = &world->m_Prototypes[index];
        record->m_Position = params->m_Position;
        record->m_Rotation = params->m_Rotation;
        record->m_Prototype = (tnParticle::Prototype*)params->m_Resource;
        // The slot may have served an earlier component. A leftover ADDED_TO_UPDATE flag would
        // make plays start before this component is itself added to update.
        record->m_Flags = 0;
        *params->m_UserData = (uintptr_t)record;
        return CREATE_RESULT_OK;
    }

    // The pointer difference counts records, not bytes: the address of the third record gives 2.
    // The record must lie inside this world's m_Prototypes.
    static uint32_t RecordIndex(const ParticleFXWorld* world, const ParticleFXComponentPrototype* record)
    {
        return (uint32_t)(record - world->m_Prototypes.Begin());
    }

    CreateResult CompParticleFXDestroy(const ComponentDestroyParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        const uint32_t index = RecordIndex(world, (ParticleFXComponentPrototype*)*params->m_UserData);
        // Running effects finish: Update removes them once they sleep.
        for (ParticleFXComponent& entry : world->m_Components)
        {
            // A component can have several entries, one for each play still running, so the loop
            // goes on after a match. Both the game object and the slot are compared, because one
            // game object may hold several particle-effect components.
            if (entry.m_Instance == params->m_Instance && entry.m_PrototypeIndex == index)
            {
                // A null instance detaches the entry: stop and constant messages no longer match
                // it, and Update stops placing it, so it no longer reads the record. That is what
                // allows the slot to be handed to another component while the effect is still
                // finishing.
                entry.m_Instance = 0;
                tnParticle::RetireInstance(world->m_ParticleContext, entry.m_ParticleInstance);
            }
        }
        world->m_PrototypeIndices.Push(index);
        return CREATE_RESULT_OK;
    }

    // Plays that arrived before this call are waiting with their STARTED flag clear; the next
    // Update sees the flag set here and starts them. Later plays start at once.
    CreateResult CompParticleFXAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        ((ParticleFXComponentPrototype*)*params->m_UserData)->m_Flags |= PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE;
        return CREATE_RESULT_OK;
    }

    // The instance follows the game object: its world transform composed with the component's place, at uniform scale.
    static void PlaceInstance(ParticleFXWorld* world, const ParticleFXComponent& entry)
    {
        // The caller must pass an entry whose instance is not null. For a detached entry the
        // record may already belong to another component.
        const ParticleFXComponentPrototype& record = world->m_Prototypes[entry.m_PrototypeIndex];
        const tnTransform::Transform w = GetWorldTransform(entry.m_Instance);
        const Vector3 scale = w.GetScale();
        const Vector3 local(record.m_Position);
        // The local offset is scaled per axis, then rotated, then moved. With a scale of (2, 3,
        // 0.5), no rotation and a local position of (1, 0, 0), the effect sits 2 units along x
        // from the game object.
        const Point3 position = Point3(w.GetTranslation() + Rotate(w.GetRotation(), MulPerElem(scale, local)));
        // The particle system takes a single scale, so the smallest axis is used. A scale of (2,
        // 3, 0.5) gives 0.5, although the position above still uses all three axes.
        float uniform = scale.getX();
        if (scale.getY() < uniform)
            uniform = scale.getY();
        if (scale.getZ() < uniform)
            uniform = scale.getZ();
        tnParticle::Context* context = world->m_ParticleContext;
        tnParticle::SetPosition(context, entry.m_ParticleInstance, position);
        tnParticle::SetRotation(context, entry.m_ParticleInstance, w.GetRotation() * record.m_Rotation);
        tnParticle::SetScale(context, entry.m_ParticleInstance, uniform);
        tnParticle::SetScaleAlongZ(context, entry.m_ParticleInstance, ScaleAlongZ(entry.m_Instance));
    }

    // Returns the message data as T only if the id matches and the data is large enough to hold
    // one, else null. OnMessage uses it as a condition, so a message that is too short falls
    // through and is ignored.
    template <typename T>
    static const T* Payload(const tnMessage::Message* message)
    {
        return message->m_Id == T::m_TDFDescriptor->m_NameHash && message->m_DataSize >= sizeof(T) ? (const T*)message->m_Data : 0;
    }

    // Starts one new entry for a play message. The callback is built first, so each path on which
    // no instance takes it has to drop it. The entry is placed before it starts, so that its first
    // particles come from the game object's current place.
    static void Play(ParticleFXWorld* world, ParticleFXComponentPrototype* record, HInstance instance, const tnMessage::Message* message)
    {
        tnParticle::EmitterStateCallbackData callback;
        const bool has_callback = MakeCallbackData(message, &callback);
        // This check comes before the reference is taken and the instance created, so a refused
        // play has only its callback to undo.
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Particle FX component buffer is full (%d), component disregarded.",
                         (int)world->m_Components.Capacity());
            DropCallbackData(&callback);
            return;
        }
        // The entry needs a reference of its own because it can outlive the component that played
        // it. Update gives it back when the effect sleeps, or the world does when it is deleted.
        tnResource::AddReference(world->m_Context->m_Factory, record->m_Prototype);
        ParticleFXComponent entry;
        entry.m_Instance = instance;
        entry.m_ComponentId = message->m_Receiver.m_Fragment;
        entry.m_Prototype = record->m_Prototype;
        entry.m_World = world;
        entry.m_PrototypeIndex = RecordIndex(world, record);
        entry.m_ParticleInstance = tnParticle::CreateInstance(world->m_ParticleContext, record->m_Prototype, has_callback ? &callback : 0);
        // A full particle pool takes nothing of the callback.
        if (!entry.m_ParticleInstance)
            DropCallbackData(&callback);
        const bool added = (record->m_Flags & PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE) != 0;
        // Without the flag the entry waits: Update neither starts nor removes it until the
        // component is added to update, and Render skips it.
        entry.m_Flags = added ? PARTICLEFX_COMPONENT_STARTED : 0;
        world->m_Components.Push(entry);
        // Entries that are still waiting are counted too. The total has to match the sum over the
        // whole array, since Render allocates by it and Update subtracts the same amount on
        // removal.
        world->m_EmitterCount += tnParticle::GetEmitterCount(record->m_Prototype);
        PlaceInstance(world, entry);
        if (added)
            tnParticle::StartInstance(world->m_ParticleContext, entry.m_ParticleInstance);
    }

    UpdateResult CompParticleFXOnMessage(const ComponentOnMessageParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        ParticleFXComponentPrototype* record = (ParticleFXComponentPrototype*)*params->m_UserData;
        const tnMessage::Message* message = params->m_Message;
        const HInstance instance = params->m_Instance;
        tnParticle::Context* context = world->m_ParticleContext;

        if (message->m_Id == tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor->m_NameHash)
        {
            Play(world, record, instance, message);
        }
        else if (message->m_Id == tnGameSystemTDF::StopParticleFx::m_TDFDescriptor->m_NameHash)
        {
            // Stopping leaves the entries in place. The emitters wind down in the particle system,
            // and Update removes an entry once its instance sleeps.
            for (const ParticleFXComponent& entry : world->m_Components)
            {
                if (entry.m_Instance == instance && entry.m_ComponentId == message->m_Receiver.m_Fragment)
                    tnParticle::StopInstance(context, entry.m_ParticleInstance);
            }
        }
        else if (const tnGameSystemTDF::SetConstantParticleFx* set = Payload<tnGameSystemTDF::SetConstantParticleFx>(message))
        {
            // The constant is set on instances that exist now and is not stored in the component's
            // record, so a later play does not inherit it. That is why a message that reaches no
            // entry is logged.
            const Vector4 value(set->m_Value.m_X, set->m_Value.m_Y, set->m_Value.m_Z, set->m_Value.m_W);
            bool found = false;
            for (const ParticleFXComponent& entry : world->m_Components)
            {
                if (entry.m_Instance != instance)
                    continue;
                tnParticle::SetRenderConstant(context, entry.m_ParticleInstance, set->m_EmitterId, set->m_NameHash, value);
                found = true;
            }
            if (!found)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "Particle FX to set constant for could not be found. You need to start playing it before setting constants.");
        }
        else if (const tnGameSystemTDF::ResetConstantParticleFx* reset = Payload<tnGameSystemTDF::ResetConstantParticleFx>(message))
        {
            bool found = false;
            for (const ParticleFXComponent& entry : world->m_Components)
            {
                if (entry.m_Instance != instance)
                    continue;
                tnParticle::ResetRenderConstant(context, entry.m_ParticleInstance, reset->m_EmitterId, reset->m_NameHash);
                found = true;
            }
            if (!found)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Particle FX to reset constant for could not be found.");
        }
        return UPDATE_RESULT_OK;
    }

    // Runs in three passes whose order matters: place the instances and start the waiting ones,
    // step the particle system, then remove what sleeps. Placing first lets particles spawned in
    // this step use this frame's transforms.
    UpdateResult CompParticleFXUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TN_PROFILE("ParticleFX", "Update");
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        // Kept even when there is nothing to update, because RenderBatch passes it on when it
        // generates vertices later in the frame.
        world->m_DT = params->m_UpdateContext->m_DT;
        tnArray<ParticleFXComponent>& entries = world->m_Components;
        if (entries.Empty())
            return UPDATE_RESULT_OK;
        tnParticle::Context* context = world->m_ParticleContext;

        for (ParticleFXComponent& entry : entries)
        {
            if (!entry.m_Instance)
                continue;
            PlaceInstance(world, entry);
            const ParticleFXComponentPrototype& record = world->m_Prototypes[entry.m_PrototypeIndex];
            if ((record.m_Flags & PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE) && !(entry.m_Flags & PARTICLEFX_COMPONENT_STARTED))
            {
                tnParticle::StartInstance(context, entry.m_ParticleInstance);
                entry.m_Flags |= PARTICLEFX_COMPONENT_STARTED;
            }
        }

        tnParticle::Update(context, world->m_DT, CompParticleFXFetchAnimation);

        uint32_t i = 0;
        while (i < entries.Size())
        {
            ParticleFXComponent& entry = entries[i];
            // An instance that has not started must not be mistaken for a finished one, so an
            // entry waiting for its component is kept. If the component was destroyed before the
            // start, the instance is null, the entry no longer waits and may be removed.
            const bool waiting = !(entry.m_Flags & PARTICLEFX_COMPONENT_STARTED) && entry.m_Instance;
            if (waiting || !tnParticle::IsSleeping(context, entry.m_ParticleInstance))
            {
                ++i;
                continue;
            }
            // The emitters are counted before the release, which may drop the last reference to
            // the prototype.
            world->m_EmitterCount -= tnParticle::GetEmitterCount(entry.m_Prototype);
            tnResource::Release(world->m_Context->m_Factory, entry.m_Prototype);
            tnParticle::DestroyInstance(context, entry.m_ParticleInstance);
            // The last entry moves into this place, so the index stays put and the moved entry is
            // checked next. With entries A, B, C and A asleep, C lands at index 0 and is tested
            // before B. The reference to the entry is stale from here on.
            entries.EraseSwap(i);
        }
        return UPDATE_RESULT_OK;
    }

    int32_t FindTextureSetAnimation(const TextureSetResource* texture_set, tnHash64 animation_id,
                                    const tnGameSystemTDF::TextureSetAnimation** out_animation)
    {
        // The id is looked up first, so an unknown id gives -1 even in a set without texture
        // coordinates. On either failure the output pointer is left untouched.
        const uint32_t* index = texture_set->m_AnimationIds.Get(animation_id);
        if (!index)
            return -1;
        const tnGameSystemTDF::TextureSet* set = texture_set->m_TextureSet;
        if (set->m_TexCoords.m_ArrayCount == 0)
            return -1000;
        *out_animation = &set->m_Animations[*index];
        return 0;
    }

    int CompParticleFXFetchAnimation(void* tile_source, tnHash64 animation, tnParticle::AnimationData* out_data)
    {
        const TextureSetResource* texture_set = (const TextureSetResource*)tile_source;
        const tnGameSystemTDF::TextureSetAnimation* found = 0;
        const int32_t result = FindTextureSetAnimation(texture_set, animation, &found);
        if (result != 0)
            return result;
        const tnGameSystemTDF::TextureSet* set = texture_set->m_TextureSet;
        const tnGameSystemTDF::TextureSetAnimation& a = *found;
        // The texture coordinates and dimensions are pointers into the texture set, not copies, so
        // they hold only as long as the resource's data does. A set without dimensions hands over
        // null for them. On failure nothing in the output is written.
        out_data->m_Texture = texture_set->m_Texture;
        out_data->m_TexCoords = (const float*)set->m_TexCoords.m_Data;
        out_data->m_TexDims = set->m_TexDims.m_ArrayCount ? (const float*)set->m_TexDims.m_Data : 0;
        out_data->m_FPS = a.m_Fps;
        out_data->m_TileWidth = a.m_Width;
        out_data->m_TileHeight = a.m_Height;
        out_data->m_StartTile = a.m_Start;
        out_data->m_EndTile = a.m_End;
        out_data->m_HFlip = a.m_FlipHorizontal;
        out_data->m_VFlip = a.m_FlipVertical;
        out_data->m_Playback = (uint32_t)a.m_Playback;
        out_data->m_StructSize = sizeof(tnParticle::AnimationData);
        return 0;
    }

    void CompParticleFXRenderLine(void* render_context, const Point3* from, const Point3* to, const Vector4* colour)
    {
        // Passes the one colour for both ends, as the render call takes a colour for each.
        tnRender::Line3D((tnRender::RenderContext*)render_context, *from, *to, *colour, *colour);
    }

    // ---- drawing

    UpdateResult CompParticleFXRender(const ComponentsRenderParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        tnRender::RenderContext* render_context = world->m_Context->m_RenderContext;
        tnParticle::Context* context = world->m_ParticleContext;
        if (world->m_Context->m_Debug)
            tnParticle::DebugRender(context, render_context, CompParticleFXRenderLine);
        if (world->m_EmitterCount == 0)
            return UPDATE_RESULT_OK;

        // At most one batch an emitter: the render objects never grow during the dispatch.
        if (world->m_RenderObjects.Capacity() < world->m_EmitterCount)
            world->m_RenderObjects.SetCapacity(world->m_EmitterCount);

        // Room is taken for the emitters of every entry, though fewer may be written. With a
        // started entry of 3 emitters and a waiting one of 2, five places are allocated and at
        // most three used; the submit below passes the end of what was written.
        tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(render_context, world->m_EmitterCount);
        const uint8_t dispatch = tnRender::RenderListMakeDispatch(render_context, CompParticleFXRenderListDispatch, world);
        tnRender::RenderListEntry* write = entries;
        for (const ParticleFXComponent& entry : world->m_Components)
        {
            if (!(entry.m_Flags & PARTICLEFX_COMPONENT_STARTED))
                continue;
            const uint32_t emitter_count = tnParticle::GetEmitterCount(entry.m_Prototype);
            for (uint32_t j = 0; j < emitter_count; ++j)
            {
                const tnParticle::EmitterBatchInfo* info = 0;
                if (!tnParticle::GetEmitterBatchInfo(context, entry.m_ParticleInstance, j, &info))
                    continue;
                // The batch info travels as a raw pointer and is read again in RenderBatch, so the
                // particle instances must not change between here and the dispatch. The batch hash
                // is what lets the render list put emitters of equal state together.
                WriteWorldEntry(write++, Point3(info->m_WorldTransform.getTranslation()), (uint64_t)(uintptr_t)info, info->m_BatchHash,
                                tnRender::GetMaterialTagListKey((tnRender::Material*)info->m_Material), dispatch);
            }
        }
        tnRender::RenderListSubmit(render_context, entries, write);
        return UPDATE_RESULT_OK;
    }

    // Appends the vertices of a run of emitters to the shared array and describes them with one
    // render object. Material, texture, blend mode and constants come from the first emitter
    // alone, which is right only because the batch hash covers them.
    static void RenderBatch(ParticleFXWorld* world, tnRender::RenderContext* render_context, const tnRender::RenderListEntry* buf,
                            const uint32_t* begin, const uint32_t* end)
    {
        const tnParticle::EmitterBatchInfo* first = (const tnParticle::EmitterBatchInfo*)buf[*begin].m_UserData;
        tnArray<ParticleVertex>& vertices = world->m_VertexBufferData;
        const uint32_t start = vertices.Size();
        const uint32_t buffer_size = tnParticle::GetVertexBufferSize(world->m_Context->m_MaxParticleCount);
        // GenerateVertexData counts in bytes from the start of the whole array, so the count
        // begins after the earlier batches. With 12 vertices present it starts at 432; if the
        // emitters add 60 more, it ends at 2592, the size becomes 72, and the render object covers
        // 60 vertices from 12.
        uint32_t used = start * sizeof(ParticleVertex);
        for (const uint32_t* i = begin; i != end; ++i)
        {
            const tnParticle::EmitterBatchInfo* info = (const tnParticle::EmitterBatchInfo*)buf[*i].m_UserData;
            tnParticle::GenerateVertexData(world->m_ParticleContext, world->m_DT, info->m_Instance, info->m_EmitterIndex, Vector4(1.0f),
                                           vertices.Begin(), buffer_size, &used, tnParticle::VERTEX_FORMAT_GAME_OBJECT);
        }
        // The vertices were written straight into the reserved memory past the array's size, so
        // the size is brought up to date afterwards. The next batch starts from it, and the upload
        // takes its length from it.
        vertices.SetSize(used / sizeof(ParticleVertex));

        if (world->m_RenderObjects.Full())
            return;
        // Growing by one within the capacity keeps the addresses of earlier render objects valid,
        // which matters because AddToRender is given a pointer to them.
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        tnRender::RenderObject& ro = world->m_RenderObjects.Back();
        ro.Init();
        ro.m_Material = (tnRender::Material*)first->m_Material;
        ro.m_Textures[0] = (tnGraphics::HTexture)first->m_Texture;
        ro.m_VertexBuffer = world->m_VertexBuffer;
        ro.m_VertexDeclaration = world->m_VertexDeclaration;
        ro.m_VertexStart = start;
        ro.m_VertexCount = vertices.Size() - start;
        ro.m_PrimitiveType = tnGraphics::PRIMITIVE_TRIANGLES;
        tnGraphics::BlendFactor source, destination;
        if (GetBlendFactors(first->m_BlendMode, &source, &destination))
        {
            ro.m_SourceBlendFactor = source;
            ro.m_DestinationBlendFactor = destination;
            ro.m_SetBlendFactors = 1;
        }
        else
        {
            // The batch is still added to the render in this case, without blend factors of its
            // own.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown blend mode: %d\n", (int)first->m_BlendMode);
        }
        for (uint32_t k = 0; k < first->m_RenderConstantCount; ++k)
            tnRender::EnableRenderObjectConstant(&ro, first->m_RenderConstants[k].m_NameHash, first->m_RenderConstants[k].m_Value);
        tnRender::AddToRender(render_context, &ro);
    }

    // The render list calls this with BEGIN, then BATCH for each run of equal entries, then END.
    // The batches fill the array in memory and their render objects refer to offsets in it, so a
    // single upload at the end serves them all.
    void CompParticleFXRenderListDispatch(const tnRender::RenderListDispatchParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case tnRender::RENDER_LIST_OPERATION_BEGIN:
            // The frame's vertices start anew; the upload at the end replaces the buffer's whole store.
            world->m_VertexBufferData.SetSize(0);
            world->m_RenderObjects.SetSize(0);
            break;
        case tnRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case tnRender::RENDER_LIST_OPERATION_END:
        {
            const uint32_t bytes = world->m_VertexBufferData.Size() * sizeof(ParticleVertex);
            tnGraphics::SetVertexBufferData(world->m_VertexBuffer, bytes, world->m_VertexBufferData.Begin(), tnGraphics::BUFFER_USAGE_STREAM_DRAW);
            TN_PROFILE_COUNTER("ParticleFXVertexBuffer", bytes);
            break;
        }
        }
    }

    void CompParticleFXOnReload(const ComponentOnReloadParams* params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params->m_World;
        // The count is rebuilt from zero because the reloaded effect may have more or fewer
        // emitters than before. Subtracting the old number is not possible here, as the prototype
        // already reports the new one. Entries of other effects are added again unchanged.
        world->m_EmitterCount = 0;
        for (const ParticleFXComponent& entry : world->m_Components)
        {
            // The resource is compared by address, so entries detached from a destroyed component
            // are reloaded as well.
            if (entry.m_Prototype == params->m_Resource)
                tnParticle::ReloadInstance(world->m_ParticleContext, entry.m_ParticleInstance, true);
            world->m_EmitterCount += tnParticle::GetEmitterCount(entry.m_Prototype);
        }
    }
}
