// What the spine model and model components share: their common state, one
// game object per skeleton bone under the component's game object, the rig
// instance made from a rig scene, playback and animation-done messages,
// material constants, the rig properties, the per-frame passes over a
// world's components and the reload test.
#ifndef TN_GAMESYS_COMP_RIG_H
#define TN_GAMESYS_COMP_RIG_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/transform.h>

#include <tnsdk/tlib/object_pool.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_rig_scene.h"
#include "render/render.h"
#include "resource/resource.h"
#include "rig/rig.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"
#include "tlib/message.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    // The first part of a spine model and of a model component.
    struct RigComponent
    {
        tnGameObject::HInstance          m_Instance;
        tnTransform::Transform           m_Transform; // placement in the game object, unit scale
        tnVMath::Matrix4                 m_World;
        // Null after a rebuild that failed: the component then waits for its
        // game object's deletion or the next reload.
        tnRig::RigInstance*              m_RigInstance;
        uint32_t                         m_BatchKey;
        tnMessage::URL                   m_Listener;    // sender of the last accepted play
        int32_t                          m_CallbackRef; // its second user-data word
        RenderConstants*                 m_Constants;   // null until a constant is set
        tnRender::Material*              m_Material;    // override, null for the resource's
        tnArray<tnGameObject::HInstance> m_BoneInstances; // one per skeleton bone
        uint16_t                         m_ComponentIndex;
        uint8_t                          m_Enabled : 1;
        uint8_t                          m_ReadyToRender : 1;
        uint8_t                          m_AddedToUpdate : 1;
        uint8_t                          m_BatchKeyDirty : 1;
    };

    // A component of the create parameters: enabled, no listener, the identity as world matrix.
    void InitRigComponent(RigComponent* component, const tnGameObject::ComponentCreateParams* params);

    // A rig context of that capacity; on failure the format is logged with the rig result.
    tnRig::RigContext* NewRigContext(uint32_t max_count, const char* failure_format);

    // Bones of the rig scene's skeleton as children of instance, in bone
    // order, with generated ids, placed at the bind pose (bone 0 at transform
    // times its local). Bones already in the array are kept when the count
    // matches, else they are deleted and made anew. A skeleton that does not
    // match the scene's bind pose gets none: the rig refuses such data. False
    // when an instance or an id cannot be had; the array then holds no bone.
    bool MakeBoneInstances(tnGameObject::HInstance instance, const tnTransform::Transform& transform, const RigSceneResource* rig_scene,
                           tnArray<tnGameObject::HInstance>& bones);
    // Queues every bone of the array for deletion and empties it.
    void DeleteBoneInstances(tnGameObject::HInstance instance, tnArray<tnGameObject::HInstance>& bones);

    // The log lines of a component whose bones or rig instance cannot be made.
    struct RigBuildTexts
    {
        const char* m_BonesFailed;
        const char* m_RigFailed; // takes the rig result
        const char* m_RigFull;   // a second line when the rig context is full
    };

    // The bones (MakeBoneInstances), then a rig instance over the scene's data
    // with both callbacks on the component, enabled as the component is; the
    // batch key is marked. On failure the texts are logged and neither bones
    // nor instance are left.
    bool BuildRig(tnRig::RigContext* context, RigComponent* component, const RigSceneResource* rig_scene, tnHash64 mesh_id,
                  const char* default_animation, tnRig::RigPoseCallback pose_callback, tnRig::RigEventCallback event_callback,
                  const RigBuildTexts& texts);
    // Destroys the instance, if any, and clears the pointer.
    void DestroyRigInstance(tnRig::RigContext* context, tnRig::RigInstance** instance);
    // What a destroyed component holds: its material override, its bones
    // (queued for deletion), its rig instance and its constants.
    void ReleaseRigComponent(tnRig::RigContext* context, RigComponent* component, tnResource::HFactory factory);

    // Writes the pose into the bone game objects from the first bone on.
    void WritePoseToBones(RigComponent* component);

    // The game object's world matrix times the component's placement.
    tnVMath::Matrix4 RigComponentWorld(tnGameObject::HInstance instance, const tnTransform::Transform& transform);

    // True when the reloaded resource is the scene or one of its skeleton,
    // mesh set and animation set, whose data the scene's rig instances read;
    // for a part the scene first follows it (FollowRigScenePart).
    bool RigSceneReloaded(RigSceneResource* rig_scene, const void* resource);

    // The component's URL: its collection's socket, its game object and its id.
    // False when the socket is gone or the component index has no id.
    bool GetComponentURL(tnGameObject::HInstance instance, uint16_t component_index, tnMessage::URL* out_url);

    // ---- messages, properties and frames

    // "enable" and "disable"; false for any other message.
    bool OnRigEnableMessage(RigComponent* component, const tnMessage::Message* message);
    // The play request; only an accepted one makes the sender the listener.
    void PlayRigAnimation(RigComponent* component, const tnMessage::Message* message, tnHash64 animation_id, uint32_t playback,
                          float blend_duration, float offset, float playback_rate);
    void CancelRigAnimation(RigComponent* component);

    // Reads of "skin", "animation", "cursor" and "playback_rate";
    // PROPERTY_RESULT_NOT_FOUND for any other id.
    tnGameObject::PropertyResult GetRigProperty(const RigComponent* component, tnHash64 id, tnGameObject::PropertyInfo* out_property);
    // Writes of the same ids but "animation"; the kind ("spine model",
    // "model") names the component in the errors.
    tnGameObject::PropertyResult SetRigProperty(RigComponent* component, tnHash64 id, const tnGameObject::PropertyValue& value,
                                                const char* kind);
    // The material override; success marks the batch key.
    tnGameObject::PropertyResult SetRigMaterial(RigComponent* component, tnResource::HFactory factory, const tnGameObject::PropertyValue& value);

    // Logs that the receiver of a set-constant message has no such constant.
    void LogMissingConstant(const tnMessage::Message* message, tnHash64 name_hash);
    // An error of the rig components (GAMESYS).
    void LogRigError(const char* text);

    // The component's own constant, and a write into its constants against
    // its material (GetMaterial of C), which marks the batch key.
    template <typename C>
    bool GetRigConstant(void* user_data, uint64_t name_hash, tnRender::Constant** out_constant)
    {
        C* c = (C*)user_data;
        return c->m_Constants && GetRenderConstant(c->m_Constants, name_hash, out_constant);
    }

    template <typename C>
    void SetRigConstant(void* user_data, uint64_t name_hash, const uint32_t* element_index, const tnGameObject::PropertyValue& value)
    {
        C* c = (C*)user_data;
        if (!c->m_Constants)
            c->m_Constants = NewRenderConstants();
        SetRenderConstant(c->m_Constants, GetMaterial(c), name_hash, element_index, value);
        c->m_BatchKeyDirty = 1;
    }

    // A set-constant message (name_hash and value) for the component's material.
    template <typename C, typename M>
    void OnRigSetConstantMessage(C* c, const tnMessage::Message* message)
    {
        const M* constant = (const M*)message->m_Data;
        const tnGameObject::PropertyValue value(
            tnVMath::Vector4(constant->m_Value.m_X, constant->m_Value.m_Y, constant->m_Value.m_Z, constant->m_Value.m_W));
        if (SetMaterialConstant(GetMaterial(c), constant->m_NameHash, value, SetRigConstant<C>, c) == tnGameObject::PROPERTY_RESULT_NOT_FOUND)
            LogMissingConstant(message, constant->m_NameHash);
    }

    // A reset-constant message (name_hash).
    template <typename M>
    void OnRigResetConstantMessage(RigComponent* c, const tnMessage::Message* message)
    {
        const M* constant = (const M*)message->m_Data;
        if (c->m_Constants && ClearRenderConstant(c->m_Constants, constant->m_NameHash))
            c->m_BatchKeyDirty = 1;
    }

    // The world's rig update, then each component's ready flag and, when
    // marked or its constants changed, its batch key.
    template <typename C>
    void UpdateRigComponents(tnRig::RigContext* context, tnArray<C*>& components, float dt, uint32_t (*batch_key)(const C*),
                             tnGameObject::ComponentsUpdateResult* update_result)
    {
        const tnRig::Result r = tnRig::Update(context, dt);
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            C* c = components[i];
            c->m_ReadyToRender = 0;
            if (!c->m_Enabled || !c->m_AddedToUpdate || !c->m_RigInstance)
                continue;
            if (c->m_BatchKeyDirty || (c->m_Constants && AreRenderConstantsUpdated(c->m_Constants)))
            {
                c->m_BatchKey = batch_key(c);
                c->m_BatchKeyDirty = 0;
            }
            c->m_ReadyToRender = 1;
        }
        update_result->m_TransformsUpdated = r == tnRig::RESULT_POSE_UPDATED;
    }

    // A component in the world's pool (null: a world its type could not
    // make): its state from the parameters and the resource, then its bones
    // and rig instance by build; the kind ("Spine Model", "Model") names it
    // in the errors.
    template <typename C, typename W>
    tnGameObject::CreateResult CreateRigComponent(W* world, const tnGameObject::ComponentCreateParams* params, const char* kind,
                                                  bool (*build)(W*, C*))
    {
        if (!world)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s could not be created since its type has no render context.", kind);
            return tnGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s could not be created since the buffer is full (%d).", kind,
                         (int)world->m_Components.Capacity());
            return tnGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        C* c = new C();
        InitRigComponent(c, params);
        c->m_Resource = (decltype(c->m_Resource))params->m_Resource;
        if (!build(world, c))
        {
            delete c;
            return tnGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t handle = world->m_Components.Alloc();
        world->m_Components.Set(handle, c);
        *params->m_UserData = handle;
        return tnGameObject::CREATE_RESULT_OK;
    }

    // The world matrices of the components that draw.
    template <typename C>
    void UpdateRigWorldMatrices(tnArray<C*>& components)
    {
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            RigComponent* c = components[i];
            if (c->m_Enabled && c->m_AddedToUpdate && tnRig::IsValid(c->m_RigInstance))
                c->m_World = RigComponentWorld(c->m_Instance, c->m_Transform);
        }
    }

    // Posts a data-definition message from a component, user data 1 = 0.
    template <typename T>
    inline tnMessage::Result PostRigMessage(const tnMessage::URL& sender, const tnMessage::URL& receiver, const T& message, uint64_t user_data2)
    {
        const tnTDF::MessageDesc* desc = T::m_TDFDescriptor;
        return tnMessage::Post(&sender, &receiver, desc->m_NameHash, 0, user_data2, (uintptr_t)desc, &message, sizeof(message), 0);
    }

    // The animation-done message (animation_id and playback) to the listener
    // with its callback reference; the listener is cleared.
    template <typename Done>
    void PostRigAnimationDone(RigComponent* c, const tnRig::RigCompletedEventData* done)
    {
        tnMessage::URL sender;
        if (!GetComponentURL(c->m_Instance, c->m_ComponentIndex, &sender))
        {
            LogRigError("Could not send animation_done to listener because of incomplete component.");
            return;
        }
        Done message = Done();
        message.m_AnimationId = done->m_AnimationId;
        message.m_Playback = (uint32_t)done->m_Playback;
        const tnMessage::URL receiver = c->m_Listener;
        tnMessage::ClearURL(&c->m_Listener);
        if (PostRigMessage(sender, receiver, message, (uint64_t)(int64_t)c->m_CallbackRef) != tnMessage::RESULT_OK)
            LogRigError("Could not send animation_done to listener.");
    }

}

#endif
