// The render prototype resource: a render script instance of its render
// script with the named materials the script may enable.
#ifndef TN_GAMESYS_RES_RENDER_PROTOTYPE_H
#define TN_GAMESYS_RES_RENDER_PROTOTYPE_H

#include <tnsdk/tlib/array.h>

#include "render/render_script.h"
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
}

#endif
