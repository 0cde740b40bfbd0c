// The collection-factory resource type: the decoded description of a
// collection file (read directly, not loaded as a collection) and the
// prototypes its instances use, held from load time unless loaded dynamically.
#ifndef TN_GAMESYS_RES_COLLECTION_FACTORY_H
#define TN_GAMESYS_RES_COLLECTION_FACTORY_H

#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject_desc_tdf.h"
#include "gamesys/gamesys_tdf.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    struct CollectionFactoryResource
    {
        tnGameObjectTDF::CollectionDesc* m_CollectionDesc;      // owned
        tnArray<void*>                   m_CollectionResources; // held prototypes, one per instance that names one
        bool                             m_LoadDynamically;
    };

    tnResource::Result ResCollectionFactoryPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResCollectionFactoryCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResCollectionFactoryDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResCollectionFactoryRecreate(const tnResource::RecreateCallbackParams* params);

    // Reads and decodes the message's collection file into the record.
    tnResource::Result LoadCollectionPrototype(tnResource::HFactory factory, const tnGameSystemTDF::CollectionFactoryDesc* message,
                                               CollectionFactoryResource* resource);
    // Acquires the instances' prototypes unless the record loads dynamically;
    // on failure the caller releases what was appended.
    tnResource::Result AcquireCollectionFactoryPrototypes(tnResource::HFactory factory, CollectionFactoryResource* resource);
    // Appends the prototype of every instance that names one, in order; the
    // first failure is answered.
    tnResource::Result AcquireInstancePrototypes(tnResource::HFactory factory, CollectionFactoryResource* resource);
    void               ReleaseCollectionFactoryPrototypes(tnResource::HFactory factory, CollectionFactoryResource* resource);
}

#endif
