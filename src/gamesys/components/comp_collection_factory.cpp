// Collection factories: the world's fixed table and the dynamic loading of a
// description's prototypes with its completion call.
#include "gamesys/components/comp_collection_factory.h"

#include <string.h>

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;

    // Tracks the loading of prototypes for collection factories, using a table of components per
    // world. A load request marks the component as loading and, where something has to be fetched,
    // starts a preloader; the update then drives the loads and acquires the prototypes through a
    // callback. The acquired prototypes are held by the resource rather than the component, so
    // components with the same resource share them. Load and unload are refused while a dynamic
    // load is running, and descriptions that don't load dynamically skip both the fetching and the
    // releasing.
    void SetCollectionFactoryCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollectionFactoryNewWorld;
        type->m_DeleteWorldFunction = CompCollectionFactoryDeleteWorld;
        type->m_CreateFunction = CompCollectionFactoryCreate;
        type->m_DestroyFunction = CompCollectionFactoryDestroy;
        type->m_AddToUpdateFunction = CompCollectionFactoryAddToUpdate;
        type->m_UpdateFunction = CompCollectionFactoryUpdate;
    }

    static CollectionFactoryComponent* FromUserData(const ComponentUserData* user_data)
    {
        // Valid for user data written by CompCollectionFactoryCreate, which stores the entry's
        // address there.
        return (CollectionFactoryComponent*)(uintptr_t)*user_data;
    }

    static lua_State* LuaState(const void* context)
    {
        return tnScript::GetContextLuaState(((const CollectionFactoryContext*)context)->m_ScriptContext);
    }

    CreateResult CompCollectionFactoryNewWorld(const ComponentNewWorldParams* params)
    {
        // The table size comes from the context, so it is fixed when the world is created.
        const uint32_t max = ((CollectionFactoryContext*)params->m_Context)->m_MaxCollectionFactoryCount;
        *params->m_World = NewLoaderWorld<CollectionFactoryWorld>(max);
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionFactoryDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        delete (CollectionFactoryWorld*)params->m_World;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionFactoryCreate(const ComponentCreateParams* params)
    {
        CollectionFactoryWorld* world = (CollectionFactoryWorld*)params->m_World;
        CollectionFactoryComponent* c = TakeLoaderEntry(world, (CollectionFactoryResource*)params->m_Resource);
        // A null entry means the table is full; user data is then left unwritten and the creation
        // fails.
        if (!c)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Can not create more collection factory components since the buffer is full (%d).", (int)world->m_Free.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        *params->m_UserData = (uintptr_t)c;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionFactoryDestroy(const ComponentDestroyParams* params)
    {
        CollectionFactoryWorld* world = (CollectionFactoryWorld*)params->m_World;
        CollectionFactoryComponent* c = FromUserData(params->m_UserData);
        // The Lua state is passed along because the entry's function, instance and URL references
        // belong to its registry.
        ReleaseLoaderEntry(LuaState(params->m_Context), world, c);
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionFactoryAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData(params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    // The preloader has loaded the prototypes: the acquisitions only add references.
    static bool OnPrototypesLoaded(void* user_data)
    {
        const FactoryLoadContext* context = (const FactoryLoadContext*)user_data;
        CollectionFactoryComponent* c = (CollectionFactoryComponent*)context->m_Component;
        CollectionFactoryResource* resource = c->m_Resource;
        // Without dynamic loading, a load request has nothing to acquire, so the callback just
        // reports success.
        if (!resource->m_LoadDynamically)
            return true;
        // Prototypes already held by the resource are let go before the new acquisition, so that a
        // load of an already loaded resource doesn't add a second set of references.
        CompCollectionFactoryReleaseResources(context->m_Factory, c);
        if (AcquireInstancePrototypes(context->m_Factory, resource) != tnResource::RESULT_OK)
        {
            // An acquisition can fail partway; releasing here keeps a partial set from being held
            // and taken for a loaded one.
            CompCollectionFactoryReleaseResources(context->m_Factory, c);
            return false;
        }
        return true;
    }

    UpdateResult CompCollectionFactoryUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TN_PROFILE("CollectionFactory", "Update");
        CollectionFactoryWorld* world = (CollectionFactoryWorld*)params->m_World;
        // Receives the whole table, with OnPrototypesLoaded as the step that turns preloaded data
        // into references held by the resource. The text is for a requesting script instance that
        // is gone when its load ends.
        UpdateLoads(LuaState(params->m_Context), GetCollectionFactory(params->m_Collection), world->m_Components, OnPrototypesLoaded,
                    "Could not run collectionfactory.load complete callback because the instance has been deleted.");
        return UPDATE_RESULT_OK;
    }

    FactoryLoadStatus CompCollectionFactoryGetLoadStatus(CollectionFactoryComponent* component)
    {
        // Loading is tested first, so a new load on a resource that already holds prototypes
        // reports STATUS_LOADING until it completes. Otherwise the resource's list decides, not
        // something stored in the component.
        if (component->m_Loading)
            return STATUS_LOADING;
        return component->m_Resource->m_CollectionResources.Empty() ? STATUS_UNLOADED : STATUS_LOADED;
    }

    bool CompCollectionFactoryLoad(HCollection collection, CollectionFactoryComponent* component)
    {
        CollectionFactoryResource* resource = component->m_Resource;
        if (resource->m_LoadDynamically)
        {
            if (component->m_Loading)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Trying to load factory prototype resources when already loading.");
                return false;
            }
            const tnGameObjectTDF::CollectionDesc* desc = resource->m_CollectionDesc;
            // When the resource already holds its prototypes, or the description has no instances,
            // no preloader is made; the request still goes through the loading state below.
            if (resource->m_CollectionResources.Empty() && desc->m_Instances.m_ArrayCount != 0)
            {
                tnArray<const char*> paths;
                // Room for one path per instance is the upper bound, so the pushes can't run out
                // of capacity. Three instances with prototypes a, none and b reserve 3 and pass 2
                // paths.
                paths.SetCapacity(desc->m_Instances.m_ArrayCount);
                for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
                {
                    const char* path = desc->m_Instances[i].m_Prototype;
                    if (path && path[0])
                        paths.Push(path);
                }
                // Instances without prototypes need nothing loaded.
                if (!paths.Empty())
                {
                    component->m_Preloader = tnResource::CreatePreloaderWithHints(GetCollectionFactory(collection), paths.Begin(), paths.Size());
                    // Returns before m_Loading is set, so the component isn't left waiting for a
                    // load that never started and can be asked again.
                    if (!component->m_Preloader)
                        return false;
                }
            }
        }
        // Set even without a preloader, so a request that needs no fetching is also finished by
        // the update instead of inside this call.
        component->m_Loading = 1;
        return true;
    }

    bool CompCollectionFactoryUnload(HCollection collection, CollectionFactoryComponent* component)
    {
        // Prototypes that weren't loaded on request stay with the resource; the call succeeds
        // without releasing them.
        if (!component->m_Resource->m_LoadDynamically)
            return true;
        // Releasing is refused during a load because the update may still acquire prototypes for
        // this component.
        if (component->m_Loading)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Trying to unload factory prototype resources while loading.");
            return false;
        }
        CompCollectionFactoryReleaseResources(GetCollectionFactory(collection), component);
        return true;
    }

    void CompCollectionFactoryReleaseResources(tnResource::HFactory factory, CollectionFactoryComponent* component)
    {
        // Works on the resource, so other components that use the same one lose the loaded
        // prototypes too.
        ReleaseCollectionFactoryPrototypes(factory, component->m_Resource);
    }
}
