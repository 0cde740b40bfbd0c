// Gui scripts: loading their six functions, the "GuiScript" and
// "GuiScriptInstance" Lua types, and the dispatch of the script functions
// with their arguments and result checks.
#include "gui/gui_script.h"

#include <string.h>

#include "gui/gui_private.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "script/script_action.h"
#include "script/script_hash.h"
#include "script/script_module.h"
#include "script/script_msg.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGui
{
    const char* const SCRIPT_TYPE_NAME = "GuiScript";
    const char* const SCRIPT_INSTANCE_TYPE_NAME = "GuiScriptInstance";
    const char* const SCRIPT_FUNCTION_NAMES[MAX_SCRIPT_FUNCTION_COUNT] = {
        "init", "final", "update", "on_message", "on_input", "on_reload",
    };

    static uint32_t g_ScriptTypeHash = 0;
    static uint32_t g_SceneTypeHash = 0;

    uint32_t GetScriptTypeHash()
    {
        return g_ScriptTypeHash;
    }

    uint32_t GetSceneTypeHash()
    {
        return g_SceneTypeHash;
    }

    // ---- "GuiScript": the current instance while a script's chunk runs ----

    static int Script_IsValid(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const Script* script = (const Script*)tnScript::AsUserDataOfType(L, 1, g_ScriptTypeHash);
        lua_pushboolean(L, script != 0 && script->m_Context != 0);
        return 1;
    }

    static const luaL_Reg SCRIPT_METAMETHODS[] = {
        { "__get_url", tnScript::MetaGetEmptyURL },
        { "__resolve_path", tnScript::MetaResolvePathToHash },
        { "__is_valid", Script_IsValid },
        { 0, 0 },
    };

    // ---- "GuiScriptInstance": the scene, self of every script function ----

    static Scene* CheckScene(lua_State* L, int index)
    {
        return (Scene*)tnScript::CheckUserDataOfType(L, index, g_SceneTypeHash, 0);
    }

    static int Scene_ToString(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushfstring(L, "GuiScript: %p", lua_touserdata(L, 1));
        return 1;
    }

    static int Scene_Index(lua_State* L)
    {
        Scene* scene = CheckScene(L, 1);
        TN_LUA_STACK_CHECK(L, 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_DataReference);
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        lua_remove(L, -2);
        return 1;
    }

    static int Scene_NewIndex(lua_State* L)
    {
        Scene* scene = CheckScene(L, 1);
        TN_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_DataReference);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_settable(L, -3);
        lua_pop(L, 1);
        return 0;
    }

    static int Scene_GetURL(lua_State* L)
    {
        Scene* scene = CheckScene(L, 1);
        TN_LUA_STACK_CHECK(L, 1);
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        if (scene->m_Context && scene->m_Context->m_GetURLCallback)
            scene->m_Context->m_GetURLCallback(scene, &url);
        tnScript::PushURLValue(L, url);
        return 1;
    }

    static int Scene_ResolvePath(lua_State* L)
    {
        Scene* scene = CheckScene(L, 1);
        size_t length = 0;
        const char* path = luaL_checklstring(L, 2, &length);
        TN_LUA_STACK_CHECK(L, 1);
        ResolvePathCallback resolve = scene->m_Context ? scene->m_Context->m_ResolvePathCallback : 0;
        tnScript::PushHashValue(L, resolve ? resolve(scene, path, (uint32_t)length) : tnHashBuffer64(path, (uint32_t)length));
        return 1;
    }

    static int Scene_IsValid(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const Scene* scene = (const Scene*)tnScript::AsUserDataOfType(L, 1, g_SceneTypeHash);
        lua_pushboolean(L, scene != 0 && scene->m_Context != 0);
        return 1;
    }

    static int Scene_GetInstanceContextTableRef(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const Scene* scene = (const Scene*)tnScript::AsUserDataOfType(L, 1, g_SceneTypeHash);
        lua_pushinteger(L, scene ? scene->m_ContextTableReference : LUA_NOREF);
        return 1;
    }

    static const luaL_Reg SCENE_METAMETHODS[] = {
        { "__tostring", Scene_ToString },
        { "__index", Scene_Index },
        { "__newindex", Scene_NewIndex },
        { "__get_url", Scene_GetURL },
        { "__resolve_path", Scene_ResolvePath },
        { "__is_valid", Scene_IsValid },
        { "__get_instance_context_table_ref", Scene_GetInstanceContextTableRef },
        { 0, 0 },
    };

    void RegisterScriptTypes(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        g_ScriptTypeHash = tnScript::RegisterLuaType(L, SCRIPT_TYPE_NAME, 0, SCRIPT_METAMETHODS, sizeof(Script));
        g_SceneTypeHash = tnScript::RegisterLuaType(L, SCRIPT_INSTANCE_TYPE_NAME, 0, SCENE_METAMETHODS, sizeof(Scene));
    }

    void SetSceneInstanceMetatable(lua_State* L)
    {
        luaL_getmetatable(L, SCRIPT_INSTANCE_TYPE_NAME);
        TN_ASSERT_MSG(lua_istable(L, -1), "RegisterLuaApi must run before scenes are made");
        lua_setmetatable(L, -2);
    }

    Scene* GetSceneFromLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnScript::GetCurrentInstance(L);
        Scene* scene = (Scene*)tnScript::AsUserDataOfType(L, -1, g_SceneTypeHash);
        lua_pop(L, 1);
        return scene;
    }

    // ---- Scripts ----

    static void ReleaseFunctionReferences(lua_State* L, Script* script)
    {
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        {
            tnScript::Unref(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[i]);
            script->m_FunctionReferences[i] = LUA_NOREF;
        }
    }

    // Scripts share the Lua state: the next one loaded must not find these.
    static void ClearFunctionGlobals(lua_State* L)
    {
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        {
            lua_pushnil(L);
            lua_setglobal(L, SCRIPT_FUNCTION_NAMES[i]);
        }
    }

    Script* NewScript(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        Script* script = (Script*)lua_newuserdata(L, sizeof(Script));
        memset((void*)script, 0, sizeof(Script));
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        script->m_Context = context;
        luaL_getmetatable(L, SCRIPT_TYPE_NAME);
        TN_ASSERT_MSG(lua_istable(L, -1), "RegisterLuaApi must run before scripts are made");
        lua_setmetatable(L, -2);
        script->m_InstanceReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        return script;
    }

    void DeleteScript(Script* script)
    {
        lua_State* L = script->m_Context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        ReleaseFunctionReferences(L, script);
        tnScript::Unref(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        script->m_InstanceReference = LUA_NOREF;
        script->m_Context = 0;
    }

    Result SetScript(Script* script, const tnLuaTDF::LuaSource* source)
    {
        lua_State* L = script->m_Context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        const char* filename = source->m_Filename ? source->m_Filename : "";

        if (tnScript::LoadLuaSource(L, source) != 0)
        {
            const char* error = lua_tostring(L, -1);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error compiling script: %s", error ? error : "(unknown error)");
            lua_pop(L, 1);
            return RESULT_SYNTAX_ERROR;
        }

        lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        tnScript::SetCurrentInstance(L);
        const int status = tnScript::ProtectedCall(L, 0, 0);
        lua_pushnil(L);
        tnScript::SetCurrentInstance(L);
        if (status != 0)
        {
            // Whatever the chunk defined before it failed must not reach the next script.
            ClearFunctionGlobals(L);
            return RESULT_SCRIPT_ERROR;
        }

        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        {
            tnScript::Unref(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[i]);
            script->m_FunctionReferences[i] = LUA_NOREF;
            lua_getglobal(L, SCRIPT_FUNCTION_NAMES[i]);
            if (lua_isfunction(L, -1))
            {
                script->m_FunctionReferences[i] = tnScript::Ref(L, LUA_REGISTRYINDEX);
            }
            else
            {
                if (!lua_isnil(L, -1))
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "'%s' is not a function (%s)", SCRIPT_FUNCTION_NAMES[i], filename);
                lua_pop(L, 1);
            }
            lua_pushnil(L);
            lua_setglobal(L, SCRIPT_FUNCTION_NAMES[i]);
        }

        script->m_SourceFileName = 0;
        if (tnProfile::IsInitialized())
        {
            const uint32_t length = (uint32_t)strlen(filename);
            script->m_SourceFileName = tnProfile::InternString(filename, length, tnProfile::HashName(filename, length));
        }
        return RESULT_OK;
    }

    // ---- Dispatch ----

    static void PushActionTable(lua_State* L, const InputAction* action)
    {
        using namespace tnScript;
        const uint32_t flags = action->m_Flags;
        lua_createtable(L, 0, 16);
        if (flags & INPUT_ACTION_GAMEPAD_INDEX)
            SetIntegerField(L, "gamepad", action->m_GamepadIndex);
        if (flags & INPUT_ACTION_GAMEPAD_NAME)
            SetTextField(L, "gamepad_name", *action);
        if (action->m_ActionId != 0)
        {
            SetNumberField(L, "value", action->m_Value);
            SetBooleanField(L, "pressed", (flags & INPUT_ACTION_PRESSED) != 0);
            SetBooleanField(L, "released", (flags & INPUT_ACTION_RELEASED) != 0);
            SetBooleanField(L, "repeated", (flags & INPUT_ACTION_REPEATED) != 0);
        }
        if (flags & INPUT_ACTION_POSITION)
            SetPositionFields(L, *action);
        if (flags & INPUT_ACTION_ACCELERATION)
            SetAccelerationFields(L, *action);
        SetTouchField(L, action->m_Touch, action->m_TouchCount > MAX_TOUCH_COUNT ? (int32_t)MAX_TOUCH_COUNT : action->m_TouchCount);
        if (flags & INPUT_ACTION_TEXT)
            SetTextField(L, "text", *action);
    }

    static uint32_t ScriptScopeIndex()
    {
        static const tnProfile::SiteRegistration site("Script", "Script");
        return site.m_ScopeIndex;
    }

    // The current instance becomes none.
    static void ClearCurrentInstance(lua_State* L)
    {
        lua_pushnil(L);
        tnScript::SetCurrentInstance(L);
    }

    Result RunScript(Scene* scene, ScriptFunction function, int callback_ref, ScriptArgs* args)
    {
        TN_PROFILE("Script", "GuiScript");
        Script* script = scene->m_Script;
        if (!script)
            return RESULT_OK;
        lua_State* L = scene->m_Context->m_LuaState;
        const int top = lua_gettop(L);

        if (callback_ref == LUA_NOREF)
        {
            const int function_ref = script->m_FunctionReferences[function];
            if (function_ref == LUA_NOREF)
                return RESULT_OK;
            lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
            tnScript::SetCurrentInstance(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, function_ref);
        }
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
            tnScript::SetCurrentInstance(L);
            tnScript::PushInstanceTableValue(L, callback_ref);
            if (!lua_isfunction(L, -1))
            {
                lua_pop(L, 1);
                ClearCurrentInstance(L);
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to call message response callback function, has it been deleted?");
                TN_ASSERT(top == lua_gettop(L));
                return RESULT_OK;
            }
            // A reply runs once.
            tnScript::UnrefInstanceTableValue(L, callback_ref);
        }
        const int function_index = lua_gettop(L);

        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        int nargs = 1;
        const char* extra_name = 0;
        switch (function)
        {
            case SCRIPT_FUNCTION_UPDATE:
                lua_pushnumber(L, args->m_DT);
                nargs = 2;
                break;
            case SCRIPT_FUNCTION_ONMESSAGE:
            {
                tnMessage::Message* message = args->m_Message;
                tnScript::PushHashValue(L, message->m_Id);
                // A malformed payload must not unwind into the caller.
                if (!tnScript::PushMessagePayloadTable(L, message))
                {
                    lua_settop(L, top);
                    ClearCurrentInstance(L);
                    return RESULT_SCRIPT_ERROR;
                }
                tnScript::PushURLValue(L, message->m_Sender);
                nargs = 4;
                extra_name = tnScript::GetMessageProfilerName(message);
                break;
            }
            case SCRIPT_FUNCTION_ONINPUT:
            {
                const InputAction* action = args->m_Action;
                if (action->m_ActionId != 0)
                    tnScript::PushHashValue(L, action->m_ActionId);
                else
                    lua_pushnil(L);
                PushActionTable(L, action);
                nargs = 3;
                break;
            }
            default:
                break;
        }

        int status;
        {
            uint32_t name_hash = 0;
            const char* name = tnScript::GetProfilerFunctionName(L, callback_ref != LUA_NOREF ? function_index : 0,
                                                                 script->m_SourceFileName ? script->m_SourceFileName : "?",
                                                                 SCRIPT_FUNCTION_NAMES[function], extra_name, &name_hash);
            tnProfile::ScopedSample sample(name ? ScriptScopeIndex() : tnProfile::INVALID_INDEX, name, name_hash);
            status = tnScript::ProtectedCall(L, nargs, LUA_MULTRET);
        }

        Result result = RESULT_OK;
        if (status != 0)
        {
            result = RESULT_SCRIPT_ERROR;
        }
        else
        {
            const int result_count = lua_gettop(L) - top;
            if (function == SCRIPT_FUNCTION_ONINPUT)
            {
                if (result_count == 1 && lua_isboolean(L, -1))
                {
                    args->m_Consumed = lua_toboolean(L, -1) != 0;
                }
                else if (result_count != 0)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                                 "The function %s must either return true/false, or no value at all.", SCRIPT_FUNCTION_NAMES[function]);
                    result = RESULT_SCRIPT_ERROR;
                }
            }
            else if (result_count != 0)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The function %s must have exactly %d return values.",
                             SCRIPT_FUNCTION_NAMES[function], 0);
                result = RESULT_SCRIPT_ERROR;
            }
        }

        lua_settop(L, top);
        ClearCurrentInstance(L);
        TN_ASSERT(top == lua_gettop(L));
        return result;
    }

    Result RunScriptFunction(Scene* scene, ScriptFunction function, float dt)
    {
        ScriptArgs args;
        args.m_DT = dt;
        return RunScript(scene, function, LUA_NOREF, &args);
    }

    Result InitScene(Scene* scene)
    {
        return RunScriptFunction(scene, SCRIPT_FUNCTION_INIT, 0.0f);
    }

    Result ReloadScene(Scene* scene)
    {
        return RunScriptFunction(scene, SCRIPT_FUNCTION_ONRELOAD, 0.0f);
    }

    Result DispatchMessage(Scene* scene, tnMessage::Message* message)
    {
        // The second user-data word holds a reply reference plus 2; 0 is none.
        const int callback_ref = message->m_UserData2 != 0 ? (int)(message->m_UserData2 - 2) : LUA_NOREF;
        ScriptArgs args;
        args.m_Message = message;
        return RunScript(scene, SCRIPT_FUNCTION_ONMESSAGE, callback_ref, &args);
    }

    Result DispatchInput(Scene* scene, const InputAction* actions, uint32_t action_count, bool* out_consumed)
    {
        for (uint32_t i = 0; i < action_count; ++i)
        {
            ScriptArgs args;
            args.m_Action = &actions[i];
            const Result result = RunScript(scene, SCRIPT_FUNCTION_ONINPUT, LUA_NOREF, &args);
            out_consumed[i] = args.m_Consumed;
            if (result != RESULT_OK)
                return result;
        }
        return RESULT_OK;
    }
}
