// Label resources: world-space material and font.
#include "gamesys/resources/res_label.h"

#include "gamesys/gamesys_private.h"

namespace tnGameSystem
{
    using namespace tnResource;

    Result AcquireLabelResources(HFactory factory, LabelResource* resource)
    {
        Result r = Get(factory, resource->m_DDF->m_Material, (void**)&resource->m_Material);
        if (r != RESULT_OK)
            return r;
        r = CheckWorldSpaceMaterial(WORLD_SPACE_LABEL, resource->m_Material);
        if (r != RESULT_OK)
            return r;
        return Get(factory, resource->m_DDF->m_Font, (void**)&resource->m_FontMap);
    }

    // Gives back what the record holds; the record itself stays.
    static void ReleaseMembers(HFactory factory, LabelResource* resource)
    {
        FreeMessage(resource->m_DDF);
        if (resource->m_Material)
            Release(factory, resource->m_Material);
        if (resource->m_FontMap)
            Release(factory, resource->m_FontMap);
        *resource = LabelResource();
    }

    Result ResLabelPreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::LabelDesc* ddf = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &ddf, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        HintPreload(params->m_HintInfo, ddf->m_Material);
        HintPreload(params->m_HintInfo, ddf->m_Font);
        *params->m_PreloadData = ddf;
        return RESULT_OK;
    }

    Result ResLabelCreate(const CreateCallbackParams* params)
    {
        LabelResource* resource = new LabelResource();
        resource->m_DDF = (tnGameSystemTDF::LabelDesc*)params->m_PreloadData;
        Result r = AcquireLabelResources(params->m_Factory, resource);
        if (r != RESULT_OK)
        {
            ReleaseMembers(params->m_Factory, resource);
            delete resource;
            return r;
        }
        params->m_Resource->m_Resource = resource;
        return RESULT_OK;
    }

    Result ResLabelDestroy(const DestroyCallbackParams* params)
    {
        LabelResource* resource = (LabelResource*)params->m_Resource->m_Resource;
        ReleaseMembers(params->m_Factory, resource);
        delete resource;
        return RESULT_OK;
    }

    Result ResLabelRecreate(const RecreateCallbackParams* params)
    {
        LabelResource next = LabelResource();
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &next.m_DDF, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        r = AcquireLabelResources(params->m_Factory, &next);
        if (r != RESULT_OK)
        {
            ReleaseMembers(params->m_Factory, &next);
            return r;
        }
        LabelResource* resource = (LabelResource*)params->m_Resource->m_Resource;
        ReleaseMembers(params->m_Factory, resource);
        *resource = next;
        return RESULT_OK;
    }
}
