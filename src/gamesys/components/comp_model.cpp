// Models: the world, creation, rebuilds on reload, the rig callbacks, the
// animation-done message, messages and properties.
#include "gamesys/components/comp_model.h"

#include "gamesys/components/comp_rig.h"
#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/model_tdf.h"
#include "gamesys/resources/res_rig_scene.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    static const tnHash64 MESSAGE_ENABLE = tnHashString64("enable");
    static const tnHash64 MESSAGE_DISABLE = tnHashString64("disable");
    static const tnHash64 PROP_SKIN = tnHashString64("skin");
    static const tnHash64 PROP_ANIMATION = tnHashString64("animation");
    static const tnHash64 PROP_CURSOR = tnHashString64("cursor");
    static const tnHash64 PROP_PLAYBACK_RATE = tnHashString64("playback_rate");

    void SetModelCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompModelNewWorld;
        type->m_DeleteWorldFunction = CompModelDeleteWorld;
        type->m_CreateFunction = CompModelCreate;
        type->m_DestroyFunction = CompModelDestroy;
        type->m_AddToUpdateFunction = CompModelAddToUpdate;
        type->m_UpdateFunction = CompModelUpdate;
        type->m_RenderFunction = CompModelRender;
        type->m_OnMessageFunction = CompModelOnMessage;
        type->m_GetPropertyFunction = CompModelGetProperty;
        type->m_SetPropertyFunction = CompModelSetProperty;
    }

    // ---- world

    // Without a model context (a register made without one) no world is made:
    // its collections hold no model.
    CreateResult CompModelNewWorld(const ComponentNewWorldParams* params)
    {
        ModelContext* context = (ModelContext*)params->m_Context;
        if (!context || !context->m_RenderContext)
            return CREATE_RESULT_UNKNOWN_ERROR;
        const uint32_t max_count = context->m_MaxModelCount;
        tnRig::RigContext* rig_context = 0;
        tnRig::NewContextParams rig_params;
        rig_params.m_Context = &rig_context;
        rig_params.m_MaxRigInstanceCount = max_count;
        const tnRig::Result r = tnRig::NewContext(rig_params);
        if (r != tnRig::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Unable to create model rig context: %d", (int)r);
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        ModelWorld* world = new ModelWorld();
        world->m_Context = context;
        world->m_RigContext = rig_context;
        world->m_Components.SetCapacity(max_count);
        world->m_RenderObjects.SetCapacity(max_count);
        tnGraphics::HContext graphics_context = tnRender::GetGraphicsContext(context->m_RenderContext);
        const tnGraphics::VertexElement elements[] = {
            {"position", 0, 3, tnGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, tnGraphics::TYPE_FLOAT, false},
            {"normal", 2, 3, tnGraphics::TYPE_FLOAT, false},
        };
        world->m_VertexDeclaration = tnGraphics::NewVertexDeclaration(graphics_context, elements, 3);
        world->m_MaxElementsVertices = tnGraphics::GetMaxElementsVertices(graphics_context);
        for (uint32_t i = 0; i < MODEL_VERTEX_BUFFER_COUNT; ++i)
            world->m_VertexBuffers[i] = tnGraphics::NewVertexBuffer(graphics_context, 0, 0, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
        *params->m_World = world;
        tnResource::AddReloadListener(context->m_Factory, CompModelResourceReloaded, world);
        return CREATE_RESULT_OK;
    }

    CreateResult CompModelDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        if (!world)
            return CREATE_RESULT_OK;
        tnGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        for (uint32_t i = 0; i < MODEL_VERTEX_BUFFER_COUNT; ++i)
            tnGraphics::DeleteVertexBuffer(world->m_VertexBuffers[i]);
        tnResource::RemoveReloadListener(world->m_Context->m_Factory, CompModelResourceReloaded, world);
        tnRig::DeleteContext(world->m_RigContext);
        delete world;
        return CREATE_RESULT_OK;
    }

    // ---- creation and rebuilds

    ModelComponent* CompModelGetComponent(ModelWorld* world, uint64_t user_data)
    {
        return world ? world->m_Components.Get((uint32_t)user_data) : 0;
    }

    static ModelComponent* FromUserData(ModelWorld* world, const ComponentUserData* user_data)
    {
        return world->m_Components.Get((uint32_t)*user_data);
    }

    static const RigBuildTexts MODEL_RIG_TEXTS = {
        "Failed to create game objects for bones in model. Consider increasing collection max instances (collection.max_instances).",
        "Failed to create a rig instance needed by model: %d.",
        "Try increasing the model.max_count value in game.project",
    };

    static bool BuildComponentRig(ModelWorld* world, ModelComponent* c)
    {
        if (!BuildRig(world->m_RigContext, c->m_Instance, c->m_Transform, c->m_Resource->m_RigScene, 0,
                      c->m_Resource->m_Model->m_DefaultAnimation, c->m_Enabled != 0, CompModelPoseCallback, CompModelEventCallback, c,
                      MODEL_RIG_TEXTS, c->m_BoneInstances, &c->m_RigInstance))
            return false;
        c->m_BatchKeyDirty = 1;
        return true;
    }

    CreateResult CompModelCreate(const ComponentCreateParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        if (!world)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Model could not be created since its type has no render context.");
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Model could not be created since the buffer is full (%d).",
                         (int)world->m_Components.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        ModelComponent* c = new ModelComponent();
        c->m_Instance = params->m_Instance;
        c->m_Transform = tnTransform::Transform(Vector3(params->m_Position), params->m_Rotation, Vector3(1.0f, 1.0f, 1.0f));
        c->m_World = Matrix4::identity();
        c->m_Resource = (ModelResource*)params->m_Resource;
        c->m_ComponentIndex = params->m_ComponentIndex;
        tnMessage::ClearURL(&c->m_Listener);
        c->m_Enabled = 1;
        if (!BuildComponentRig(world, c))
        {
            delete c;
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t handle = world->m_Components.Alloc();
        world->m_Components.Set(handle, c);
        *params->m_UserData = handle;
        return CREATE_RESULT_OK;
    }

    CreateResult CompModelDestroy(const ComponentDestroyParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        const uint32_t handle = (uint32_t)*params->m_UserData;
        ModelComponent* c = world->m_Components.Get(handle);
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (c->m_Material)
            tnResource::Release(factory, c->m_Material);
        for (uint32_t i = 0; i < MAX_MODEL_TEXTURE_COUNT; ++i)
        {
            if (c->m_Textures[i])
                tnResource::Release(factory, c->m_Textures[i]);
        }
        DeleteBones(c->m_Instance);
        DestroyRigInstance(world->m_RigContext, &c->m_RigInstance);
        DeleteRenderConstants(c->m_Constants);
        delete c;
        world->m_Components.Free(handle, true);
        return CREATE_RESULT_OK;
    }

    CreateResult CompModelAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData((ModelWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    // A model whose rebuild fails stays without rig instance and bones:
    // updates and renders pass it by until a later reload succeeds.
    void CompModelResourceReloaded(const tnResource::ReloadedCallbackParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_UserData;
        const void* resource = params->m_Resource->m_Resource;
        tnArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* c = components[i];
            if (c->m_Resource != resource && !RigSceneUses(c->m_Resource->m_RigScene, resource))
                continue;
            DestroyRigInstance(world->m_RigContext, &c->m_RigInstance);
            BuildComponentRig(world, c);
        }
    }

    // ---- frame

    UpdateResult CompModelUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        if (!world)
            return UPDATE_RESULT_OK;
        const tnRig::Result r = tnRig::Update(world->m_RigContext, params->m_UpdateContext->m_DT);
        tnArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* c = components[i];
            c->m_ReadyToRender = 0;
            if (!c->m_Enabled || !c->m_AddedToUpdate || !c->m_RigInstance)
                continue;
            if (c->m_BatchKeyDirty || (c->m_Constants && AreRenderConstantsUpdated(c->m_Constants)))
            {
                c->m_BatchKey = CompModelBatchKey(c);
                c->m_BatchKeyDirty = 0;
            }
            c->m_ReadyToRender = 1;
        }
        update_result->m_TransformsUpdated = r == tnRig::RESULT_POSE_UPDATED;
        return UPDATE_RESULT_OK;
    }

    void CompModelPoseCallback(void* user_data1, void*)
    {
        ModelComponent* c = (ModelComponent*)user_data1;
        WritePoseToBones(c->m_RigInstance, c->m_BoneInstances, c->m_Transform);
    }

    void CompModelEventCallback(tnRig::RigEventType event_type, void* event_data, void* user_data1, void*)
    {
        ModelComponent* c = (ModelComponent*)user_data1;
        if (event_type != tnRig::RIG_EVENT_TYPE_ANIMATION_DONE)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown rig event received (%d).", (int)event_type);
            return;
        }
        tnMessage::URL sender;
        if (!GetComponentURL(c->m_Instance, c->m_ComponentIndex, &sender))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send animation_done to listener because of incomplete component.");
            return;
        }
        const tnRig::RigCompletedEventData* done = (const tnRig::RigCompletedEventData*)event_data;
        tnModelTDF::ModelAnimationDone message = tnModelTDF::ModelAnimationDone();
        message.m_AnimationId = done->m_AnimationId;
        message.m_Playback = (uint32_t)done->m_Playback;
        const tnMessage::URL receiver = c->m_Listener;
        tnMessage::ClearURL(&c->m_Listener);
        if (PostRigMessage(sender, receiver, message, (uint64_t)(int64_t)c->m_CallbackRef) != tnMessage::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send animation_done to listener.");
    }

    // ---- messages and properties

    static bool GetConstantCallback(void* user_data, uint64_t name_hash, tnRender::Constant** out_constant)
    {
        ModelComponent* c = (ModelComponent*)user_data;
        return c->m_Constants && GetRenderConstant(c->m_Constants, name_hash, out_constant);
    }

    static void SetConstantCallback(void* user_data, uint64_t name_hash, const uint32_t* element_index, const PropertyValue& value)
    {
        ModelComponent* c = (ModelComponent*)user_data;
        if (!c->m_Constants)
            c->m_Constants = NewRenderConstants();
        SetRenderConstant(c->m_Constants, GetMaterial(c), name_hash, element_index, value);
        c->m_BatchKeyDirty = 1;
    }

    UpdateResult CompModelOnMessage(const ComponentOnMessageParams* params)
    {
        ModelComponent* c = FromUserData((ModelWorld*)params->m_World, params->m_UserData);
        const tnMessage::Message* message = params->m_Message;
        if (message->m_Id == MESSAGE_ENABLE || message->m_Id == MESSAGE_DISABLE)
        {
            c->m_Enabled = message->m_Id == MESSAGE_ENABLE;
            tnRig::SetEnabled(c->m_RigInstance, c->m_Enabled != 0);
            return UPDATE_RESULT_OK;
        }
        if (message->m_Descriptor == 0)
            return UPDATE_RESULT_OK;

        const void* data = message->m_Data;
        // Either schema's reset_constant may arrive: both share the name and the layout.
        if (message->m_Id == tnModelTDF::ModelPlayAnimation::m_TDFDescriptor->m_NameHash)
        {
            const tnModelTDF::ModelPlayAnimation* play = (const tnModelTDF::ModelPlayAnimation*)data;
            if (c->m_RigInstance &&
                tnRig::PlayAnimation(c->m_RigInstance, play->m_AnimationId, (tnRig::RigPlayback)play->m_Playback, play->m_BlendDuration,
                                     play->m_Offset, play->m_PlaybackRate) == tnRig::RESULT_OK)
            {
                c->m_Listener = message->m_Sender;
                c->m_CallbackRef = (int32_t)(uint32_t)message->m_UserData2;
            }
        }
        else if (message->m_Id == tnModelTDF::ModelCancelAnimation::m_TDFDescriptor->m_NameHash)
        {
            if (c->m_RigInstance)
                tnRig::CancelAnimation(c->m_RigInstance);
        }
        else if (message->m_Id == tnGameSystemTDF::SetConstant::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::SetConstant* constant = (const tnGameSystemTDF::SetConstant*)data;
            const PropertyValue value(Vector4(constant->m_Value.m_X, constant->m_Value.m_Y, constant->m_Value.m_Z, constant->m_Value.m_W));
            if (SetMaterialConstant(GetMaterial(c), constant->m_NameHash, value, SetConstantCallback, c) == PROPERTY_RESULT_NOT_FOUND)
                LogMissingConstant(message, constant->m_NameHash);
        }
        else if (message->m_Id == tnGameSystemTDF::ResetConstant::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::ResetConstant* constant = (const tnGameSystemTDF::ResetConstant*)data;
            if (c->m_Constants && ClearRenderConstant(c->m_Constants, constant->m_NameHash))
                c->m_BatchKeyDirty = 1;
        }
        return UPDATE_RESULT_OK;
    }

    static int32_t TextureIndex(tnHash64 id)
    {
        for (int32_t i = 0; i < MAX_MODEL_TEXTURE_COUNT; ++i)
        {
            if (PROP_TEXTURE[i] == id)
                return i;
        }
        return -1;
    }

    PropertyResult CompModelGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        ModelComponent* c = FromUserData((ModelWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        tnRig::RigInstance* rig = c->m_RigInstance;
        if (id == PROP_SKIN)
        {
            out_property->m_Value = PropertyValue(tnRig::GetMesh(rig));
            return PROPERTY_RESULT_OK;
        }
        if (id == PROP_ANIMATION)
        {
            out_property->m_Value = PropertyValue(rig ? tnRig::GetAnimation(rig) : (tnHash64)0);
            return PROPERTY_RESULT_OK;
        }
        if (id == PROP_CURSOR)
        {
            out_property->m_Value = PropertyValue(rig ? tnRig::GetCursor(rig, true) : 0.0f);
            return PROPERTY_RESULT_OK;
        }
        if (id == PROP_PLAYBACK_RATE)
        {
            out_property->m_Value = PropertyValue(rig ? tnRig::GetPlaybackRate(rig) : 1.0f);
            return PROPERTY_RESULT_OK;
        }
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(c), *out_property);
        const int32_t texture = TextureIndex(id);
        if (texture >= 0)
            return GetResourceProperty(factory, GetTexture(c, (uint32_t)texture), *out_property);
        return GetMaterialConstant(GetMaterial(c), id, *out_property, true, GetConstantCallback, c);
    }

    PropertyResult CompModelSetProperty(const ComponentSetPropertyParams* params)
    {
        ModelComponent* c = FromUserData((ModelWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        const PropertyValue& value = params->m_Value;
        tnRig::RigInstance* rig = c->m_RigInstance;
        if (id == PROP_SKIN)
        {
            if (value.m_Type != PROPERTY_TYPE_HASH)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            if (!rig || tnRig::SetMesh(rig, value.m_Hash) != tnRig::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find skin '%s' on the model.", tnHashReverseSafe64(value.m_Hash));
                return PROPERTY_RESULT_UNSUPPORTED_VALUE;
            }
            return PROPERTY_RESULT_OK;
        }
        if (id == PROP_CURSOR)
        {
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            if (!rig || tnRig::SetCursor(rig, (float)value.m_Number, true) != tnRig::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not set cursor %f on the model.", value.m_Number);
                return PROPERTY_RESULT_UNSUPPORTED_VALUE;
            }
            return PROPERTY_RESULT_OK;
        }
        if (id == PROP_PLAYBACK_RATE)
        {
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            if (!rig || tnRig::SetPlaybackRate(rig, (float)value.m_Number) != tnRig::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not set playback rate %f on the model.", value.m_Number);
                return PROPERTY_RESULT_UNSUPPORTED_VALUE;
            }
            return PROPERTY_RESULT_OK;
        }
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_MATERIAL)
        {
            const PropertyResult r = SetResourceProperty(factory, value, EXT_HASH_MATERIALC, (void**)&c->m_Material);
            if (r == PROPERTY_RESULT_OK)
                c->m_BatchKeyDirty = 1;
            return r;
        }
        const int32_t texture = TextureIndex(id);
        if (texture >= 0)
        {
            const PropertyResult r = SetResourceProperty(factory, value, EXT_HASH_TEXTUREC, (void**)&c->m_Textures[texture]);
            if (r == PROPERTY_RESULT_OK)
                c->m_BatchKeyDirty = 1;
            return r;
        }
        return SetMaterialConstant(GetMaterial(c), id, value, SetConstantCallback, c);
    }
}
