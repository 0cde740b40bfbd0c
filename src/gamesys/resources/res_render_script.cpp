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

    Result ResRenderScriptCreate(const CreateCallbackParams* params)
    {
        tnRender::RenderContext* render_context = (tnRender::RenderContext*)params->m_Context;
        tnLuaTDF::LuaModule* module = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &module, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        if (!tnGameObject::RegisterSubModules(params->m_Factory, tnRender::GetScriptContext(render_context), module))
        {
            FreeMessage(module);
            return RESULT_FORMAT_ERROR;
        }
        tnRender::RenderScript* script = tnRender::NewRenderScript(render_context, &module->m_Source);
        if (script)
        {
            params->m_Resource->m_Resource = script;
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

    Result ResRenderScriptRecreate(const RecreateCallbackParams* params)
    {
        tnRender::RenderContext* render_context = (tnRender::RenderContext*)params->m_Context;
        tnLuaTDF::LuaModule* module = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &module, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        tnRender::RenderScript* script = (tnRender::RenderScript*)params->m_Resource->m_Resource;
        if (tnGameObject::RegisterSubModules(params->m_Factory, tnRender::GetScriptContext(render_context), module) &&
            tnRender::ReloadRenderScript(render_context, script, &module->m_Source))
            params->m_Resource->m_ResourceSize = ScriptResourceSize(params->m_BufferSize, module);
        else
            r = RESULT_FORMAT_ERROR;
        FreeMessage(module);
        return r;
    }
}
