// The light resource type: keeps the decoded light_desc for the light component.
#ifndef TN_GAMESYS_RES_LIGHT_H
#define TN_GAMESYS_RES_LIGHT_H

#include "gamesys/gamesys_tdf.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    struct LightResource
    {
        tnGameSystemTDF::LightDesc* m_Desc; // owned
    };

    tnResource::Result ResLightCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResLightDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResLightRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
