// Label resources: world-space material and font.
#include "gamesys/resources/res_label.h"

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_message_record.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Each resource is stored in the record as soon as it is acquired, so after a failure
    // ReleaseMembers can tell by the null pointers what there is to give back.
    Result AcquireLabelResources(HFactory factory, LabelResource* resource)
    {
        Result r = Get(factory, resource->m_Desc->m_Material, "materialc", (void**)&resource->m_Material);
        if (r != RESULT_OK)
            return r;
        // Checked before the font is fetched, so an unsuitable material ends the load early.
        r = CheckWorldSpaceMaterial(WORLD_SPACE_LABEL, resource->m_Material);
        if (r != RESULT_OK)
            return r;
        return Get(factory, resource->m_Desc->m_Font, "fontc", (void**)&resource->m_FontMap);
    }

    // Gives back what the record holds; the record itself stays.
    static void ReleaseMembers(HFactory factory, LabelResource* resource)
    {
        FreeMessage(resource->m_Desc);
        if (resource->m_Material)
            Release(factory, resource->m_Material);
        if (resource->m_FontMap)
            Release(factory, resource->m_FontMap);
        *resource = LabelResource();
    }

    // Hints the two paths that AcquireLabelResources gets, and leaves the decoded message in
    // m_PreloadData instead of freeing it.
    Result ResLabelPreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::LabelDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        HintPreload(params->m_HintInfo, desc->m_Material);
        HintPreload(params->m_HintInfo, desc->m_Font);
        *params->m_PreloadData = desc;
        return RESULT_OK;
    }

    // Supplies the label's own acquire and release steps to the shared record handling; the three
    // callbacks below only forward to it.
    typedef MessageRecord<LabelResource, tnGameSystemTDF::LabelDesc, AcquireLabelResources, ReleaseMembers> LabelRecord;

    Result ResLabelCreate(const CreateCallbackParams* params)
    {
        return LabelRecord::Create(params);
    }

    Result ResLabelDestroy(const DestroyCallbackParams* params)
    {
        return LabelRecord::Destroy(params);
    }

    Result ResLabelRecreate(const RecreateCallbackParams* params)
    {
        return LabelRecord::Recreate(params);
    }
}
