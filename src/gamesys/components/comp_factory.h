// The factory component: spawns instances of one game-object prototype into
// its collection on `create` messages and for the `factory` Lua module, and
// loads a dynamically loaded prototype on request.
#ifndef TN_GAMESYS_COMP_FACTORY_H
#define TN_GAMESYS_COMP_FACTORY_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_factory_load.h"
#include "gamesys/resources/res_factory.h"
#include "tlib/core/index_pool.h"

namespace tnGameSystem
{
    struct FactoryComponent
    {
        FactoryResource*       m_Resource;    // null for a free entry
        tnResource::HPreloader m_Preloader;   // of a dynamic load in progress
        // Lua registry references written by factory.load; LUA_NOREF when unset.
        int32_t                m_FunctionRef; // the completion function
        int32_t                m_InstanceRef; // the script instance that asked
        int32_t                m_URLRef;      // the factory's URL as the script passed it
        uint32_t               m_Loading : 1;
        uint32_t               m_AddedToUpdate : 1;
    };

    struct FactoryWorld
    {
        tnArray<FactoryComponent> m_Components; // size is the capacity
        tnIndexPool<uint32_t>     m_Free;
    };

    void SetFactoryCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult CompFactoryNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult CompFactoryDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult CompFactoryCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult CompFactoryDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult CompFactoryAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult CompFactoryUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                 tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult CompFactoryOnMessage(const tnGameObject::ComponentOnMessageParams* params);

    // For the `factory` Lua module; collection is the calling script's, whose
    // resource factory loads and releases.
    FactoryLoadStatus        CompFactoryGetLoadStatus(FactoryComponent* component);
    bool                     CompFactoryLoad(tnGameObject::HCollection collection, FactoryComponent* component);
    bool                     CompFactoryUnload(tnGameObject::HCollection collection, FactoryComponent* component);
    // The held prototype, or acquired now; null on failure.
    tnGameObject::Prototype* CompFactoryGetPrototype(tnGameObject::HCollection collection, FactoryComponent* component);
}

#endif
