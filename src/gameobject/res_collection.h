// The "collectionc" resource type: a collection file loaded into a live
// collection of instances with their transforms, hierarchy, ids and
// per-instance component properties. The resource object is the HCollection.
#ifndef TN_GAMEOBJECT_RES_COLLECTION_H
#define TN_GAMEOBJECT_RES_COLLECTION_H

#include "gameobject/gameobject.h"
#include "resource/resource.h"

namespace tnGameObjectTDF { struct CollectionDesc; }

namespace tnGameObject
{
    // Registers "collectionc" with the factory; the context is the HRegister
    // found in params.m_Contexts under the extension hash (asserted).
    tnResource::Result RegisterCollectionResourceType(tnResource::TypeRegistrationParams& params);

    tnResource::Result ResCollectionPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResCollectionCreate(const tnResource::CreateCallbackParams* params);
    // Only marks the collection: the register deletes it at its next post-update.
    tnResource::Result ResCollectionDestroy(const tnResource::DestroyCallbackParams* params);
    // Builds a new collection and puts it behind the live handle; on failure
    // the old collection keeps running.
    tnResource::Result ResCollectionRecreate(const tnResource::RecreateCallbackParams* params);

    // Builds the collection of a description; nothing is left behind on failure.
    // The resource size estimate goes to *out_size when given.
    tnResource::Result AcquireResources(tnResource::HFactory factory, HRegister regist, const tnGameObjectTDF::CollectionDesc* desc,
                                        const char* filename, HCollection* out_collection, uint32_t* out_size);
}

#endif
