// Render script resources: the module's sub-modules are registered with the
// render script context before the script itself loads.
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_render_script.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/lua_tdf.h"
#include "render/render_script.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Decodes the module and registers its sub-modules with the render script context.
    static Result LoadRenderScriptModule(HFactory factory, tnRender::RenderContext* render_context, const void* buffer, uint32_t buffer_size,
                                         tnLuaTDF::LuaModule** out_module)
    {
        tnLuaTDF::LuaModule* module = 0;
        Result r = DecodeMessage(buffer, buffer_size, &module, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        // Registration comes before either caller hands m_Source to the render script, and a
        // refusal is reported as a format error. The module is freed here in that case, so a
        // caller owns one only after RESULT_OK.
        if (!tnGameObject::RegisterSubModules(factory, tnRender::GetScriptContext(render_context), module))
        {
            FreeMessage(module);
            return RESULT_FORMAT_ERROR;
        }
        *out_module = module;
        return RESULT_OK;
    }

    // The decoded module is temporary: the script is made from its source and the module is freed
    // whether or not that worked. The resource pointer is set only for a script that was made.
    Result ResRenderScriptCreate(const CreateCallbackParams* params)
    {
        tnRender::RenderContext* render_context = (tnRender::RenderContext*)params->m_Context;
        tnLuaTDF::LuaModule* module = 0;
        Result r = LoadRenderScriptModule(params->m_Factory, render_context, params->m_Buffer, params->m_BufferSize, &module);
        if (r != RESULT_OK)
            return r;
        tnRender::RenderScript* script = tnRender::NewRenderScript(render_context, &module->m_Source);
        if (script)
        {
            params->m_Resource->m_Resource = script;
            // The size is worked out from the module, so it has to be taken before the module is
            // freed.
            params->m_Resource->m_ResourceSize = ScriptResourceSize(params->m_BufferSize, module);
        }
        FreeMessage(module);
        return script ? RESULT_OK : RESULT_FORMAT_ERROR;
    }

    Result ResRenderScriptDestroy(const DestroyCallbackParams* params)
    {
        tnRender::DeleteRenderScript((tnRender::RenderContext*)params->m_Context, (tnRender::RenderScript*)params->m_Resource->m_Resource);
        return RESULT_OK;
    }

    // Reloads into the existing RenderScript rather than making another, so pointers held
    // elsewhere, such as m_Script in a RenderPrototypeResource, stay valid. A module that fails to
    // decode or register returns before the script is touched.
    Result ResRenderScriptRecreate(const RecreateCallbackParams* params)
    {
        tnRender::RenderContext* render_context = (tnRender::RenderContext*)params->m_Context;
        tnLuaTDF::LuaModule* module = 0;
        Result r = LoadRenderScriptModule(params->m_Factory, render_context, params->m_Buffer, params->m_BufferSize, &module);
        if (r != RESULT_OK)
            return r;
        tnRender::RenderScript* script = (tnRender::RenderScript*)params->m_Resource->m_Resource;
        // The recorded size changes only when the reload succeeds; either way control reaches the
        // free below.
        if (tnRender::ReloadRenderScript(render_context, script, &module->m_Source))
            params->m_Resource->m_ResourceSize = ScriptResourceSize(params->m_BufferSize, module);
        else
            r = RESULT_FORMAT_ERROR;
        FreeMessage(module);
        return r;
    }
}
