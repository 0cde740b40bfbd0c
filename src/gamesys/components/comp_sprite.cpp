// Sprites: the world's pool, creation and destruction, flip-book playback
// with its cursor and modes, animation_done, messages and properties.
#include "gamesys/components/comp_sprite.h"

#include <math.h>
#include <string.h>

#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/sprite_tdf.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    static const tnHash64 MESSAGE_ENABLE = tnHashString64("enable");
    static const tnHash64 MESSAGE_DISABLE = tnHashString64("disable");
    static const tnHash64 PROP_CURSOR = tnHashString64("cursor");
    static const tnHash64 PROP_PLAYBACK_RATE = tnHashString64("playback_rate");
    static const Vector3PropertyIds PROP_SCALE = MakeVector3PropertyIds("scale", false);
    static const Vector3PropertyIds PROP_SIZE = MakeVector3PropertyIds("size", true);

    void SetSpriteCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompSpriteNewWorld;
        type->m_DeleteWorldFunction = CompSpriteDeleteWorld;
        type->m_CreateFunction = CompSpriteCreate;
        type->m_DestroyFunction = CompSpriteDestroy;
        type->m_AddToUpdateFunction = CompSpriteAddToUpdate;
        type->m_UpdateFunction = CompSpriteUpdate;
        type->m_RenderFunction = CompSpriteRender;
        type->m_OnMessageFunction = CompSpriteOnMessage;
        type->m_OnReloadFunction = CompSpriteOnReload;
        type->m_GetPropertyFunction = CompSpriteGetProperty;
        type->m_SetPropertyFunction = CompSpriteSetProperty;
        type->m_IterProperties = CompSpriteIterProperties;
    }

    // The user data holds the pool index that CompSpriteCreate stored, not a pointer, so the
    // component is looked up afresh on each call.
    static SpriteComponent* FromUserData(SpriteWorld* world, const ComponentUserData* user_data)
    {
        return &world->m_Components.Get((uint32_t)*user_data);
    }

    // ---- playback

    static bool IsOnce(uint32_t playback)
    {
        return playback == tnGameSystemTDF::PLAYBACK_ONCE_FORWARD || playback == tnGameSystemTDF::PLAYBACK_ONCE_BACKWARD ||
               playback == tnGameSystemTDF::PLAYBACK_ONCE_PINGPONG;
    }

    static const tnGameSystemTDF::TextureSetAnimation& CurrentAnimation(const SpriteComponent* component)
    {
        return GetTextureSet(component)->m_TextureSet->m_Animations[component->m_AnimationIndex];
    }

    // Frames in the animation, and in one pass of its playback (ping-pong: there and back).
    static void FrameCounts(const SpriteComponent* component, uint32_t* n, uint32_t* frame_count)
    {
        const tnGameSystemTDF::TextureSetAnimation& a = CurrentAnimation(component);
        *n = a.m_End - a.m_Start;
        *frame_count = *n;
        // Ping-pong shows its two end frames once per pass: four frames run 0 1 2 3 2 1, which is
        // 2 * 4 - 2 = 6. A single frame would give 0 by that formula, and PlayAnimation divides by
        // the count, so it gives 1.
        if (component->m_PingPong)
            *frame_count = *n > 1 ? 2 * *n - 2 : 1;
    }

    static Vector3 FrameSize(const SpriteComponent* component)
    {
        const TextureSetResource* texture_set = GetTextureSet(component);
        const tnGameSystemTDF::TextureSetAnimation& a = CurrentAnimation(component);
        if (texture_set->m_TextureSet->m_TexDims.m_ArrayCount != 0)
        {
            float dims[2];
            // The table holds two floats, width and height, in 8 bytes per frame. Frame 2 of an
            // animation that starts at 3 is read from byte 8 * (3 + 2) = 40. Copying avoids
            // reading floats from an address that may not be aligned for them.
            memcpy(dims, texture_set->m_TextureSet->m_TexDims.m_Data + 8 * (a.m_Start + component->m_Frame), sizeof(dims));
            return Vector3(dims[0], dims[1], 1.0f);
        }
        return Vector3((float)a.m_Width, (float)a.m_Height, 1.0f);
    }

    static float Clamp01(float v)
    {
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }

    // Turns the cursor into a frame number within the animation. The cursor runs from 0 to 1 in
    // playing order even for backward modes, so the direction is applied here and not in Animate.
    void UpdateCurrentFrame(SpriteComponent* component)
    {
        uint32_t n, frame_count;
        FrameCounts(component, &n, &frame_count);
        // The cursor stays in [0, 1] as Animate keeps it; a NaN rate would not.
        float t = Clamp01(component->m_Cursor);
        // NaN is the one value unequal to itself, and Clamp01 lets it through because both its
        // comparisons fail. Casting it to an integer below would be undefined.
        if (!(t == t))
            t = 0.0f;
        if (component->m_Backwards)
            t = 1.0f - t;
        uint32_t f = (uint32_t)(frame_count * t);
        // A position of exactly 1 gives frame_count, one past the end, so it is held at the last
        // step.
        if (f > frame_count - 1)
            f = frame_count - 1;
        // Steps past the last frame belong to the way back of a ping-pong. With four frames, a
        // cursor of 0.75 gives step 4 of 6, which becomes frame 2 * 4 - 2 - 4 = 2.
        if (f >= n)
            f = 2 * n - 2 - f;
        if (f != component->m_Frame)
        {
            component->m_Frame = f;
            component->m_Size = FrameSize(component);
        }
    }

    // Starts an animation of the texture set in use and places the cursor at the offset, a
    // fraction of the animation from 0 to 1. The listener is not touched here; the message handler
    // sets it after a successful start. Returns false, with the sprite stopped, when the name is
    // not in the texture set.
    bool PlayAnimation(SpriteComponent* component, tnHash64 animation_id, float offset, float playback_rate)
    {
        TextureSetResource* texture_set = GetTextureSet(component);
        const uint32_t* index = texture_set->m_AnimationIds.Get(animation_id);
        if (!index)
        {
            component->m_AnimationId = 0;
            component->m_Playing = 0;
            component->m_Frame = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to play animation '%s' from texture '%s' since it could not be found.",
                         tnHashReverseSafe64(animation_id), tnHashReverseSafe64(texture_set->m_TexturePath));
            return false;
        }
        component->m_AnimationIndex = *index;
        component->m_AnimationId = animation_id;
        const tnGameSystemTDF::TextureSetAnimation& a = CurrentAnimation(component);
        const uint32_t playback = a.m_Playback;
        component->m_PingPong = playback == tnGameSystemTDF::PLAYBACK_LOOP_PINGPONG || playback == tnGameSystemTDF::PLAYBACK_ONCE_PINGPONG;
        component->m_Backwards = playback == tnGameSystemTDF::PLAYBACK_ONCE_BACKWARD || playback == tnGameSystemTDF::PLAYBACK_LOOP_BACKWARD;
        component->m_Playing = playback != tnGameSystemTDF::PLAYBACK_NONE;
        uint32_t n, frame_count;
        FrameCounts(component, &n, &frame_count);
        // The speed is in passes per second, as the cursor covers one pass between 0 and 1. At 12
        // frames per second a ping-pong of four frames has 6 steps and runs 2 passes a second.
        component->m_AnimationSpeed = (float)a.m_Fps / (float)frame_count;

        float o = Clamp01(offset);
        if (component->m_Backwards)
            o = Clamp01(1.0f - o);
        // The offset spans just the way out, the first half of the cursor's range: with four
        // frames an offset of 1 gives a cursor of 0.5, step 3, the last frame.
        if (component->m_PingPong)
            o *= 0.5f;
        // For a backward mode the two reversals cancel and the cursor equals the offset: 0.25
        // becomes 0.75 and then 0.25 again. UpdateCurrentFrame then counts from the end.
        component->m_Cursor = component->m_Backwards ? 1.0f - o : o;
        component->m_PlaybackRate = playback_rate > 0.0f ? playback_rate : 0.0f;

        component->m_FrameDirty = 1;
        UpdateCurrentFrame(component);
        // UpdateCurrentFrame sets the size just when the frame number changes. A new animation can
        // start on the same number with another size, so the size is read again here, after the
        // frame is settled.
        component->m_Size = FrameSize(component);
        return true;
    }

    // Gives the position along the animation's frames, 0 at the first and 1 at the last, whatever
    // the playing direction. A ping-pong folds its way back: a stored 0.75 doubles to 1.5 and
    // reads as 0.5.
    float GetCursor(const SpriteComponent* component)
    {
        float c = component->m_Cursor;
        if (component->m_Backwards)
            c = 1.0f - c;
        if (component->m_PingPong)
        {
            c *= 2.0f;
            if (c > 1.0f)
                c = 2.0f - c;
        }
        return c;
    }

    // The reverse of GetCursor. A ping-pong is placed on its way out, since the value does not say
    // which way it was going: 0.5 is stored as 0.25. Values outside 0 to 1 are clamped.
    void SetCursor(SpriteComponent* component, float cursor)
    {
        float c = Clamp01(cursor);
        if (component->m_PingPong)
            c *= 0.5f;
        component->m_Cursor = component->m_Backwards ? 1.0f - c : c;
        // The frame is not changed here. Animate picks up the mark on its next run, also for a
        // sprite that is not playing; a disabled sprite keeps the mark until it is enabled.
        component->m_FrameDirty = 1;
    }

    // Answers whether a playing sprite's cursor reached the end, the one
    // state in which an animation can be done.
    static bool Animate(SpriteWorld* world, float dt)
    {
        TN_PROFILE("Sprite", "Animate");
        tnArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        const uint32_t n = components.Size();
        bool at_end = false;
        for (uint32_t i = 0; i < n; ++i)
        {
            SpriteComponent* c = &components[i];
            // Only the first line of each record is read here: the hardware sees no stream.
            __builtin_prefetch(c + SPRITE_PREFETCH_DISTANCE);
            // A disabled sprite is frozen: cursor, frame mark and m_Playing stay as they are, so
            // it resumes where it stopped.
            if (!c->m_Enabled)
                continue;
            if (c->m_Playing && c->m_AddedToUpdate)
            {
                c->m_Cursor += dt * c->m_AnimationSpeed * c->m_PlaybackRate;
                if (c->m_Cursor >= 1.0f)
                {
                    // A once mode is held at exactly 1, the value that tells PostMessages it is
                    // done. A loop keeps the overshoot, so 1.3 goes on at 0.3 and long steps lose
                    // no time; floorf also covers several passes in one step.
                    if (IsOnce(CurrentAnimation(c).m_Playback))
                        c->m_Cursor = 1.0f;
                    else
                        c->m_Cursor -= floorf(c->m_Cursor);
                }
                else if (c->m_Cursor < 0.0f)
                {
                    // A negative rate (the property keeps it) runs the cursor back: a once
                    // mode stops at the start, a loop wraps to the end.
                    if (IsOnce(CurrentAnimation(c).m_Playback))
                        c->m_Cursor = 0.0f;
                    else
                        c->m_Cursor -= floorf(c->m_Cursor);
                    // A tiny negative cursor plus 1 can round to exactly 1 in float, which would
                    // look like the end, so it is sent to 0.
                    if (c->m_Cursor >= 1.0f)
                        c->m_Cursor = 0.0f;
                }
                c->m_FrameDirty = 1;
            }
            if (c->m_FrameDirty)
            {
                c->m_FrameDirty = 0;
                UpdateCurrentFrame(c);
            }
            at_end = at_end || (c->m_Playing && c->m_Cursor >= 1.0f);
        }
        return at_end;
    }

    // Ends once animations whose cursor has arrived and sends animation_done for them.
    // CompSpriteUpdate calls it after Animate has gone through the whole array, and just when
    // Animate saw a cursor at 1.
    static void PostMessages(SpriteWorld* world)
    {
        TN_PROFILE("Sprite", "PostMessages");
        tnArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        const uint32_t n = components.Size();
        for (uint32_t i = 0; i < n; ++i)
        {
            SpriteComponent* c = &components[i];
            // The cursor alone does not prove an end: SetCursor can put a looping sprite at 1, and
            // one not yet added to update stays there because Animate does not wrap it.
            if (!c->m_Enabled || !c->m_Playing || c->m_Cursor < 1.0f || !IsOnce(CurrentAnimation(c).m_Playback))
                continue;
            // Cleared before the listener is looked at, so an animation without a listener also
            // ends, and an ended one is not reported again in the next update.
            c->m_Playing = 0;
            if (c->m_Listener.m_Fragment == 0)
                continue;

            HCollection collection = GetCollection(c->m_Instance);
            tnMessage::URL sender;
            sender.m_Socket = GetMessageSocket(collection);
            sender._reserved = 0;
            sender.m_Path = GetId(c->m_Instance);
            sender.m_Fragment = 0;
            if (!tnMessage::IsSocketValid(sender.m_Socket) || GetComponentId(c->m_Instance, c->m_ComponentIndex, &sender.m_Fragment) != RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send animation_done to listener.");
                return;
            }
            if (!FindInstance(collection, c->m_Listener.m_Path))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send animation_done to instance: %s#%s",
                             tnHashReverseSafe64(c->m_Listener.m_Path), tnHashReverseSafe64(c->m_Listener.m_Fragment));
                return;
            }
            if (!tnMessage::IsSocketValid(c->m_Listener.m_Socket))
            {
                tnMessage::ClearURL(&c->m_Listener);
                continue;
            }
            tnGameSystemTDF::AnimationDone message;
            // The struct is posted as raw bytes, so its padding is zeroed as well.
            memset(&message, 0, sizeof(message));
            // Frames count from 0 at the animation's start, the tile in the message from 1.
            message.m_CurrentTile = c->m_Frame + 1;
            message.m_Id = c->m_AnimationId;
            const tnTDF::MessageDesc* desc = tnGameSystemTDF::AnimationDone::m_TDFDescriptor;
            // The function reference travels in the low 32 bits of the second user data, without
            // sign extension: -1 is sent as 0xFFFFFFFF. CompSpriteOnMessage takes it from the same
            // place with the reverse casts.
            tnMessage::Result r = tnMessage::Post(&sender, &c->m_Listener, desc->m_NameHash, 0, (uint64_t)(uint32_t)c->m_FunctionRef,
                                                  (uintptr_t)desc, &message, sizeof(message), 0);
            // Cleared whether or not the post worked, so one play request gets at most one
            // message.
            tnMessage::ClearURL(&c->m_Listener);
            if (r != tnMessage::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send animation_done to listener.");
        }
    }

    // ---- life cycle

    // Sets the world's trimmed-geometry flag when the sprite's texture set asks for it.
    static void UpdateGeometryUse(SpriteWorld* world, const SpriteComponent* component)
    {
        const uint32_t use_geometries = GetTextureSet(component)->m_TextureSet->m_UseGeometries;
        // This test must come before the flag is set below. The other way round, the first sprite
        // that needs geometry would find the flag raised and ask for no new buffers.
        if (!world->m_UseGeometries && use_geometries != 0)
            world->m_ReallocBuffers = 1;
        if (use_geometries & 1)
            world->m_UseGeometries = 1;
    }

    CreateResult CompSpriteNewWorld(const ComponentNewWorldParams* params)
    {
        SpriteContext* context = (SpriteContext*)params->m_Context;
        SpriteWorld* world = new SpriteWorld();
        world->m_Components.SetCapacity(context->m_MaxSpriteCount);
        world->m_RenderObjects.SetCapacity(context->m_MaxSpriteCount);
        world->m_GraphicsContext = tnRender::GetGraphicsContext(context->m_RenderContext);
        const tnGraphics::VertexElement elements[] = {
            {"position", 0, 3, tnGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, tnGraphics::TYPE_FLOAT, false},
        };
        world->m_VertexDeclaration = tnGraphics::NewVertexDeclaration(world->m_GraphicsContext, elements, 2);
        // No buffers are made yet; the raised mark asks for them, as UpdateGeometryUse does later
        // when trimmed geometry is first needed.
        world->m_ReallocBuffers = 1;
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    // Frees what the world itself owns. Overrides and constants belong to the sprites and are
    // released in CompSpriteDestroy, so the sprites have to be destroyed first.
    CreateResult CompSpriteDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        if (world->m_VertexDeclaration)
            tnGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        if (world->m_VertexBuffer)
            tnGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        if (world->m_IndexBuffer)
            tnGraphics::DeleteIndexBuffer(world->m_IndexBuffer);
        delete[] world->m_VertexData;
        delete[] world->m_IndexData;
        delete world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompSpriteCreate(const ComponentCreateParams* params)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Sprite could not be created since the sprite buffer is full (%d).",
                         (int)world->m_Components.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t index = world->m_Components.Alloc();
        SpriteComponent* c = &world->m_Components.Get(index);
        // A slot can have been used before, so its old contents are wiped. Later code relies on
        // the zeros: no overrides, no constants, no listener, not yet added to update.
        memset((void*)c, 0, sizeof(*c));
        c->m_Instance = params->m_Instance;
        c->m_InstanceWorld = &GetWorldMatrix(params->m_Instance);
        c->m_Position = params->m_Position;
        c->m_Rotation = params->m_Rotation;
        c->m_Resource = (SpriteResource*)params->m_Resource;
        c->m_ComponentIndex = params->m_ComponentIndex;
        c->m_Scale = Vector3(1.0f, 1.0f, 1.0f);
        c->m_Enabled = 1;
        c->m_ReHash = 1;
        // The result is ignored: a sprite whose default animation is missing is still created,
        // stopped, after the error is logged.
        PlayAnimation(c, c->m_Resource->m_DefaultAnimation, 0.0f, 1.0f);
        UpdateGeometryUse(world, c);
        *params->m_UserData = index;
        return CREATE_RESULT_OK;
    }

    CreateResult CompSpriteDestroy(const ComponentDestroyParams* params)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        const uint32_t index = (uint32_t)*params->m_UserData;
        SpriteComponent* c = &world->m_Components.Get(index);
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        // Just the overrides are released; m_Resource came with the create parameters and is not
        // this sprite's to release. This must happen before Free gives the slot back.
        if (c->m_MaterialOverride)
            tnResource::Release(factory, c->m_MaterialOverride);
        if (c->m_TextureSetOverride)
            tnResource::Release(factory, c->m_TextureSetOverride);
        DeleteRenderConstants(c->m_Constants);
        world->m_Components.Free(index, true);
        return CREATE_RESULT_OK;
    }

    CreateResult CompSpriteAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData((SpriteWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    UpdateResult CompSpriteUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        // Nothing is done while no cursor stands at its end.
        if (Animate(world, params->m_UpdateContext->m_DT))
            PostMessages(world);
        return UPDATE_RESULT_OK;
    }

    void CompSpriteOnReload(const ComponentOnReloadParams* params)
    {
        SpriteComponent* c = FromUserData((SpriteWorld*)params->m_World, params->m_UserData);
        if (c->m_Playing)
            PlayAnimation(c, c->m_AnimationId, c->m_Cursor, c->m_PlaybackRate);
    }

    // ---- constants, messages and properties

    static bool GetConstantCallback(void* user_data, uint64_t name_hash, tnRender::Constant** out_constant)
    {
        SpriteComponent* c = (SpriteComponent*)user_data;
        return c->m_Constants && GetRenderConstant(c->m_Constants, name_hash, out_constant);
    }

    static void SetConstantCallback(void* user_data, uint64_t name_hash, const uint32_t* element_index, const PropertyValue& value)
    {
        SpriteComponent* c = (SpriteComponent*)user_data;
        // The constants are made on the first write, so a sprite that never sets one carries a
        // null pointer, which GetConstantCallback answers as not found.
        if (!c->m_Constants)
            c->m_Constants = NewRenderConstants();
        SetRenderConstant(c->m_Constants, GetMaterial(c), name_hash, element_index, value);
        c->m_ReHash = 1;
    }

    static const char* SocketName(tnMessage::SocketId socket)
    {
        const char* name = tnMessage::GetSocketName(socket);
        return name ? name : "<unknown>";
    }

    UpdateResult CompSpriteOnMessage(const ComponentOnMessageParams* params)
    {
        SpriteComponent* c = FromUserData((SpriteWorld*)params->m_World, params->m_UserData);
        const tnMessage::Message* message = params->m_Message;
        // Enable and disable are matched by id before the descriptor test because they need no
        // data and may come without a descriptor.
        if (message->m_Id == MESSAGE_ENABLE)
        {
            c->m_Enabled = 1;
            return UPDATE_RESULT_OK;
        }
        if (message->m_Id == MESSAGE_DISABLE)
        {
            c->m_Enabled = 0;
            return UPDATE_RESULT_OK;
        }
        // The branches below cast the data to the struct that belongs to the matched id, so a
        // message without a descriptor is dropped first.
        if (message->m_Descriptor == 0)
            return UPDATE_RESULT_OK;

        const void* data = message->m_Data;
        if (message->m_Id == tnGameSystemTDF::PlayAnimation::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::PlayAnimation* desc = (const tnGameSystemTDF::PlayAnimation*)data;
            // The listener is replaced after a successful start, so the sender of a failed request
            // gets no animation_done. A new request also takes the place of the former listener,
            // which then hears nothing about the animation that was cut short.
            if (PlayAnimation(c, desc->m_Id, desc->m_Offset, desc->m_PlaybackRate))
            {
                c->m_Listener = message->m_Sender;
                c->m_FunctionRef = (int32_t)(uint32_t)message->m_UserData2;
            }
        }
        else if (message->m_Id == tnGameSystemTDF::SetFlipHorizontal::m_TDFDescriptor->m_NameHash)
        {
            c->m_FlipHorizontal = ((const tnGameSystemTDF::SetFlipHorizontal*)data)->m_Flip != 0;
        }
        else if (message->m_Id == tnGameSystemTDF::SetFlipVertical::m_TDFDescriptor->m_NameHash)
        {
            c->m_FlipVertical = ((const tnGameSystemTDF::SetFlipVertical*)data)->m_Flip != 0;
        }
        else if (message->m_Id == tnGameSystemTDF::SetConstant::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::SetConstant* desc = (const tnGameSystemTDF::SetConstant*)data;
            const PropertyValue value(Vector4(desc->m_Value.m_X, desc->m_Value.m_Y, desc->m_Value.m_Z, desc->m_Value.m_W));
            if (SetMaterialConstant(GetMaterial(c), desc->m_NameHash, value, SetConstantCallback, c) == PROPERTY_RESULT_NOT_FOUND)
            {
                const tnMessage::URL& r = message->m_Receiver;
                LogMessageError(message, "'%s:%s#%s' has no constant named '%s'", SocketName(r.m_Socket), tnHashReverseSafe64(r.m_Path),
                                tnHashReverseSafe64(r.m_Fragment), tnHashReverseSafe64(desc->m_NameHash));
            }
        }
        else if (message->m_Id == tnGameSystemTDF::ResetConstant::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::ResetConstant* desc = (const tnGameSystemTDF::ResetConstant*)data;
            if (c->m_Constants && ClearRenderConstant(c->m_Constants, desc->m_NameHash))
                c->m_ReHash = 1;
        }
        else if (message->m_Id == tnGameSystemTDF::SetScale::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::SetScale* desc = (const tnGameSystemTDF::SetScale*)data;
            c->m_Scale = Vector3(desc->m_Scale.m_X, desc->m_Scale.m_Y, desc->m_Scale.m_Z);
        }
        return UPDATE_RESULT_OK;
    }

    PropertyResult CompSpriteGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        SpriteComponent* c = FromUserData((SpriteWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        PropertyResult r = GetVector3Property(*out_property, id, c->m_Scale, PROP_SCALE);
        if (r != PROPERTY_RESULT_NOT_FOUND)
            return r;
        r = GetVector3Property(*out_property, id, c->m_Size, PROP_SIZE);
        if (r != PROPERTY_RESULT_NOT_FOUND)
            return r;
        if (id == PROP_CURSOR)
        {
            out_property->m_Value = PropertyValue(GetCursor(c));
            return PROPERTY_RESULT_OK;
        }
        if (id == PROP_PLAYBACK_RATE)
        {
            out_property->m_Value = PropertyValue(c->m_PlaybackRate);
            return PROPERTY_RESULT_OK;
        }
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(c), *out_property);
        if (id == PROP_IMAGE)
            return GetResourceProperty(factory, GetTextureSet(c), *out_property);
        if (id == PROP_TEXTURE[0])
            return GetResourceProperty(factory, GetTextureSet(c)->m_Texture, *out_property);
        // An id that matched nothing above is taken for a material constant, so this lookup has to
        // come last.
        return GetMaterialConstant(GetMaterial(c), id, *out_property, false, GetConstantCallback, c);
    }

    PropertyResult CompSpriteSetProperty(const ComponentSetPropertyParams* params)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        SpriteComponent* c = FromUserData(world, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        const PropertyValue& value = params->m_Value;
        PropertyResult r = SetVector3Property(id, value, c->m_Scale, PROP_SCALE);
        if (r != PROPERTY_RESULT_NOT_FOUND)
            return r;
        r = SetVector3Property(id, value, c->m_Size, PROP_SIZE);
        if (r != PROPERTY_RESULT_NOT_FOUND)
            return r;
        if (id == PROP_CURSOR || id == PROP_PLAYBACK_RATE)
        {
            // One check serves both number properties, and it comes before the change, so a wrong
            // type leaves the sprite as it was.
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            if (id == PROP_CURSOR)
                SetCursor(c, (float)value.m_Number);
            else
                c->m_PlaybackRate = (float)value.m_Number;
            return PROPERTY_RESULT_OK;
        }
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_MATERIAL)
        {
            r = SetResourceProperty(factory, value, EXT_HASH_MATERIALC, (void**)&c->m_MaterialOverride);
            if (r == PROPERTY_RESULT_OK)
                c->m_ReHash = 1;
            return r;
        }
        if (id == PROP_IMAGE)
        {
            r = SetResourceProperty(factory, value, EXT_HASH_TEXTURESETC, (void**)&c->m_TextureSetOverride);
            if (r == PROPERTY_RESULT_OK)
            {
                c->m_ReHash = 1;
                PlayAnimation(c, c->m_AnimationId, GetCursor(c), c->m_PlaybackRate);
                UpdateGeometryUse(world, c);
            }
            return r;
        }
        return SetMaterialConstant(GetMaterial(c), id, value, SetConstantCallback, c);
    }

    // ---- scene inspection

    static bool NextProperty(SceneNodePropertyIterator* it)
    {
        const SpriteComponent* c = (const SpriteComponent*)it->m_Node.m_Node;
        static const tnHash64 names[] = {
            tnHashString64("position"), tnHashString64("rotation"), tnHashString64("scale"), tnHashString64("size"),
            tnHashString64("world_position"), tnHashString64("world_rotation"), tnHashString64("world_scale"),
            tnHashString64("world_size"),
        };
        // The state holds the index of the next property, so each call yields one and the call
        // after the eighth returns false. Names and switch cases have to keep the same order; the
        // last name falls to the default case.
        const uint64_t index = it->m_State[0];
        if (index >= sizeof(names) / sizeof(names[0]))
            return false;
        it->m_State[0] = index + 1;
        it->m_PropertyId = names[index];

        // A copy, because RemoveScale below alters the matrix. The column lengths are taken
        // beforehand, while the scale is still in it.
        Matrix4 world = c->m_World;
        const Vector3 world_size(Length(world[0]), Length(world[1]), Length(world[2]));
        switch (index)
        {
        case 0: it->m_Value = PropertyValue(Vector3(c->m_Position)); break;
        case 1: it->m_Value = PropertyValue(Vector4(c->m_Rotation.getX(), c->m_Rotation.getY(), c->m_Rotation.getZ(), c->m_Rotation.getW())); break;
        case 2: it->m_Value = PropertyValue(c->m_Scale); break;
        case 3: it->m_Value = PropertyValue(c->m_Size); break;
        case 4: it->m_Value = PropertyValue(world.getTranslation()); break;
        case 5:
        {
            // The quaternion is built from the upper 3x3, which is a pure rotation just when its
            // columns have unit length.
            RemoveScale(&world);
            const Quat q(world.getUpper3x3());
            it->m_Value = PropertyValue(Vector4(q.getX(), q.getY(), q.getZ(), q.getW()));
            break;
        }
        case 6:
        {
            // The matrix columns include the sprite's size and own scale, so in x and y both are
            // divided out: width 64, scale 2 and a column length of 384 give a world scale of 3. A
            // zero size or scale yields 0 instead of a division by zero.
            const float sx = c->m_Size.getX() * c->m_Scale.getX();
            const float sy = c->m_Size.getY() * c->m_Scale.getY();
            it->m_Value = PropertyValue(Vector3(sx != 0.0f ? world_size.getX() / sx : 0.0f, sy != 0.0f ? world_size.getY() / sy : 0.0f,
                                                world_size.getZ()));
            break;
        }
        default: it->m_Value = PropertyValue(world_size); break;
        }
        return true;
    }

    // The node has to hold a SpriteComponent pointer, since NextProperty casts it without a test.
    // No property is read yet; the starting index 0 makes the first call yield the position.
    void CompSpriteIterProperties(SceneNodePropertyIterator* it, SceneNode* node)
    {
        TN_ASSERT(node->m_Type == SCENE_NODE_TYPE_COMPONENT);
        TN_ASSERT(node->m_ComponentType != 0);
        it->m_Node = *node;
        it->m_Next = NextProperty;
        it->m_State[0] = 0;
        it->m_URLText[0] = 0;
    }
}
