// The render prototype resource type: a render_prototype_desc file becomes a
// render script instance of its render script with the named materials the
// script may enable.
#ifndef TN_GAMESYS_RES_RENDER_PROTOTYPE_H
#define TN_GAMESYS_RES_RENDER_PROTOTYPE_H

#include <tnsdk/tlib/array.h>

#include "render/render_script.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct RenderPrototypeResource
    {
        tnArray<tnRender::Material*>    m_Materials; // in message order
        tnHash64                        m_RenderScriptPathHash;
        tnRender::RenderScriptInstance* m_Instance;
        tnRender::RenderScript*         m_Script;
    };

    tnResource::Result ResRenderPrototypeCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResRenderPrototypeDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResRenderPrototypeRecreate(const tnResource::RecreateCallbackParams* params);

    // Acquires the script and the materials into the record; only when all
    // are acquired does it set up the record's instance (made anew, or the
    // existing one pointed at the script). -11 when a material cannot be
    // acquired, with what was acquired left in the record.
    tnResource::Result BuildRenderPrototype(tnResource::HFactory factory, const void* buffer, uint32_t buffer_size,
                                            tnRender::RenderContext* render_context, RenderPrototypeResource* resource);
    void ReleaseRenderPrototypeResources(tnResource::HFactory factory, RenderPrototypeResource* resource);
    void RenderPrototypeReloadListener(const tnResource::ReloadedCallbackParams* params);
}

#endif
