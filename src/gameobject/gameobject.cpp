// The register of component types, collections and instances, the transform
// hierarchy, the frame passes, and message and input dispatch.
#include "gameobject/gameobject.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <new>
#include "gameobject/comp_anim.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_tdf.h"
#include "tdf/tdf.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    static ComponentTypeDescriptor* g_ComponentTypeDescriptors = 0;

    // Instances made without a prototype point here; it is never released.
    static Prototype g_EmptyPrototype;

    static const tnHash64 g_UnnamedIdentifier = tnHashBuffer64("__unnamed__", 11);

    tnHash64 GetUnnamedIdentifier()
    {
        return g_UnnamedIdentifier;
    }

    // A profiler sample named after a component type, in a statically registered scope.
    class TypeSample
    {
    public:
        TypeSample(uint32_t scope_index, const char* name)
        : m_Sample(scope_index, name, scope_index != tnProfile::INVALID_INDEX ? tnProfile::HashName(name, (uint32_t)strlen(name)) : 0)
        {
        }

    private:
        tnProfile::ScopedSample m_Sample;
    };

#define TN_GO_PROFILE_TYPE(scope_name, type_name) \
    static const tnProfile::SiteRegistration TN_PROFILE_JOIN(go_type_site_, __LINE__)(scope_name, scope_name); \
    TypeSample TN_PROFILE_JOIN(go_type_sample_, __LINE__)(TN_PROFILE_JOIN(go_type_site_, __LINE__).m_ScopeIndex, type_name)

    ComponentType::ComponentType()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    PropertyInfo::PropertyInfo()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    InputAction::InputAction()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    // ---- Component type setters ----

    void ComponentTypeSetContext(ComponentType* type, void* context) { type->m_Context = context; }
    void ComponentTypeSetNewWorldFunction(ComponentType* type, FComponentNewWorld fn) { type->m_NewWorldFunction = fn; }
    void ComponentTypeSetDeleteWorldFunction(ComponentType* type, FComponentDeleteWorld fn) { type->m_DeleteWorldFunction = fn; }
    void ComponentTypeSetCreateFunction(ComponentType* type, FComponentCreate fn) { type->m_CreateFunction = fn; }
    void ComponentTypeSetDestroyFunction(ComponentType* type, FComponentDestroy fn) { type->m_DestroyFunction = fn; }
    void ComponentTypeSetInitFunction(ComponentType* type, FComponentInit fn) { type->m_InitFunction = fn; }
    void ComponentTypeSetFinalFunction(ComponentType* type, FComponentFinal fn) { type->m_FinalFunction = fn; }
    void ComponentTypeSetAddToUpdateFunction(ComponentType* type, FComponentAddToUpdate fn) { type->m_AddToUpdateFunction = fn; }
    void ComponentTypeSetGetFunction(ComponentType* type, FComponentGet fn) { type->m_GetFunction = fn; }
    void ComponentTypeSetUpdateFunction(ComponentType* type, FComponentsUpdate fn) { type->m_UpdateFunction = fn; }
    void ComponentTypeSetRenderFunction(ComponentType* type, FComponentsRender fn) { type->m_RenderFunction = fn; }
    void ComponentTypeSetPostUpdateFunction(ComponentType* type, FComponentsPostUpdate fn) { type->m_PostUpdateFunction = fn; }
    void ComponentTypeSetOnMessageFunction(ComponentType* type, FComponentOnMessage fn) { type->m_OnMessageFunction = fn; }
    void ComponentTypeSetOnInputFunction(ComponentType* type, FComponentOnInput fn) { type->m_OnInputFunction = fn; }
    void ComponentTypeSetOnReloadFunction(ComponentType* type, FComponentOnReload fn) { type->m_OnReloadFunction = fn; }
    void ComponentTypeSetSetPropertiesFunction(ComponentType* type, FComponentSetProperties fn) { type->m_SetPropertiesFunction = fn; }
    void ComponentTypeSetGetPropertyFunction(ComponentType* type, FComponentGetProperty fn) { type->m_GetPropertyFunction = fn; }
    void ComponentTypeSetSetPropertyFunction(ComponentType* type, FComponentSetProperty fn) { type->m_SetPropertyFunction = fn; }
    void ComponentTypeSetChildIteratorFunction(ComponentType* type, FComponentIterChildren fn) { type->m_IterChildren = fn; }
    void ComponentTypeSetPropertyIteratorFunction(ComponentType* type, FComponentIterProperties fn) { type->m_IterProperties = fn; }
    void ComponentTypeSetHasUserData(ComponentType* type, bool has_user_data) { type->m_InstanceHasUserData = has_user_data ? 1 : 0; }
    void ComponentTypeSetReadsTransforms(ComponentType* type, bool reads_transforms) { type->m_ReadsTransforms = reads_transforms ? 1 : 0; }
    void ComponentTypeSetPriority(ComponentType* type, uint16_t prio) { type->m_UpdateOrderPrio = prio; }

    // ---- Register ----

    HRegister NewRegister()
    {
        Register* regist = new (std::nothrow) Register();
        if (!regist)
            return 0;
        regist->m_ComponentTypeCount = 0;
        for (uint32_t i = 0; i < MAX_COMPONENT_TYPES; ++i)
        {
            regist->m_ComponentTypesOrder[i] = (uint16_t)i;
            regist->m_ComponentTypeCounters[i] = tnProfile::INVALID_INDEX;
        }
        regist->m_Mutex = tnMutex::New();
        regist->m_DefaultCollectionCapacity = 1024;
        regist->m_DefaultInputStackCapacity = 16;
        return regist;
    }

    void DeleteRegister(HRegister regist)
    {
        uint32_t collection_count = regist->m_Collections.Size();
        // A collection's components may delete other collections on the way out.
        for (uint32_t i = 0; i < collection_count && !regist->m_Collections.Empty(); ++i)
        {
            HCollection hcollection = regist->m_Collections[0]->m_HCollection;
            Final(hcollection);
            DeleteCollection(hcollection);
        }
        tnMutex::Delete(regist->m_Mutex);
        delete regist;
    }

    Result SetCollectionDefaultCapacity(HRegister regist, uint32_t count)
    {
        TN_ASSERT(regist != 0);
        if (count > MAX_COLLECTION_DEFAULT_CAPACITY)
            return RESULT_INVALID_OPERATION;
        regist->m_DefaultCollectionCapacity = count;
        return RESULT_OK;
    }

    uint32_t GetCollectionDefaultCapacity(HRegister regist)
    {
        TN_ASSERT(regist != 0);
        return regist->m_DefaultCollectionCapacity;
    }

    void SetInputStackDefaultCapacity(HRegister regist, uint32_t count)
    {
        TN_ASSERT(regist != 0);
        regist->m_DefaultInputStackCapacity = count;
    }

    uint32_t GetInputStackDefaultCapacity(HRegister regist)
    {
        TN_ASSERT(regist != 0);
        return regist->m_DefaultInputStackCapacity;
    }

    Result RegisterComponentType(HRegister regist, const ComponentType* type)
    {
        if (regist->m_ComponentTypeCount >= MAX_COMPONENT_TYPES)
            return RESULT_OUT_OF_RESOURCES;
        if (FindComponentType(regist, type->m_ResourceType, 0) != 0)
            return RESULT_ALREADY_REGISTERED;
        if (type->m_UpdateFunction != 0 && type->m_AddToUpdateFunction == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                         "Registering an Update function for '%s' requires the registration of an AddToUpdate function.",
                         type->m_Name);
            return RESULT_INVALID_OPERATION;
        }

        uint32_t n = regist->m_ComponentTypeCount;
        regist->m_ComponentTypes[n] = *type;
        regist->m_ComponentTypes[n].m_NameHash = tnHashString64(type->m_Name);
        regist->m_ComponentTypesOrder[n] = (uint16_t)n;
        regist->m_ComponentTypeCounters[n] = tnProfile::RegisterCounter(type->m_Name);
        regist->m_ComponentTypeCount = n + 1;
        return RESULT_OK;
    }

    ComponentType* FindComponentType(HRegister regist, tnResource::ResourceType* resource_type, uint32_t* out_index)
    {
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            if (regist->m_ComponentTypes[i].m_ResourceType == resource_type)
            {
                if (out_index)
                    *out_index = i;
                return &regist->m_ComponentTypes[i];
            }
        }
        return 0;
    }

    Result SetUpdateOrderPriority(HRegister regist, tnResource::ResourceType* resource_type, uint16_t prio)
    {
        ComponentType* type = FindComponentType(regist, resource_type, 0);
        if (!type)
            return RESULT_RESOURCE_TYPE_NOT_FOUND;
        type->m_UpdateOrderPrio = prio;
        return RESULT_OK;
    }

    void SortComponentTypes(HRegister regist)
    {
        const ComponentType* types = regist->m_ComponentTypes;
        std::sort(regist->m_ComponentTypesOrder, regist->m_ComponentTypesOrder + regist->m_ComponentTypeCount,
                  [types](uint16_t a, uint16_t b) { return types[a].m_UpdateOrderPrio < types[b].m_UpdateOrderPrio; });
    }

    void RegisterComponentTypeDescriptor(ComponentTypeDescriptor* desc, const char* name, FComponentTypeCreate create_fn)
    {
        desc->m_Name = name;
        desc->m_CreateTypeFn = create_fn;
        desc->m_Next = g_ComponentTypeDescriptors;
        g_ComponentTypeDescriptors = desc;
        tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN, "Registered component type descriptor %s", name);
    }

    Result RegisterComponentTypes(const ComponentTypeCreateContext* ctx)
    {
        for (ComponentTypeDescriptor* desc = g_ComponentTypeDescriptors; desc; desc = desc->m_Next)
        {
            ComponentType type;
            tnResource::ResourceType* resource_type = 0;
            tnResource::Result factory_result = tnResource::FindTypeByExtension(ctx->m_Factory, desc->m_Name, &resource_type);
            if (factory_result != tnResource::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unable to get resource type for '%s': %s",
                             desc->m_Name, tnResource::ResultName(factory_result));
                return RESULT_UNKNOWN_ERROR;
            }
            if (FindComponentType(ctx->m_Register, resource_type, 0) != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Component type '%s' already added!", desc->m_Name);

            type.m_ResourceType = resource_type;
            type.m_Name = desc->m_Name;
            type.m_NameHash = tnHashString64(desc->m_Name);
            type.m_InstanceHasUserData = 1;

            Result result = desc->m_CreateTypeFn(ctx, &type);
            if (result != RESULT_OK)
                return result;
            result = RegisterComponentType(ctx->m_Register, &type);
            if (result != RESULT_OK)
                return result;
        }
        return RESULT_OK;
    }

    // ---- Level arrays and hierarchy links ----

    static inline Instance* InstanceAt(Collection* collection, uint16_t index)
    {
        return collection->m_Instances[index];
    }

    static void InsertInstanceInLevel(Collection* collection, Instance* instance)
    {
        tnArray<uint16_t>& level = collection->m_LevelIndices[instance->m_Depth];
        if (level.Full())
        {
            uint32_t capacity = level.Capacity();
            uint32_t grow = std::max<uint32_t>(capacity / 2, 10);
            uint32_t new_capacity = std::min<uint32_t>(capacity + grow, collection->m_MaxInstances);
            TN_ASSERT(new_capacity > capacity);
            level.SetCapacity(new_capacity);
        }
        instance->m_LevelIndex = (uint16_t)level.Size();
        level.Push((uint16_t)instance->m_Index);
    }

    static void RemoveInstanceFromLevel(Collection* collection, Instance* instance)
    {
        tnArray<uint16_t>& level = collection->m_LevelIndices[instance->m_Depth];
        uint16_t level_index = instance->m_LevelIndex;
        TN_ASSERT(level_index < level.Size() && level[level_index] == instance->m_Index);
        uint16_t moved_index = level.Back();
        level[level_index] = moved_index;
        InstanceAt(collection, moved_index)->m_LevelIndex = level_index;
        level.Pop();
        instance->m_LevelIndex = INVALID_INSTANCE_INDEX;
    }

    // Moves the descendants of instance (not instance itself) one level up or down.
    static void MoveAllUp(Collection* collection, Instance* instance)
    {
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            MoveAllUp(collection, child);
            RemoveInstanceFromLevel(collection, child);
            TN_ASSERT(child->m_Depth > 0);
            child->m_Depth = child->m_Depth - 1;
            InsertInstanceInLevel(collection, child);
            index = child->m_SiblingIndex;
        }
    }

    static void MoveAllDown(Collection* collection, Instance* instance)
    {
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            MoveAllDown(collection, child);
            RemoveInstanceFromLevel(collection, child);
            TN_ASSERT(child->m_Depth < MAX_HIERARCHICAL_DEPTH - 1);
            child->m_Depth = child->m_Depth + 1;
            InsertInstanceInLevel(collection, child);
            index = child->m_SiblingIndex;
        }
    }

    // Levels below instance down to its deepest descendant; 0 without children.
    static uint32_t SubtreeHeight(Collection* collection, Instance* instance)
    {
        uint32_t height = 0;
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            height = std::max(height, 1 + SubtreeHeight(collection, child));
            index = child->m_SiblingIndex;
        }
        return height;
    }

    static void UnlinkFromParent(Collection* collection, Instance* child)
    {
        Instance* parent = InstanceAt(collection, child->m_Parent);
        if (parent->m_FirstChildIndex == child->m_Index)
        {
            parent->m_FirstChildIndex = child->m_SiblingIndex;
        }
        else
        {
            Instance* prev = InstanceAt(collection, parent->m_FirstChildIndex);
            while (prev->m_SiblingIndex != child->m_Index)
            {
                TN_ASSERT(prev->m_SiblingIndex != INVALID_INSTANCE_INDEX);
                prev = InstanceAt(collection, prev->m_SiblingIndex);
            }
            prev->m_SiblingIndex = child->m_SiblingIndex;
        }
        child->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        child->m_Parent = INVALID_INSTANCE_INDEX;
    }

    // Takes instance out of the hierarchy: its children move to its parent
    // (after the parent's own children) or become roots, one level higher.
    static void EraseFromHierarchy(Collection* collection, Instance* instance)
    {
        uint16_t first_child = instance->m_FirstChildIndex;
        for (uint16_t index = first_child; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            child->m_Parent = instance->m_Parent;
            index = child->m_SiblingIndex;
        }

        bool has_parent = instance->m_Parent != INVALID_INSTANCE_INDEX;
        if (has_parent)
        {
            Instance* parent = InstanceAt(collection, instance->m_Parent);
            if (first_child != INVALID_INSTANCE_INDEX)
            {
                if (parent->m_FirstChildIndex == INVALID_INSTANCE_INDEX)
                {
                    parent->m_FirstChildIndex = first_child;
                }
                else
                {
                    Instance* last = InstanceAt(collection, parent->m_FirstChildIndex);
                    while (last->m_SiblingIndex != INVALID_INSTANCE_INDEX)
                        last = InstanceAt(collection, last->m_SiblingIndex);
                    last->m_SiblingIndex = first_child;
                }
            }
            UnlinkFromParent(collection, instance);
        }
        RemoveInstanceFromLevel(collection, instance);
        instance->m_FirstChildIndex = INVALID_INSTANCE_INDEX;

        // The former children end the parent's child list, so the chain from
        // the first of them visits exactly them.
        for (uint16_t index = first_child; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            index = child->m_SiblingIndex;
            MoveAllUp(collection, child);
            RemoveInstanceFromLevel(collection, child);
            child->m_Depth = child->m_Depth - 1;
            InsertInstanceInLevel(collection, child);
            // Roots are linked to nothing.
            if (!has_parent)
                child->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        }
    }

    // ---- Transform math on instances ----

    static inline void ApplyPendingEuler(Instance* instance)
    {
        if (memcmp(&instance->m_EulerRotation, &instance->m_PrevEulerRotation, 3 * sizeof(float)) != 0)
        {
            instance->m_PrevEulerRotation = instance->m_EulerRotation;
            instance->m_Transform.SetRotation(tnVMath::EulerToQuat(instance->m_EulerRotation));
        }
    }

    static inline tnVMath::Matrix4 ParentTimesChild(bool scale_along_z, const tnVMath::Matrix4& parent, const tnVMath::Matrix4& child)
    {
        return scale_along_z ? parent * child : tnTransform::MultiplyWithoutZScale(parent, child);
    }

    void UpdateTransforms(Collection* collection)
    {
        TN_PROFILE("GameObject", "UpdateTransforms");
        tnVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        Instance** instances = collection->m_Instances.Begin();

        const tnArray<uint16_t>& roots = collection->m_LevelIndices[0];
        const uint32_t root_count = roots.Size();
        for (uint32_t i = 0; i < root_count; ++i)
        {
            uint16_t index = roots[i];
            Instance* instance = instances[index];
            TN_ASSERT(instance->m_Parent == INVALID_INSTANCE_INDEX);
            ApplyPendingEuler(instance);
            world[index] = tnTransform::ToMatrix4(instance->m_Transform);
        }

        const bool scale_along_z = collection->m_ScaleAlongZ != 0;
        for (uint32_t level_index = 1; level_index < MAX_HIERARCHICAL_DEPTH; ++level_index)
        {
            const tnArray<uint16_t>& level = collection->m_LevelIndices[level_index];
            const uint32_t count = level.Size();
            for (uint32_t i = 0; i < count; ++i)
            {
                uint16_t index = level[i];
                Instance* instance = instances[index];
                TN_ASSERT(instance->m_Parent != INVALID_INSTANCE_INDEX);
                ApplyPendingEuler(instance);
                tnVMath::Matrix4 local = tnTransform::ToMatrix4(instance->m_Transform);
                world[index] = ParentTimesChild(scale_along_z, world[instance->m_Parent], local);
            }
        }
        collection->m_DirtyTransforms = 0;
    }

    void UpdateTransforms(HCollection hcollection)
    {
        UpdateTransforms(hcollection->m_Collection);
    }

    // ---- Collections ----

    static void DeallocCollection(Collection* collection)
    {
        TN_PROFILE("GameObject", "DeallocCollection");
        HRegister regist = collection->m_Register;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            ComponentType* type = &regist->m_ComponentTypes[i];
            if (type->m_DeleteWorldFunction)
            {
                TN_GO_PROFILE_TYPE("GameObjectDeleteWorld", type->m_Name);
                ComponentDeleteWorldParams params;
                params.m_Context = type->m_Context;
                params.m_World = collection->m_ComponentWorlds[i];
                type->m_DeleteWorldFunction(&params);
                collection->m_ComponentWorlds[i] = 0;
            }
        }
        tnMutex::Delete(collection->m_Mutex);
        delete collection;
    }

    static void LogSocketError(tnMessage::Result result, const char* socket_name)
    {
        if (result == tnMessage::RESULT_SOCKET_ALREADY_EXISTS)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The collection '%s' could not be created since there is already a socket with the same name.", socket_name);
        else if (result == tnMessage::RESULT_BAD_SOCKET_NAME)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The collection '%s' could not be created since the name is invalid for sockets.", socket_name);
    }

    Result BindCollection(Collection* collection, const char* name, tnResource::HFactory factory,
                          HRegister regist, HCollection hcollection)
    {
        collection->m_Factory = factory;
        collection->m_Register = regist;
        collection->m_HCollection = hcollection;
        hcollection->m_Collection = collection;

        tnMessage::Result result = tnMessage::NewSocket(name, &collection->m_ComponentSocket);
        if (result != tnMessage::RESULT_OK)
        {
            collection->m_ComponentSocket = 0;
            LogSocketError(result, name);
            return RESULT_UNKNOWN_ERROR;
        }

        // Names longer than 127 characters are cut, as the bus does.
        char frame_name[128];
        tnFormatString(frame_name, sizeof(frame_name), "%s_frame", name);
        result = tnMessage::NewSocket(frame_name, &collection->m_FrameSocket);
        if (result != tnMessage::RESULT_OK)
        {
            collection->m_FrameSocket = 0;
            LogSocketError(result, frame_name);
            tnMessage::DeleteSocket(collection->m_ComponentSocket);
            collection->m_ComponentSocket = 0;
            return RESULT_UNKNOWN_ERROR;
        }

        if (factory)
            tnResource::AddReloadListener(factory, OnResourceReloaded, collection);

        TN_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        if (regist->m_Collections.Full())
            regist->m_Collections.OffsetCapacity(4);
        regist->m_Collections.Push(collection);
        return RESULT_OK;
    }

    void UnbindCollection(Collection* collection)
    {
        HRegister regist = collection->m_Register;
        {
            TN_MUTEX_SCOPED_LOCK(regist->m_Mutex);
            tnArray<Collection*>& collections = regist->m_Collections;
            for (uint32_t i = 0; i < collections.Size(); ++i)
            {
                if (collections[i] == collection)
                {
                    for (uint32_t j = i + 1; j < collections.Size(); ++j)
                        collections[j - 1] = collections[j];
                    collections.Pop();
                    break;
                }
            }
        }

        if (collection->m_Factory)
            tnResource::RemoveReloadListener(collection->m_Factory, OnResourceReloaded, collection);

        tnMessage::SocketId* sockets[] = { &collection->m_ComponentSocket, &collection->m_FrameSocket };
        for (tnMessage::SocketId* socket : sockets)
        {
            if (*socket)
            {
                tnMessage::DiscardMessages(*socket);
                tnMessage::DeleteSocket(*socket);
                *socket = 0;
            }
        }
        if (collection->m_HCollection)
            collection->m_HCollection->m_Collection = 0;
        collection->m_HCollection = 0;
    }

    HCollection NewCollection(const char* name, tnResource::HFactory factory, HRegister regist, uint32_t max_instances)
    {
        TN_ASSERT(regist != 0);
        if (max_instances > MAX_INSTANCES)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "max_instances must be less or equal to %d", (int)MAX_INSTANCES);
            return 0;
        }

        Collection* collection = new (std::nothrow) Collection();
        if (!collection)
            return 0;
        collection->m_Factory = factory;
        collection->m_Register = regist;
        collection->m_MaxInstances = max_instances;
        collection->m_Instances.SetCapacity(max_instances);
        collection->m_Instances.SetSize(max_instances);
        if (max_instances)
            memset((void*)collection->m_Instances.Begin(), 0, sizeof(Instance*) * max_instances);
        collection->m_InstanceIndices.SetCapacity((uint16_t)max_instances);
        collection->m_WorldTransforms.SetCapacity(max_instances);
        collection->m_WorldTransforms.SetSize(max_instances);
        collection->m_IDToInstance.SetCapacity(std::max<uint32_t>(max_instances / 3, 1), max_instances);
        collection->m_InputFocusStack.SetCapacity(regist->m_DefaultInputStackCapacity);
        collection->m_GenInstanceCapacity = max_instances;
        collection->m_GenCollectionInstanceCounter = 0;
        collection->m_InstanceIdPool.SetCapacity(max_instances);
        collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToAddHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToAddTail = INVALID_INSTANCE_INDEX;
        collection->m_InUpdate = 0;
        collection->m_ToBeDeleted = 0;
        collection->m_ScaleAlongZ = 0;
        collection->m_DirtyTransforms = 1;
        collection->m_Initialized = 0;

        collection->m_Mutex = tnMutex::New();

        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            ComponentType* type = &regist->m_ComponentTypes[i];
            if (type->m_NewWorldFunction)
            {
                ComponentNewWorldParams params;
                params.m_Context = type->m_Context;
                params.m_ComponentIndex = (uint8_t)i;
                params.m_MaxInstances = max_instances;
                params.m_World = &collection->m_ComponentWorlds[i];
                type->m_NewWorldFunction(&params);
            }
        }

        collection->m_NameHash = tnHashString64(name);

        HCollection hcollection = new (std::nothrow) CollectionHandle;
        if (!hcollection)
        {
            DeallocCollection(collection);
            return 0;
        }

        if (BindCollection(collection, name, factory, regist, hcollection) != RESULT_OK)
        {
            DeallocCollection(collection);
            delete hcollection;
            return 0;
        }
        return hcollection;
    }

    void DeleteCollection(HCollection hcollection)
    {
        TN_PROFILE("GameObject", "DeleteCollection");
        Collection* collection = hcollection->m_Collection;
        collection->m_ToBeDeleted = 1;
        Final(hcollection);
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance)
                DoDeleteInstance(collection, instance);
        }
        UnbindCollection(collection);
        DeallocCollection(collection);
        delete hcollection;
    }

    void MarkCollectionForDeletion(HCollection hcollection)
    {
        hcollection->m_Collection->m_ToBeDeleted = 1;
    }

    bool IsCollectionInitialized(HCollection hcollection)
    {
        return hcollection->m_Collection->m_Initialized != 0;
    }

    tnResource::HFactory GetCollectionFactory(HCollection hcollection)
    {
        return hcollection ? hcollection->m_Collection->m_Factory : 0;
    }

    HRegister GetRegister(HCollection hcollection)
    {
        return hcollection ? hcollection->m_Collection->m_Register : 0;
    }

    tnMessage::SocketId GetMessageSocket(HCollection hcollection)
    {
        return hcollection ? hcollection->m_Collection->m_ComponentSocket : 0;
    }

    tnMessage::SocketId GetFrameMessageSocket(HCollection hcollection)
    {
        return hcollection ? hcollection->m_Collection->m_FrameSocket : 0;
    }

    void* GetComponentWorld(HCollection hcollection, uint32_t component_type_index)
    {
        if (component_type_index >= MAX_COMPONENT_TYPES)
            return 0;
        return hcollection->m_Collection->m_ComponentWorlds[component_type_index];
    }

    void DeleteAll(HCollection hcollection)
    {
        Collection* collection = hcollection->m_Collection;
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance)
                Delete(hcollection, instance, false);
        }
    }

    // ---- Instances ----

    Instance* NewInstanceRecord(Prototype* prototype, const char* prototype_name)
    {
        uint32_t user_data_count = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            ComponentType* type = prototype->m_Components[i].m_Type;
            if (!type)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Internal error. Component type #%d for '%s' not found.",
                             (int)i, prototype_name ? prototype_name : "");
                TN_ASSERT(type != 0);
            }
            if (type->m_InstanceHasUserData)
                ++user_data_count;
        }

        void* memory = 0;
        uint32_t size = (uint32_t)sizeof(Instance) + user_data_count * (uint32_t)sizeof(ComponentUserData);
        if (tnMemory::AlignedMalloc(&memory, 16, size) != tnMemory::RESULT_OK)
            return 0;
        Instance* instance = new (memory) Instance;
        instance->m_Prototype = prototype;
        instance->m_Initialized = 0;
        instance->m_ComponentInstanceUserDataCount = user_data_count;
        if (user_data_count)
            memset(instance->m_ComponentInstanceUserData, 0, sizeof(ComponentUserData) * user_data_count);
        return instance;
    }

    void FreeInstanceRecord(Instance* instance)
    {
        instance->~Instance();
        tnMemory::AlignedFree(instance);
    }

    Instance* AllocInstance(Collection* collection, Prototype* prototype, const char* prototype_name)
    {
        if (collection->m_InstanceIndices.Remaining() == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The game object instance could not be created since the buffer is full (%d).", (int)collection->m_MaxInstances);
            return 0;
        }

        Instance* instance = NewInstanceRecord(prototype, prototype_name);
        if (!instance)
            return 0;
        instance->m_Transform = tnTransform::Transform(tnVMath::Vector3(0.0f), tnVMath::Quat::identity(), tnVMath::Vector3(1.0f));
        instance->m_EulerRotation = tnVMath::Vector3(0.0f);
        instance->m_PrevEulerRotation = tnVMath::Vector3(0.0f);
        instance->m_Collection = collection;
        instance->m_IdentifierIndex = 0xffffffff;
        instance->m_Identifier = g_UnnamedIdentifier;
        tnHashInit64(&instance->m_CollectionPathHashState, true);
        instance->m_Depth = 0;
        instance->m_ScaleAlongZ = collection->m_ScaleAlongZ;
        instance->m_Bone = 0;
        instance->m_Generated = 0;
        instance->m_Parent = INVALID_INSTANCE_INDEX;
        instance->m_ToBeDeleted = 0;
        instance->m_LevelIndex = INVALID_INSTANCE_INDEX;
        instance->m_NextToDelete = INVALID_INSTANCE_INDEX;
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
        instance->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        instance->m_ToBeAdded = 0;
        instance->m_FirstChildIndex = INVALID_INSTANCE_INDEX;

        uint16_t index = collection->m_InstanceIndices.Pop();
        TN_ASSERT(collection->m_Instances[index] == 0);
        instance->m_Index = index;
        collection->m_Instances[index] = instance;
        InsertInstanceInLevel(collection, instance);
        return instance;
    }

    static void ReleasePrototype(Collection* collection, Prototype* prototype)
    {
        if (prototype == &g_EmptyPrototype)
            return;
        if (prototype->m_KeptInstanceCount)
            ReleaseKeptPrototype(collection->m_Factory, prototype);
        else
            tnResource::Release(collection->m_Factory, prototype);
    }

    void ReleaseInstance(Collection* collection, Instance* instance)
    {
        ReleasePrototype(collection, instance->m_Prototype);
        // Children (parented before components were made) must not keep a link to this slot.
        EraseFromHierarchy(collection, instance);
        tnHashRelease64(&instance->m_CollectionPathHashState);
        uint16_t index = instance->m_Index;
        FreeInstanceRecord(instance);
        collection->m_Instances[index] = 0;
        collection->m_InstanceIndices.Push(index);
    }

    void ReleaseIdentifier(Collection* collection, Instance* instance)
    {
        if (instance->m_Identifier != g_UnnamedIdentifier)
        {
            collection->m_IDToInstance.Erase(instance->m_Identifier);
            instance->m_Identifier = g_UnnamedIdentifier;
        }
    }

    static void DestroyComponent(Collection* collection, Instance* instance, const ComponentWalk& walk)
    {
        ComponentType* type = walk.m_Type;
        if (!type->m_DestroyFunction)
            return;
        ComponentDestroyParams params;
        params.m_Collection = collection->m_HCollection;
        params.m_Instance = instance;
        params.m_World = walk.World();
        params.m_Context = type->m_Context;
        params.m_UserData = walk.m_UserData;
        type->m_DestroyFunction(&params);
    }

    bool CreateComponents(Collection* collection, Instance* instance)
    {
        TN_PROFILE("GameObject", "CreateComponents");
        Prototype* prototype = instance->m_Prototype;
        const uint32_t count = prototype->m_ComponentCount;
        if (count > MAX_COMPONENTS_PER_INSTANCE)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Too many components in game object: %u (max is %u)",
                         count, (uint32_t)MAX_COMPONENTS_PER_INSTANCE);
            return false;
        }

        for (ComponentWalk walk(collection, instance); walk.Next(); )
        {
            PrototypeComponent* component = walk.m_Component;
            ComponentType* type = walk.m_Type;
            TN_ASSERT(type != 0);
            TN_GO_PROFILE_TYPE("GameObjectCreateComponents", type->m_Name);
            if (walk.m_UserData)
                *walk.m_UserData = 0;

            CreateResult result = CREATE_RESULT_OK;
            if (type->m_CreateFunction)
            {
                ComponentCreateParams params;
                params.m_Instance = instance;
                params.m_Position = component->m_Position;
                params.m_Rotation = component->m_Rotation;
                params.m_PropertySet = component->m_PropertySet;
                params.m_Resource = component->m_Resource;
                params.m_World = walk.World();
                params.m_Context = type->m_Context;
                params.m_UserData = walk.m_UserData;
                params.m_ComponentIndex = (uint16_t)walk.m_Index;
                result = type->m_CreateFunction(&params);
            }

            if (result == CREATE_RESULT_OK)
            {
                ++collection->m_ComponentInstanceCount[component->m_TypeIndex];
                continue;
            }

            // Undo the components made so far, first to last.
            for (ComponentWalk made(collection, instance); made.Next() && made.m_Index < walk.m_Index; )
            {
                --collection->m_ComponentInstanceCount[made.m_Component->m_TypeIndex];
                DestroyComponent(collection, instance, made);
            }
            return false;
        }
        return true;
    }

    void DestroyComponents(Collection* collection, Instance* instance)
    {
        TN_PROFILE("GameObject", "DestroyComponents");
        for (ComponentWalk walk(collection, instance); walk.Next(); )
        {
            TN_GO_PROFILE_TYPE("GameObjectDestroyComponents", walk.m_Type->m_Name);
            --collection->m_ComponentInstanceCount[walk.m_Component->m_TypeIndex];
            DestroyComponent(collection, instance, walk);
        }
    }

    HInstance NewInstance(HCollection hcollection, const char* prototype_name)
    {
        Collection* collection = hcollection->m_Collection;
        Prototype* prototype = &g_EmptyPrototype;
        if (prototype_name)
        {
            void* resource = 0;
            if (tnResource::Get(collection->m_Factory, prototype_name, &resource) != tnResource::RESULT_OK)
                return 0;
            prototype = (Prototype*)resource;
        }

        Instance* instance = AllocInstance(collection, prototype, prototype_name);
        if (!instance)
        {
            ReleasePrototype(collection, prototype);
            return 0;
        }

        if (!CreateComponents(collection, instance))
        {
            ReleaseIdentifier(collection, instance);
            ReleaseInstance(collection, instance);
            return 0;
        }
        return instance;
    }

    static void RemoveFromInputStack(Collection* collection, Instance* instance)
    {
        tnArray<Instance*>& stack = collection->m_InputFocusStack;
        const uint32_t count = stack.Size();
        for (uint32_t i = 0; i < count; ++i)
        {
            if (stack[i] == instance)
            {
                for (uint32_t j = i + 1; j < count; ++j)
                    stack[j - 1] = stack[j];
                stack.Pop();
                return;
            }
        }
    }

    static void UnlinkFromAddList(Collection* collection, Instance* instance)
    {
        uint16_t prev = INVALID_INSTANCE_INDEX;
        for (uint16_t index = collection->m_InstancesToAddHead; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* queued = InstanceAt(collection, index);
            if (queued == instance)
            {
                if (prev == INVALID_INSTANCE_INDEX)
                    collection->m_InstancesToAddHead = instance->m_NextToAdd;
                else
                    InstanceAt(collection, prev)->m_NextToAdd = instance->m_NextToAdd;
                if (collection->m_InstancesToAddTail == index)
                    collection->m_InstancesToAddTail = prev;
                break;
            }
            prev = index;
            index = queued->m_NextToAdd;
        }
        instance->m_ToBeAdded = 0;
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
    }

    void DoDeleteInstance(Collection* collection, Instance* instance)
    {
        TN_PROFILE("GameObject", "DoDeleteInstance");
        DeleteAnimations(collection->m_HCollection, instance);
        if (instance->m_ToBeAdded)
            UnlinkFromAddList(collection, instance);

        DestroyComponents(collection, instance);

        tnHashRelease64(&instance->m_CollectionPathHashState);
        if (instance->m_Generated)
            tnHashReverseErase64(instance->m_Identifier);

        if (instance->m_IdentifierIndex < collection->m_MaxInstances)
        {
            TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
            collection->m_InstanceIdPool.Push(instance->m_IdentifierIndex);
        }

        ReleaseIdentifier(collection, instance);
        EraseFromHierarchy(collection, instance);
        ReleasePrototype(collection, instance->m_Prototype);

        uint16_t index = instance->m_Index;
        collection->m_InstanceIndices.Push(index);
        collection->m_Instances[index] = 0;

        RemoveFromInputStack(collection, instance);
        FreeInstanceRecord(instance);
    }

    void DoDeleteAll(Collection* collection)
    {
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance)
                DoDeleteInstance(collection, instance);
        }
        // Instances queued for deletion are gone as well.
        collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;
    }

    void Delete(HCollection hcollection, HInstance instance, bool recursive)
    {
        Collection* collection = hcollection->m_Collection;
        TN_ASSERT(collection->m_Instances[instance->m_Index] == instance);
        TN_ASSERT(instance->m_Collection == collection);
        if (instance->m_ToBeDeleted || collection->m_ToBeDeleted)
            return;

        if (recursive)
        {
            for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
            {
                Instance* child = InstanceAt(collection, index);
                index = child->m_SiblingIndex;
                Delete(hcollection, child, true);
            }
        }

        instance->m_ToBeDeleted = 1;
        instance->m_NextToDelete = INVALID_INSTANCE_INDEX;
        uint16_t index = instance->m_Index;
        if (collection->m_InstancesToDeleteTail == INVALID_INSTANCE_INDEX)
            collection->m_InstancesToDeleteHead = index;
        else
            InstanceAt(collection, collection->m_InstancesToDeleteTail)->m_NextToDelete = index;
        collection->m_InstancesToDeleteTail = index;
    }

    static void DeleteBoneChildren(Collection* collection, Instance* instance)
    {
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* child = InstanceAt(collection, index);
            index = child->m_SiblingIndex;
            if (child->m_Bone && !child->m_ToBeDeleted)
            {
                DeleteBoneChildren(collection, child);
                Delete(collection->m_HCollection, child, false);
            }
        }
    }

    void DeleteBones(HInstance instance)
    {
        DeleteBoneChildren(instance->m_Collection, instance);
    }

    Result SetId(HCollection hcollection, HInstance instance, tnHash64 id)
    {
        Collection* collection = hcollection->m_Collection;
        if (collection->m_IDToInstance.Get(id) != 0)
            return RESULT_IDENTIFIER_IN_USE;
        if (instance->m_Identifier != g_UnnamedIdentifier)
            return RESULT_IDENTIFIER_ALREADY_SET;
        TN_ASSERT(collection->m_IDToInstance.Size() < collection->m_InstanceIndices.Size());
        instance->m_Identifier = id;
        collection->m_IDToInstance.Put(id, instance);
        return RESULT_OK;
    }

    Result SetId(HCollection hcollection, HInstance instance, const char* id)
    {
        return SetId(hcollection, instance, tnHashBuffer64(id, (uint32_t)strlen(id)));
    }

    tnHash64 GetId(HInstance instance)
    {
        return instance->m_Identifier;
    }

    HInstance FindInstance(HCollection hcollection, tnHash64 id)
    {
        Instance** found = hcollection->m_Collection->m_IDToInstance.Get(id);
        return found ? *found : 0;
    }

    tnHash64 ResolvePath(HInstance instance, const char* path, uint32_t path_size)
    {
        if (path_size > 0 && path[0] == '/')
            return tnHashBuffer64(path, path_size);
        tnHashState64 state;
        tnHashClone64(&state, &instance->m_CollectionPathHashState, true);
        tnHashUpdateBuffer64(&state, path, path_size);
        return tnHashFinal64(&state);
    }

    uint32_t TakeInstanceIndex(HCollection hcollection)
    {
        Collection* collection = hcollection->m_Collection;
        TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        if (collection->m_InstanceIdPool.Remaining() == 0)
            return 0xffffffff;
        return collection->m_InstanceIdPool.Pop();
    }

    void ReleaseInstanceIndex(uint32_t index, HCollection hcollection)
    {
        Collection* collection = hcollection->m_Collection;
        TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        collection->m_InstanceIdPool.Push(index);
    }

    tnHash64 InstanceIdFromIndex(uint32_t index)
    {
        char id[16];
        tnFormatString(id, sizeof(id), "%sinstance%d", "/", (int)index);
        return tnHashString64(id);
    }

    void SetInstanceIndex(uint32_t index, HInstance instance)
    {
        if (instance)
            instance->m_IdentifierIndex = index;
    }

    HCollection GetCollection(HInstance instance)
    {
        return instance->m_Collection->m_HCollection;
    }

    tnResource::HFactory GetInstanceFactory(HInstance instance)
    {
        return instance->m_Collection->m_Factory;
    }

    Prototype* GetPrototype(HInstance instance)
    {
        return instance->m_Prototype == &g_EmptyPrototype ? 0 : instance->m_Prototype;
    }

    Result GetComponentIndex(HInstance instance, tnHash64 component_id, uint16_t* component_index)
    {
        Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            if (prototype->m_Components[i].m_Id == component_id)
            {
                *component_index = (uint16_t)i;
                return RESULT_OK;
            }
        }
        return RESULT_COMPONENT_NOT_FOUND;
    }

    Result GetComponentId(HInstance instance, uint16_t component_index, tnHash64* component_id)
    {
        Prototype* prototype = instance->m_Prototype;
        if (component_index >= prototype->m_ComponentCount)
            return RESULT_COMPONENT_NOT_FOUND;
        *component_id = prototype->m_Components[component_index].m_Id;
        return RESULT_OK;
    }

    void SetBone(HInstance instance, bool bone)
    {
        instance->m_Bone = bone ? 1 : 0;
    }

    bool IsBone(HInstance instance)
    {
        return instance->m_Bone != 0;
    }

    static uint32_t ListLength(Collection* collection, uint16_t head, bool add_list)
    {
        uint32_t count = 0;
        for (uint16_t index = head; index != INVALID_INSTANCE_INDEX; ++count)
        {
            Instance* instance = InstanceAt(collection, index);
            index = add_list ? instance->m_NextToAdd : instance->m_NextToDelete;
        }
        return count;
    }

    uint32_t GetAddToUpdateCount(HCollection hcollection)
    {
        Collection* collection = hcollection->m_Collection;
        return ListLength(collection, collection->m_InstancesToAddHead, true);
    }

    uint32_t GetToDeleteCount(HCollection hcollection)
    {
        Collection* collection = hcollection->m_Collection;
        return ListLength(collection, collection->m_InstancesToDeleteHead, false);
    }

    // ---- Hierarchy ----

    Result SetParent(HInstance child, HInstance parent)
    {
        Collection* collection = child->m_Collection;
        if (parent)
        {
            if (parent->m_Depth >= MAX_HIERARCHICAL_DEPTH - 1)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to set parent to child. Parent at maximum depth %d",
                             (int)MAX_HIERARCHICAL_DEPTH - 1);
                return RESULT_MAXIMUM_HIERARCHICAL_DEPTH;
            }
            for (Instance* above = parent; ; above = InstanceAt(parent->m_Collection, above->m_Parent))
            {
                if (above == child)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                                 "Unable to set parent to child. Child is present in tree above parent. Unsupported");
                    return RESULT_INVALID_OPERATION;
                }
                if (above->m_Parent == INVALID_INSTANCE_INDEX)
                    break;
            }
            TN_ASSERT(child->m_Collection == parent->m_Collection);
            // The deepest descendant must stay within the last level too.
            if (parent->m_Depth + 1 + SubtreeHeight(collection, child) > MAX_HIERARCHICAL_DEPTH - 1)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to set parent to child. Parent at maximum depth %d",
                             (int)MAX_HIERARCHICAL_DEPTH - 1);
                return RESULT_MAXIMUM_HIERARCHICAL_DEPTH;
            }
        }
        else if (child->m_Parent == INVALID_INSTANCE_INDEX)
        {
            return RESULT_OK;
        }

        int32_t old_depth = child->m_Depth;
        if (child->m_Parent != INVALID_INSTANCE_INDEX)
            UnlinkFromParent(collection, child);
        RemoveInstanceFromLevel(collection, child);

        int32_t new_depth = 0;
        if (parent)
        {
            if (parent->m_FirstChildIndex != INVALID_INSTANCE_INDEX)
                TN_ASSERT(InstanceAt(collection, parent->m_FirstChildIndex)->m_Depth == parent->m_Depth + 1);
            child->m_SiblingIndex = parent->m_FirstChildIndex;
            parent->m_FirstChildIndex = child->m_Index;
            child->m_Parent = parent->m_Index;
            new_depth = parent->m_Depth + 1;
        }
        else
        {
            child->m_Parent = INVALID_INSTANCE_INDEX;
        }

        child->m_Depth = (uint16_t)new_depth;
        InsertInstanceInLevel(collection, child);

        int32_t delta = old_depth - new_depth;
        for (int32_t i = 0; i < delta; ++i)
            MoveAllUp(collection, child);
        for (int32_t i = 0; i < -delta; ++i)
            MoveAllDown(collection, child);
        return RESULT_OK;
    }

    HInstance GetParent(HInstance instance)
    {
        if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            return 0;
        return InstanceAt(instance->m_Collection, instance->m_Parent);
    }

    uint32_t GetDepth(HInstance instance)
    {
        return instance->m_Depth;
    }

    uint32_t GetChildCount(HInstance instance)
    {
        Collection* collection = instance->m_Collection;
        uint32_t count = 0;
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; ++count)
            index = InstanceAt(collection, index)->m_SiblingIndex;
        return count;
    }

    bool IsChildOf(HInstance child, HInstance parent)
    {
        return child->m_Parent != INVALID_INSTANCE_INDEX && child->m_Parent == parent->m_Index &&
               child->m_Collection == parent->m_Collection;
    }

    static uint32_t DoSetBoneTransforms(Collection* collection, const tnTransform::Transform* parent_transform, uint16_t first_index,
                                        const tnTransform::Transform* transforms, uint32_t transform_count)
    {
        uint32_t written = 0;
        for (uint16_t index = first_index; index != INVALID_INSTANCE_INDEX && written < transform_count; )
        {
            Instance* instance = InstanceAt(collection, index);
            if (instance->m_Bone)
            {
                instance->m_Transform = transforms[written];
                if (parent_transform && written == 0)
                    instance->m_Transform = tnTransform::Multiply(*parent_transform, instance->m_Transform);
                ++written;
                if (written < transform_count)
                    written += DoSetBoneTransforms(collection, 0, instance->m_FirstChildIndex, transforms + written, transform_count - written);
            }
            index = instance->m_SiblingIndex;
        }
        return written;
    }

    uint32_t SetBoneTransforms(HInstance instance, const tnTransform::Transform* parent_transform,
                               const tnTransform::Transform* transforms, uint32_t transform_count)
    {
        return DoSetBoneTransforms(instance->m_Collection, parent_transform, instance->m_Index, transforms, transform_count);
    }

    bool ScaleAlongZ(HInstance instance)
    {
        return instance->m_ScaleAlongZ != 0;
    }

    bool CollectionScaleAlongZ(HCollection hcollection)
    {
        return hcollection->m_Collection->m_ScaleAlongZ != 0;
    }

    // ---- Local and world transforms ----

    void SetPosition(HInstance instance, const tnVMath::Point3& position)
    {
        instance->m_Transform.SetTranslation(tnVMath::Vector3(position));
    }

    tnVMath::Point3 GetPosition(HInstance instance)
    {
        return tnVMath::Point3(instance->m_Transform.GetTranslation());
    }

    void SetRotation(HInstance instance, const tnVMath::Quat& rotation)
    {
        instance->m_Transform.SetRotation(rotation);
    }

    tnVMath::Quat GetRotation(HInstance instance)
    {
        return instance->m_Transform.GetRotation();
    }

    void SetScale(HInstance instance, float scale)
    {
        instance->m_Transform.SetScale(tnVMath::Vector3(scale));
    }

    void SetScale(HInstance instance, const tnVMath::Vector3& scale)
    {
        instance->m_Transform.SetScale(scale);
    }

    tnVMath::Vector3 GetScale(HInstance instance)
    {
        return instance->m_Transform.GetScale();
    }

    float GetUniformScale(HInstance instance)
    {
        tnVMath::Vector3 scale = instance->m_Transform.GetScale();
        return std::min(scale.getX(), std::min(scale.getY(), scale.getZ()));
    }

    const tnVMath::Matrix4& GetWorldMatrix(HInstance instance)
    {
        return instance->m_Collection->m_WorldTransforms[instance->m_Index];
    }

    tnVMath::Point3 GetWorldPosition(HInstance instance)
    {
        return tnVMath::Point3(GetWorldMatrix(instance).getTranslation());
    }

    tnVMath::Quat GetWorldRotation(HInstance instance)
    {
        tnVMath::Matrix4 world = GetWorldMatrix(instance);
        tnVMath::RemoveScale(&world);
        return tnVMath::Quat(world.getUpper3x3());
    }

    tnVMath::Vector3 GetWorldScale(HInstance instance)
    {
        const tnVMath::Matrix4& world = GetWorldMatrix(instance);
        return tnVMath::Vector3(tnVMath::Length(world[0]), tnVMath::Length(world[1]), tnVMath::Length(world[2]));
    }

    float GetWorldUniformScale(HInstance instance)
    {
        tnVMath::Vector3 scale = GetWorldScale(instance);
        return std::max(scale.getX(), std::max(scale.getY(), scale.getZ()));
    }

    tnTransform::Transform GetWorldTransform(HInstance instance)
    {
        return tnTransform::FromMatrix4(GetWorldMatrix(instance));
    }

    // ---- Frame passes ----

    bool InitInstance(Collection* collection, HInstance instance)
    {
        if (!instance)
            return true;
        if (instance->m_Initialized)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Instance is initialized twice, this may lead to undefined behaviour.");
        else
            instance->m_Initialized = 1;

        ApplyPendingEuler(instance);
        tnVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        tnVMath::Matrix4 local = tnTransform::ToMatrix4(instance->m_Transform);
        if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            world[instance->m_Index] = local;
        else
            world[instance->m_Index] = ParentTimesChild(instance->m_ScaleAlongZ != 0, world[instance->m_Parent], local);
        return CallComponentStep(collection, instance, &ComponentType::m_InitFunction, true);
    }

    bool FinalInstance(Collection* collection, HInstance instance)
    {
        if (!instance)
            return true;
        if (instance->m_Initialized)
            instance->m_Initialized = 0;
        else
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Instance is finalized without being initialized, this may lead to undefined behaviour.");
        return CallComponentStep(collection, instance, &ComponentType::m_FinalFunction, true);
    }

    void QueueAddToUpdate(Collection* collection, HInstance instance)
    {
        TN_ASSERT(instance->m_ToBeAdded == 0);
        if (instance->m_ToBeDeleted)
            return;
        instance->m_ToBeAdded = 1;
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
        uint16_t index = instance->m_Index;
        if (collection->m_InstancesToAddTail == INVALID_INSTANCE_INDEX)
            collection->m_InstancesToAddHead = index;
        else
            InstanceAt(collection, collection->m_InstancesToAddTail)->m_NextToAdd = index;
        collection->m_InstancesToAddTail = index;
    }

    bool AddInstanceToUpdate(Collection* collection, HInstance instance)
    {
        if (!instance)
            return true;
        instance->m_ToBeAdded = 0;
        if (instance->m_ToBeDeleted)
            return true;
        TN_ASSERT(collection->m_Instances[instance->m_Index] == instance);
        return CallComponentStep(collection, instance, &ComponentType::m_AddToUpdateFunction, true);
    }

    static bool ProcessAddList(Collection* collection)
    {
        bool result = true;
        // Detached first: instances queued by the callbacks (spawns) start a
        // new list for the next pass instead of being dropped with this one.
        uint16_t head = collection->m_InstancesToAddHead;
        collection->m_InstancesToAddHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToAddTail = INVALID_INSTANCE_INDEX;
        for (uint16_t index = head; index != INVALID_INSTANCE_INDEX; )
        {
            Instance* instance = InstanceAt(collection, index);
            index = instance->m_NextToAdd;
            instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
            if (!AddInstanceToUpdate(collection, instance))
                result = false;
        }
        return result;
    }

    bool FlushAddToUpdate(Collection* collection)
    {
        if (collection->m_InUpdate)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Instances can not be added to update during the update.");
            return false;
        }
        return ProcessAddList(collection);
    }

    bool Init(HCollection hcollection)
    {
        TN_PROFILE("GameObject", "Init");
        Collection* collection = hcollection->m_Collection;
        TN_ASSERT_MSG(collection->m_InUpdate == 0, "Initializing instances during Update(.) is not permitted");

        UpdateTransforms(collection);

        bool result = true;
        uint32_t count = collection->m_InstanceIndices.Size();
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!InitInstance(collection, collection->m_Instances[i]))
                result = false;
        }
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!AddInstanceToUpdate(collection, collection->m_Instances[i]))
                result = false;
        }
        if (!DispatchAllSockets(collection))
            result = false;
        collection->m_Initialized = 1;
        return result;
    }

    bool Final(HCollection hcollection)
    {
        TN_PROFILE("GameObject", "Final");
        Collection* collection = hcollection->m_Collection;
        TN_ASSERT_MSG(collection->m_InUpdate == 0, "Finalizing instances during Update(.) is not permitted");

        bool result = true;
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance && instance->m_Initialized && !FinalInstance(collection, instance))
                result = false;
        }
        collection->m_Initialized = 0;
        return result;
    }

    bool Update(HCollection hcollection, const UpdateContext* update_context)
    {
        TN_PROFILE("GameObject", "Update");
        Collection* collection = hcollection->m_Collection;
        HRegister regist = collection->m_Register;

        TN_PROFILE_COUNTER("Instances", collection->m_InstanceIndices.Size());

        bool result = true;
        // An Update inside an Update leaves the outer one's flag set.
        const uint32_t was_in_update = collection->m_InUpdate;
        if (was_in_update)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Instances can not be added to update during the update.");
        }
        else if (!ProcessAddList(collection))
        {
            result = false;
        }

        collection->m_InUpdate = 1;
        tnMessage::SocketId socket = collection->m_ComponentSocket;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            uint16_t type_index = regist->m_ComponentTypesOrder[i];
            ComponentType* type = &regist->m_ComponentTypes[type_index];

            tnProfile::AddCounter(regist->m_ComponentTypeCounters[type_index], collection->m_ComponentInstanceCount[type_index]);

            if (type->m_ReadsTransforms && collection->m_DirtyTransforms)
                UpdateTransforms(collection);

            if (type->m_UpdateFunction)
            {
                TN_GO_PROFILE_TYPE("GameObject", type->m_Name);
                ComponentsUpdateParams params;
                params.m_Collection = hcollection;
                params.m_UpdateContext = update_context;
                params.m_World = collection->m_ComponentWorlds[type_index];
                params.m_Context = type->m_Context;
                ComponentsUpdateResult update_result;
                update_result.m_TransformsUpdated = false;
                if (type->m_UpdateFunction(&params, &update_result) != UPDATE_RESULT_OK)
                    result = false;
                if (update_result.m_TransformsUpdated)
                    collection->m_DirtyTransforms = 1;
            }

            if (!DispatchMessages(collection, &socket, 1))
                result = false;
        }
        collection->m_InUpdate = was_in_update;

        if (collection->m_DirtyTransforms)
            UpdateTransforms(collection);
        return result;
    }

    // Calls one world step (render, post-update) of every type that has it,
    // in update order; false when any failed.
    template <typename Params>
    static bool CallWorldStep(HCollection hcollection, UpdateResult (*ComponentType::*step)(const Params*))
    {
        Collection* collection = hcollection->m_Collection;
        HRegister regist = collection->m_Register;
        bool result = true;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            uint16_t type_index = regist->m_ComponentTypesOrder[i];
            ComponentType* type = &regist->m_ComponentTypes[type_index];
            UpdateResult (*function)(const Params*) = type->*step;
            if (function)
            {
                TN_GO_PROFILE_TYPE("GameObject", type->m_Name);
                Params params;
                params.m_Collection = hcollection;
                params.m_World = collection->m_ComponentWorlds[type_index];
                params.m_Context = type->m_Context;
                if (function(&params) != UPDATE_RESULT_OK)
                    result = false;
            }
        }
        return result;
    }

    bool Render(HCollection hcollection)
    {
        TN_PROFILE("GameObject", "Render");
        return CallWorldStep(hcollection, &ComponentType::m_RenderFunction);
    }

    bool PostUpdate(HCollection hcollection)
    {
        TN_PROFILE("GameObject", "PostUpdate");
        Collection* collection = hcollection->m_Collection;
        bool result = CallWorldStep(hcollection, &ComponentType::m_PostUpdateFunction);

        uint32_t deleted = 0;
        if (collection->m_InstancesToDeleteHead == INVALID_INSTANCE_INDEX)
        {
            if (!DispatchAllSockets(collection))
                result = false;
        }
        else
        {
            for (uint32_t pass = 0; pass < MAX_DISPATCH_ITERATIONS; ++pass)
            {
                uint16_t head = collection->m_InstancesToDeleteHead;
                collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
                collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;

                for (uint16_t index = head; index != INVALID_INSTANCE_INDEX; )
                {
                    Instance* instance = InstanceAt(collection, index);
                    TN_ASSERT(collection->m_Instances[instance->m_Index] == instance);
                    TN_ASSERT(instance->m_ToBeDeleted);
                    if (instance->m_Initialized && !FinalInstance(collection, instance))
                        result = false;
                    index = instance->m_NextToDelete;
                }

                if (!DispatchAllSockets(collection))
                    result = false;

                for (uint16_t index = head; index != INVALID_INSTANCE_INDEX; )
                {
                    Instance* instance = InstanceAt(collection, index);
                    index = instance->m_NextToDelete;
                    DoDeleteInstance(collection, instance);
                    ++deleted;
                }

                if (collection->m_InstancesToDeleteHead == INVALID_INSTANCE_INDEX)
                    break;
            }
            if (collection->m_InstancesToDeleteHead != INVALID_INSTANCE_INDEX)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "Creation/deletion cycles encountered, postponing to next frame to avoid infinite hang.");
        }

        TN_PROFILE_COUNTER("InstancesDeleted", deleted);
        return result;
    }

    bool PostUpdateRegister(HRegister regist)
    {
        TN_PROFILE("GameObject", "PostUpdateRegister");
        uint32_t i = 0;
        while (i < regist->m_Collections.Size())
        {
            Collection* collection = regist->m_Collections[i];
            if (collection->m_ToBeDeleted)
                DeleteCollection(collection->m_HCollection);
            else
                ++i;
        }
        return true;
    }

    // ---- Message dispatch ----

    struct DispatchContext
    {
        Collection* m_Collection;
        bool        m_Success;
    };

    // A linear search by address: only used for instances without an id,
    // which the id table cannot confirm as alive.
    static bool IsLiveInstance(Collection* collection, uintptr_t address)
    {
        Instance** instances = collection->m_Instances.Begin();
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            if ((uintptr_t)instances[i] == address)
                return true;
        }
        return false;
    }

    static Instance* FindReceiver(Collection* collection, const tnMessage::Message* message)
    {
        tnHash64 path = message->m_Receiver.m_Path;
        Instance** found = collection->m_IDToInstance.Get(path);
        if (found)
            return *found;

        // The sender's own game object rides in m_UserData1; it may be gone by now.
        if (message->m_UserData1 != 0 && path == g_UnnamedIdentifier &&
            message->m_Sender.m_Socket == message->m_Receiver.m_Socket && message->m_Sender.m_Path == path &&
            IsLiveInstance(collection, (uintptr_t)message->m_UserData1))
        {
            Instance* instance = (Instance*)(uintptr_t)message->m_UserData1;
            if (instance->m_Identifier == path)
                return instance;
        }
        return 0;
    }

    static const char* SocketText(tnMessage::SocketId socket)
    {
        const char* name = tnMessage::GetSocketName(socket);
        return name ? name : tnHashReverseSafe64(socket);
    }

    static inline void ToTDF(const tnVMath::Vector3& v, float* out)
    {
        out[0] = v.getX();
        out[1] = v.getY();
        out[2] = v.getZ();
        out[3] = 0.0f;
    }

    static void HandleRequestTransform(Instance* instance, const tnMessage::Message* message)
    {
        tnGameObjectTDF::TransformResponse response;
        const tnVMath::Vector3 position = instance->m_Transform.GetTranslation();
        const tnVMath::Quat rotation = instance->m_Transform.GetRotation();
        const tnVMath::Vector3 scale = instance->m_Transform.GetScale();
        const tnVMath::Point3 world_position = GetWorldPosition(instance);
        const tnVMath::Quat world_rotation = GetWorldRotation(instance);
        const tnVMath::Vector3 world_scale = GetWorldScale(instance);

        ToTDF(position, &response.m_Position.m_X);
        response.m_Rotation.m_X = rotation.getX();
        response.m_Rotation.m_Y = rotation.getY();
        response.m_Rotation.m_Z = rotation.getZ();
        response.m_Rotation.m_W = rotation.getW();
        ToTDF(tnVMath::Vector3(world_position), &response.m_WorldPosition.m_X);
        response.m_WorldRotation.m_X = world_rotation.getX();
        response.m_WorldRotation.m_Y = world_rotation.getY();
        response.m_WorldRotation.m_Z = world_rotation.getZ();
        response.m_WorldRotation.m_W = world_rotation.getW();
        response.m_Scale = GetUniformScale(instance);
        ToTDF(scale, &response.m_Scale3.m_X);
        response.m_WorldScale = std::max(world_scale.getX(), std::max(world_scale.getY(), world_scale.getZ()));
        ToTDF(world_scale, &response.m_WorldScale3.m_X);

        if (!tnMessage::IsSocketValid(message->m_Sender.m_Socket))
            return;

        const tnTDF::MessageDesc* desc = tnGameObjectTDF::TransformResponse::m_TDFDescriptor;
        tnMessage::Result result = tnMessage::Post(&message->m_Receiver, &message->m_Sender, desc->m_NameHash, message->m_UserData1,
                                                   (uintptr_t)desc, &response, (uint32_t)sizeof(response), 0);
        if (result != tnMessage::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send message '%s' to sender: %d.", desc->m_Name, (int)result);
    }

    static void HandleSetParent(Collection* collection, Instance* instance, const tnMessage::Message* message)
    {
        const tnGameObjectTDF::SetParent* set_parent = (const tnGameObjectTDF::SetParent*)message->m_Data;
        Instance* parent = 0;
        if (set_parent->m_ParentId != 0)
        {
            parent = FindInstance(collection->m_HCollection, set_parent->m_ParentId);
            if (!parent)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Could not find parent instance with id '%s'.",
                             tnHashReverseSafe64(set_parent->m_ParentId));
        }

        tnVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        const tnVMath::Matrix4 parent_world = parent ? world[parent->m_Index] : tnVMath::Matrix4::identity();
        const bool scale_along_z = instance->m_ScaleAlongZ != 0;
        // A refused reparenting leaves the instance where it was.
        const tnTransform::Transform previous_transform = instance->m_Transform;
        const tnVMath::Matrix4 previous_world = world[instance->m_Index];

        if (set_parent->m_KeepWorldTransform != 0)
        {
            tnVMath::Matrix4 local = ParentTimesChild(scale_along_z, tnVMath::Inverse(parent_world), world[instance->m_Index]);
            instance->m_Transform = tnTransform::FromMatrix4(local);
        }
        else
        {
            world[instance->m_Index] = ParentTimesChild(scale_along_z, parent_world, tnTransform::ToMatrix4(instance->m_Transform));
        }

        Result result = SetParent(instance, parent);
        if (result != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Error when setting parent of '%s' to '%s', error: %i.",
                         tnHashReverseSafe64(instance->m_Identifier), tnHashReverseSafe64(set_parent->m_ParentId), (int)result);
            instance->m_Transform = previous_transform;
            world[instance->m_Index] = previous_world;
        }
    }

    static bool CallOnMessage(Collection* collection, Instance* instance, PrototypeComponent* component,
                              ComponentUserData* user_data, tnMessage::Message* message)
    {
        TN_PROFILE("GameObject", "OnMessageFunction");
        ComponentType* type = component->m_Type;
        ComponentOnMessageParams params;
        params.m_Instance = instance;
        params.m_World = collection->m_ComponentWorlds[component->m_TypeIndex];
        params.m_Context = type->m_Context;
        params.m_UserData = user_data;
        params.m_Message = message;
        return type->m_OnMessageFunction(&params) == UPDATE_RESULT_OK;
    }

    static void DispatchMessageToInstance(tnMessage::Message* message, void* user_data)
    {
        DispatchContext* context = (DispatchContext*)user_data;
        Collection* collection = context->m_Collection;

        Instance* instance = FindReceiver(collection, message);
        if (!instance)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Instance '%s' could not be found when dispatching message '%s' sent from %s:%s#%s",
                         tnHashReverseSafe64(message->m_Receiver.m_Path), tnHashReverseSafe64(message->m_Id),
                         SocketText(message->m_Sender.m_Socket), tnHashReverseSafe64(message->m_Sender.m_Path),
                         tnHashReverseSafe64(message->m_Sender.m_Fragment));
            context->m_Success = false;
            return;
        }

        const tnTDF::MessageDesc* desc = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
        if (desc != 0)
        {
            if (desc == tnGameObjectTDF::AcquireInputFocus::m_TDFDescriptor)
            {
                AcquireInputFocus(collection->m_HCollection, instance);
                return;
            }
            if (desc == tnGameObjectTDF::ReleaseInputFocus::m_TDFDescriptor)
            {
                ReleaseInputFocus(collection->m_HCollection, instance);
                return;
            }
            if (desc == tnGameObjectTDF::RequestTransform::m_TDFDescriptor)
            {
                HandleRequestTransform(instance, message);
                return;
            }
            if (desc == tnGameObjectTDF::SetParent::m_TDFDescriptor)
            {
                HandleSetParent(collection, instance, message);
                return;
            }
        }

        const tnHash64 fragment = message->m_Receiver.m_Fragment;
        for (ComponentWalk walk(collection, instance); walk.Next(); )
        {
            PrototypeComponent* component = walk.m_Component;
            ComponentType* type = walk.m_Type;
            ComponentUserData* component_user_data = walk.m_UserData;

            if (fragment != 0)
            {
                if (component->m_Id != fragment)
                    continue;
                if (type->m_OnMessageFunction)
                {
                    if (!CallOnMessage(collection, instance, component, component_user_data, message))
                        context->m_Success = false;
                }
                else
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Component type is missing OnMessage function");
                }
                return;
            }

            if (type->m_OnMessageFunction && !CallOnMessage(collection, instance, component, component_user_data, message))
                context->m_Success = false;
        }

        if (fragment != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Component '%s#%s' could not be found when dispatching message '%s' sent from %s:%s#%s",
                         tnHashReverseSafe64(message->m_Receiver.m_Path), tnHashReverseSafe64(fragment), tnHashReverseSafe64(message->m_Id),
                         SocketText(message->m_Sender.m_Socket), tnHashReverseSafe64(message->m_Sender.m_Path),
                         tnHashReverseSafe64(message->m_Sender.m_Fragment));
            context->m_Success = false;
        }
    }

    bool DispatchMessages(Collection* collection, tnMessage::SocketId* sockets, uint32_t socket_count)
    {
        TN_PROFILE("GameObject", "DispatchMessages");
        DispatchContext context;
        context.m_Collection = collection;
        context.m_Success = true;
        for (uint32_t pass = 0; pass < MAX_DISPATCH_ITERATIONS; ++pass)
        {
            bool delivered = false;
            for (uint32_t i = 0; i < socket_count; ++i)
            {
                tnMessage::SocketId socket = sockets[i];
                if (!tnMessage::HasMessages(socket))
                    continue;
                if (collection->m_DirtyTransforms)
                    UpdateTransforms(collection);
                if (tnMessage::Dispatch(socket, DispatchMessageToInstance, &context) > 0)
                {
                    collection->m_DirtyTransforms = 1;
                    delivered = true;
                }
            }
            if (!delivered)
                break;
        }
        return context.m_Success;
    }

    bool DispatchAllSockets(Collection* collection)
    {
        tnMessage::SocketId sockets[] = { collection->m_ComponentSocket, collection->m_FrameSocket };
        return DispatchMessages(collection, sockets, 2);
    }

    // ---- Input ----

    void AcquireInputFocus(HCollection hcollection, HInstance instance)
    {
        Collection* collection = hcollection->m_Collection;
        RemoveFromInputStack(collection, instance);
        tnArray<Instance*>& stack = collection->m_InputFocusStack;
        if (stack.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Input focus could not be acquired since the buffer is full (%d).", (int)stack.Size());
            return;
        }
        stack.Push(instance);
    }

    void ReleaseInputFocus(HCollection hcollection, HInstance instance)
    {
        RemoveFromInputStack(hcollection->m_Collection, instance);
    }

    Result DispatchInput(HCollection hcollection, InputAction* input_actions, uint32_t input_action_count)
    {
        TN_PROFILE("GameObject", "DispatchInput");
        Collection* collection = hcollection->m_Collection;
        tnArray<Instance*>& stack = collection->m_InputFocusStack;
        for (uint32_t a = 0; a < input_action_count; ++a)
        {
            InputAction* action = &input_actions[a];
            if (action->m_ActionId == 0 && !action->m_PositionSet && !action->m_AccelerationSet)
                continue;

            const uint32_t entry_count = stack.Size();
            for (uint32_t position = entry_count; position-- > 0; )
            {
                // A callback may have taken entries off the stack.
                if (position >= stack.Size())
                    continue;
                Instance* instance = stack[position];
                bool consumed = false;
                for (ComponentWalk walk(collection, instance); walk.Next(); )
                {
                    ComponentType* type = walk.m_Type;
                    if (!type->m_OnInputFunction)
                        continue;
                    ComponentOnInputParams params;
                    params.m_Instance = instance;
                    params.m_InputAction = action;
                    params.m_Context = type->m_Context;
                    params.m_UserData = walk.m_UserData;
                    InputResult result = type->m_OnInputFunction(&params);
                    if (result == INPUT_RESULT_CONSUMED)
                        consumed = true;
                    else if (result == INPUT_RESULT_UNKNOWN_ERROR)
                        return RESULT_UNKNOWN_ERROR;
                }
                if (consumed)
                {
                    memset((void*)action, 0, sizeof(*action));
                    action->m_Consumed = 1;
                    break;
                }
            }
        }
        return RESULT_OK;
    }
}
