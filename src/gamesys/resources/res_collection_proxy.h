// The collection-proxy resource type: the proxy description and the hash of
// the resource's own path; the proxy component loads the collection.
#ifndef TN_GAMESYS_RES_COLLECTION_PROXY_H
#define TN_GAMESYS_RES_COLLECTION_PROXY_H

#include "gamesys/gamesys_tdf.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct CollectionProxyResource
    {
        tnGameSystemTDF::CollectionProxyDesc* m_Desc;    // owned
        tnHash64                              m_UrlHash; // of the proxy resource's path; kept across recreates
    };

    tnResource::Result ResCollectionProxyCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResCollectionProxyDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResCollectionProxyRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
