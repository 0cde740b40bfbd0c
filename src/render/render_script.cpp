// Render scripts and their instances: the four functions as a kind of script
// of the script runtime, the Lua types "RenderScript" and
// "RenderScriptInstance", the "@render" messages and the per-frame update that
// executes the commands.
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
#include "script/script_kind.h"
#include "script/script_msg.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnRender
{
    // Connects render scripts to Lua: a script holds registry references to its functions, an
    // instance holds the data table, command buffer and materials they work with. Init, reload,
    // messages and the frame update all enter Lua through RunScript. An update clears old
    // commands, steps the script world, runs the script and executes what it recorded, and only
    // then drops the Lua references and render targets those commands needed. The two type hashes
    // are shared by all contexts and set when one with a Lua state is initialised. Scripts and
    // instances live in Lua userdata, so deleting one empties it and leaves the memory to Lua.
    uint32_t RENDER_SCRIPT_TYPE_HASH = 0;
    uint32_t RENDER_SCRIPT_INSTANCE_TYPE_HASH = 0;

    namespace
    {
        const char RENDER_SCRIPT_TYPE_NAME[] = "RenderScript";
        const char RENDER_SCRIPT_INSTANCE_TYPE_NAME[] = "RenderScriptInstance";
        // The order matters: the RenderScriptFunction value that RunScript receives indexes
        // m_FunctionReferences, and the references are loaded by the positions in this table.
        // FUNCTION_RULES has to follow the same order.
        const char* const FUNCTION_NAMES[MAX_RENDER_SCRIPT_FUNCTION_COUNT] = {"init", "update", "on_message", "on_reload"};
        const tnScript::ScriptFunctionRule FUNCTION_RULES[MAX_RENDER_SCRIPT_FUNCTION_COUNT] = {
            {tnScript::ARGUMENTS_NONE, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT},      // init
            {tnScript::ARGUMENTS_TIME_STEP, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT}, // update
            {tnScript::ARGUMENTS_MESSAGE, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT},   // on_message
            {tnScript::ARGUMENTS_NONE, tnScript::RESULTS_DROPPED, tnScript::SAMPLE_SCOPE_SCRIPT},      // on_reload
        };

        // A load starts without functions: after a failed reload the script
        // keeps only those read before the failure. Results are never read,
        // so the two result texts are not needed.
        const tnScript::ScriptKind SCRIPT_KIND = {
            LOG_DOMAIN,
            RENDER_SCRIPT_TYPE_NAME,
            RENDER_SCRIPT_INSTANCE_TYPE_NAME,
            FUNCTION_NAMES,
            FUNCTION_RULES,
            MAX_RENDER_SCRIPT_FUNCTION_COUNT,
            tnScript::NON_FUNCTION_FAILS,
            tnScript::RELOAD_RELEASES_FIRST,
            "Error running script: %s",
            "The global name '%s' in '%s' must be a function.",
            0,
            0,
        };
        const char* const INSTANCE_ERROR = "You can only access render.* functions and values from a render script instance (.render_script file)";

        // The material table starts with these sizes and later doubles in
        // AddRenderScriptInstanceMaterial, while the list of deleted render targets grows by a
        // fixed step.
        enum
        {
            MATERIAL_TABLE_BUCKETS = 16,
            MATERIAL_TABLE_CAPACITY = 8,
            DELETED_RENDER_TARGETS_GROWTH = 8,
        };

        // Null when the context was initialised without a script context, and again after
        // FinalizeRenderScriptContext. The functions that create, run or delete scripts use the
        // result unchecked, so they need a live state.
        lua_State* LuaState(RenderContext* render_context)
        {
            return render_context->m_RenderScriptContext.m_LuaState;
        }

        void PushRenderURL(lua_State* L, RenderContext* render_context)
        {
            tnMessage::URL url;
            // Only the socket is filled in afterwards, so the URL addresses the render context as
            // a whole. A script and its instances therefore give the same URL.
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

        // Reads such as self.speed do not touch the C++ struct: they are forwarded to the
        // instance's data table in the registry. InstanceNewIndex writes to the same table, so the
        // two must keep using the same reference.
        int InstanceIndex(lua_State* L)
        {
            RenderScriptInstance* instance = CheckInstance(L, 1);
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
            lua_pushvalue(L, 2);
            // The stack is now self, key, data table, key. This call replaces the upper key with
            // the value, and removing the table below it leaves the value on top as the single
            // result.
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
            // Takes the copied key and value off the stack and leaves the data table, which the
            // pop below removes.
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
            // DeleteRenderScriptInstance zeroes the struct, so a Lua variable that still holds a
            // deleted instance sees a null context here and reports it as invalid.
            lua_pushboolean(L, instance != 0 && instance->m_RenderContext != 0);
            return 1;
        }

        int InstanceContextTableRef(lua_State* L)
        {
            TN_LUA_STACK_CHECK(L, 1);
            // Stays the answer for an argument that is not a full userdata, so the caller gets a
            // reference that names no table instead of an error.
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

        // Serves both the first load and a reload. It writes the function references and the
        // source name directly into the script, so a false result can leave the script partly
        // filled; NewRenderScript then discards it, while ReloadRenderScript leaves it to the
        // caller.
        bool LoadRenderScript(lua_State* L, const tnLuaTDF::LuaSource* source, RenderScript* script)
        {
            return tnScript::LoadScriptFunctions(L, SCRIPT_KIND, source, script->m_InstanceReference, script->m_FunctionReferences,
                                                 &script->m_SourceFileName) == tnScript::LOAD_OK;
        }

        // The function is looked up through the instance's current script on each call, which is
        // why a reload or a change of script takes effect from the next call. The message is null
        // except for on_message, and dt is zero except for update.
        RenderScriptResult RunScript(RenderScriptInstance* instance, RenderScriptFunction function, tnMessage::Message* message, float dt)
        {
            TN_PROFILE("Script", "RenderScript");
            RenderScript* script = instance->m_RenderScript;
            tnScript::ScriptCall call(function, instance->m_InstanceReference, script->m_FunctionReferences[function]);
            call.m_Source = script->m_SourceFileName;
            call.m_TimeStep = dt;
            call.m_Message = message;
            const tnScript::CallResult result = tnScript::CallFunction(LuaState(instance->m_RenderContext), SCRIPT_KIND, call);
            // Only CALL_FAILED counts as a failure; every other outcome of the call is reported as
            // OK.
            return result == tnScript::CALL_FAILED ? RENDER_SCRIPT_RESULT_FAILED : RENDER_SCRIPT_RESULT_OK;
        }

        // Carries the instance into the DispatchMessage callback and its result back out to
        // DispatchRenderScriptInstance.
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
            // Only the translation is set; the rest of the transform and the other parameters keep
            // the defaults of DrawTextParams.
            params.m_WorldTransform.setTranslation(tnVMath::Vector3(position.m_X, position.m_Y, position.m_Z));
            params.m_Text = text;
            params.m_FaceColor = color;
            DrawText(render_context, render_context->m_SystemFontMap, 0, 0, params);
        }

        // Text, line and resize messages are handled here in C++ and never reach the script. A
        // message with any other descriptor is passed to on_message.
        void DispatchMessage(tnMessage::Message* message, void* user_data)
        {
            DispatchContext* context = (DispatchContext*)user_data;
            RenderContext* render_context = context->m_Instance->m_RenderContext;
            const tnTDF::MessageDesc* descriptor = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
            if (descriptor == tnRenderTDF::DrawText::m_TDFDescriptor || descriptor == tnRenderTDF::DrawDebugText::m_TDFDescriptor)
            {
                // Checked before the message data is touched, because both kinds of text message
                // are drawn with the system font. Without one the text is dropped and the dispatch
                // result becomes a failure.
                if (render_context->m_SystemFontMap == 0)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "The text can not be rendered since the system font is not set.");
                    context->m_Result = RENDER_SCRIPT_RESULT_FAILED;
                    return;
                }
                // Has to come before m_Text is read: pointers inside message data are only usable
                // once they have been rebased onto the buffer the data now lies in.
                tnTDF::RebasePointers(descriptor, message->m_Data);
                if (descriptor == tnRenderTDF::DrawText::m_TDFDescriptor)
                {
                    const tnRenderTDF::DrawText* draw_text = (const tnRenderTDF::DrawText*)message->m_Data;
                    // This message type is drawn in a fixed face colour, whereas DrawDebugText
                    // brings its own.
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
                // The same colour is given for both ends, so the line has no gradient.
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

        // The registry references keep the Lua objects named by recorded commands from being
        // collected. Release them only when the commands have run or are being discarded.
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
                    // A unit that still holds the target's colour texture is emptied before the
                    // target is deleted, so the context keeps no handle to a texture that is gone.
                    // The test for a null texture covers a target without a colour buffer, which
                    // has nothing to unbind.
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
        // Without a Lua state nothing is registered and the type hashes keep their former values.
        // The command buffer size has been stored by then.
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
        // The scripts and instances of this context must be deleted beforehand, since their
        // deletion still calls Lua through this pointer. The type hashes are left as they are.
        context.m_LuaState = 0;
    }

    RenderScriptInstance* GetRenderScriptInstance(lua_State* L)
    {
        RenderScriptInstance* instance = (RenderScriptInstance*)tnScript::GetCurrentInstanceOfType(L, RENDER_SCRIPT_INSTANCE_TYPE_HASH);
        // luaL_error does not return, so a caller inside a Lua function never receives null and
        // need not test for it.
        if (instance == 0)
            luaL_error(L, "%s", INSTANCE_ERROR);
        return instance;
    }

    RenderScript* NewRenderScript(RenderContext* render_context, const tnLuaTDF::LuaSource* source)
    {
        lua_State* L = LuaState(render_context);
        const int top = lua_gettop(L);
        int self_reference = LUA_NOREF;
        RenderScript* script = (RenderScript*)tnScript::NewScriptObject(L, SCRIPT_KIND, sizeof(RenderScript), &self_reference);
        // The slots are marked empty before the load, because a load that fails part-way leads to
        // DeleteRenderScript, which releases every slot whether or not it was filled.
        for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        script->m_RenderContext = render_context;
        // This registry reference keeps the userdata alive while C++ holds the bare pointer. It
        // must be in place before the load, which receives it as an argument.
        script->m_InstanceReference = self_reference;
        const bool loaded = LoadRenderScript(L, source, script);
        TN_ASSERT(top == lua_gettop(L));
        if (!loaded)
        {
            DeleteRenderScript(render_context, script);
            return 0;
        }
        return script;
    }

    // The script object stays the same, so its instances need no update and keep their data
    // tables. The on_reload function is not run here; OnReloadRenderScriptInstance does that for
    // each instance.
    bool ReloadRenderScript(RenderContext* render_context, RenderScript* render_script, const tnLuaTDF::LuaSource* source)
    {
        return LoadRenderScript(LuaState(render_context), source, render_script);
    }

    // Instances hold a plain pointer to their script and RunScript follows it without a check.
    // Delete them or give them another script before this call.
    void DeleteRenderScript(RenderContext* render_context, RenderScript* render_script)
    {
        lua_State* L = LuaState(render_context);
        tnScript::ReleaseScriptFunctions(L, SCRIPT_KIND, render_script->m_FunctionReferences);
        tnScript::Unref(L, LUA_REGISTRYINDEX, render_script->m_InstanceReference);
        render_script->m_InstanceReference = LUA_NOREF;
        render_script->m_RenderContext = 0;
        render_script->m_SourceFileName = 0;
    }

    RenderScriptInstance* NewRenderScriptInstance(RenderContext* render_context, RenderScript* render_script)
    {
        lua_State* L = LuaState(render_context);
        const int top = lua_gettop(L);
        tnScript::InstanceReferences refs;
        void* memory = tnScript::NewInstanceObject(L, SCRIPT_KIND, sizeof(RenderScriptInstance), &refs);
        // The memory comes from Lua as raw bytes, so the arrays and the material table need their
        // constructors run here. DeleteRenderScriptInstance makes the matching destructor call.
        RenderScriptInstance* instance = new (memory) RenderScriptInstance();
        instance->m_RenderContext = render_context;
        instance->m_RenderScript = render_script;
        // Taken once at creation: a world set on the context later does not reach this instance.
        instance->m_ScriptWorld = render_context->m_ScriptWorld;
        const uint32_t command_buffer_size = render_context->m_RenderScriptContext.m_CommandBufferSize;
        instance->m_CommandBuffer.SetCapacity(command_buffer_size);
        // Room for two references per command: a command buffer size of 1024 reserves 2048 of
        // them.
        instance->m_DrawObjectReferences.SetCapacity(2 * command_buffer_size);
        instance->m_Materials.SetCapacity(MATERIAL_TABLE_BUCKETS, MATERIAL_TABLE_CAPACITY);
        instance->m_InstanceReference = refs.m_Self;
        instance->m_RenderScriptDataReference = refs.m_Data;
        instance->m_ContextTableReference = refs.m_ContextTable;

        // Comes last because the hooks receive the instance's own reference and its script world,
        // which must be set by then. The script's init function is not run here; that is the job
        // of InitRenderScriptInstance.
        tnScript::RunInstanceInitHooks(L, instance->m_InstanceReference, instance->m_ScriptWorld);
        TN_ASSERT(top == lua_gettop(L));
        return instance;
    }

    void DeleteRenderScriptInstance(RenderScriptInstance* render_script_instance)
    {
        RenderContext* render_context = render_script_instance->m_RenderContext;
        lua_State* L = LuaState(render_context);
        const int top = lua_gettop(L);
        // The hooks run first, while the references, the data table and the context are all still
        // intact.
        tnScript::RunInstanceFinalHooks(L, render_script_instance->m_InstanceReference, render_script_instance->m_ScriptWorld);

        ClearRenderScriptCommands(render_script_instance);
        // Comes after the commands have been cleared, so no recorded command can name a target
        // that is deleted here. Both steps read m_RenderContext and therefore precede the memset.
        DeleteRenderTargets(render_script_instance);
        tnScript::InstanceReferences refs = {render_script_instance->m_InstanceReference, render_script_instance->m_RenderScriptDataReference,
                                             render_script_instance->m_ContextTableReference};
        tnScript::ReleaseInstanceReferences(L, &refs);
        // The memory belongs to Lua, so only the destructor is run, to free the arrays and the
        // material table; a delete expression would be wrong for it.
        render_script_instance->~RenderScriptInstance();
        memset((void*)render_script_instance, 0, sizeof(RenderScriptInstance));
        // Zero is not the empty value for a Lua reference, so the three references are set again
        // after the memset. InstanceContextTableRef then answers LUA_NOREF for a deleted instance.
        render_script_instance->m_InstanceReference = LUA_NOREF;
        render_script_instance->m_RenderScriptDataReference = LUA_NOREF;
        render_script_instance->m_ContextTableReference = LUA_NOREF;
        TN_ASSERT(top == lua_gettop(L));
    }

    void SetRenderScriptInstanceRenderScript(RenderScriptInstance* render_script_instance, RenderScript* render_script)
    {
        // Neither init nor on_reload is run, and the data table, materials and recorded commands
        // stay as the former script left them.
        render_script_instance->m_RenderScript = render_script;
    }

    void AddRenderScriptInstanceMaterial(RenderScriptInstance* render_script_instance, const char* name, Material* material)
    {
        tnHashTable64<Material*>& materials = render_script_instance->m_Materials;
        const uint64_t key = tnHashString64(name);
        // A full table grows only for a new name; replacing a material needs no room. The ninth
        // name takes the capacity from 8 to 16 and the buckets to 32, which keeps two buckets per
        // entry.
        if (materials.Full() && materials.Get(key) == 0)
        {
            const uint32_t capacity = materials.Capacity();
            materials.SetCapacity(4 * capacity, 2 * capacity);
        }
        materials.Put(key, material);
    }

    void ClearRenderScriptInstanceMaterials(RenderScriptInstance* render_script_instance)
    {
        // Only the table entries go. The materials are held by plain pointer and are not deleted.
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
                // These two command types carry a heap-allocated matrix, with its address stored
                // as an integer in the first operand.
                if (command.m_Type == COMMAND_TYPE_SET_VIEW || command.m_Type == COMMAND_TYPE_SET_PROJECTION)
                    delete (tnVMath::Matrix4*)(uintptr_t)command.m_Operands[0];
            }
        }
        ReleaseDrawObjects(LuaState(instance->m_RenderContext), instance);
        instance->m_CommandBuffer.SetSize(0);
        // Whatever is recorded from here on counts as not executed until
        // UpdateRenderScriptInstance sets the flag again.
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

    // Handles the messages waiting on the context's socket. This is separate from the update, and
    // commands that on_message records before an update are discarded when that update starts.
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
        // The buffer must be empty before the script runs, or commands recorded by init or
        // on_message would be executed along with those of this frame.
        ClearRenderScriptCommands(instance);
        // The world is stepped before the script runs, so update sees its state for this frame.
        tnScript::StepScriptWorld(instance->m_ScriptWorld, dt);
        const RenderScriptResult result = RunScript(instance, RENDER_SCRIPT_FUNCTION_UPDATE, 0, dt);
        // Recorded commands run even when update failed part-way.
        if (!instance->m_CommandBuffer.Empty())
            ParseCommands(instance->m_RenderContext, instance->m_CommandBuffer.Begin(), instance->m_CommandBuffer.Size());
        // Set even when nothing was recorded. It tells the next clear to leave the matrices of
        // these commands alone.
        instance->m_CommandsRun = true;
        ReleaseDrawObjects(LuaState(instance->m_RenderContext), instance);
        // Must follow ParseCommands: a script may draw to a target and ask for its deletion in the
        // same update, and the recorded commands still need it until they have run.
        DeleteRenderTargets(instance);
        return result;
    }

    // Used by render.delete_render_target: a target is deleted once at most.
    void DeferRenderTargetDeletion(RenderScriptInstance* instance, tnGraphics::HRenderTarget render_target)
    {
        tnArray<tnGraphics::HRenderTarget>& deleted = instance->m_DeletedRenderTargets;
        // A linear search is enough for a list that is emptied after each update. Requests for A,
        // B and A again leave two entries, so DeleteRenderTargets passes each handle on once.
        for (uint32_t i = 0; i < deleted.Size(); ++i)
        {
            if (deleted[i] == render_target)
                return;
        }
        // NewRenderScriptInstance reserves no room for this list, so it grows here on demand,
        // eight entries at a time.
        if (deleted.Full())
            deleted.OffsetCapacity(DELETED_RENDER_TARGETS_GROWTH);
        deleted.Push(render_target);
    }
}
