// The render script: a Lua script whose init, update, on_message and
// on_reload drive the frame's rendering through the `render` module, and its
// instance, which records the module's commands and executes them after
// every update.
#ifndef TN_RENDER_RENDER_SCRIPT_H
#define TN_RENDER_RENDER_SCRIPT_H

#include <stdint.h>
#include "render/render.h"

namespace tnLuaTDF { struct LuaSource; }

namespace tnRender
{
    struct RenderScript;
    struct RenderScriptInstance;

    enum RenderScriptResult
    {
        RENDER_SCRIPT_RESULT_OK     = 1,
        RENDER_SCRIPT_RESULT_FAILED = -1,
    };

    // Null when the source does not load or run, or defines a non-function
    // under one of the four names (logged).
    RenderScript* NewRenderScript(RenderContext* render_context, const tnLuaTDF::LuaSource* source);
    // Loads the new source into the script; false (logged) leaves it with the
    // functions read before the failure.
    bool          ReloadRenderScript(RenderContext* render_context, RenderScript* render_script, const tnLuaTDF::LuaSource* source);
    void          DeleteRenderScript(RenderContext* render_context, RenderScript* render_script);

    RenderScriptInstance* NewRenderScriptInstance(RenderContext* render_context, RenderScript* render_script);
    void                  DeleteRenderScriptInstance(RenderScriptInstance* render_script_instance);
    void                  SetRenderScriptInstanceRenderScript(RenderScriptInstance* render_script_instance, RenderScript* render_script);
    // The name render.enable_material selects the material by; an existing name is replaced.
    void                  AddRenderScriptInstanceMaterial(RenderScriptInstance* render_script_instance, const char* name, Material* material);
    void                  ClearRenderScriptInstanceMaterials(RenderScriptInstance* render_script_instance);

    RenderScriptResult InitRenderScriptInstance(RenderScriptInstance* render_script_instance);
    // Delivers the messages queued on "@render"; the result of the last one that set one.
    RenderScriptResult DispatchRenderScriptInstance(RenderScriptInstance* render_script_instance);
    // Runs update and executes the commands it recorded, also after an error.
    RenderScriptResult UpdateRenderScriptInstance(RenderScriptInstance* render_script_instance, float dt);
    RenderScriptResult OnReloadRenderScriptInstance(RenderScriptInstance* render_script_instance);
}

#endif
