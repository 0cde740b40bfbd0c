// The camera resource type: keeps the decoded camera_desc for the camera component.
#ifndef TN_GAMESYS_RES_CAMERA_H
#define TN_GAMESYS_RES_CAMERA_H

#include "gamesys/camera_tdf.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    struct CameraResource
    {
        tnGameSystemTDF::CameraDesc* m_Desc; // owned
    };

    tnResource::Result ResCameraCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResCameraDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResCameraRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
