// Hot reload of game objects: a collection's reload listener replaces every
// instance of a reloaded prototype by one built from its new component list,
// in the same slot of the hierarchy, and tells the components of any other
// reloaded resource through their type's OnReload.
#include <new>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "gameobject/comp_anim.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/res_gameobject.h"
#include "tlib/hash.h"
#include "tlib/log.h"
#include "tlib/memory.h"
#include "tlib/profile.h"

namespace tnGameObject
{
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // The component list the instances of a replaced prototype were made
    // from: the replaced object's own, or the record that took it over when
    // an earlier replacement of the same reload failed.
    static Prototype* PreviousList(Prototype* previous_prototype)
    {
        return previous_prototype->m_KeptPrototype ? previous_prototype->m_KeptPrototype : previous_prototype;
    }

    static Instance* AllocRecord(Prototype* prototype)
    {
        uint32_t user_data_count = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            if (prototype->m_Components[i].m_Type->m_InstanceHasUserData)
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

    static void FreeRecord(Instance* instance)
    {
        instance->~Instance();
        tnMemory::AlignedFree(instance);
    }

    // What callbacks of either record may change while the other one waits:
    // the local transform, the place in the hierarchy and the pass lists.
    static void CopyPlacement(Instance* to, const Instance* from)
    {
        to->m_Transform = from->m_Transform;
        to->m_EulerRotation = from->m_EulerRotation;
        to->m_PrevEulerRotation = from->m_PrevEulerRotation;
        to->m_Depth = from->m_Depth;
        to->m_LevelIndex = from->m_LevelIndex;
        to->m_Parent = from->m_Parent;
        to->m_FirstChildIndex = from->m_FirstChildIndex;
        to->m_SiblingIndex = from->m_SiblingIndex;
        to->m_Bone = from->m_Bone;
        to->m_ScaleAlongZ = from->m_ScaleAlongZ;
        to->m_ToBeAdded = from->m_ToBeAdded;
        to->m_NextToAdd = from->m_NextToAdd;
        to->m_ToBeDeleted = from->m_ToBeDeleted;
        to->m_NextToDelete = from->m_NextToDelete;
    }

    // Makes the record the collection's instance at its index and under its id.
    static void StoreRecord(Collection* collection, Instance* instance)
    {
        collection->m_Instances[instance->m_Index] = instance;
        if (instance->m_Identifier != GetUnnamedIdentifier())
        {
            Instance** entry = collection->m_IDToInstance.Get(instance->m_Identifier);
            if (entry)
                *entry = instance;
        }
    }

    static void InitComponents(Collection* collection, Instance* instance)
    {
        Prototype* prototype = instance->m_Prototype;
        uint32_t next_user_data = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            PrototypeComponent* component = &prototype->m_Components[i];
            ComponentType* type = component->m_Type;
            ComponentUserData* user_data = 0;
            if (type->m_InstanceHasUserData)
                user_data = &instance->m_ComponentInstanceUserData[next_user_data++];
            if (!type->m_InitFunction)
                continue;
            ComponentInitParams params;
            params.m_Collection = collection->m_HCollection;
            params.m_Instance = instance;
            params.m_World = collection->m_ComponentWorlds[component->m_TypeIndex];
            params.m_Context = type->m_Context;
            params.m_UserData = user_data;
            type->m_InitFunction(&params);
        }
    }

    static void FinalComponents(Collection* collection, Instance* instance)
    {
        Prototype* prototype = instance->m_Prototype;
        uint32_t next_user_data = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            PrototypeComponent* component = &prototype->m_Components[i];
            ComponentType* type = component->m_Type;
            ComponentUserData* user_data = 0;
            if (type->m_InstanceHasUserData)
                user_data = &instance->m_ComponentInstanceUserData[next_user_data++];
            if (!type->m_FinalFunction)
                continue;
            ComponentFinalParams params;
            params.m_Collection = collection->m_HCollection;
            params.m_Instance = instance;
            params.m_World = collection->m_ComponentWorlds[component->m_TypeIndex];
            params.m_Context = type->m_Context;
            params.m_UserData = user_data;
            type->m_FinalFunction(&params);
        }
    }

    static void ReplaceInFocusStack(Collection* collection, Instance* old_instance, Instance* new_instance)
    {
        tnArray<Instance*>& stack = collection->m_InputFocusStack;
        for (uint32_t i = 0; i < stack.Size(); ++i)
        {
            if (stack[i] == old_instance)
            {
                stack[i] = new_instance;
                return;
            }
        }
    }

    // The instance could not be replaced: its components were made from the
    // previous list, which the factory destroys once the listeners ran. The
    // first such instance of a reload moves that list into a record of its
    // own, which keeps the list's resources and containers until the last
    // kept instance is removed; each kept instance hands its reference of the
    // live prototype to that record.
    static void KeepInstance(Instance* instance, Prototype* previous_prototype, Prototype* new_prototype, const char* path)
    {
        Prototype* kept = previous_prototype->m_KeptPrototype;
        if (!kept)
        {
            kept = new (std::nothrow) Prototype();
            if (!kept)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Out of memory while keeping an instance of %s.", path);
                return;
            }
            kept->m_Components = previous_prototype->m_Components;
            kept->m_ComponentCount = previous_prototype->m_ComponentCount;
            previous_prototype->m_Components = 0;
            previous_prototype->m_ComponentCount = 0;
            previous_prototype->m_KeptPrototype = kept;
        }
        tnArray<void*>& references = kept->m_PropertyResources;
        if (references.Full())
            references.OffsetCapacity(references.Capacity() < 4 ? 4 : references.Capacity());
        references.Push(new_prototype);
        ++kept->m_KeptInstanceCount;
        instance->m_Prototype = kept;
    }

    void ReleaseKeptPrototype(tnResource::HFactory factory, Prototype* prototype)
    {
        TN_ASSERT(prototype->m_KeptInstanceCount > 0);
        tnArray<void*>& references = prototype->m_PropertyResources;
        tnResource::Release(factory, references.Back());
        references.Pop();
        if (--prototype->m_KeptInstanceCount > 0)
            return;
        ReleasePrototypeResources(factory, prototype);
        delete prototype;
    }

    bool ReplaceInstance(Collection* collection, uint16_t index, Prototype* previous_prototype, Prototype* new_prototype,
                         const char* path)
    {
        TN_PROFILE("GameObject", "ReplaceInstance");
        Instance* old_instance = collection->m_Instances[index];
        TN_ASSERT(old_instance != 0 && old_instance->m_Prototype == new_prototype);

        Instance* instance = AllocRecord(new_prototype);
        if (instance)
        {
            instance->m_Collection = collection;
            instance->m_Index = old_instance->m_Index;
            instance->m_Identifier = old_instance->m_Identifier;
            instance->m_IdentifierIndex = old_instance->m_IdentifierIndex;
            instance->m_Generated = old_instance->m_Generated;
            tnHashClone64(&instance->m_CollectionPathHashState, &old_instance->m_CollectionPathHashState, true);
            CopyPlacement(instance, old_instance);
            if (!CreateComponents(collection, instance))
            {
                tnHashRelease64(&instance->m_CollectionPathHashState);
                FreeRecord(instance);
                instance = 0;
            }
        }
        if (!instance)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The instance '%s' could not be rebuilt from the reloaded prototype %s and keeps its components.",
                         tnHashReverseSafe64(old_instance->m_Identifier), path);
            KeepInstance(old_instance, previous_prototype, new_prototype, path);
            return false;
        }

        // Whichever record runs its callbacks is the collection's instance
        // meanwhile, so that what they change lands in the record that stays.
        const bool initialized = old_instance->m_Initialized != 0;
        if (initialized)
        {
            StoreRecord(collection, instance);
            InitComponents(collection, instance);
            instance->m_Initialized = 1;
            CopyPlacement(old_instance, instance);
            StoreRecord(collection, old_instance);
        }

        old_instance->m_Prototype = PreviousList(previous_prototype);
        if (initialized)
        {
            FinalComponents(collection, old_instance);
            old_instance->m_Initialized = 0;
        }
        // Running animations point into the old record and its components.
        DeleteAnimations(collection->m_HCollection, old_instance);
        DestroyComponents(collection, old_instance);
        tnHashRelease64(&old_instance->m_CollectionPathHashState);
        CopyPlacement(instance, old_instance);

        StoreRecord(collection, instance);
        ReplaceInFocusStack(collection, old_instance, instance);
        FreeRecord(old_instance);

        // An instance still on the to-add or to-delete list keeps its place
        // there, linked by index; the list's next pass handles the new record.
        if (instance->m_ToBeAdded || instance->m_ToBeDeleted)
            return true;
        return AddInstanceToUpdate(collection, instance);
    }

    // A recreate that handed back a new object destroys the old one after the
    // listeners: prototype entries still holding it take the new one.
    static void CallOnReload(Collection* collection, Instance* instance, tnHash64 path_hash, void* resource, void* old_resource)
    {
        Prototype* prototype = instance->m_Prototype;
        uint32_t next_user_data = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            PrototypeComponent* component = &prototype->m_Components[i];
            ComponentType* type = component->m_Type;
            ComponentUserData* user_data = 0;
            if (type->m_InstanceHasUserData)
                user_data = &instance->m_ComponentInstanceUserData[next_user_data++];
            if (component->m_ResourceId != path_hash)
                continue;
            if (old_resource && component->m_Resource == old_resource)
                component->m_Resource = resource;
            if (!type->m_OnReloadFunction)
                continue;
            ComponentOnReloadParams params;
            params.m_Instance = instance;
            params.m_Resource = resource;
            params.m_World = collection->m_ComponentWorlds[component->m_TypeIndex];
            params.m_Context = type->m_Context;
            params.m_UserData = user_data;
            type->m_OnReloadFunction(&params);
        }
    }

    void OnResourceReloaded(const tnResource::ReloadedCallbackParams* params)
    {
        TN_PROFILE("GameObject", "OnResourceReloaded");
        Collection* collection = (Collection*)params->m_UserData;
        const tnResource::ResourceDescriptor* descriptor = params->m_Resource;
        void* resource = descriptor->m_Resource;
        Prototype* previous_prototype = (Prototype*)descriptor->m_OldResource;
        const char* path = params->m_Name ? params->m_Name : tnHashReverseSafe64(params->m_NameHash);

        for (uint32_t depth = 0; depth < MAX_HIERARCHICAL_DEPTH; ++depth)
        {
            const tnArray<uint16_t>& level = collection->m_LevelIndices[depth];
            const uint32_t count = level.Size();
            // Callbacks may reparent instances, which shortens a level.
            for (uint32_t i = 0; i < count && i < level.Size(); ++i)
            {
                uint16_t index = level[i];
                Instance* instance = collection->m_Instances[index];
                if (!instance)
                    continue;
                if (instance->m_Prototype == resource)
                {
                    // Without the replaced object the old components have no list to be finalised by.
                    if (previous_prototype)
                        ReplaceInstance(collection, index, previous_prototype, (Prototype*)resource, path);
                    continue;
                }
                CallOnReload(collection, instance, params->m_NameHash, resource, descriptor->m_OldResource);
            }
        }
    }
}
