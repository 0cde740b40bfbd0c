// The render script resource type: a lua_module file becomes a render script.
#ifndef TN_GAMESYS_RES_RENDER_SCRIPT_H
#define TN_GAMESYS_RES_RENDER_SCRIPT_H

#include "resource/resource.h"

namespace tnGameSystem
{
    tnResource::Result ResRenderScriptCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResRenderScriptDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResRenderScriptRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
