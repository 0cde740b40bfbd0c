// The frame passes: init, add to update, update, render, post-update and final.
#include "gameobject/gameobject.h"

#include "gameobject/gameobject_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // ---- Frame passes ----

    bool InitInstance(Collection* collection, HInstance instance)
    {
        // Init passes slots straight from the instance array, so an empty slot counts as success.
        if (!instance)
            return true;
        // A second call is reported but still carried out. The flag is raised before the
        // components run, so Final is due even if their init fails.
        if (instance->m_Initialized)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Instance is initialized twice, this may lead to undefined behaviour.");
        else
            instance->m_Initialized = 1;

        // Has to come before the matrix is built from m_Transform, so that the pending rotation is
        // part of it.
        ApplyPendingEuler(instance);
        tnVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        tnVMath::Matrix4 local = tnTransform::ToMatrix4(instance->m_Transform);
        // The parent's matrix is read as it stands and must be current by now: Init calls
        // UpdateTransforms first, and SpawnFromCollection places parents before children.
        if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            world[instance->m_Index] = local;
        else
            world[instance->m_Index] = ParentTimesChild(instance->m_ScaleAlongZ != 0, world[instance->m_Parent], local);
        return CallComponentStep(collection, instance, &ComponentType::m_InitFunction, true);
    }

    // Counterpart of InitInstance. The flag is cleared before the callbacks, so Final and
    // PostUpdate, which both test it, do not finalize an instance again. A call on an
    // uninitialized instance warns and still runs the callbacks.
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
        // Queuing an instance twice would overwrite its m_NextToAdd and break the chain behind it.
        TN_ASSERT(instance->m_ToBeAdded == 0);
        if (instance->m_ToBeDeleted)
            return;
        instance->m_ToBeAdded = 1;
        // The list is linked through slot indices. Queuing 5 and then 9 into an empty list gives
        // head 5, a link from 5 to 9, INVALID_INSTANCE_INDEX after 9, and tail 9, so instances are
        // added in the order they were queued.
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
        // Cleared before the deletion test, so the flag does not stay set on an instance that was
        // deleted while it waited. Such an instance is not added, which counts as success.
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
            // Read before the link is reset in the next step, which would otherwise lose the rest
            // of the list.
            index = instance->m_NextToAdd;
            instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
            if (!AddInstanceToUpdate(collection, instance))
                result = false;
        }
        return result;
    }

    bool FlushAddToUpdate(Collection* collection)
    {
        // Lets a caller work the list off without waiting for the next Update. It is refused while
        // m_InUpdate is set, as component types would gain instances in the middle of the pass
        // over them.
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

        // InitInstance reads the parent's world matrix, and the loop below goes by slot, where a
        // child may come first. All matrices are therefore brought up to date beforehand.
        UpdateTransforms(collection);

        bool result = true;
        // Taken once, before callbacks can spawn, so both loops cover the same range. The init
        // loop ends before the first of these instances is added to update.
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
        // Delivers what the init callbacks posted. Earlier failures stop neither this nor the flag
        // below; they show only in the result.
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
        // Covers the full slot range and tests for null, because used slots may have gaps.
        // Instances are finalized but not deleted; with their flag cleared, a later removal skips
        // Final.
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
        // A nested call leaves the add list to the next outer Update but still runs the component
        // types below.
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
        // Transforms, update and messages are handled type by type, so what one type posts to the
        // component socket can be delivered before the next type updates.
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            uint16_t type_index = regist->m_ComponentTypesOrder[i];
            ComponentType* type = &regist->m_ComponentTypes[type_index];

            tnProfile::AddCounter(regist->m_ComponentTypeCounters[type_index], collection->m_ComponentInstanceCount[type_index]);

            // Recomputing waits until a type needs it. If the first type moves objects, the second
            // does not read transforms and the third does, the matrices are computed before the
            // third.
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
                // Starts as false, so an update function that leaves it alone reports no movement.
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

        // Covers movement that no later type asked for, so that the world matrices are current
        // when Update returns.
        if (collection->m_DirtyTransforms)
            UpdateTransforms(collection);
        return result;
    }

    // Calls one world step (render, post-update) of every type that has it,
    // in update order; false when any failed.
    template <typename Params>
    static bool CallWorldStep(HCollection hcollection, UpdateResult (*ComponentType::*step)(const Params*))
    {
        // The member pointer selects the callback and Params follows from its signature, so render
        // and post-update share this loop. A failing type does not keep the later ones from being
        // called.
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
        // The component worlds get their step first, while instances marked for deletion still
        // exist.
        bool result = CallWorldStep(hcollection, &ComponentType::m_PostUpdateFunction);

        uint32_t deleted = 0;
        if (collection->m_InstancesToDeleteHead == INVALID_INSTANCE_INDEX)
        {
            if (!DispatchAllSockets(collection))
                result = false;
        }
        else
        {
            // A pass detaches the list, finalizes all of it, delivers messages and only then
            // deletes. Deletions requested meanwhile start a new list for the next pass. The limit
            // ends a chain in which each deletion causes another.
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
                    // Instances from a spawn that failed before Init arrive here uninitialized and
                    // skip Final.
                    if (instance->m_Initialized && !FinalInstance(collection, instance))
                        result = false;
                    // The link is read but not reset, since the second walk below follows the same
                    // chain.
                    index = instance->m_NextToDelete;
                }

                // Has to lie between the two walks: messages posted during Final are delivered
                // while the instances of this pass still exist.
                if (!DispatchAllSockets(collection))
                    result = false;

                for (uint16_t index = head; index != INVALID_INSTANCE_INDEX; )
                {
                    Instance* instance = InstanceAt(collection, index);
                    // Read before the deletion, after which the instance must not be used.
                    index = instance->m_NextToDelete;
                    DoDeleteInstance(collection, instance);
                    ++deleted;
                }

                if (collection->m_InstancesToDeleteHead == INVALID_INSTANCE_INDEX)
                    break;
            }
            // What is left stays linked from the head, and the next PostUpdate picks it up.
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
        // The index moves on only past collections that stay. The loop relies on DeleteCollection
        // taking its entry out of m_Collections, so that another may stand at i: with A and B
        // listed and A marked, i stays 0 and B is looked at next.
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
}
