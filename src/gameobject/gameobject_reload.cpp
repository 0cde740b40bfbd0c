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
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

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
            {
                *entry = instance;
                collection->m_IDVersion++;
            }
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

    static void FreeKeptIfUnused(tnResource::HFactory factory, KeptPrototype* kept)
    {
        if (kept->m_KeptInstanceCount > 0 || kept->m_ReplacedPrototype)
            return;
        ReleasePrototypeResources(factory, kept);
        delete kept;
    }

    static uint32_t CountInstancesOf(HRegister regist, Prototype* prototype)
    {
        uint32_t count = 0;
        for (uint32_t c = 0; c < regist->m_Collections.Size(); ++c)
        {
            const tnArray<Instance*>& instances = regist->m_Collections[c]->m_Instances;
            for (uint32_t i = 0; i < instances.Size(); ++i)
                count += instances[i] && instances[i]->m_Prototype == prototype;
        }
        return count;
    }

    // Each kept instance hands its reference of the live prototype to the
    // record, in m_PropertyResources, which a kept record has no other use for.
    bool ExchangeComponentLists(HRegister regist, Prototype* live, Prototype* replacement)
    {
        TN_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        const uint32_t users = CountInstancesOf(regist, live);
        KeptPrototype* kept = 0;
        if (users > 0)
        {
            kept = new (std::nothrow) KeptPrototype();
            if (!kept)
                return false;
            kept->m_PropertyResources.SetCapacity(users);
        }

        PrototypeComponent* components = live->m_Components;
        uint32_t component_count = live->m_ComponentCount;
        live->m_Components = replacement->m_Components;
        live->m_ComponentCount = replacement->m_ComponentCount;
        replacement->m_Components = kept ? 0 : components;
        replacement->m_ComponentCount = kept ? 0 : component_count;
        if (!kept)
            return true;

        kept->m_Components = components;
        kept->m_ComponentCount = component_count;
        kept->m_Kept = kept;
        kept->m_ReplacedPrototype = replacement;
        replacement->m_Kept = kept;
        for (uint32_t c = 0; c < regist->m_Collections.Size(); ++c)
        {
            tnArray<Instance*>& instances = regist->m_Collections[c]->m_Instances;
            for (uint32_t i = 0; i < instances.Size(); ++i)
            {
                if (!instances[i] || instances[i]->m_Prototype != live)
                    continue;
                instances[i]->m_Prototype = kept;
                kept->m_PropertyResources.Push(live);
                ++kept->m_KeptInstanceCount;
            }
        }
        return true;
    }

    void ReleaseKeptPrototype(tnResource::HFactory factory, KeptPrototype* kept)
    {
        TN_ASSERT(kept->m_KeptInstanceCount > 0);
        tnArray<void*>& references = kept->m_PropertyResources;
        tnResource::Release(factory, references.Back());
        references.Pop();
        --kept->m_KeptInstanceCount;
        FreeKeptIfUnused(factory, kept);
    }

    // A rebuilt instance's new record takes over the old record's reference
    // of the live prototype.
    static void HandOverKeptReference(tnResource::HFactory factory, KeptPrototype* kept)
    {
        TN_ASSERT(kept->m_KeptInstanceCount > 0);
        kept->m_PropertyResources.Pop();
        --kept->m_KeptInstanceCount;
        FreeKeptIfUnused(factory, kept);
    }

    void DetachKeptPrototype(tnResource::HFactory factory, Prototype* replaced)
    {
        KeptPrototype* kept = replaced->m_Kept;
        if (!kept)
            return;
        replaced->m_Kept = 0;
        kept->m_ReplacedPrototype = 0;
        FreeKeptIfUnused(factory, kept);
    }

    bool ReplaceInstance(Collection* collection, uint16_t index, KeptPrototype* kept, Prototype* new_prototype, const char* path)
    {
        TN_PROFILE("GameObject", "ReplaceInstance");
        Instance* old_instance = collection->m_Instances[index];
        TN_ASSERT(old_instance != 0 && old_instance->m_Prototype == kept);

        Instance* instance = NewInstanceRecord(new_prototype, path);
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
                FreeInstanceRecord(instance);
                instance = 0;
            }
        }
        if (!instance)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The instance '%s' could not be rebuilt from the reloaded prototype %s and keeps its components.",
                         tnHashReverseSafe64(old_instance->m_Identifier), path);
            return false;
        }

        // Whichever record runs its callbacks is the collection's instance
        // meanwhile, so that what they change lands in the record that stays.
        const bool initialized = old_instance->m_Initialized != 0;
        if (initialized)
        {
            StoreRecord(collection, instance);
            CallComponentStep(collection, instance, &ComponentType::m_InitFunction, false);
            instance->m_Initialized = 1;
            CopyPlacement(old_instance, instance);
            StoreRecord(collection, old_instance);
        }

        if (initialized)
        {
            CallComponentStep(collection, old_instance, &ComponentType::m_FinalFunction, false);
            old_instance->m_Initialized = 0;
        }
        // Running animations point into the old record and its components.
        DeleteAnimations(collection->m_HCollection, old_instance);
        DestroyComponents(collection, old_instance);
        tnHashRelease64(&old_instance->m_CollectionPathHashState);
        CopyPlacement(instance, old_instance);

        StoreRecord(collection, instance);
        ReplaceInFocusStack(collection, old_instance, instance);
        FreeInstanceRecord(old_instance);
        HandOverKeptReference(collection->m_Factory, kept);

        // An instance still on the to-add or to-delete list keeps its place
        // there, linked by index; the list's next pass handles the new record.
        if (instance->m_ToBeAdded || instance->m_ToBeDeleted)
            return true;
        return AddInstanceToUpdate(collection, instance);
    }

    // Entries of a kept record still holding the object a recreate replaced take the new one.
    static void CallOnReload(Collection* collection, Instance* instance, tnHash64 path_hash, void* resource, void* old_resource)
    {
        for (ComponentWalk walk(collection, instance); walk.Next(); )
        {
            PrototypeComponent* component = walk.m_Component;
            ComponentType* type = walk.m_Type;
            if (component->m_ResourceId != path_hash)
                continue;
            if (old_resource && component->m_Resource == old_resource)
                component->m_Resource = resource;
            if (!type->m_OnReloadFunction)
                continue;
            ComponentOnReloadParams params;
            params.m_Instance = instance;
            params.m_Resource = resource;
            params.m_World = walk.World();
            params.m_Context = type->m_Context;
            params.m_UserData = walk.m_UserData;
            type->m_OnReloadFunction(&params);
        }
    }

    struct RetargetContext
    {
        tnResource::HFactory m_Factory;
        tnHash64             m_PathHash;
        void*                m_Resource;
        void*                m_OldResource;
    };

    static bool RetargetPrototype(const tnResource::IteratorResource& iterated, void* user_data)
    {
        const RetargetContext* context = (const RetargetContext*)user_data;
        tnResource::ResourceDescriptor* descriptor = tnResource::FindDescriptorByHash(context->m_Factory, iterated.m_Id);
        if (!descriptor || descriptor->m_ResourceType->m_DestroyFunction != ResPrototypeDestroy)
            return true;
        Prototype* prototype = (Prototype*)descriptor->m_Resource;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            PrototypeComponent& component = prototype->m_Components[i];
            if (component.m_ResourceId == context->m_PathHash && component.m_Resource == context->m_OldResource)
                component.m_Resource = context->m_Resource;
        }
        return true;
    }

    void OnResourceReloaded(const tnResource::ReloadedCallbackParams* params)
    {
        TN_PROFILE("GameObject", "OnResourceReloaded");
        Collection* collection = (Collection*)params->m_UserData;
        const tnResource::ResourceDescriptor* descriptor = params->m_Resource;
        void* resource = descriptor->m_Resource;
        const char* path = params->m_Name ? params->m_Name : tnHashReverseSafe64(params->m_NameHash);

        // A recreate that handed back a new object destroys the old one after
        // the listeners: every loaded prototype still holding it, with or
        // without instances, takes the new one. Kept records are reached
        // through their instances below.
        if (descriptor->m_OldResource && descriptor->m_ResourceType->m_DestroyFunction != ResPrototypeDestroy)
        {
            RetargetContext context = { collection->m_Factory, params->m_NameHash, resource, descriptor->m_OldResource };
            tnResource::IterateResources(collection->m_Factory, RetargetPrototype, &context);
        }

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
                // Kept by this reload's recreate, which left the replaced prototype in m_OldResource.
                Prototype* prototype = instance->m_Prototype;
                KeptPrototype* kept = AsKeptPrototype(prototype);
                if (kept && kept->m_ReplacedPrototype && kept->m_ReplacedPrototype == descriptor->m_OldResource)
                {
                    ReplaceInstance(collection, index, kept, (Prototype*)resource, path);
                    continue;
                }
                // Made of the new list after the recreate.
                if (prototype == resource)
                    continue;
                CallOnReload(collection, instance, params->m_NameHash, resource, descriptor->m_OldResource);
            }
        }
    }
}
