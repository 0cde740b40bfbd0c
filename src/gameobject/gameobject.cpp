// The register of component types, collections and instances.
#include "gameobject/gameobject.h"

#include <string.h>
#include <algorithm>
#include <new>
#include "gameobject/comp_anim.h"
#include "gameobject/gameobject_private.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // Head of a singly linked list threaded through the descriptors' own m_Next fields. Nothing is
    // copied or freed here, so a descriptor and its name must stay alive for as long as the list
    // may be walked.
    static ComponentTypeDescriptor* g_ComponentTypeDescriptors = 0;

    // Instances made without a prototype point here; it is never released.
    static Prototype g_EmptyPrototype;

    // Stands for "no id". SetId accepts an instance only while it carries this value, and
    // ReleaseIdentifier takes it to mean that the id map holds no entry to erase. The 11 is the
    // length of the text without its terminator.
    static const tnHash64 g_UnnamedIdentifier = tnHashBuffer64("__unnamed__", 11);

    tnHash64 GetUnnamedIdentifier()
    {
        return g_UnnamedIdentifier;
    }

    // Clears every byte so that a callback nobody sets is null, which is what the callers test
    // before calling it. This holds only while the struct has no virtual functions and no members
    // that need a constructor of their own.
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
    // These setters write to the struct they are given. RegisterComponentType stores a copy, so a
    // setter called afterwards on the original changes nothing in the register.
    void ComponentTypeSetNewWorldFunction(ComponentType* type, FComponentNewWorld fn) { type->m_NewWorldFunction = fn; }
    void ComponentTypeSetDeleteWorldFunction(ComponentType* type, FComponentDeleteWorld fn) { type->m_DeleteWorldFunction = fn; }
    void ComponentTypeSetCreateFunction(ComponentType* type, FComponentCreate fn) { type->m_CreateFunction = fn; }
    void ComponentTypeSetDestroyFunction(ComponentType* type, FComponentDestroy fn) { type->m_DestroyFunction = fn; }
    void ComponentTypeSetInitFunction(ComponentType* type, FComponentInit fn) { type->m_InitFunction = fn; }
    void ComponentTypeSetFinalFunction(ComponentType* type, FComponentFinal fn) { type->m_FinalFunction = fn; }
    // Required as soon as an update function is set: RegisterComponentType refuses a type that has
    // the second without the first.
    void ComponentTypeSetAddToUpdateFunction(ComponentType* type, FComponentAddToUpdate fn) { type->m_AddToUpdateFunction = fn; }
    void ComponentTypeSetGetFunction(ComponentType* type, FComponentGet fn) { type->m_GetFunction = fn; }
    void ComponentTypeSetUpdateFunction(ComponentType* type, FComponentsUpdate fn) { type->m_UpdateFunction = fn; }
    void ComponentTypeSetRenderFunction(ComponentType* type, FComponentsRender fn) { type->m_RenderFunction = fn; }
    void ComponentTypeSetPostUpdateFunction(ComponentType* type, FComponentsPostUpdate fn) { type->m_PostUpdateFunction = fn; }
    void ComponentTypeSetOnMessageFunction(ComponentType* type, FComponentOnMessage fn) { type->m_OnMessageFunction = fn; }
    void ComponentTypeSetOnMessagesDoneFunction(ComponentType* type, FComponentOnMessagesDone fn) { type->m_OnMessagesDoneFunction = fn; }
    void ComponentTypeSetOnInputFunction(ComponentType* type, FComponentOnInput fn) { type->m_OnInputFunction = fn; }
    void ComponentTypeSetOnReloadFunction(ComponentType* type, FComponentOnReload fn) { type->m_OnReloadFunction = fn; }
    void ComponentTypeSetSetPropertiesFunction(ComponentType* type, FComponentSetProperties fn) { type->m_SetPropertiesFunction = fn; }
    void ComponentTypeSetGetPropertyFunction(ComponentType* type, FComponentGetProperty fn) { type->m_GetPropertyFunction = fn; }
    void ComponentTypeSetSetPropertyFunction(ComponentType* type, FComponentSetProperty fn) { type->m_SetPropertyFunction = fn; }
    void ComponentTypeSetChildIteratorFunction(ComponentType* type, FComponentIterChildren fn) { type->m_IterChildren = fn; }
    void ComponentTypeSetPropertyIteratorFunction(ComponentType* type, FComponentIterProperties fn) { type->m_IterProperties = fn; }
    // Decides whether NewInstanceRecord reserves a user data slot for each component of this type.
    // RegisterComponentTypes presets the flag to 1, so a type's create function needs this call
    // only to turn the slot off.
    void ComponentTypeSetHasUserData(ComponentType* type, bool has_user_data) { type->m_InstanceHasUserData = has_user_data ? 1 : 0; }
    void ComponentTypeSetReadsTransforms(ComponentType* type, bool reads_transforms) { type->m_ReadsTransforms = reads_transforms ? 1 : 0; }
    // The priority has no effect on the order until SortComponentTypes runs; lower values sort
    // first.
    void ComponentTypeSetPriority(ComponentType* type, uint16_t prio) { type->m_UpdateOrderPrio = prio; }

    // ---- Register ----

    HRegister NewRegister()
    {
        Register* regist = new (std::nothrow) Register();
        if (!regist)
            return 0;
        regist->m_ComponentTypeCount = 0;
        // The order starts as the identity, so it is a valid permutation even if
        // SortComponentTypes is not called. The counters start as invalid and get a real index
        // when a type is registered in their slot.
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

    // Finalizes and deletes each collection still registered, then frees the register. The caller
    // must not use any handle of those collections afterwards.
    void DeleteRegister(HRegister regist)
    {
        // The count is read once and only bounds the number of rounds; the array itself shrinks
        // during the loop.
        uint32_t collection_count = regist->m_Collections.Size();
        // A collection's components may delete other collections on the way out.
        for (uint32_t i = 0; i < collection_count && !regist->m_Collections.Empty(); ++i)
        {
            // Index 0 is right in every round, because DeleteCollection ends up in
            // UnbindCollection, which takes the collection out of the array and moves the others
            // down.
            HCollection hcollection = regist->m_Collections[0]->m_HCollection;
            // DeleteCollection calls Final again, but only after it has set m_ToBeDeleted. This
            // earlier call lets the final step run while Delete still queues instances, unless the
            // collection was marked before.
            Final(hcollection);
            DeleteCollection(hcollection);
        }
        // The mutex has to outlive the loop above, since UnbindCollection locks it for each
        // collection.
        tnMutex::Delete(regist->m_Mutex);
        delete regist;
    }

    // A count above the limit is refused and the old value stays. NewCollection does not read this
    // default; its caller passes the size as max_instances.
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

    // Read by NewCollection when it sizes the input focus stack, so collections that already exist
    // keep the capacity they were made with.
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

    // Adds a copy of the type at the next free index and leaves the register unchanged on failure.
    // That index also selects the type's world in each collection. NewCollection makes worlds for
    // the types present at that moment, so types belong in the register before the first
    // collection is made.
    Result RegisterComponentType(HRegister regist, const ComponentType* type)
    {
        if (regist->m_ComponentTypeCount >= MAX_COMPONENT_TYPES)
            return RESULT_OUT_OF_RESOURCES;
        // The resource type is the key: two component types cannot share one, whatever their names
        // are.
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
        // The copy is shallow. The name is kept as a pointer, so the string must live as long as
        // the register.
        regist->m_ComponentTypes[n] = *type;
        regist->m_ComponentTypes[n].m_NameHash = tnHashString64(type->m_Name);
        // The new type goes last in the order whatever its priority. Slots below n already hold a
        // permutation of 0 to n - 1, so the array stays a permutation, but SortComponentTypes must
        // run again before priorities count.
        regist->m_ComponentTypesOrder[n] = (uint16_t)n;
        regist->m_ComponentTypeCounters[n] = tnProfile::RegisterCounter(type->m_Name);
        regist->m_ComponentTypeCount = n + 1;
        return RESULT_OK;
    }

    // Linear search by resource type pointer. The result points into the register itself, so
    // writing through it changes the registered type, as SetUpdateOrderPriority does. out_index
    // may be null and is left untouched when nothing is found.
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

    // Changes the stored priority only. The update order stays as it was until the next
    // SortComponentTypes.
    Result SetUpdateOrderPriority(HRegister regist, tnResource::ResourceType* resource_type, uint16_t prio)
    {
        ComponentType* type = FindComponentType(regist, resource_type, 0);
        if (!type)
            return RESULT_RESOURCE_TYPE_NOT_FOUND;
        type->m_UpdateOrderPrio = prio;
        return RESULT_OK;
    }

    // Sorts indexes instead of the types, because a type's index also addresses its worlds and
    // instance counts and must not move. Priorities 300, 100 and 200 at indexes 0, 1 and 2 give
    // the order 1, 2, 0. The sort is not stable, so types of equal priority may come out in either
    // order.
    void SortComponentTypes(HRegister regist)
    {
        const ComponentType* types = regist->m_ComponentTypes;
        std::sort(regist->m_ComponentTypesOrder, regist->m_ComponentTypesOrder + regist->m_ComponentTypeCount,
                  [types](uint16_t a, uint16_t b) { return types[a].m_UpdateOrderPrio < types[b].m_UpdateOrderPrio; });
    }

    // Pushes the descriptor at the front, so RegisterComponentTypes meets the latest one first.
    // Each descriptor may be linked once only: linking the current head again would make it its
    // own successor and the walk would not end.
    void RegisterComponentTypeDescriptor(ComponentTypeDescriptor* desc, const char* name, FComponentTypeCreate create_fn)
    {
        desc->m_Name = name;
        desc->m_CreateTypeFn = create_fn;
        desc->m_Next = g_ComponentTypeDescriptors;
        g_ComponentTypeDescriptors = desc;
        tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN, "Registered component type descriptor %s", name);
    }

    // Turns each linked descriptor into a registered component type: look up its resource type,
    // preset the struct, let the create function fill in the rest, then register it. The first
    // failure ends the walk, and types registered before it stay in the register.
    Result RegisterComponentTypes(const ComponentTypeCreateContext* ctx)
    {
        for (ComponentTypeDescriptor* desc = g_ComponentTypeDescriptors; desc; desc = desc->m_Next)
        {
            ComponentType type;
            tnResource::ResourceType* resource_type = 0;
            // The descriptor's name doubles as the resource file extension, so the resource types
            // must be known to the factory before this runs.
            tnResource::Result factory_result = tnResource::FindTypeByExtension(ctx->m_Factory, desc->m_Name, &resource_type);
            if (factory_result != tnResource::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unable to get resource type for '%s': %s",
                             desc->m_Name, tnResource::ResultName(factory_result));
                return RESULT_UNKNOWN_ERROR;
            }
            // This only logs. The refusal comes from RegisterComponentType further down, after the
            // create function has run.
            if (FindComponentType(ctx->m_Register, resource_type, 0) != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Component type '%s' already added!", desc->m_Name);

            // These defaults are set before the create function is called, so that it can read
            // them or replace them.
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

    // Explains two causes only. Other results are not logged here, though BindCollection still
    // fails on them.
    static void LogSocketError(tnMessage::Result result, const char* socket_name)
    {
        if (result == tnMessage::RESULT_SOCKET_ALREADY_EXISTS)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The collection '%s' could not be created since there is already a socket with the same name.", socket_name);
        else if (result == tnMessage::RESULT_BAD_SOCKET_NAME)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The collection '%s' could not be created since the name is invalid for sockets.", socket_name);
    }

    // Connects a built collection to the outside: its handle, two message sockets, the reload
    // listener and the register. On failure the sockets are undone and nothing is left in the
    // listener list or the register, so the caller just frees the collection and the handle.
    Result BindCollection(Collection* collection, const char* name, tnResource::HFactory factory,
                          HRegister regist, HCollection hcollection)
    {
        collection->m_Factory = factory;
        collection->m_Register = regist;
        collection->m_HCollection = hcollection;
        hcollection->m_Collection = collection;

        // The socket carries the collection's name, so a name already used by another socket makes
        // the whole bind fail.
        tnMessage::Result result = tnMessage::NewSocket(name, &collection->m_ComponentSocket);
        if (result != tnMessage::RESULT_OK)
        {
            collection->m_ComponentSocket = 0;
            LogSocketError(result, name);
            return RESULT_UNKNOWN_ERROR;
        }

        // Names longer than 127 characters are cut, as the bus does.
        char frame_name[128];
        // A collection called "main" gets a second socket called "main_frame", which must be
        // unique as well.
        tnFormatString(frame_name, sizeof(frame_name), "%s_frame", name);
        result = tnMessage::NewSocket(frame_name, &collection->m_FrameSocket);
        if (result != tnMessage::RESULT_OK)
        {
            collection->m_FrameSocket = 0;
            LogSocketError(result, frame_name);
            // The first socket already exists at this point and would keep its name occupied, so a
            // later attempt with the same name would fail.
            tnMessage::DeleteSocket(collection->m_ComponentSocket);
            collection->m_ComponentSocket = 0;
            return RESULT_UNKNOWN_ERROR;
        }

        // The listener gets the raw collection pointer. UnbindCollection has to remove it with the
        // same arguments before the collection is freed.
        if (factory)
            tnResource::AddReloadListener(factory, OnResourceReloaded, collection);

        // Entering the register is the last step, so FindCollectionBySocket cannot find a
        // collection whose sockets are not both in place.
        TN_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        if (regist->m_Collections.Full())
            regist->m_Collections.OffsetCapacity(4);
        regist->m_Collections.Push(collection);
        return RESULT_OK;
    }

    // Reverses BindCollection, starting with the register so that a search by socket no longer
    // finds a collection being taken apart. m_Register and m_Factory keep their values, because
    // DeallocCollection still needs the register.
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
                    // Moves the later entries down one place to keep their order: removing A from
                    // A, B, C leaves B, C. A collection that is not in the array is ignored.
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
            // A zero socket was not created or is already deleted. For a live one, waiting
            // messages are thrown away undelivered before the socket goes.
            if (*socket)
            {
                tnMessage::DiscardMessages(*socket);
                tnMessage::DeleteSocket(*socket);
                *socket = 0;
            }
        }
        // The handle itself is not freed here; that is left to its owner. Clearing both links
        // keeps either side from pointing at a freed object.
        if (collection->m_HCollection)
            collection->m_HCollection->m_Collection = 0;
        collection->m_HCollection = 0;
    }

    // Builds an empty collection with all storage sized up front, creates one world for each
    // component type that wants one, and binds it to its sockets. Returns null on failure with
    // everything released. The caller owns the handle and ends it with DeleteCollection.
    HCollection NewCollection(const char* name, tnResource::HFactory factory, HRegister regist, uint32_t max_instances)
    {
        TN_ASSERT(regist != 0);
        // Instance indexes are 16 bits wide and the pool capacity is cast to uint16_t below, so a
        // larger count has to be stopped here.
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
        // The array has its full size from the start and a null entry means a free slot. Loops
        // over instances therefore run to m_MaxInstances and skip nulls.
        collection->m_Instances.SetCapacity(max_instances);
        collection->m_Instances.SetSize(max_instances);
        if (max_instances)
            memset((void*)collection->m_Instances.Begin(), 0, sizeof(Instance*) * max_instances);
        collection->m_InstanceIndices.SetCapacity((uint16_t)max_instances);
        collection->m_WorldTransforms.SetCapacity(max_instances);
        collection->m_WorldTransforms.SetSize(max_instances);
        // The first argument is a third of the instance count but at least 1: 1024 instances give
        // 341, and 2 give 1 instead of 0. The second lets every instance have an id.
        collection->m_IDToInstance.SetCapacity(std::max<uint32_t>(max_instances / 3, 1), max_instances);
        collection->m_InputFocusStack.SetCapacity(regist->m_DefaultInputStackCapacity);
        collection->m_GenInstanceCapacity = max_instances;
        collection->m_GenCollectionInstanceCounter = 0;
        collection->m_InstanceIdPool.SetCapacity(max_instances);
        // The states run parallel to the pool of id numbers. A number goes from free to taken in
        // TakeInstanceIndex, to bound in SetInstanceIndex, and back to free in
        // ReleaseInstanceIndex or DoDeleteInstance.
        collection->m_InstanceIdStates.SetCapacity(max_instances);
        collection->m_InstanceIdStates.SetSize(max_instances);
        if (max_instances)
            memset(collection->m_InstanceIdStates.Begin(), INSTANCE_ID_FREE, max_instances);
        // Both lists are linked through instance indexes, so the invalid index serves as null for
        // an empty head or tail.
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

        // The new-world function gets the address of the slot and stores its world there. The slot
        // number equals the type's index in the register, which is what GetComponentWorld expects.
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
            // No UnbindCollection is needed here, as a failed BindCollection has already deleted
            // its sockets and did not reach the listener or the register.
            DeallocCollection(collection);
            delete hcollection;
            return 0;
        }
        return hcollection;
    }

    // Tears down at once, in a fixed order: mark, finalize, destroy the instances, unbind, free
    // the worlds, free the handle. The handle must not be null and is invalid afterwards.
    void DeleteCollection(HCollection hcollection)
    {
        TN_PROFILE("GameObject", "DeleteCollection");
        Collection* collection = hcollection->m_Collection;
        // With the mark set, Delete returns early. Component code that runs during the teardown
        // thus cannot queue instances that are about to be freed here.
        collection->m_ToBeDeleted = 1;
        Final(hcollection);
        // Each slot is read afresh, so an instance that disappeared while an earlier one was
        // destroyed is skipped. The delete queue needs no repair, since the collection goes away
        // with it.
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance)
                DoDeleteInstance(collection, instance);
        }
        // Has to follow the loop: component destroy functions receive m_HCollection, which this
        // call clears, and may still use the sockets.
        UnbindCollection(collection);
        DeallocCollection(collection);
        delete hcollection;
    }

    // Frees nothing. From now on Delete ignores requests for this collection; DeleteCollection
    // must still be called to release it.
    void MarkCollectionForDeletion(HCollection hcollection)
    {
        hcollection->m_Collection->m_ToBeDeleted = 1;
    }

    bool IsCollectionInitialized(HCollection hcollection)
    {
        return hcollection->m_Collection->m_Initialized != 0;
    }

    // A null handle gives null, as in the three getters that follow. A handle that is not null
    // must still be bound to its collection, since m_Collection is used unchecked.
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

    // Matches either of a collection's two sockets. Zero is turned away first because it is the
    // value of a socket that does not exist. The lock covers the search only and does not keep the
    // returned collection alive.
    HCollection FindCollectionBySocket(HRegister regist, tnMessage::SocketId socket)
    {
        if (!regist || !socket)
            return 0;
        TN_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        for (uint32_t i = 0; i < regist->m_Collections.Size(); ++i)
        {
            Collection* collection = regist->m_Collections[i];
            if (collection->m_ComponentSocket == socket || collection->m_FrameSocket == socket)
                return collection->m_HCollection;
        }
        return 0;
    }

    // The index is the one FindComponentType reports, not a position in the update order. An index
    // beyond the array gives null.
    void* GetComponentWorld(HCollection hcollection, uint32_t component_type_index)
    {
        if (component_type_index >= MAX_COMPONENT_TYPES)
            return 0;
        return hcollection->m_Collection->m_ComponentWorlds[component_type_index];
    }

    // Queues every instance through Delete and frees none of them, unlike DoDeleteAll. Recursion
    // is not needed because children have slots of their own and are met by the same loop. It has
    // no effect on a collection marked for deletion.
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
        // The block comes from the aligned allocator and the object is placed into it by hand, so
        // plain delete must not be used on it. FreeInstanceRecord is the counterpart.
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

    // Placement new has no matching delete, so the destructor is called directly before the memory
    // goes back. Indexes, ids and links must be released by the caller first.
    void FreeInstanceRecord(Instance* instance)
    {
        instance->~Instance();
        tnMemory::AlignedFree(instance);
    }

    // Makes an unnamed, parentless instance at the identity transform and gives it a slot in the
    // collection. Components are not created. On null the caller still owns the prototype
    // reference and has to release it.
    Instance* AllocInstance(Collection* collection, Prototype* prototype, const char* prototype_name)
    {
        // Tested before anything is allocated, so the Pop further down cannot find the pool empty.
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
        // Means that no pool number is tied to the instance. DoDeleteInstance compares this field
        // with m_MaxInstances, and this value fails the test, so nothing is returned to the pool.
        instance->m_IdentifierIndex = 0xffffffff;
        instance->m_Identifier = g_UnnamedIdentifier;
        // ResolvePath clones this state to resolve relative paths. It holds resources of its own,
        // so both ReleaseInstance and DoDeleteInstance have to release it.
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

        // The index is taken only once the record exists, so a failed allocation leaves the pool
        // as it was.
        uint16_t index = collection->m_InstanceIndices.Pop();
        TN_ASSERT(collection->m_Instances[index] == 0);
        instance->m_Index = index;
        collection->m_Instances[index] = instance;
        InsertInstanceInLevel(collection, instance);
        return instance;
    }

    // Gives back one reference in the way that fits the prototype's kind. The shared empty
    // prototype did not come from the factory and is left alone, a kept prototype has its own
    // release, and the rest go back to the factory.
    static void ReleasePrototype(Collection* collection, Prototype* prototype)
    {
        if (prototype == &g_EmptyPrototype)
            return;
        if (KeptPrototype* kept = AsKeptPrototype(prototype))
            ReleaseKeptPrototype(collection->m_Factory, kept);
        else
            tnResource::Release(collection->m_Factory, prototype);
    }

    // For an instance whose components were not made or have been undone: no destroy function is
    // called. The identifier is not touched either, so ReleaseIdentifier must come first or the id
    // map would keep a pointer to freed memory.
    void ReleaseInstance(Collection* collection, Instance* instance)
    {
        ReleasePrototype(collection, instance->m_Prototype);
        // Children (parented before components were made) must not keep a link to this slot.
        EraseFromHierarchy(collection, instance);
        tnHashRelease64(&instance->m_CollectionPathHashState);
        // Copied out because the record is freed before the slot is cleared and the index
        // returned.
        uint16_t index = instance->m_Index;
        FreeInstanceRecord(instance);
        collection->m_Instances[index] = 0;
        collection->m_InstanceIndices.Push(index);
    }

    // Calling it twice does no harm: after the first call the instance is unnamed and the second
    // finds nothing to do. The map entry goes first, because the field overwritten last is its
    // key.
    void ReleaseIdentifier(Collection* collection, Instance* instance)
    {
        if (instance->m_Identifier != g_UnnamedIdentifier)
        {
            collection->m_IDToInstance.Erase(instance->m_Identifier);
            collection->m_IDVersion++;
            instance->m_Identifier = g_UnnamedIdentifier;
        }
    }

    // Calls the type's destroy function if there is one. The per-type instance count is left to
    // the callers, which lower it for types without a destroy function as well.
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

    // All or nothing: on false, the components already made have been destroyed again and the
    // counts are back where they were. The instance itself remains, and the caller has to release
    // it.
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
            // A type without a create function counts as a success, so it is included in the
            // instance count and in a later undo.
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

    // Runs in the same first-to-last order as creation. The walk reads the prototype, so the
    // prototype must not be released before this returns.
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

    // Makes an instance from a "goc" resource, or one without components when the name is null. It
    // comes back unnamed unless component code set an id, and initializing it is a separate step.
    // Null means failure, with nothing left behind.
    HInstance NewInstance(HCollection hcollection, const char* prototype_name)
    {
        Collection* collection = hcollection->m_Collection;
        Prototype* prototype = &g_EmptyPrototype;
        if (prototype_name)
        {
            void* resource = 0;
            if (tnResource::Get(collection->m_Factory, prototype_name, "goc", &resource) != tnResource::RESULT_OK)
                return 0;
            prototype = (Prototype*)resource;
        }

        Instance* instance = AllocInstance(collection, prototype, prototype_name);
        if (!instance)
        {
            // No instance took over the reference from the resource lookup, so it is dropped here.
            // In the failure case below, ReleaseInstance does that.
            ReleasePrototype(collection, prototype);
            return 0;
        }

        if (!CreateComponents(collection, instance))
        {
            // Does nothing unless an id was set while the components were being made.
            ReleaseIdentifier(collection, instance);
            ReleaseInstance(collection, instance);
            return 0;
        }
        return instance;
    }

    // Closes the gap so that the remaining instances keep their focus order. An instance that is
    // not on the stack changes nothing, and only the first match is removed.
    void RemoveFromInputStack(Collection* collection, Instance* instance)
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

    // The list is singly linked, so the predecessor is tracked during the walk. In 4, 7, 9,
    // removing 7 makes 4 point to 9, and removing 9 makes 7 the new tail. Removing a sole entry
    // sets head and tail to the invalid index.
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

    // Destroys the instance immediately and frees its slot, where Delete only queues it. It does
    // not unlink the instance from the delete queue, so the caller has to reset or discard that
    // list.
    void DoDeleteInstance(Collection* collection, Instance* instance)
    {
        TN_PROFILE("GameObject", "DoDeleteInstance");
        // Comes first, while the instance and its components still exist for whatever the
        // animations refer to.
        DeleteAnimations(collection->m_HCollection, instance);
        if (instance->m_ToBeAdded)
            UnlinkFromAddList(collection, instance);

        // Components are destroyed while the id, the parent links and the prototype are still in
        // place, so their destroy functions can use them.
        DestroyComponents(collection, instance);

        tnHashRelease64(&instance->m_CollectionPathHashState);
        // Drops the stored text of a generated id. This must happen before ReleaseIdentifier,
        // which replaces m_Identifier with the unnamed value.
        if (instance->m_Generated)
            tnHashReverseErase64(instance->m_Identifier);

        if (instance->m_IdentifierIndex < collection->m_MaxInstances)
        {
            TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
            uint8_t& state = collection->m_InstanceIdStates[instance->m_IdentifierIndex];
            // Only a bound number goes back, which keeps any number from entering the pool twice.
            if (state == INSTANCE_ID_BOUND)
            {
                state = INSTANCE_ID_FREE;
                collection->m_InstanceIdPool.Push(instance->m_IdentifierIndex);
            }
        }

        ReleaseIdentifier(collection, instance);
        EraseFromHierarchy(collection, instance);
        ReleasePrototype(collection, instance->m_Prototype);

        // The index is read before the record is freed. Clearing the slot matters as much as
        // returning the index, since AllocInstance asserts that a popped slot is empty.
        uint16_t index = instance->m_Index;
        collection->m_InstanceIndices.Push(index);
        collection->m_Instances[index] = 0;

        RemoveFromInputStack(collection, instance);
        FreeInstanceRecord(instance);
    }

    // Destroys every instance now and keeps the collection usable. DoDeleteInstance takes each one
    // out of the add list, but the delete queue has to be reset here, or it would hold indexes of
    // empty slots.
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

    // Queues the instance for deletion; it stays valid until the queue is processed. The instance
    // must belong to this collection.
    void Delete(HCollection hcollection, HInstance instance, bool recursive)
    {
        Collection* collection = hcollection->m_Collection;
        TN_ASSERT(collection->m_Instances[instance->m_Index] == instance);
        TN_ASSERT(instance->m_Collection == collection);
        // Keeps an instance from being linked twice, which would corrupt the list. The return
        // comes before the recursion, so children of an instance that is already queued are not
        // looked at, even with recursive set.
        if (instance->m_ToBeDeleted || collection->m_ToBeDeleted)
            return;

        if (recursive)
        {
            // Descendants are queued ahead of their parent: a parent P with children A and B gives
            // A, B, P.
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
        // Appends at the tail, so instances are queued in the order of the requests. An empty list
        // sets the head as well.
        if (collection->m_InstancesToDeleteTail == INVALID_INSTANCE_INDEX)
            collection->m_InstancesToDeleteHead = index;
        else
            InstanceAt(collection, collection->m_InstancesToDeleteTail)->m_NextToDelete = index;
        collection->m_InstancesToDeleteTail = index;
    }

    // Queues the bones below an instance, deepest first. A child that is not a bone is skipped
    // together with everything under it. Delete is called without recursion for the same reason:
    // other objects attached to a bone must not be deleted with it.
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

    // The given instance is not queued, even if it is a bone itself.
    void DeleteBones(HInstance instance)
    {
        DeleteBoneChildren(instance->m_Collection, instance);
    }

    // An id can be set once and not replaced. The map is checked first, so giving an instance the
    // id it already has reports that the id is in use, not that one is already set.
    Result SetId(HCollection hcollection, HInstance instance, tnHash64 id)
    {
        Collection* collection = hcollection->m_Collection;
        if (collection->m_IDToInstance.Get(id) != 0)
            return RESULT_IDENTIFIER_IN_USE;
        if (instance->m_Identifier != g_UnnamedIdentifier)
            return RESULT_IDENTIFIER_ALREADY_SET;
        // Each named instance occupies an index, and this one has an index but no id yet. The map
        // must therefore hold fewer entries than there are indexes in use, which also means it has
        // room.
        TN_ASSERT(collection->m_IDToInstance.Size() < collection->m_InstanceIndices.Size());
        instance->m_Identifier = id;
        collection->m_IDToInstance.Put(id, instance);
        return RESULT_OK;
    }

    // Hashes the characters without the terminator, as ResolvePath does for absolute paths, so
    // both lead to the same id.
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

    // A path starting with "/" is hashed as it stands. Any other is appended to the collection
    // path: with "/level/" already in the state, "enemy" stands for "/level/enemy". The size is
    // explicit, so the path needs no terminator, and no check is made that such an instance
    // exists.
    tnHash64 ResolvePath(HInstance instance, const char* path, uint32_t path_size)
    {
        if (path_size > 0 && path[0] == '/')
            return tnHashBuffer64(path, path_size);
        tnHashState64 state;
        // Works on a clone, because adding the path to the instance's own state would spoil every
        // later lookup.
        tnHashClone64(&state, &instance->m_CollectionPathHashState, true);
        tnHashUpdateBuffer64(&state, path, path_size);
        return tnHashFinal64(&state);
    }

    // Reserves a number for a generated id, or returns 0xffffffff when none is left. The caller
    // must either tie it to an instance with SetInstanceIndex or hand it back with
    // ReleaseInstanceIndex; otherwise it stays reserved.
    uint32_t TakeInstanceIndex(HCollection hcollection)
    {
        Collection* collection = hcollection->m_Collection;
        TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        if (collection->m_InstanceIdPool.Remaining() == 0)
            return 0xffffffff;
        const uint32_t index = collection->m_InstanceIdPool.Pop();
        collection->m_InstanceIdStates[index] = INSTANCE_ID_TAKEN;
        return index;
    }

    // A number that is free or tied to an instance is left alone: pushing it
    // would put it in the pool twice.
    void ReleaseInstanceIndex(uint32_t index, HCollection hcollection)
    {
        Collection* collection = hcollection->m_Collection;
        TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        if (index >= collection->m_InstanceIdStates.Size() || collection->m_InstanceIdStates[index] != INSTANCE_ID_TAKEN)
            return;
        collection->m_InstanceIdStates[index] = INSTANCE_ID_FREE;
        collection->m_InstanceIdPool.Push(index);
    }

    // False for numbers that are free, bound to an instance or out of range, so the 0xffffffff of
    // a failed TakeInstanceIndex is a valid argument.
    bool IsInstanceIndexTaken(uint32_t index, HCollection hcollection)
    {
        Collection* collection = hcollection->m_Collection;
        TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        return index < collection->m_InstanceIdStates.Size() && collection->m_InstanceIdStates[index] == INSTANCE_ID_TAKEN;
    }

    // Index 12 gives the hash of "/instance12". The fixed part takes 9 characters, which leaves
    // room for six digits and the terminator in the buffer.
    tnHash64 InstanceIdFromIndex(uint32_t index)
    {
        char id[16];
        tnFormatString(id, sizeof(id), "%sinstance%d", "/", (int)index);
        return tnHashString64(id);
    }

    // Hands a taken number over to the instance. From then on ReleaseInstanceIndex ignores it, and
    // it returns to the pool when DoDeleteInstance destroys the instance. A null instance leaves
    // the number taken; a number in any other state is ignored.
    void SetInstanceIndex(uint32_t index, HInstance instance)
    {
        if (!instance)
            return;
        Collection* collection = instance->m_Collection;
        TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        if (index >= collection->m_InstanceIdStates.Size() || collection->m_InstanceIdStates[index] != INSTANCE_ID_TAKEN)
            return;
        collection->m_InstanceIdStates[index] = INSTANCE_ID_BOUND;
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

    // Hides the shared empty prototype: an instance made without a prototype reports null.
    Prototype* GetPrototype(HInstance instance)
    {
        return instance->m_Prototype == &g_EmptyPrototype ? 0 : instance->m_Prototype;
    }

    // Gives the position in the prototype's component list, with the first match winning. The
    // output is left unwritten when the id is not found.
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

    // The reverse of GetComponentIndex. An index past the end is reported as not found and leaves
    // the output alone.
    Result GetComponentId(HInstance instance, uint16_t component_index, tnHash64* component_id)
    {
        Prototype* prototype = instance->m_Prototype;
        if (component_index >= prototype->m_ComponentCount)
            return RESULT_COMPONENT_NOT_FOUND;
        *component_id = prototype->m_Components[component_index].m_Id;
        return RESULT_OK;
    }

    // The flag decides whether DeleteBones on an ancestor takes this instance along.
    void SetBone(HInstance instance, bool bone)
    {
        instance->m_Bone = bone ? 1 : 0;
    }

    bool IsBone(HInstance instance)
    {
        return instance->m_Bone != 0;
    }

    // Counts by following the links from the head, so the cost grows with the list. An instance
    // has a separate link for each list, and add_list picks which one to follow.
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
}
