// The collection-factory component: the load state of the prototypes a
// collection description's instances need, loaded on request when the
// description loads dynamically; the `collectionfactory` Lua module spawns.
#ifndef TN_GAMESYS_COMP_COLLECTION_FACTORY_H
#define TN_GAMESYS_COMP_COLLECTION_FACTORY_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_factory_load.h"
#include "gamesys/resources/res_collection_factory.h"
#include "tlib/core/index_pool.h"

namespace tnGameSystem
{
    struct CollectionFactoryComponent
    {
        CollectionFactoryResource* m_Resource;    // null for a free entry
        tnResource::HPreloader     m_Preloader;   // of a dynamic load in progress
        // Lua registry references written by collectionfactory.load; LUA_NOREF when unset.
        int32_t                    m_FunctionRef; // the completion function
        int32_t                    m_InstanceRef; // the script instance that asked
        int32_t                    m_URLRef;      // the component's URL as the script passed it
        uint32_t                   m_Loading : 1;
        uint32_t                   m_AddedToUpdate : 1;
    };

    struct CollectionFactoryWorld
    {
        tnArray<CollectionFactoryComponent> m_Components; // size is the capacity
        tnIndexPool<uint32_t>               m_Free;
    };

    void SetCollectionFactoryCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult CompCollectionFactoryNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult CompCollectionFactoryDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult CompCollectionFactoryCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult CompCollectionFactoryDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult CompCollectionFactoryAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult CompCollectionFactoryUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                           tnGameObject::ComponentsUpdateResult* update_result);

    // For the `collectionfactory` Lua module; collection is the calling
    // script's, whose resource factory loads and releases.
    FactoryLoadStatus CompCollectionFactoryGetLoadStatus(CollectionFactoryComponent* component);
    bool              CompCollectionFactoryLoad(tnGameObject::HCollection collection, CollectionFactoryComponent* component);
    bool              CompCollectionFactoryUnload(tnGameObject::HCollection collection, CollectionFactoryComponent* component);
    void              CompCollectionFactoryReleaseResources(tnResource::HFactory factory, CollectionFactoryComponent* component);
}

#endif
