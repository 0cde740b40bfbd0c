// Camera resources: the decoded description in a record that stays across reloads.
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_camera.h"

namespace tnGameSystem
{
    using namespace tnResource;

    Result ResCameraCreate(const CreateCallbackParams* params)
    {
        CameraResource* resource = new CameraResource();
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &resource->m_Desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
        {
            delete resource;
            return r;
        }
        params->m_Resource->m_Resource = resource;
        return RESULT_OK;
    }

    Result ResCameraDestroy(const DestroyCallbackParams* params)
    {
        CameraResource* resource = (CameraResource*)params->m_Resource->m_Resource;
        FreeMessage(resource->m_Desc);
        delete resource;
        return RESULT_OK;
    }

    Result ResCameraRecreate(const RecreateCallbackParams* params)
    {
        tnGameSystemTDF::CameraDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        CameraResource* resource = (CameraResource*)params->m_Resource->m_Resource;
        FreeMessage(resource->m_Desc);
        resource->m_Desc = desc;
        return RESULT_OK;
    }
}
