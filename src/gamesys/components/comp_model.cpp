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
        // No world is stored in params when this returns early, which is why CompModelDeleteWorld,
        // CompModelUpdate and CompModelRender accept a null one.
        ModelContext* context = (ModelContext*)params->m_Context;
        if (!context || !context->m_RenderContext)
            return CREATE_RESULT_UNKNOWN_ERROR;
        const uint32_t max_count = context->m_MaxModelCount;
        // The rig context is made before the world, so a failure here leaves nothing to give back.
        tnRig::RigContext* rig_context = NewRigContext(max_count, "Unable to create model rig context: %d");
        if (!rig_context)
            return CREATE_RESULT_UNKNOWN_ERROR;
        ModelWorld* world = new ModelWorld();
        world->m_Context = context;
        world->m_RigContext = rig_context;
        world->m_Components.SetCapacity(max_count);
        // A dispatch makes at most one object per model, so this capacity is enough. It matters
        // because AddToRender is given addresses inside the array, and growing it would move
        // objects already handed over.
        world->m_RenderObjects.SetCapacity(max_count);
        tnGraphics::HContext graphics_context = tnRender::GetGraphicsContext(context->m_RenderContext);
        // This layout has to match ModelVertex, which the world-space path writes. Local-space
        // draws use the same declaration with the model resource's own buffers, so those must
        // follow it too.
        const tnGraphics::VertexElement elements[] = {
            {"position", 0, 3, tnGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, tnGraphics::TYPE_FLOAT, false},
            {"normal", 2, 3, tnGraphics::TYPE_FLOAT, false},
        };
        world->m_VertexDeclaration = tnGraphics::NewVertexDeclaration(graphics_context, elements, 3);
        world->m_MaxElementsVertices = tnGraphics::GetMaxElementsVertices(graphics_context);
        // The buffers start empty and get their data at the end of a dispatch.
        for (uint32_t i = 0; i < MODEL_VERTEX_BUFFER_COUNT; ++i)
            world->m_VertexBuffers[i] = tnGraphics::NewVertexBuffer(graphics_context, 0, 0, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
        *params->m_World = world;
        // The world is the listener's user data, and the same function and world pair must be
        // given again to remove it.
        tnResource::AddReloadListener(context->m_Factory, CompModelResourceReloaded, world);
        return CREATE_RESULT_OK;
    }

    CreateResult CompModelDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        if (!world)
            return CREATE_RESULT_OK;
        // Components are not destroyed here. CompModelDestroy needs the world's pool and rig
        // context, so it has to have run for each model before this point.
        tnGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        for (uint32_t i = 0; i < MODEL_VERTEX_BUFFER_COUNT; ++i)
            tnGraphics::DeleteVertexBuffer(world->m_VertexBuffers[i]);
        // The listener has to go before the world is deleted, or a later reload would be called
        // with a dangling pointer.
        tnResource::RemoveReloadListener(world->m_Context->m_Factory, CompModelResourceReloaded, world);
        tnRig::DeleteContext(world->m_RigContext);
        delete world;
        return CREATE_RESULT_OK;
    }

    // ---- creation and rebuilds

    ModelComponent* CompModelGetComponent(ModelWorld* world, uint64_t user_data)
    {
        // The user-data word holds a pool handle in its low 32 bits, not a pointer.
        return world ? world->m_Components.Get((uint32_t)user_data) : 0;
    }

    // For the callbacks the engine makes on an existing component: unlike CompModelGetComponent,
    // it takes the address of the word and expects a world.
    static ModelComponent* FromUserData(ModelWorld* world, const ComponentUserData* user_data)
    {
        return world->m_Components.Get((uint32_t)*user_data);
    }

    static const RigBuildTexts MODEL_RIG_TEXTS = {
        "Failed to create game objects for bones in model. Consider increasing collection max instances (collection.max_instances).",
        "Failed to create a rig instance needed by model: %d.",
        "Try increasing the model.max_count value in game.project",
    };

    // Used both at creation and after a reload. It reads the rig scene and the default animation
    // from the resource at the time of the call, so a rebuild picks up what the reload changed.
    static bool BuildComponentRig(ModelWorld* world, ModelComponent* c)
    {
        return BuildRig(world->m_RigContext, c, c->m_Resource->m_RigScene, 0, c->m_Resource->m_Model->m_DefaultAnimation,
                        CompModelPoseCallback, CompModelEventCallback, MODEL_RIG_TEXTS);
    }

    CreateResult CompModelCreate(const ComponentCreateParams* params)
    {
        // The shared creation code is given BuildComponentRig because where the rig scene and
        // default animation come from is particular to models.
        return CreateRigComponent<ModelComponent>((ModelWorld*)params->m_World, params, "Model", BuildComponentRig);
    }

    CreateResult CompModelDestroy(const ComponentDestroyParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        const uint32_t handle = (uint32_t)*params->m_UserData;
        ModelComponent* c = world->m_Components.Get(handle);
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        // Only overrides are in this array. A null slot means the model uses its resource's
        // texture, which is not this component's to release.
        for (uint32_t i = 0; i < MAX_MODEL_TEXTURE_COUNT; ++i)
        {
            if (c->m_Textures[i])
                tnResource::Release(factory, c->m_Textures[i]);
        }
        // This still reads the component and its rig instance, so it must come before the delete.
        ReleaseRigComponent(world->m_RigContext, c, factory);
        delete c;
        // The pool stores pointers, so deleting the component and freeing its slot are two
        // separate steps. A slot left behind would hand a dead pointer to the update, render and
        // reload loops, which walk the raw array.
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
        // Resources are matched by address: the component keeps its resource pointer across the
        // reload, and just the rig built from it is replaced.
        const void* resource = params->m_Resource->m_Resource;
        tnArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* c = components[i];
            if (c->m_Resource != resource && !RigSceneReloaded(c->m_Resource->m_RigScene, resource))
                continue;
            // The old instance goes first, since the rig context was created for max_count
            // instances and a full one has no room for a second.
            DestroyRigInstance(world->m_RigContext, &c->m_RigInstance);
            BuildComponentRig(world, c);
        }
    }

    // ---- frame

    UpdateResult CompModelUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        // CompModelBatchKey is passed in because the shared update knows nothing of a model's
        // textures, which are part of its key.
        if (world)
            UpdateRigComponents(world->m_RigContext, world->m_Components.GetRawObjects(), params->m_UpdateContext->m_DT, CompModelBatchKey,
                                update_result);
        return UPDATE_RESULT_OK;
    }

    void CompModelPoseCallback(void* user_data1, void*)
    {
        // Nothing particular to models is needed here, so the user data is read as the shared base
        // type.
        WritePoseToBones((RigComponent*)user_data1);
    }

    void CompModelEventCallback(tnRig::RigEventType event_type, void* event_data, void* user_data1, void*)
    {
        // The template argument selects the model's own message type; the shared function does the
        // rest.
        if (event_type == tnRig::RIG_EVENT_TYPE_ANIMATION_DONE)
            PostRigAnimationDone<tnModelTDF::ModelAnimationDone>((RigComponent*)user_data1, (const tnRig::RigCompletedEventData*)event_data);
        else
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown rig event received (%d).", (int)event_type);
    }

    // ---- messages and properties

    UpdateResult CompModelOnMessage(const ComponentOnMessageParams* params)
    {
        ModelComponent* c = FromUserData((ModelWorld*)params->m_World, params->m_UserData);
        const tnMessage::Message* message = params->m_Message;
        // The enable and disable messages are handled first. After that a message without a
        // descriptor is dropped, because the branches below read its data as a typed struct, each
        // after matching the id with that struct's schema.
        if (OnRigEnableMessage(c, message) || message->m_Descriptor == 0)
            return UPDATE_RESULT_OK;
        // Either schema's reset_constant may arrive: both share the name and the layout.
        if (message->m_Id == tnModelTDF::ModelPlayAnimation::m_TDFDescriptor->m_NameHash)
        {
            const tnModelTDF::ModelPlayAnimation* play = (const tnModelTDF::ModelPlayAnimation*)message->m_Data;
            PlayRigAnimation(c, message, play->m_AnimationId, play->m_Playback, play->m_BlendDuration, play->m_Offset, play->m_PlaybackRate);
        }
        else if (message->m_Id == tnModelTDF::ModelCancelAnimation::m_TDFDescriptor->m_NameHash)
        {
            CancelRigAnimation(c);
        }
        else if (message->m_Id == tnGameSystemTDF::SetConstant::m_TDFDescriptor->m_NameHash)
        {
            OnRigSetConstantMessage<ModelComponent, tnGameSystemTDF::SetConstant>(c, message);
        }
        else if (message->m_Id == tnGameSystemTDF::ResetConstant::m_TDFDescriptor->m_NameHash)
        {
            OnRigResetConstantMessage<tnGameSystemTDF::ResetConstant>(c, message);
        }
        return UPDATE_RESULT_OK;
    }

    // The position in PROP_TEXTURE is also the slot in m_Textures, so both must keep the same
    // order. Returns -1 for an id that names no texture.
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
        const PropertyResult r = GetRigProperty(c, id, out_property);
        // Only "not found" passes the id on to the next lookup; success or another error ends the
        // search. The order is rig properties, material, textures, then constants, so a constant
        // sharing a name with an earlier property can't be reached.
        if (r != PROPERTY_RESULT_NOT_FOUND)
            return r;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(c), *out_property);
        const int32_t texture = TextureIndex(id);
        // Without an override this reports the resource's texture, so a script reads what is
        // drawn.
        if (texture >= 0)
            return GetResourceProperty(factory, GetTexture(c, (uint32_t)texture), *out_property);
        // The id is looked up in the material in use, so an overriding material decides which
        // constants exist.
        return GetMaterialConstant(GetMaterial(c), id, *out_property, true, GetRigConstant<ModelComponent>, c);
    }

    PropertyResult CompModelSetProperty(const ComponentSetPropertyParams* params)
    {
        ModelComponent* c = FromUserData((ModelWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        const PropertyValue& value = params->m_Value;
        PropertyResult r = SetRigProperty(c, id, value, "model");
        if (r != PROPERTY_RESULT_NOT_FOUND)
            return r;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_MATERIAL)
            return SetRigMaterial(c, factory, value);
        const int32_t texture = TextureIndex(id);
        if (texture >= 0)
        {
            // The new texture goes into the component's override slot, not into the shared
            // resource, so other models of that resource keep theirs.
            r = SetResourceProperty(factory, value, EXT_HASH_TEXTUREC, (void**)&c->m_Textures[texture]);
            // Textures are part of the batch key. With a stale key the model could be batched with
            // models using the old texture and be drawn with the first one's.
            if (r == PROPERTY_RESULT_OK)
                c->m_BatchKeyDirty = 1;
            return r;
        }
        // The value is stored for this component through SetRigConstant; the material serves to
        // find the constant.
        return SetMaterialConstant(GetMaterial(c), id, value, SetRigConstant<ModelComponent>, c);
    }
}
