// Render scripts and their instances: loading the four functions, the Lua
// types "RenderScript" and "RenderScriptInstance", the calling protocol, the
// "@render" messages and the per-frame update that executes the commands.
#include <new>
#include <string.h>
#include "render/font_renderer.h"
#include "render/render_private.h"
#include "render/render_script.h"
#include "render/render_script_private.h"
#include "render/render_tdf.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_module.h"
#include "script/script_msg.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnRender
{
    uint32_t RENDER_SCRIPT_TYPE_HASH = 0;
    uint32_t RENDER_SCRIPT_INSTANCE_TYPE_HASH = 0;

    namespace
    {
        const char* const RENDER_SCRIPT_TYPE_NAME = "RenderScript";
        const char* const RENDER_SCRIPT_INSTANCE_TYPE_NAME = "RenderScriptInstance";
        const char* const FUNCTION_NAMES[MAX_RENDER_SCRIPT_FUNCTION_COUNT] = {"init", "update", "on_message", "on_reload"};
        const char* const INSTANCE_ERROR = "You can only access render.* functions and values from a render script instance (.render_script file)";

        enum
        {
            MATERIAL_TABLE_BUCKETS = 16,
            MATERIAL_TABLE_CAPACITY = 8,
            DELETED_RENDER_TARGETS_GROWTH = 8,
        };

        lua_State* LuaState(RenderContext* render_context)
        {
            return render_context->m_RenderScriptContext.m_LuaState;
        }

        void PushRenderURL(lua_State* L, RenderContext* render_context)
        {
            tnMessage::URL url;
            tnMessage::ClearURL(&url);
            url.m_Socket = render_context->m_Socket;
            tnScript::PushURLValue(L, url);
        }

        // ---- "RenderScript"

        int RenderScriptGetURL(lua_State* L)
        {
            RenderScript* script = (RenderScript*)lua_touserdata(L, 1);
            PushRenderURL(L, script->m_RenderContext);
            return 1;
        }

        int RenderScriptIsValid(lua_State* L)
        {
            lua_pushboolean(L, lua_touserdata(L, 1) != 0);
            return 1;
        }

        const luaL_Reg RENDER_SCRIPT_META[] = {
            {"__get_url", RenderScriptGetURL},
            {"__resolve_path", tnScript::MetaResolvePathToHash},
            {"__is_valid", RenderScriptIsValid},
            {0, 0},
        };

        // ---- "RenderScriptInstance"

        RenderScriptInstance* CheckInstance(lua_State* L, int index)
        {
            return (RenderScriptInstance*)tnScript::CheckUserDataOfType(L, index, RENDER_SCRIPT_INSTANCE_TYPE_HASH, INSTANCE_ERROR);
        }

        int InstanceToString(lua_State* L)
        {
            lua_pushfstring(L, "RenderScript: %p", lua_touserdata(L, 1));
            return 1;
        }

        int InstanceIndex(lua_State* L)
        {
            RenderScriptInstance* instance = CheckInstance(L, 1);
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
            lua_pushvalue(L, 2);
            lua_gettable(L, -2);
            lua_remove(L, -2);
            return 1;
        }

        int InstanceNewIndex(lua_State* L)
        {
            RenderScriptInstance* instance = CheckInstance(L, 1);
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 3);
            lua_settable(L, -3);
            lua_pop(L, 1);
            return 0;
        }

        int InstanceGetURL(lua_State* L)
        {
            RenderScriptInstance* instance = (RenderScriptInstance*)lua_touserdata(L, 1);
            PushRenderURL(L, instance->m_RenderContext);
            return 1;
        }

        int InstanceIsValid(lua_State* L)
        {
            RenderScriptInstance* instance = (RenderScriptInstance*)lua_touserdata(L, 1);
            lua_pushboolean(L, instance != 0 && instance->m_RenderContext != 0);
            return 1;
        }

        int InstanceContextTableRef(lua_State* L)
        {
            TN_LUA_STACK_CHECK(L, 1);
            int ref = LUA_NOREF;
            if (lua_type(L, 1) == LUA_TUSERDATA)
                ref = ((RenderScriptInstance*)lua_touserdata(L, 1))->m_ContextTableReference;
            lua_pushinteger(L, ref);
            return 1;
        }

        const luaL_Reg RENDER_SCRIPT_INSTANCE_META[] = {
            {"__tostring", InstanceToString},
            {"__index", InstanceIndex},
            {"__newindex", InstanceNewIndex},
            {"__get_url", InstanceGetURL},
            {"__resolve_path", tnScript::MetaResolvePathToHash},
            {"__is_valid", InstanceIsValid},
            {"__get_instance_context_table_ref", InstanceContextTableRef},
            {0, 0},
        };

        void ReleaseFunctions(lua_State* L, RenderScript* script)
        {
            for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
            {
                tnScript::Unref(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[i]);
                script->m_FunctionReferences[i] = LUA_NOREF;
            }
        }

        void ClearCurrentInstance(lua_State* L)
        {
            lua_pushnil(L);
            tnScript::SetCurrentInstance(L);
        }

        void MakeCurrent(lua_State* L, int instance_reference)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance_reference);
            tnScript::SetCurrentInstance(L);
        }

        // Runs the chunk with the script as current instance and takes the
        // four globals; the globals are cleared again in every case.
        bool LoadRenderScript(lua_State* L, const tnLuaTDF::LuaSource* source, RenderScript* script)
        {
            ReleaseFunctions(L, script);
            const int top = lua_gettop(L);
            bool loaded = false;
            if (tnScript::LoadLuaSource(L, source) != 0)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error running script: %s", lua_tostring(L, -1));
                lua_pop(L, 1);
            }
            else
            {
                MakeCurrent(L, script->m_InstanceReference);
                if (tnScript::ProtectedCall(L, 0, 0) == 0)
                {
                    loaded = true;
                    for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
                    {
                        lua_getglobal(L, FUNCTION_NAMES[i]);
                        if (lua_isnil(L, -1))
                        {
                            lua_pop(L, 1);
                        }
                        else if (lua_isfunction(L, -1))
                        {
                            script->m_FunctionReferences[i] = tnScript::Ref(L, LUA_REGISTRYINDEX);
                        }
                        else
                        {
                            lua_pop(L, 1);
                            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The global name '%s' in '%s' must be a function.", FUNCTION_NAMES[i],
                                         source->m_Filename);
                            loaded = false;
                            break;
                        }
                    }
                    if (loaded && tnProfile::IsInitialized() && source->m_Filename)
                    {
                        const uint32_t length = (uint32_t)strlen(source->m_Filename);
                        script->m_SourceFileName = tnProfile::InternString(source->m_Filename, length, tnProfile::HashName(source->m_Filename, length));
                    }
                }
                ClearCurrentInstance(L);
            }
            for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
            {
                lua_pushnil(L);
                lua_setglobal(L, FUNCTION_NAMES[i]);
            }
            TN_ASSERT(top == lua_gettop(L));
            return loaded;
        }

        uint32_t ScriptScopeIndex()
        {
            static const tnProfile::SiteRegistration site("Script", "Script");
            return site.m_ScopeIndex;
        }

        RenderScriptResult RunScript(RenderScriptInstance* instance, RenderScriptFunction function, tnMessage::Message* message, float dt)
        {
            TN_PROFILE("Script", "RenderScript");
            RenderScript* script = instance->m_RenderScript;
            const int function_reference = script->m_FunctionReferences[function];
            if (function_reference == LUA_NOREF)
                return RENDER_SCRIPT_RESULT_OK;
            lua_State* L = LuaState(instance->m_RenderContext);
            const int top = lua_gettop(L);

            MakeCurrent(L, instance->m_InstanceReference);
            lua_rawgeti(L, LUA_REGISTRYINDEX, function_reference);
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
            int nargs = 1;
            const char* message_name = 0;
            if (function == RENDER_SCRIPT_FUNCTION_UPDATE)
            {
                lua_pushnumber(L, dt);
                ++nargs;
            }
            else if (function == RENDER_SCRIPT_FUNCTION_ONMESSAGE)
            {
                tnScript::PushHashValue(L, message->m_Id);
                // Decoded under protection: a bad payload must not unwind into the dispatch.
                if (!tnScript::PushMessagePayloadTable(L, message))
                {
                    lua_settop(L, top);
                    ClearCurrentInstance(L);
                    return RENDER_SCRIPT_RESULT_FAILED;
                }
                tnScript::PushURLValue(L, message->m_Sender);
                nargs += 3;
                message_name = tnScript::GetMessageProfilerName(message);
            }

            int status;
            {
                uint32_t name_hash = 0;
                const char* name = tnScript::GetProfilerFunctionName(L, 0, script->m_SourceFileName, FUNCTION_NAMES[function], message_name, &name_hash);
                tnProfile::ScopedSample sample(name ? ScriptScopeIndex() : tnProfile::INVALID_INDEX, name, name_hash);
                status = tnScript::ProtectedCall(L, nargs, 0);
            }
            TN_ASSERT(top == lua_gettop(L));
            ClearCurrentInstance(L);
            TN_ASSERT(top == lua_gettop(L));
            return status == 0 ? RENDER_SCRIPT_RESULT_OK : RENDER_SCRIPT_RESULT_FAILED;
        }

        struct DispatchContext
        {
            RenderScriptInstance* m_Instance;
            RenderScriptResult    m_Result;
        };

        tnVMath::Point3 ToPoint3(const tnVMathTDF::Point3& p)
        {
            return tnVMath::Point3(p.m_X, p.m_Y, p.m_Z);
        }

        tnVMath::Vector4 ToVector4(const tnVMathTDF::Vector4& v)
        {
            return tnVMath::Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W);
        }

        void QueueMessageText(RenderContext* render_context, const tnVMathTDF::Point3& position, const char* text, const tnVMath::Vector4& color)
        {
            DrawTextParams params;
            params.m_WorldTransform.setTranslation(tnVMath::Vector3(position.m_X, position.m_Y, position.m_Z));
            params.m_Text = text;
            params.m_FaceColor = color;
            DrawText(render_context, render_context->m_SystemFontMap, 0, 0, params);
        }

        void DispatchMessage(tnMessage::Message* message, void* user_data)
        {
            DispatchContext* context = (DispatchContext*)user_data;
            RenderContext* render_context = context->m_Instance->m_RenderContext;
            const tnTDF::MessageDesc* descriptor = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
            if (descriptor == tnRenderTDF::DrawText::m_TDFDescriptor || descriptor == tnRenderTDF::DrawDebugText::m_TDFDescriptor)
            {
                if (render_context->m_SystemFontMap == 0)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "The text can not be rendered since the system font is not set.");
                    context->m_Result = RENDER_SCRIPT_RESULT_FAILED;
                    return;
                }
                tnTDF::RebasePointers(descriptor, message->m_Data);
                if (descriptor == tnRenderTDF::DrawText::m_TDFDescriptor)
                {
                    const tnRenderTDF::DrawText* draw_text = (const tnRenderTDF::DrawText*)message->m_Data;
                    QueueMessageText(render_context, draw_text->m_Position, draw_text->m_Text, tnVMath::Vector4(0.0f, 0.0f, 1.0f, 1.0f));
                }
                else
                {
                    const tnRenderTDF::DrawDebugText* draw_text = (const tnRenderTDF::DrawDebugText*)message->m_Data;
                    QueueMessageText(render_context, draw_text->m_Position, draw_text->m_Text, ToVector4(draw_text->m_Color));
                }
            }
            else if (descriptor == tnRenderTDF::DrawLine::m_TDFDescriptor)
            {
                const tnRenderTDF::DrawLine* line = (const tnRenderTDF::DrawLine*)message->m_Data;
                const tnVMath::Vector4 color = ToVector4(line->m_Color);
                Line3D(render_context, ToPoint3(line->m_StartPoint), ToPoint3(line->m_EndPoint), color, color);
            }
            else if (descriptor == tnRenderTDF::Resize::m_TDFDescriptor)
            {
                const tnRenderTDF::Resize* resize = (const tnRenderTDF::Resize*)message->m_Data;
                tnGraphics::ResizeWindow(render_context->m_GraphicsContext, resize->m_Width, resize->m_Height);
            }
            else
            {
                context->m_Result = RunScript(context->m_Instance, RENDER_SCRIPT_FUNCTION_ONMESSAGE, message, 0.0f);
            }
        }

        void ReleaseDrawObjects(lua_State* L, RenderScriptInstance* instance)
        {
            for (uint32_t i = 0; i < instance->m_DrawObjectReferences.Size(); ++i)
                tnScript::Unref(L, LUA_REGISTRYINDEX, instance->m_DrawObjectReferences[i]);
            instance->m_DrawObjectReferences.SetSize(0);
        }

        // The deletions the script asked for, now that no recorded command uses the targets.
        void DeleteRenderTargets(RenderScriptInstance* instance)
        {
            RenderContext* render_context = instance->m_RenderContext;
            for (uint32_t i = 0; i < instance->m_DeletedRenderTargets.Size(); ++i)
            {
                tnGraphics::HRenderTarget render_target = instance->m_DeletedRenderTargets[i];
                tnGraphics::HTexture texture = tnGraphics::GetRenderTargetTexture(render_target, tnGraphics::BUFFER_TYPE_COLOR_BIT);
                for (uint32_t unit = 0; unit < MAX_TEXTURE_COUNT; ++unit)
                {
                    if (texture && render_context->m_Textures[unit] == texture)
                        render_context->m_Textures[unit] = 0;
                }
                tnGraphics::DeleteRenderTarget(render_target);
            }
            instance->m_DeletedRenderTargets.SetSize(0);
        }
    }

    void InitializeRenderScriptContext(RenderScriptContext& context, tnScript::Context* script_context, uint32_t command_buffer_size)
    {
        context.m_CommandBufferSize = command_buffer_size;
        context.m_LuaState = script_context ? tnScript::GetContextLuaState(script_context) : 0;
        lua_State* L = context.m_LuaState;
        if (L == 0)
            return;
        const int top = lua_gettop(L);
        RENDER_SCRIPT_TYPE_HASH = tnScript::RegisterLuaType(L, RENDER_SCRIPT_TYPE_NAME, 0, RENDER_SCRIPT_META, sizeof(RenderScript));
        RENDER_SCRIPT_INSTANCE_TYPE_HASH = tnScript::RegisterLuaType(L, RENDER_SCRIPT_INSTANCE_TYPE_NAME, 0, RENDER_SCRIPT_INSTANCE_META,
                                                           sizeof(RenderScriptInstance));
        RegisterRenderScriptObjectTypes(L);
        RegisterRenderModule(L);
        TN_ASSERT(top == lua_gettop(L));
    }

    void FinalizeRenderScriptContext(RenderScriptContext& context)
    {
        context.m_LuaState = 0;
    }

    RenderScriptInstance* GetRenderScriptInstance(lua_State* L)
    {
        tnScript::GetCurrentInstance(L);
        RenderScriptInstance* instance = (RenderScriptInstance*)tnScript::AsUserDataOfType(L, -1, RENDER_SCRIPT_INSTANCE_TYPE_HASH);
        lua_pop(L, 1);
        if (instance == 0)
            luaL_error(L, "%s", INSTANCE_ERROR);
        return instance;
    }

    RenderScript* NewRenderScript(RenderContext* render_context, const tnLuaTDF::LuaSource* source)
    {
        lua_State* L = LuaState(render_context);
        const int top = lua_gettop(L);
        RenderScript* script = (RenderScript*)lua_newuserdata(L, sizeof(RenderScript));
        memset((void*)script, 0, sizeof(RenderScript));
        for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        script->m_RenderContext = render_context;
        luaL_getmetatable(L, RENDER_SCRIPT_TYPE_NAME);
        lua_setmetatable(L, -2);
        script->m_InstanceReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        const bool loaded = LoadRenderScript(L, source, script);
        TN_ASSERT(top == lua_gettop(L));
        if (!loaded)
        {
            DeleteRenderScript(render_context, script);
            return 0;
        }
        return script;
    }

    bool ReloadRenderScript(RenderContext* render_context, RenderScript* render_script, const tnLuaTDF::LuaSource* source)
    {
        return LoadRenderScript(LuaState(render_context), source, render_script);
    }

    void DeleteRenderScript(RenderContext* render_context, RenderScript* render_script)
    {
        lua_State* L = LuaState(render_context);
        ReleaseFunctions(L, render_script);
        tnScript::Unref(L, LUA_REGISTRYINDEX, render_script->m_InstanceReference);
        render_script->m_InstanceReference = LUA_NOREF;
        render_script->m_RenderContext = 0;
        render_script->m_SourceFileName = 0;
    }

    RenderScriptInstance* NewRenderScriptInstance(RenderContext* render_context, RenderScript* render_script)
    {
        lua_State* L = LuaState(render_context);
        const int top = lua_gettop(L);
        void* memory = lua_newuserdata(L, sizeof(RenderScriptInstance));
        memset(memory, 0, sizeof(RenderScriptInstance));
        RenderScriptInstance* instance = new (memory) RenderScriptInstance();
        instance->m_RenderContext = render_context;
        instance->m_RenderScript = render_script;
        instance->m_ScriptWorld = render_context->m_ScriptWorld;
        const uint32_t command_buffer_size = render_context->m_RenderScriptContext.m_CommandBufferSize;
        instance->m_CommandBuffer.SetCapacity(command_buffer_size);
        instance->m_DrawObjectReferences.SetCapacity(2 * command_buffer_size);
        instance->m_Materials.SetCapacity(MATERIAL_TABLE_BUCKETS, MATERIAL_TABLE_CAPACITY);

        lua_pushvalue(L, -1);
        instance->m_InstanceReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        instance->m_RenderScriptDataReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        instance->m_ContextTableReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        luaL_getmetatable(L, RENDER_SCRIPT_INSTANCE_TYPE_NAME);
        lua_setmetatable(L, -2);

        tnScript::SetCurrentInstance(L);
        tnScript::RunInstanceInitHooks(instance->m_ScriptWorld);
        ClearCurrentInstance(L);
        TN_ASSERT(top == lua_gettop(L));
        return instance;
    }

    void DeleteRenderScriptInstance(RenderScriptInstance* render_script_instance)
    {
        RenderContext* render_context = render_script_instance->m_RenderContext;
        lua_State* L = LuaState(render_context);
        const int top = lua_gettop(L);
        MakeCurrent(L, render_script_instance->m_InstanceReference);
        tnScript::RunInstanceFinalHooks(render_script_instance->m_ScriptWorld);
        ClearCurrentInstance(L);

        ClearRenderScriptCommands(render_script_instance);
        DeleteRenderTargets(render_script_instance);
        tnScript::Unref(L, LUA_REGISTRYINDEX, render_script_instance->m_InstanceReference);
        tnScript::Unref(L, LUA_REGISTRYINDEX, render_script_instance->m_RenderScriptDataReference);
        tnScript::Unref(L, LUA_REGISTRYINDEX, render_script_instance->m_ContextTableReference);
        render_script_instance->~RenderScriptInstance();
        memset((void*)render_script_instance, 0, sizeof(RenderScriptInstance));
        render_script_instance->m_InstanceReference = LUA_NOREF;
        render_script_instance->m_RenderScriptDataReference = LUA_NOREF;
        render_script_instance->m_ContextTableReference = LUA_NOREF;
        TN_ASSERT(top == lua_gettop(L));
    }

    void SetRenderScriptInstanceRenderScript(RenderScriptInstance* render_script_instance, RenderScript* render_script)
    {
        render_script_instance->m_RenderScript = render_script;
    }

    void AddRenderScriptInstanceMaterial(RenderScriptInstance* render_script_instance, const char* name, Material* material)
    {
        tnHashTable64<Material*>& materials = render_script_instance->m_Materials;
        const uint64_t key = tnHashString64(name);
        if (materials.Full() && materials.Get(key) == 0)
        {
            const uint32_t capacity = materials.Capacity();
            materials.SetCapacity(4 * capacity, 2 * capacity);
        }
        materials.Put(key, material);
    }

    void ClearRenderScriptInstanceMaterials(RenderScriptInstance* render_script_instance)
    {
        render_script_instance->m_Materials.Clear();
    }

    void ClearRenderScriptCommands(RenderScriptInstance* instance)
    {
        // Commands recorded outside update are never executed: free what they own.
        if (!instance->m_CommandsRun)
        {
            for (uint32_t i = 0; i < instance->m_CommandBuffer.Size(); ++i)
            {
                const Command& command = instance->m_CommandBuffer[i];
                if (command.m_Type == COMMAND_TYPE_SET_VIEW || command.m_Type == COMMAND_TYPE_SET_PROJECTION)
                    delete (tnVMath::Matrix4*)(uintptr_t)command.m_Operands[0];
            }
        }
        ReleaseDrawObjects(LuaState(instance->m_RenderContext), instance);
        instance->m_CommandBuffer.SetSize(0);
        instance->m_CommandsRun = false;
    }

    RenderScriptResult InitRenderScriptInstance(RenderScriptInstance* render_script_instance)
    {
        return RunScript(render_script_instance, RENDER_SCRIPT_FUNCTION_INIT, 0, 0.0f);
    }

    RenderScriptResult OnReloadRenderScriptInstance(RenderScriptInstance* render_script_instance)
    {
        return RunScript(render_script_instance, RENDER_SCRIPT_FUNCTION_ONRELOAD, 0, 0.0f);
    }

    RenderScriptResult DispatchRenderScriptInstance(RenderScriptInstance* render_script_instance)
    {
        TN_PROFILE("RenderScript", "DispatchRSI");
        DispatchContext context = {render_script_instance, RENDER_SCRIPT_RESULT_OK};
        tnMessage::Dispatch(render_script_instance->m_RenderContext->m_Socket, DispatchMessage, &context);
        return context.m_Result;
    }

    RenderScriptResult UpdateRenderScriptInstance(RenderScriptInstance* render_script_instance, float dt)
    {
        TN_PROFILE("RenderScript", "UpdateRSI");
        RenderScriptInstance* instance = render_script_instance;
        ClearRenderScriptCommands(instance);
        tnScript::StepScriptWorld(instance->m_ScriptWorld, dt);
        const RenderScriptResult result = RunScript(instance, RENDER_SCRIPT_FUNCTION_UPDATE, 0, dt);
        // Recorded commands run even when update failed part-way.
        if (!instance->m_CommandBuffer.Empty())
            ParseCommands(instance->m_RenderContext, instance->m_CommandBuffer.Begin(), instance->m_CommandBuffer.Size());
        instance->m_CommandsRun = true;
        ReleaseDrawObjects(LuaState(instance->m_RenderContext), instance);
        DeleteRenderTargets(instance);
        return result;
    }

    // Used by render.delete_render_target: a target is deleted once at most.
    void DeferRenderTargetDeletion(RenderScriptInstance* instance, tnGraphics::HRenderTarget render_target)
    {
        tnArray<tnGraphics::HRenderTarget>& deleted = instance->m_DeletedRenderTargets;
        for (uint32_t i = 0; i < deleted.Size(); ++i)
        {
            if (deleted[i] == render_target)
                return;
        }
        if (deleted.Full())
            deleted.OffsetCapacity(DELETED_RENDER_TARGETS_GROWTH);
        deleted.Push(render_target);
    }
}
