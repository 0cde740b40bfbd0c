// Records of the render script that the render subsystem (and white-box
// tests) see: the render-script context inside the render context, the two
// userdata records, and the helpers the `render` module shares.
#ifndef TN_RENDER_RENDER_SCRIPT_PRIVATE_H
#define TN_RENDER_RENDER_SCRIPT_PRIVATE_H

#include <stdint.h>
#include <lua.hpp>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "render/render.h"
#include "render/render_script.h"

namespace tnScript
{
    struct Context;
    struct ScriptWorld;
}

namespace tnRender
{
    struct RenderScriptContext
    {
        lua_State* m_LuaState;
        uint32_t   m_CommandBufferSize;
    };

    enum RenderScriptFunction
    {
        RENDER_SCRIPT_FUNCTION_INIT      = 0,
        RENDER_SCRIPT_FUNCTION_UPDATE    = 1,
        RENDER_SCRIPT_FUNCTION_ONMESSAGE = 2,
        RENDER_SCRIPT_FUNCTION_ONRELOAD  = 3,
        MAX_RENDER_SCRIPT_FUNCTION_COUNT = 4,
    };

    // Lua userdata of type "RenderScript".
    struct RenderScript
    {
        int            m_FunctionReferences[MAX_RENDER_SCRIPT_FUNCTION_COUNT]; // LUA_NOREF when undefined
        RenderContext* m_RenderContext;
        const char*    m_SourceFileName; // profiler label; null while profiling is off
        int            m_InstanceReference;
    };

    // Lua userdata of type "RenderScriptInstance".
    struct RenderScriptInstance
    {
        tnArray<Command>         m_CommandBuffer;
        tnHashTable64<Material*> m_Materials;
        RenderContext*           m_RenderContext;
        RenderScript*            m_RenderScript;
        tnScript::ScriptWorld*   m_ScriptWorld;
        int                      m_InstanceReference;
        int                      m_RenderScriptDataReference;
        int                      m_ContextTableReference;
        // The buffer's commands were executed (and freed what they own).
        bool                     m_CommandsRun;
        // Registry references to the predicates and constant buffers of the
        // recorded draws, released once the commands have run.
        tnArray<int>                       m_DrawObjectReferences;
        // Render targets deleted by the script, deleted once the commands
        // recorded before have run.
        tnArray<tnGraphics::HRenderTarget> m_DeletedRenderTargets;
    };

    // Registers the four Lua types and the `render` module in the context's
    // Lua state. Without a script context the render context has no render script.
    void InitializeRenderScriptContext(RenderScriptContext& context, tnScript::Context* script_context, uint32_t command_buffer_size);
    void FinalizeRenderScriptContext(RenderScriptContext& context);

    // Registration of the module and its userdata types into the state; the
    // type hashes are kept for the checks below.
    void RegisterRenderModule(lua_State* L);
    void RegisterRenderScriptObjectTypes(lua_State* L);
    extern uint32_t RENDER_SCRIPT_TYPE_HASH;
    extern uint32_t RENDER_SCRIPT_INSTANCE_TYPE_HASH;

    // The running instance; raises the Lua error when the current script instance is none.
    RenderScriptInstance* GetRenderScriptInstance(lua_State* L);
    // The native records of the Lua types, raising their errors for other values.
    Predicate*            CheckPredicate(lua_State* L, int index);
    NamedConstantBuffer*  CheckConstantBuffer(lua_State* L, int index);
    int                   RenderPredicate(lua_State* L);
    int                   RenderConstantBuffer(lua_State* L);

    // render.delete_render_target: the target is deleted after the update's commands ran.
    void DeferRenderTargetDeletion(RenderScriptInstance* instance, tnGraphics::HRenderTarget render_target);

    // Frees what recorded commands own (matrices, held objects) and empties the buffer.
    void ClearRenderScriptCommands(RenderScriptInstance* instance);
}

#endif
