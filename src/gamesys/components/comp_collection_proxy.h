// The collection proxy component: loads, initialises, steps and unloads a
// further collection on messages; the child collection's update, render,
// post-update and input run from inside the proxy's own collection passes.
#ifndef TN_GAMESYS_COMP_COLLECTION_PROXY_H
#define TN_GAMESYS_COMP_COLLECTION_PROXY_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/resources/res_collection_proxy.h"
#include "tlib/core/index_pool.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    struct CollectionProxyComponent
    {
        tnMessage::URL           m_UnloadSender;     // receives proxy_unloaded
        CollectionProxyResource* m_Resource;         // null for a free entry
        tnGameObject::HCollection m_Collection;     // the child, null while nothing is loaded
        tnGameObject::HInstance  m_Instance;
        uint32_t                 m_TimeStepMode;     // a tnGameSystemTDF::TimeStepMode
        float                    m_TimeStepFactor;
        float                    m_AccumulatedTime;  // seconds, discrete mode only
        uint16_t                 m_ComponentIndex;
        uint16_t                 m_Initialized : 1;
        uint16_t                 m_Enabled : 1;
        uint16_t                 m_EnableRequested : 1; // what the next Update makes of m_Enabled
        uint16_t                 m_UnloadPending : 1;   // proxy_unloaded at the next Update
        uint16_t                 m_AddedToUpdate : 1;
        tnResource::HPreloader   m_Preloader;        // of a running async_load
        tnMessage::URL           m_LoadSender;       // receives proxy_loaded
        tnMessage::URL           m_LoadReceiver;     // the proxy's own URL, sender of proxy_loaded
    };

    struct CollectionProxyWorld
    {
        tnArray<CollectionProxyComponent> m_Components; // size is the capacity
        tnIndexPool<uint32_t>             m_Free;
    };

    void SetCollectionProxyCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult CompCollectionProxyNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult CompCollectionProxyDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult CompCollectionProxyCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult CompCollectionProxyDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult CompCollectionProxyFinal(const tnGameObject::ComponentFinalParams* params);
    tnGameObject::CreateResult CompCollectionProxyAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult CompCollectionProxyUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                         tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult CompCollectionProxyRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult CompCollectionProxyPostUpdate(const tnGameObject::ComponentsPostUpdateParams* params);
    tnGameObject::UpdateResult CompCollectionProxyOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    tnGameObject::InputResult  CompCollectionProxyOnInput(const tnGameObject::ComponentOnInputParams* params);
    void                       CompCollectionProxyIterChildren(tnGameObject::SceneNodeIterator* it, tnGameObject::SceneNode* node);

    // For the `collectionproxy` Lua module: the path hash of the proxy
    // resource of the instance's component at that index; 0 when none.
    uint64_t CompCollectionProxyGetUrlHash(CollectionProxyWorld* world, tnHash64 instance_id, uint16_t component_index);
}

#endif
