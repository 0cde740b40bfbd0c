// The factory resource type: a factory description and the game-object
// prototype it spawns, held from load time unless loaded dynamically.
#ifndef TN_GAMESYS_RES_FACTORY_H
#define TN_GAMESYS_RES_FACTORY_H

#include "gameobject/gameobject.h"
#include "gamesys/gamesys_tdf.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    struct FactoryResource
    {
        tnGameSystemTDF::FactoryDesc* m_Desc;       // owned
        tnGameObject::Prototype*      m_Prototype; // null while not loaded
    };

    tnResource::Result ResFactoryPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResFactoryCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResFactoryDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResFactoryRecreate(const tnResource::RecreateCallbackParams* params);

    // Acquires the message's prototype into the record unless it loads
    // dynamically.
    tnResource::Result AcquireFactoryPrototype(tnResource::HFactory factory, const tnGameSystemTDF::FactoryDesc* message,
                                               FactoryResource* resource);
    // Releases the held prototype, if any.
    void               ReleaseFactoryResources(tnResource::HFactory factory, FactoryResource* resource);
}

#endif
