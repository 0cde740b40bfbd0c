// The "collectionc" resource type: a collection file becomes a live collection
// of instances; hot reload builds a new one behind the same handle.
#include "gameobject/res_collection.h"

#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>
#include "gameobject/gameobject_desc_tdf.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props.h"
#include "gameobject/res_gameobject.h"
#include "tdf/tdf.h"
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/message.h"

namespace tnGameObject
{
    // Turns a parsed collection description into a running collection and, on hot reload, puts a
    // rebuilt one behind an unchanged handle. Preload parses the buffer and leaves the description
    // for Create, which passes it to AcquireResources and frees it. AcquireResources works in
    // passes that each rely on the one before: allocate and name the instances, link parents,
    // compute world transforms, then create components and set their properties. Recreate runs the
    // same build while the old collection is stopped and unbound, and brings the old one back if
    // the build or its Init fails.
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // Bytes, as the factory reports them for a collection.
    static uint32_t ResourceSizeEstimate(const Collection* collection)
    {
        // Counts capacities, not used entries. With 10 instances, ids, transforms and pool indices
        // and an input stack of 16: 10 + 20 + 80 + 16 + 934 = 1060, times 4 is 4240, plus 10 is
        // 4250, doubled is 8500.
        const uint32_t instances = collection->m_Instances.Capacity();
        const uint32_t ids = collection->m_IDToInstance.Capacity();
        const uint32_t transforms = collection->m_WorldTransforms.Capacity();
        const uint32_t input_stack = collection->m_InputFocusStack.Capacity();
        const uint32_t index_pool = collection->m_InstanceIndices.Capacity();
        return 2 * (4 * (instances + 2 * ids + 8 * transforms + input_stack + 934) + index_pool);
    }

    // Null for an empty path, a failed prototype lookup or a failed allocation; AcquireResources
    // reports all three as RESULT_FORMAT_ERROR. On success the reference from GetPrototype is not
    // released here, as the instance goes on using the prototype.
    static Instance* InstantiatePrototype(Collection* collection, const tnGameObjectTDF::InstanceDesc& desc)
    {
        const char* path = desc.m_Prototype;
        if (!path || !path[0])
            return 0;
        Prototype* resource = 0;
        if (GetPrototype(collection->m_Factory, path, &resource) != tnResource::RESULT_OK)
            return 0;
        Instance* instance = AllocInstance(collection, resource, path);
        if (!instance)
            tnResource::Release(collection->m_Factory, resource);
        return instance;
    }

    // Hands every component whose type takes properties its set; false when
    // the load must fail.
    static bool SetComponentProperties(Instance* instance, const tnGameObjectTDF::InstanceDesc& desc, const char* filename)
    {
        for (ComponentWalk walk(instance->m_Collection, instance); walk.Next(); )
        {
            const PrototypeComponent& component = *walk.m_Component;
            ComponentType* type = walk.m_Type;
            ComponentUserData* user_data = walk.m_UserData;
            if (!type->m_SetPropertiesFunction)
                continue;
            // Fails even when the description has no properties for this component: a type with a
            // set-properties function must have user data.
            if (!user_data)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                             "Unable to set properties for the component '%s' in game object '%s' since it has no ability to store them.",
                             tnHashReverseSafe64(component.m_Id), desc.m_Id);
                return false;
            }

            // Stays as constructed when no entry matches, and the component's function is still
            // called with it.
            PropertySet property_set;
            for (uint32_t j = 0; j < desc.m_ComponentProperties.m_ArrayCount; ++j)
            {
                const tnGameObjectTDF::ComponentPropertyDesc& properties = desc.m_ComponentProperties[j];
                // Entries match by the hash of their id, and the break below makes the first match
                // win. An entry that names no component of the instance is passed over without a
                // message.
                if (tnHashString64(properties.m_Id) != component.m_Id)
                    continue;
                PropertyContainer* container = CreatePropertyContainerFromDeclarations(&properties.m_PropertyDecls);
                if (!container)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not read properties of game object '%s' in collection %s.",
                                 desc.m_Id, filename);
                    return false;
                }
                property_set.m_GetPropertyCallback = PropertyContainerGetProperty;
                property_set.m_FreeUserDataCallback = DestroyPropertyContainer;
                property_set.m_UserData = container;
                break;
            }

            // The component owns the set from here on; its answer is not checked.
            ComponentSetPropertiesParams params;
            params.m_Instance = instance;
            params.m_PropertySet = property_set;
            params.m_UserData = user_data;
            type->m_SetPropertiesFunction(&params);
        }
        return true;
    }

    // For instances that have no components to destroy. The identifier goes first, while the
    // instance is still allocated; callers then clear the entry in created, so that no later step
    // uses the pointer.
    static void ReleaseWithoutComponents(Collection* collection, Instance* instance)
    {
        ReleaseIdentifier(collection, instance);
        ReleaseInstance(collection, instance);
    }

    // The description stays with the caller. Missing children, name clashes and failed parenting
    // are logged and tolerated, while a missing prototype, failed components or failed properties
    // fail the load.
    tnResource::Result AcquireResources(tnResource::HFactory factory, HRegister regist, const tnGameObjectTDF::CollectionDesc* desc,
                                        const char* filename, HCollection* out_collection, uint32_t* out_size)
    {
        *out_collection = 0;
        HCollection hcollection = NewCollection(desc->m_Name, factory, regist, GetCollectionDefaultCapacity(regist));
        if (!hcollection)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "AcquireResources NewCollection RESULT_OUT_OF_RESOURCES");
            return tnResource::RESULT_OUT_OF_RESOURCES;
        }
        Collection* collection = hcollection->m_Collection;
        const uint32_t scale_along_z = desc->m_ScaleAlongZ & 1;
        collection->m_ScaleAlongZ = scale_along_z;

        // created[i] is the instance of desc->m_Instances[i]; null once released.
        tnArray<Instance*> created;
        tnResource::Result result = LoadPropertyResources(factory, desc->m_PropertyResources.m_Data,
                                                          desc->m_PropertyResources.m_ArrayCount, collection->m_PropertyResources);
        if (result != tnResource::RESULT_OK)
            goto failed;

        created.SetCapacity(desc->m_Instances.m_ArrayCount);
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            const tnGameObjectTDF::InstanceDesc& instance_desc = desc->m_Instances[i];
            Instance* instance = InstantiatePrototype(collection, instance_desc);
            if (!instance)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not instantiate game object from prototype %s.",
                             instance_desc.m_Prototype ? instance_desc.m_Prototype : "");
                result = tnResource::RESULT_FORMAT_ERROR;
                // Leaves the loop rather than jumping to failed: the instances made so far still
                // get components below, because DeleteCollection destroys components for those
                // left in the collection. If the third of five fails, created holds two entries
                // and the later passes handle only those.
                break;
            }
            instance->m_ScaleAlongZ = scale_along_z;
            SetLocalTransform(instance, instance_desc);

            const char* id = instance_desc.m_Id;
            // The part up to and including the last slash goes into the path hash state: for
            // "/sub/go" last_slash - id is 4, so the 5 characters "/sub/" are hashed. An id
            // without a slash adds nothing, and the load goes on.
            const char* last_slash = strrchr(id, '/');
            if (last_slash)
                tnHashUpdateBuffer64(&instance->m_CollectionPathHashState, id, (uint32_t)(last_slash - id + 1));
            else
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The id of %s has an incorrect format, missing path specifier.", id);

            // A clash does not fail the load. The instance is pushed all the same, since the
            // passes below pair created[i] with desc->m_Instances[i].
            if (SetId(hcollection, instance, id) != RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to set identifier %s. Name clash?", id);
            created.Push(instance);
        }

        // Runs after the ids are set, so a parent may come before or after its children in the
        // description.
        for (uint32_t i = 0; i < created.Size(); ++i)
        {
            Instance* parent = created[i];
            const tnGameObjectTDF::InstanceDesc& instance_desc = desc->m_Instances[i];
            for (uint32_t c = 0; c < instance_desc.m_Children.m_ArrayCount; ++c)
            {
                const char* child_name = instance_desc.m_Children[c];
                tnHash64 child_id = ResolvePath(parent, child_name, (uint32_t)strlen(child_name));
                Instance* child = FindInstance(hcollection, child_id);
                if (!child)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Child not found: %s", child_name);
                    continue;
                }
                Result parent_result = SetParent(child, parent);
                if (parent_result != RESULT_OK)
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to set %s as parent to %s (%d)", instance_desc.m_Id,
                                 child_name, (int)parent_result);
            }
        }
        // Needs the finished hierarchy, because a child's world transform builds on its parent's,
        // and comes before the components so that they are created with world transforms in place.
        UpdateTransforms(collection);

        for (uint32_t i = 0; i < created.Size(); ++i)
        {
            Instance* instance = created[i];
            // A failure releases this instance alone and lets the loop go on, so the remaining
            // instances get their components before the collection is deleted. The stored result
            // makes the load fail after the loop.
            if (!CreateComponents(collection, instance))
            {
                ReleaseWithoutComponents(collection, instance);
                created[i] = 0;
                result = tnResource::RESULT_FORMAT_ERROR;
                continue;
            }
            // This instance already has its components, so it is left for DeleteCollection like
            // those before it. With five instances and a failure at index 2, only indexes 3 and 4
            // are released by hand.
            if (!SetComponentProperties(instance, desc->m_Instances[i], filename))
            {
                // The instances after this one have no components yet, so
                // deleting the collection must not destroy any for them.
                for (uint32_t j = i + 1; j < created.Size(); ++j)
                {
                    ReleaseWithoutComponents(collection, created[j]);
                    created[j] = 0;
                }
                result = tnResource::RESULT_FORMAT_ERROR;
                goto failed;
            }
        }

        // Only logged: the listed sub collections are ignored and the load can still succeed.
        if (desc->m_CollectionInstances.m_ArrayCount != 0)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Sub collections must be merged before loading.");

        if (result == tnResource::RESULT_OK)
        {
            *out_collection = hcollection;
            if (out_size)
                *out_size = ResourceSizeEstimate(collection);
            return tnResource::RESULT_OK;
        }

    failed:
        // Reached by goto or by falling through with a stored error. The property resource list is
        // a member of the collection, so it has to be unloaded before the collection is deleted.
        UnloadPropertyResources(factory, collection->m_PropertyResources);
        DeleteCollection(hcollection);
        return result;
    }

    // Hints the non-empty prototype paths and the property resources so that the factory can load
    // them ahead of Create. The description stays allocated in m_PreloadData until
    // ResCollectionCreate frees it.
    tnResource::Result ResCollectionPreload(const tnResource::PreloadCallbackParams* params)
    {
        tnGameObjectTDF::CollectionDesc* desc = 0;
        tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &desc);
        if (result != tnResource::RESULT_OK)
            return result;
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            const char* prototype = desc->m_Instances[i].m_Prototype;
            if (prototype && prototype[0])
                tnResource::HintPreload(params->m_HintInfo, prototype);
        }
        for (uint32_t i = 0; i < desc->m_PropertyResources.m_ArrayCount; ++i)
            tnResource::HintPreload(params->m_HintInfo, desc->m_PropertyResources[i]);
        *params->m_PreloadData = desc;
        return tnResource::RESULT_OK;
    }

    tnResource::Result ResCollectionCreate(const tnResource::CreateCallbackParams* params)
    {
        tnGameObjectTDF::CollectionDesc* desc = (tnGameObjectTDF::CollectionDesc*)params->m_PreloadData;
        if (!desc)
        {
            tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &desc);
            if (result != tnResource::RESULT_OK)
                return result;
        }

        HCollection hcollection = 0;
        uint32_t size = 0;
        tnResource::Result result = AcquireResources(params->m_Factory, (HRegister)params->m_Context, desc, params->m_Filename,
                                                     &hcollection, &size);
        // Freed before the result is checked, so both outcomes release it; the collection must
        // hold no pointer into it.
        tnTDF::FreeLoadedMessage(desc);
        if (result != tnResource::RESULT_OK)
            return result;
        tnResource::SetDescriptorResource(params->m_Resource, hcollection);
        tnResource::SetResourceSize(params->m_Resource, size);
        return tnResource::RESULT_OK;
    }

    tnResource::Result ResCollectionDestroy(const tnResource::DestroyCallbackParams* params)
    {
        HCollection hcollection = (HCollection)params->m_Resource->m_Resource;
        UnloadPropertyResources(params->m_Factory, hcollection->m_Collection->m_PropertyResources);
        MarkCollectionForDeletion(hcollection);
        return tnResource::RESULT_OK;
    }

    // Swaps the collections behind two handles and keeps both directions of the link in step. A
    // second call with the same handles undoes the first, which is how a failed Init gets the old
    // collection back behind the live handle.
    static void ExchangeCollections(HCollection a, HCollection b)
    {
        Collection* collection_a = a->m_Collection;
        Collection* collection_b = b->m_Collection;
        a->m_Collection = collection_b;
        collection_b->m_HCollection = a;
        b->m_Collection = collection_a;
        collection_a->m_HCollection = b;
    }

    // Deletes a collection that the factory no longer reaches, with its property resources.
    static void DeleteReplaced(tnResource::HFactory factory, HCollection hcollection)
    {
        UnloadPropertyResources(factory, hcollection->m_Collection->m_PropertyResources);
        DeleteCollection(hcollection);
    }

    // Init of a collection that ran for a while: instances can sit behind
    // free slots, past the first n that Init visits, so every slot is visited.
    static void InitAgain(Collection* collection)
    {
        UpdateTransforms(collection);
        // A loop of its own, so that the InitInstance calls are over before the first instance
        // joins the update.
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
            InitInstance(collection, collection->m_Instances[i]);
        // Instances still on the to-add list join at the next Update.
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance && !instance->m_ToBeAdded)
                AddInstanceToUpdate(collection, instance);
        }
        DispatchAllSockets(collection);
        collection->m_Initialized = 1;
    }

    tnResource::Result ResCollectionRecreate(const tnResource::RecreateCallbackParams* params)
    {
        tnGameObjectTDF::CollectionDesc* desc = 0;
        // Parsing comes before anything is stopped, so an unreadable file leaves the running
        // collection untouched.
        tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &desc);
        if (result != tnResource::RESULT_OK)
            return result;

        HCollection live = (HCollection)params->m_Resource->m_Resource;
        Collection* old_collection = live->m_Collection;
        tnResource::HFactory factory = old_collection->m_Factory;
        HRegister regist = old_collection->m_Register;
        // Collections keep no name text: take it from the main socket to bind again later.
        char old_name[256];
        const char* socket_name = tnMessage::GetSocketName(old_collection->m_ComponentSocket);
        tnStrCopy(old_name, socket_name ? socket_name : "", sizeof(old_name));

        // Read before Final, because it decides whether the old collection must be started again
        // and whether the new one gets an Init.
        const bool was_initialized = old_collection->m_Initialized != 0;
        if (was_initialized)
            Final(live);
        // Frees the name for the new collection; the cell forgets the old one for now.
        UnbindCollection(old_collection);

        HCollection fresh = 0;
        uint32_t size = 0;
        const char* filename = params->m_Filename ? params->m_Filename : tnHashReverseSafe64(params->m_NameHash);
        result = AcquireResources(factory, regist, desc, filename, &fresh, &size);
        if (result != tnResource::RESULT_OK)
        {
            // AcquireResources has deleted its partial collection, so the name is free again.
            // Binding comes before InitAgain, which dispatches the collection's sockets.
            BindCollection(old_collection, old_name, factory, regist, live);
            if (was_initialized)
                InitAgain(old_collection);
            tnTDF::FreeLoadedMessage(desc);
            return result;
        }

        // The live handle now designates the new collection; fresh holds the old one.
        live->m_Collection = old_collection;
        old_collection->m_HCollection = live;
        ExchangeCollections(live, fresh);

        // If the old collection had not been initialized, Init is skipped and the new one is left
        // in that same state.
        if (!was_initialized || Init(live))
        {
            DeleteReplaced(factory, fresh);
            // The handle in m_Resource is unchanged and the old collection is already deleted, so
            // there is no old resource to report.
            params->m_Resource->m_OldResource = 0;
            tnResource::SetResourceSize(params->m_Resource, size);
            tnTDF::FreeLoadedMessage(desc);
            return tnResource::RESULT_OK;
        }

        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to initialize collection: %s", desc->m_Name);
        Final(live);
        ExchangeCollections(live, fresh);
        // After the second exchange fresh holds the new collection again. It must go before the
        // old one is bound, because it may occupy the same name.
        DeleteReplaced(factory, fresh);
        BindCollection(old_collection, old_name, factory, regist, live);
        // Needs no test of was_initialized: this point is reached only when it was true, since
        // otherwise Init would not have run.
        InitAgain(old_collection);
        tnTDF::FreeLoadedMessage(desc);
        return tnResource::RESULT_UNKNOWN_ERROR;
    }

    tnResource::Result RegisterCollectionResourceType(tnResource::TypeRegistrationParams& params)
    {
        void** context = params.m_Contexts->Get(params.m_NameHash);
        TN_ASSERT(context != 0);
        // The context value comes back as params->m_Context, which ResCollectionCreate casts to
        // HRegister.
        return tnResource::RegisterResourceType(params.m_Factory, params.m_Name, *context, ResCollectionPreload, ResCollectionCreate, 0,
                                                ResCollectionDestroy, ResCollectionRecreate);
    }

    static tnResource::ResourceTypeDescriptor g_CollectionTypeDescriptor;

    // The constructor runs during static initialization and announces the type without an explicit
    // call. It is defined after the descriptor, so that the descriptor is initialized first.
    static struct CollectionTypeRegistration
    {
        CollectionTypeRegistration()
        {
            tnResource::AddTypeDescriptor(&g_CollectionTypeDescriptor, "collectionc", RegisterCollectionResourceType, 0);
        }
    } g_CollectionTypeRegistration;
}
