// The spine model resource type ("spinemodelc", declared by a static type
// descriptor): which rig scene a spine model component shows, its default
// animation and skin, its blend mode and its world-space material.
#ifndef TN_GAMESYS_RES_SPINE_MODEL_H
#define TN_GAMESYS_RES_SPINE_MODEL_H

#include "gamesys/spine_model_tdf.h"
#include "render/render.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    struct RigSceneResource;

    struct SpineModelResource
    {
        tnGameSystemTDF::SpineModelDesc* m_Model; // owned
        RigSceneResource*                m_RigScene;
        tnRender::Material*              m_Material;
    };

    tnResource::Result RegisterSpineModelResourceType(tnResource::TypeRegistrationParams& params);

    tnResource::Result ResSpineModelPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResSpineModelCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResSpineModelDestroy(const tnResource::DestroyCallbackParams* params);
    // Acquires the new dependencies aside: on failure the resource keeps its
    // message, rig scene and material.
    tnResource::Result ResSpineModelRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
