// The display-profiles resource type: a display_profiles file becomes a
// render display-profiles object, replaced as a whole on recreate.
#ifndef TN_GAMESYS_RES_DISPLAY_PROFILES_H
#define TN_GAMESYS_RES_DISPLAY_PROFILES_H

#include "render/display_profiles.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    tnResource::Result ResDisplayProfilesCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResDisplayProfilesDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResDisplayProfilesRecreate(const tnResource::RecreateCallbackParams* params);

    tnResource::Result BuildDisplayProfiles(const void* buffer, uint32_t buffer_size, tnRender::DisplayProfiles* profiles, const char* name);

    // Whoever keeps a display-profiles object past a recreate, which deletes
    // it, keeps it here and registers DisplayProfilesReloadListener with the
    // record as user data: the listener puts the new object in its place.
    struct DisplayProfilesHolder
    {
        tnHash64                   m_PathHash;
        tnRender::DisplayProfiles* m_Profiles;
    };

    void DisplayProfilesReloadListener(const tnResource::ReloadedCallbackParams* params);
}

#endif
