// Spine models: the type and its context, the world, creation, rebuilds on
// reload, the rig callbacks, messages, properties and the spine module's
// direct operations.
#include "gamesys/components/comp_spine_model.h"

#include "gamesys/components/comp_rig.h"
#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/spine_model_tdf.h"
#include "tlib/configfile.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // ---- type and world

    // Type contexts live as long as the process: a register has no hook that
    // would free them.
    struct SpineModelContexts
    {
        // Runs with the destruction of static objects at process exit. The contexts are owned
        // here, not by the component types and worlds that point to them.
        ~SpineModelContexts()
        {
            for (uint32_t i = 0; i < m_Contexts.Size(); ++i)
                delete m_Contexts[i];
        }
        // Holds pointers, so growing the array does not move a context that a type or world
        // already refers to.
        tnArray<SpineModelContext*> m_Contexts;
    };
    static SpineModelContexts g_SpineModelContexts;

    // Each call adds a new context, so types created for different registers do not share one. The
    // array is grown by 8 when full, before the push.
    static SpineModelContext* NewSpineModelContext()
    {
        tnArray<SpineModelContext*>& contexts = g_SpineModelContexts.m_Contexts;
        if (contexts.Full())
            contexts.OffsetCapacity(8);
        contexts.Push(new SpineModelContext());
        return contexts.Back();
    }

    // A missing key counts as 128; zero and negative values become 0, which keeps a value such as
    // -5 from turning into a huge unsigned count.
    static uint32_t GetCount(tnConfigFile::Config* config, const char* key)
    {
        const int32_t value = tnConfigFile::GetInt(config, key, 128);
        return value > 0 ? (uint32_t)value : 0;
    }

    // Collects what the worlds will need into a context and installs the callbacks. A missing
    // render context is no error at this point; CompSpineModelNewWorld is where it leads to a
    // refusal.
    Result CompSpineModelCreateType(const ComponentTypeCreateContext* ctx, ComponentType* type)
    {
        SpineModelContext* context = NewSpineModelContext();
        context->m_Factory = ctx->m_Factory;
        // The lookup gives a pointer to the stored pointer, or null when nothing is registered
        // under that name, hence the test before each dereference below.
        void* const* render = ctx->m_Contexts.Get(tnHashString64("render"));
        void* const* graphics = ctx->m_Contexts.Get(tnHashString64("graphics"));
        context->m_RenderContext = render ? (tnRender::RenderContext*)*render : 0;
        context->m_GraphicsContext = graphics ? (tnGraphics::HContext)*graphics : 0;
        // Without a graphics context of its own, the register's render context supplies one. With
        // neither, the pointer stays null, and no world gets as far as using it.
        if (!context->m_GraphicsContext && context->m_RenderContext)
            context->m_GraphicsContext = tnRender::GetGraphicsContext(context->m_RenderContext);
        const uint32_t rig_max = GetCount(ctx->m_Config, "rig.max_instance_count");
        const uint32_t spine_max = GetCount(ctx->m_Config, "spine.max_count");
        // The larger setting wins. With spine.max_count at 200 and rig.max_instance_count unset,
        // the limit is 200; with spine.max_count at 50 it is 128, so lowering the limit takes both
        // keys.
        context->m_MaxSpineModelCount = rig_max > spine_max ? rig_max : spine_max;

        ComponentTypeSetContext(type, context);
        ComponentTypeSetPriority(type, SPINE_MODEL_UPDATE_PRIORITY);
        // CompSpineModelCreate and the other callbacks keep the component's pool handle in the
        // user data.
        ComponentTypeSetHasUserData(type, true);
        ComponentTypeSetReadsTransforms(type, false);
        ComponentTypeSetNewWorldFunction(type, CompSpineModelNewWorld);
        ComponentTypeSetDeleteWorldFunction(type, CompSpineModelDeleteWorld);
        ComponentTypeSetCreateFunction(type, CompSpineModelCreate);
        ComponentTypeSetDestroyFunction(type, CompSpineModelDestroy);
        ComponentTypeSetAddToUpdateFunction(type, CompSpineModelAddToUpdate);
        ComponentTypeSetUpdateFunction(type, CompSpineModelUpdate);
        ComponentTypeSetRenderFunction(type, CompSpineModelRender);
        ComponentTypeSetOnMessageFunction(type, CompSpineModelOnMessage);
        ComponentTypeSetOnReloadFunction(type, CompSpineModelOnReload);
        ComponentTypeSetGetPropertyFunction(type, CompSpineModelGetProperty);
        ComponentTypeSetSetPropertyFunction(type, CompSpineModelSetProperty);
        return RESULT_OK;
    }

    // Handed over by address at registration, so it has static storage and lasts as long as the
    // process.
    static ComponentTypeDescriptor g_SpineModelComponentTypeDescriptor;

    // The constructor of this static object registers the type during static initialization,
    // without a call from elsewhere. CompSpineModelCreateType is merely handed over here as the
    // function that sets the type up.
    static struct SpineModelComponentTypeRegistration
    {
        SpineModelComponentTypeRegistration()
        {
            RegisterComponentTypeDescriptor(&g_SpineModelComponentTypeDescriptor, "spinemodelc", CompSpineModelCreateType);
        }
    } g_SpineModelComponentTypeRegistration;

    // A type registered without a render context makes no world: its
    // collections hold no spine model.
    CreateResult CompSpineModelNewWorld(const ComponentNewWorldParams* params)
    {
        SpineModelContext* context = (SpineModelContext*)params->m_Context;
        if (!context->m_RenderContext)
            return CREATE_RESULT_UNKNOWN_ERROR;
        // One limit sizes the rig context, the component pool and the render objects, so that they
        // run out together.
        const uint32_t max_count = context->m_MaxSpineModelCount;
        // Made before the world is allocated, so a failure can return without anything to clean
        // up.
        tnRig::RigContext* rig_context = NewRigContext(max_count, "Unable to create spine rig context: %d");
        if (!rig_context)
            return CREATE_RESULT_UNKNOWN_ERROR;
        SpineModelWorld* world = new SpineModelWorld();
        world->m_Context = context;
        world->m_RigContext = rig_context;
        world->m_Components.SetCapacity(max_count);
        world->m_RenderObjects.SetCapacity(max_count);
        // Position, texture coordinates and color take 3 + 2 + 4 = 9 floats, 36 bytes a vertex.
        // The data written to the vertex buffer has to keep this order and these sizes.
        const tnGraphics::VertexElement elements[] = {
            {"position", 0, 3, tnGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, tnGraphics::TYPE_FLOAT, true},
            {"color", 2, 4, tnGraphics::TYPE_FLOAT, true},
        };
        world->m_VertexDeclaration = tnGraphics::NewVertexDeclaration(context->m_GraphicsContext, elements, 3);
        // Created empty, with size 0 and no data.
        world->m_VertexBuffer = tnGraphics::NewVertexBuffer(context->m_GraphicsContext, 0, 0, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
        // Reserves an initial capacity only: a limit of 128 gives room for 512 elements.
        world->m_VertexData.SetCapacity(4 * max_count);
        *params->m_World = world;
        // Registered last, when the world is complete, since the callback receives the world as
        // its user data and walks its components. CompSpineModelDeleteWorld has to remove it with
        // the same function and world.
        tnResource::AddReloadListener(context->m_Factory, CompSpineModelOnResourceReloaded, world);
        return CREATE_RESULT_OK;
    }

    CreateResult CompSpineModelDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params->m_World;
        // CompSpineModelNewWorld can refuse to make a world, so null is accepted here as in
        // CompSpineModelUpdate.
        if (!world)
            return CREATE_RESULT_OK;
        tnGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        tnGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        // Has to happen before the delete below, or a later reload would call back with a freed
        // world.
        tnResource::RemoveReloadListener(world->m_Context->m_Factory, CompSpineModelOnResourceReloaded, world);
        tnRig::DeleteContext(world->m_RigContext);
        delete world;
        return CREATE_RESULT_OK;
    }

    // ---- creation and rebuilds

    static SpineModelComponent* FromUserData(SpineModelWorld* world, const ComponentUserData* user_data)
    {
        // The pool stores pointers to components allocated one by one, so a component's address
        // stays the same until CompSpineModelDestroy. The rig callbacks and IK targets depend on
        // that, because they hold the pointer.
        return world->m_Components.Get((uint32_t)*user_data);
    }

    // The messages for a failed build: bones that could not be created, a rig instance that could
    // not be created, and advice on the limit. The %d in the second has to stay matched with the
    // argument it is formatted with.
    static const RigBuildTexts SPINE_MODEL_RIG_TEXTS = {
        "Failed to create game objects for bones in spine model. Consider increasing collection max instances "
        "(collection.max_instances).",
        "Failed to create a rig instance needed by spine model: %d.",
        "Try increasing the spine.max_count value in game.project",
    };

    // The one place where a component's rig is built, for creation as well as for reloads, so both
    // use the same skin, default animation and callbacks. It reads m_Resource, which must be set
    // beforehand.
    static bool BuildComponentRig(SpineModelWorld* world, SpineModelComponent* c)
    {
        // The skin may be null in the model; an empty name is hashed in that case instead of a
        // null pointer.
        const tnGameSystemTDF::SpineModelDesc* model = c->m_Resource->m_Model;
        return BuildRig(world->m_RigContext, c, c->m_Resource->m_RigScene, tnHashString64(model->m_Skin ? model->m_Skin : ""),
                        model->m_DefaultAnimation, CompSpineModelPoseCallback, CompSpineModelRigEvent, SPINE_MODEL_RIG_TEXTS);
    }

    // A component whose rebuild fails stays without rig instance and bones:
    // updates and renders pass it by until a later reload succeeds.
    static void Rebuild(SpineModelWorld* world, SpineModelComponent* c)
    {
        // The old instance goes first. In a world filled to its limit there would otherwise be no
        // room in the rig context for the new one. State set on the old instance, such as skins
        // and IK targets, goes with it.
        DestroyRigInstance(world->m_RigContext, &c->m_RigInstance);
        BuildComponentRig(world, c);
    }

    CreateResult CompSpineModelCreate(const ComponentCreateParams* params)
    {
        // The shared helper does the creation and calls BuildComponentRig for the part that is
        // specific to spine models.
        return CreateRigComponent<SpineModelComponent>((SpineModelWorld*)params->m_World, params, "Spine Model", BuildComponentRig);
    }

    CreateResult CompSpineModelDestroy(const ComponentDestroyParams* params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params->m_World;
        // Read up front, because the handle is needed once more after the component itself has
        // been deleted.
        const uint32_t handle = (uint32_t)*params->m_UserData;
        SpineModelComponent* c = world->m_Components.Get(handle);
        // Needs the component intact, so it comes before the delete; the pool slot is freed last,
        // when nothing refers to it.
        ReleaseRigComponent(world->m_RigContext, c, GetInstanceFactory(params->m_Instance));
        delete c;
        world->m_Components.Free(handle, true);
        return CREATE_RESULT_OK;
    }

    CreateResult CompSpineModelAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        // A mark on the component is all that is needed; there is no separate list, as the update
        // is handed the pool's whole array of components.
        FromUserData((SpineModelWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    // Handles a reload of the component's own model, while CompSpineModelOnResourceReloaded
    // handles a reload of something its rig scene uses.
    void CompSpineModelOnReload(const ComponentOnReloadParams* params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params->m_World;
        SpineModelComponent* c = FromUserData(world, params->m_UserData);
        // Assigned before the rebuild, which reads skin, animation and rig scene through this
        // pointer.
        c->m_Resource = (SpineModelResource*)params->m_Resource;
        Rebuild(world, c);
    }

    // Called for reloaded resources in general, with the world given at registration. It picks out
    // the components whose rig scene is affected, which can be none or several, and rebuilds each
    // of them.
    void CompSpineModelOnResourceReloaded(const tnResource::ReloadedCallbackParams* params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params->m_UserData;
        const void* resource = params->m_Resource->m_Resource;
        // Rebuild replaces the rig instance inside a component but neither adds nor removes pool
        // entries, so the array keeps its size during the loop.
        tnArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            if (RigSceneReloaded(components[i]->m_Resource->m_RigScene, resource))
                Rebuild(world, components[i]);
        }
    }

    // ---- frame

    UpdateResult CompSpineModelUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        SpineModelWorld* world = (SpineModelWorld*)params->m_World;
        // The world is null when CompSpineModelNewWorld refused to make one; the update then has
        // nothing to do and still reports success.
        if (world)
            UpdateRigComponents(world->m_RigContext, world->m_Components.GetRawObjects(), params->m_UpdateContext->m_DT,
                                CompSpineModelBatchKey, update_result);
        return UPDATE_RESULT_OK;
    }

    void CompSpineModelPoseCallback(void* user_data1, void*)
    {
        // The first user data is the component given to BuildRig; the second is not used. The cast
        // from void* requires that the pointer was handed over as a RigComponent.
        WritePoseToBones((RigComponent*)user_data1);
    }

    // Turns events of the rig into messages. Keyframe events are built and posted here, while the
    // end of an animation goes through a helper shared with other rig components.
    void CompSpineModelRigEvent(tnRig::RigEventType event_type, void* event_data, void* user_data1, void*)
    {
        RigComponent* c = (RigComponent*)user_data1;
        switch (event_type)
        {
        case tnRig::RIG_EVENT_TYPE_EVENT_KEY:
        {
            tnMessage::URL sender;
            // Without a URL for the component there is no sender to name, so the event is dropped.
            if (!GetComponentURL(c->m_Instance, c->m_ComponentIndex, &sender))
                return;
            tnMessage::URL receiver = sender;
            // A cleared fragment addresses the game object as a whole, which is the default
            // receiver. A listener with a valid socket replaces it, and it is not cleared here, so
            // it receives later keyframe events too.
            receiver.m_Fragment = 0;
            if (tnMessage::IsSocketValid(c->m_Listener.m_Socket))
                receiver = c->m_Listener;
            const tnRig::RigKeyframeEventData* key = (const tnRig::RigKeyframeEventData*)event_data;
            // The explicit value initialization zeroes the message before its fields are filled
            // in.
            tnGameSystemTDF::SpineEvent message = tnGameSystemTDF::SpineEvent();
            message.m_EventId = key->m_EventId;
            message.m_AnimationId = key->m_AnimationId;
            message.m_T = key->m_T;
            message.m_BlendWeight = key->m_BlendWeight;
            message.m_Integer = key->m_Integer;
            message.m_Float = key->m_Float;
            message.m_String = key->m_String;
            // A failed post is logged and the event is lost; there is no second attempt.
            if (PostRigMessage(sender, receiver, message, 0) != tnMessage::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send spine_event to listener.");
            return;
        }
        case tnRig::RIG_EVENT_TYPE_ANIMATION_DONE:
            PostRigAnimationDone<tnGameSystemTDF::SpineAnimationDone>(c, (const tnRig::RigCompletedEventData*)event_data);
            return;
        default:
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown rig event received (%d).", (int)event_type);
        }
    }

    // ---- messages and properties

    UpdateResult CompSpineModelOnMessage(const ComponentOnMessageParams* params)
    {
        SpineModelComponent* c = FromUserData((SpineModelWorld*)params->m_World, params->m_UserData);
        const tnMessage::Message* message = params->m_Message;
        // Enable and disable are handled first. A message without a descriptor is dropped before
        // the branches below, which cast the data to a typed struct.
        if (OnRigEnableMessage(c, message) || message->m_Descriptor == 0)
            return UPDATE_RESULT_OK;
        if (message->m_Id == tnGameSystemTDF::SpinePlayAnimation::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::SpinePlayAnimation* play = (const tnGameSystemTDF::SpinePlayAnimation*)message->m_Data;
            // The whole message is passed along with the decoded fields, so the helper can see who
            // sent it.
            PlayRigAnimation(c, message, play->m_AnimationId, play->m_Playback, play->m_BlendDuration, play->m_Offset, play->m_PlaybackRate);
        }
        else if (message->m_Id == tnGameSystemTDF::SpineCancelAnimation::m_TDFDescriptor->m_NameHash)
        {
            CancelRigAnimation(c);
        }
        else if (message->m_Id == tnGameSystemTDF::SetConstantSpineModel::m_TDFDescriptor->m_NameHash)
        {
            OnRigSetConstantMessage<SpineModelComponent, tnGameSystemTDF::SetConstantSpineModel>(c, message);
        }
        else if (message->m_Id == tnGameSystemTDF::ResetConstantSpineModel::m_TDFDescriptor->m_NameHash)
        {
            OnRigResetConstantMessage<tnGameSystemTDF::ResetConstantSpineModel>(c, message);
        }
        // Reached for unknown ids as well: a message this component does not handle is ignored and
        // is no error.
        return UPDATE_RESULT_OK;
    }

    PropertyResult CompSpineModelGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        SpineModelComponent* c = FromUserData((SpineModelWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        // Three sources are asked in turn: the properties shared by rig components, the material,
        // then the material's constants. NOT_FOUND is the one result that moves on to the next;
        // any other, errors included, is final.
        const PropertyResult r = GetRigProperty(c, id, out_property);
        if (r != PROPERTY_RESULT_NOT_FOUND)
            return r;
        if (id == PROP_MATERIAL)
            return GetResourceProperty(GetInstanceFactory(params->m_Instance), GetMaterial(c), *out_property);
        // The component goes along as user data for the callback that reads its constants.
        return GetMaterialConstant(GetMaterial(c), id, *out_property, false, GetRigConstant<SpineModelComponent>, c);
    }

    PropertyResult CompSpineModelSetProperty(const ComponentSetPropertyParams* params)
    {
        SpineModelComponent* c = FromUserData((SpineModelWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        // Same order as in CompSpineModelGetProperty, so a name is resolved to the same source for
        // reading and writing.
        const PropertyResult r = SetRigProperty(c, id, params->m_Value, "spine model");
        if (r != PROPERTY_RESULT_NOT_FOUND)
            return r;
        if (id == PROP_MATERIAL)
            return SetRigMaterial(c, GetInstanceFactory(params->m_Instance), params->m_Value);
        // The constant is looked up in the material the component uses now, so after a change of
        // material the set of accepted names can differ.
        return SetMaterialConstant(GetMaterial(c), id, params->m_Value, SetRigConstant<SpineModelComponent>, c);
    }

    // ---- the spine module's operations

    bool CompSpineModelSetSkin(SpineModelComponent* component, tnHash64 skin_id)
    {
        // A component whose rebuild failed has no rig instance. The test in front keeps a null
        // pointer out of the call and yields false, the same answer as for a skin the rig refuses.
        return component->m_RigInstance && tnRig::SetMesh(component->m_RigInstance, skin_id) == tnRig::RESULT_OK;
    }

    bool CompSpineModelSetSkinSlot(SpineModelComponent* component, tnHash64 skin_id, tnHash64 slot_id)
    {
        return component->m_RigInstance && tnRig::SetMeshSlot(component->m_RigInstance, skin_id, slot_id) == tnRig::RESULT_OK;
    }

    // A world position in the model space of the component's skeleton.
    static Vector3 ToModelSpace(const SpineModelComponent* c, const Point3& position)
    {
        // The matrix leads from model space through the component's own transform to the world,
        // and its inverse leads back. The 1 in the fourth part makes the translation count: with
        // the object at (10, 0, 0) and no rotation, scale or own transform, the world position
        // (12, 5, 0) becomes (2, 5, 0).
        const Matrix4 model = GetWorldMatrix(c->m_Instance) * tnTransform::ToMatrix4(c->m_Transform);
        return (Inverse(model) * Vector4(Vector3(position), 1.0f)).getXYZ();
    }

    static Vector3 IKTargetPositionCallback(tnRig::IKTarget* target)
    {
        // The conversion is done on each call and not when the target is set, so the target stays
        // put in the world while the game object moves.
        return ToModelSpace((const SpineModelComponent*)target->m_UserData1, Point3(target->m_Position));
    }

    static Vector3 IKTargetInstanceCallback(tnRig::IKTarget* target)
    {
        const SpineModelComponent* c = (const SpineModelComponent*)target->m_UserData1;
        // Looked up by id each time instead of keeping a handle, so a target object that has been
        // deleted is noticed here.
        HInstance instance = FindInstance(GetCollection(c->m_Instance), (tnHash64)target->m_UserData2);
        if (!instance)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not get IK position for target %s, removed?",
                         tnHashReverseSafe64((tnHash64)target->m_UserData2));
            // Switches the target off: a mix of 0 takes away its influence, and without the
            // callback this function is not called for it again, so the error is not logged each
            // frame. Setting the target anew brings it back.
            target->m_Mix = 0.0f;
            target->m_Callback = 0;
            return Vector3(0.0f);
        }
        return ToModelSpace(c, GetWorldPosition(instance));
    }

    static tnRig::IKTarget* GetIKTarget(SpineModelComponent* component, tnHash64 constraint_id)
    {
        // Null both for a component without a rig instance and for an unknown constraint; the two
        // setters below turn it into false.
        return component->m_RigInstance ? tnRig::GetIKTarget(component->m_RigInstance, constraint_id) : 0;
    }

    bool CompSpineModelSetIKTargetPosition(SpineModelComponent* component, tnHash64 constraint_id, float mix, const Vector3& position)
    {
        tnRig::IKTarget* target = GetIKTarget(component, constraint_id);
        if (!target)
            return false;
        target->m_Mix = mix;
        target->m_Position = position;
        // Replaces whatever was set before, so a constraint that followed a game object now
        // follows the fixed position.
        target->m_Callback = IKTargetPositionCallback;
        // The callback needs the component for the conversion to model space. The target belongs
        // to the rig instance, so a rebuild loses it and the caller has to set it again.
        target->m_UserData1 = component;
        target->m_UserData2 = 0;
        return true;
    }

    bool CompSpineModelSetIKTargetInstance(SpineModelComponent* component, tnHash64 constraint_id, float mix, tnHash64 instance_id)
    {
        tnRig::IKTarget* target = GetIKTarget(component, constraint_id);
        if (!target)
            return false;
        // The position is left as it was, because IKTargetInstanceCallback does not read it.
        target->m_Mix = mix;
        target->m_Callback = IKTargetInstanceCallback;
        target->m_UserData1 = component;
        // The id is not checked here: true means that the constraint exists, not the game object.
        // An unknown id shows up when the callback first runs.
        target->m_UserData2 = instance_id;
        return true;
    }

    bool CompSpineModelResetIKTarget(SpineModelComponent* component, tnHash64 constraint_id)
    {
        // Takes the constraint id straight to the rig instance, with the same guard against a
        // missing one as the skin functions.
        return component->m_RigInstance && tnRig::ResetIKTarget(component->m_RigInstance, constraint_id);
    }
}
