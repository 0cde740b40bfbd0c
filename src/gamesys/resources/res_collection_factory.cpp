// Collection-factory resources: the collection description read from its
// file and one reference per instance prototype.
#include "gamesys/resources/res_collection_factory.h"

#include <stdlib.h>

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Bytes of the record beyond its file and its array.
    static const uint32_t RECORD_SIZE = 48;

    // Reads and decodes the collection but takes no prototype references; that is left to
    // AcquireCollectionFactoryPrototypes. Callers pass a zeroed record, so after a failure
    // m_CollectionDesc is null and can go to FreeMessage.
    Result LoadCollectionPrototype(HFactory factory, const tnGameSystemTDF::CollectionFactoryDesc* message,
                                   CollectionFactoryResource* resource)
    {
        void* bytes = 0;
        uint32_t size = 0;
        if (GetRaw(factory, message->m_Prototype, &bytes, &size) != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "failed to load collection prototype [%s]", message->m_Prototype);
            return RESULT_RESOURCE_NOT_FOUND;
        }
        resource->m_LoadDynamically = message->m_LoadDynamically;
        Result r = DecodeMessage(bytes, size, &resource->m_CollectionDesc, RESULT_TDF_ERROR);
        // The raw file bytes belong to this function. They are freed before the result is tested,
        // so success and failure both release them.
        free(bytes);
        if (r != RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to parse collection prototype [%s]", message->m_Prototype);
        return r;
    }

    // Treats null and empty paths alike. Preload's hints and the acquiring loop share this test,
    // so they agree on which instances count.
    static bool HasPrototype(const tnGameObjectTDF::InstanceDesc& instance)
    {
        return instance.m_Prototype && instance.m_Prototype[0];
    }

    Result AcquireCollectionFactoryPrototypes(HFactory factory, CollectionFactoryResource* resource)
    {
        // With dynamic loading the array stays empty. AcquireInstancePrototypes does not look at
        // the flag, so calling it directly loads the prototypes regardless.
        if (resource->m_LoadDynamically)
            return RESULT_OK;
        return AcquireInstancePrototypes(factory, resource);
    }

    Result AcquireInstancePrototypes(HFactory factory, CollectionFactoryResource* resource)
    {
        const tnGameObjectTDF::CollectionDesc* desc = resource->m_CollectionDesc;
        // An upper bound, since instances without a prototype add no entry: 5 instances, 2 of them
        // without one, fill 3 places. An index into this array is therefore not an instance index.
        resource->m_CollectionResources.SetCapacity(desc->m_Instances.m_ArrayCount);
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            const tnGameObjectTDF::InstanceDesc& instance = desc->m_Instances[i];
            if (!HasPrototype(instance))
                continue;
            void* prototype = 0;
            // One Get per instance, even when two name the same prototype; each has its own entry
            // and so its own Release.
            Result r = Get(factory, instance.m_Prototype, "goc", &prototype);
            // References taken so far stay in the array, and the caller has to release them.
            if (r != RESULT_OK)
                return r;
            resource->m_CollectionResources.Push(prototype);
        }
        return RESULT_OK;
    }

    void ReleaseCollectionFactoryPrototypes(HFactory factory, CollectionFactoryResource* resource)
    {
        for (uint32_t i = 0; i < resource->m_CollectionResources.Size(); ++i)
            Release(factory, resource->m_CollectionResources[i]);
        // Emptying the array keeps a later call from releasing the same references again.
        resource->m_CollectionResources.SetSize(0);
    }

    // With 8-byte pointers, a 100-byte file and 3 references give 100 + 24 + 48 = 172. The decoded
    // collection is not counted.
    static uint32_t ResourceSize(uint32_t file_size, const CollectionFactoryResource* resource)
    {
        return file_size + (uint32_t)sizeof(void*) * resource->m_CollectionResources.Size() + RECORD_SIZE;
    }

    // Gives back what the record holds and frees it.
    static void DeleteRecord(HFactory factory, CollectionFactoryResource* resource)
    {
        ReleaseCollectionFactoryPrototypes(factory, resource);
        FreeMessage(resource->m_CollectionDesc);
        delete resource;
    }

    Result ResCollectionFactoryPreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::CollectionFactoryDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        // Zeroed at creation, so DeleteRecord can take it at any stage of loading.
        CollectionFactoryResource* resource = new CollectionFactoryResource();
        r = LoadCollectionPrototype(params->m_Factory, desc, resource);
        // The factory message is done with once its flag has been copied and its prototype read,
        // whether or not the load succeeded.
        FreeMessage(desc);
        if (r != RESULT_OK)
        {
            DeleteRecord(params->m_Factory, resource);
            return RESULT_TDF_ERROR;
        }
        // Hints the prototypes that ResCollectionFactoryCreate will ask for. With dynamic loading
        // it asks for none, so none are hinted.
        if (!resource->m_LoadDynamically)
        {
            const tnGameObjectTDF::CollectionDesc* collection = resource->m_CollectionDesc;
            for (uint32_t i = 0; i < collection->m_Instances.m_ArrayCount; ++i)
            {
                if (HasPrototype(collection->m_Instances[i]))
                    HintPreload(params->m_HintInfo, collection->m_Instances[i].m_Prototype);
            }
        }
        *params->m_PreloadData = resource;
        return RESULT_OK;
    }

    Result ResCollectionFactoryCreate(const CreateCallbackParams* params)
    {
        CollectionFactoryResource* resource = (CollectionFactoryResource*)params->m_PreloadData;
        // The record comes from preload and is owned here from now on. If one prototype fails,
        // DeleteRecord gives back those already acquired along with the record.
        Result r = AcquireCollectionFactoryPrototypes(params->m_Factory, resource);
        if (r != RESULT_OK)
        {
            DeleteRecord(params->m_Factory, resource);
            return r;
        }
        params->m_Resource->m_Resource = resource;
        // Computed after acquiring, because the size counts the references held.
        params->m_Resource->m_ResourceSize = ResourceSize(params->m_BufferSize, resource);
        return RESULT_OK;
    }

    Result ResCollectionFactoryDestroy(const DestroyCallbackParams* params)
    {
        DeleteRecord(params->m_Factory, (CollectionFactoryResource*)params->m_Resource->m_Resource);
        return RESULT_OK;
    }

    Result ResCollectionFactoryRecreate(const RecreateCallbackParams* params)
    {
        tnGameSystemTDF::CollectionFactoryDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        // The replacement is built aside, so any failure below leaves the live record as it was.
        CollectionFactoryResource next = CollectionFactoryResource();
        r = LoadCollectionPrototype(params->m_Factory, desc, &next);
        FreeMessage(desc);
        // New references are taken before the old ones are released, so a prototype used by both
        // versions stays referenced throughout.
        if (r == RESULT_OK)
            r = AcquireCollectionFactoryPrototypes(params->m_Factory, &next);
        if (r != RESULT_OK)
        {
            // Acquiring may have stopped halfway, so whatever was taken is given back.
            ReleaseCollectionFactoryPrototypes(params->m_Factory, &next);
            FreeMessage(next.m_CollectionDesc);
            return r;
        }
        CollectionFactoryResource* resource = (CollectionFactoryResource*)params->m_Resource->m_Resource;
        // Nothing can fail from here on. The record keeps its address and only its contents
        // change, so pointers to it stay valid.
        ReleaseCollectionFactoryPrototypes(params->m_Factory, resource);
        FreeMessage(resource->m_CollectionDesc);
        resource->m_CollectionDesc = next.m_CollectionDesc;
        // The old array, already emptied, moves into next and goes away with it on return.
        resource->m_CollectionResources.Swap(next.m_CollectionResources);
        resource->m_LoadDynamically = next.m_LoadDynamically;
        params->m_Resource->m_ResourceSize = ResourceSize(params->m_BufferSize, resource);
        return RESULT_OK;
    }
}
