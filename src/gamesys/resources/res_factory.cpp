// Factory resources: the description and, unless it loads dynamically, its
// prototype.
#include "gamesys/resources/res_factory.h"

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_message_record.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // With m_LoadDynamically set, the call succeeds without touching m_Prototype, so a freshly
    // cleared record keeps its null there. Otherwise the reference taken by Get stays in the
    // record until ReleaseFactoryResources gives it back.
    Result AcquireFactoryPrototype(HFactory factory, const tnGameSystemTDF::FactoryDesc* message, FactoryResource* resource)
    {
        if (message->m_LoadDynamically)
            return RESULT_OK;
        return Get(factory, message->m_Prototype, "goc", (void**)&resource->m_Prototype);
    }

    void ReleaseFactoryResources(HFactory factory, FactoryResource* resource)
    {
        if (resource->m_Prototype)
            Release(factory, resource->m_Prototype);
        // Clearing the pointer makes a second call release nothing.
        resource->m_Prototype = 0;
    }

    // Adapts AcquireFactoryPrototype to the two-argument form that MessageRecord takes, reading
    // the message from the record itself.
    static Result Acquire(HFactory factory, FactoryResource* resource)
    {
        return AcquireFactoryPrototype(factory, resource->m_Desc, resource);
    }

    static void ReleaseMembers(HFactory factory, FactoryResource* resource)
    {
        // The prototype goes back first, then the message is freed, and last the whole record is
        // reset so that no stale pointer stays in it.
        ReleaseFactoryResources(factory, resource);
        FreeMessage(resource->m_Desc);
        *resource = FactoryResource();
    }

    typedef MessageRecord<FactoryResource, tnGameSystemTDF::FactoryDesc, Acquire, ReleaseMembers, RESULT_TDF_ERROR> FactoryRecord;

    Result ResFactoryPreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::FactoryDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        // Hints the prototype under the same condition as AcquireFactoryPrototype gets it, so a
        // dynamic factory does not cause its prototype to be preloaded.
        if (!desc->m_LoadDynamically)
            HintPreload(params->m_HintInfo, desc->m_Prototype);
        *params->m_PreloadData = desc;
        return RESULT_OK;
    }

    Result ResFactoryCreate(const CreateCallbackParams* params)
    {
        return FactoryRecord::Create(params);
    }

    Result ResFactoryDestroy(const DestroyCallbackParams* params)
    {
        return FactoryRecord::Destroy(params);
    }

    Result ResFactoryRecreate(const RecreateCallbackParams* params)
    {
        return FactoryRecord::Recreate(params);
    }
}
