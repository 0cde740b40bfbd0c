// Collection-proxy resources: the description in a record that stays across
// reloads, with the hash of the resource's path.
#include "gamesys/resources/res_collection_proxy.h"

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_desc_record.h"

namespace tnGameSystem
{
    using namespace tnResource;

    Result ResCollectionProxyCreate(const CreateCallbackParams* params)
    {
        Result r = CreateDescRecord<CollectionProxyResource>(params);
        if (r == RESULT_OK)
            ((CollectionProxyResource*)params->m_Resource->m_Resource)->m_UrlHash = tnHashString64(params->m_Filename);
        return r;
    }

    Result ResCollectionProxyDestroy(const DestroyCallbackParams* params)
    {
        return DestroyDescRecord<CollectionProxyResource>(params);
    }

    Result ResCollectionProxyRecreate(const RecreateCallbackParams* params)
    {
        return RecreateDescRecord<CollectionProxyResource>(params);
    }
}
