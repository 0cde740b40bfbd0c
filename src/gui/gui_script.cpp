// Gui scripts as a kind of script of the script runtime: their six
// functions with the arguments and results each takes, the "GuiScript" and
// "GuiScriptInstance" Lua types, and the dispatch of the functions.
#include "gui/gui_script.h"

#include "gui/gui_private.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "script/script_action.h"
#include "script/script_hash.h"
#include "script/script_kind.h"
#include "script/script_msg.h"
#include "tlib/diag/profile.h"

namespace tnGui
{
    // The exported names and SCRIPT_KIND share these arrays, so the types registered with Lua and
    // the objects made through the script runtime go by the same names.
    static const char SCRIPT_TYPE[] = "GuiScript";
    static const char SCRIPT_INSTANCE_TYPE[] = "GuiScriptInstance";
    const char* const SCRIPT_TYPE_NAME = SCRIPT_TYPE;
    const char* const SCRIPT_INSTANCE_TYPE_NAME = SCRIPT_INSTANCE_TYPE;
    // The position is the function's index: this table, the rules below and a script's
    // m_FunctionReferences must all keep the order of the ScriptFunction values.
    const char* const SCRIPT_FUNCTION_NAMES[MAX_SCRIPT_FUNCTION_COUNT] = {
        "init", "final", "update", "on_message", "on_input", "on_reload",
    };

    // One rule per function, in the order of the names. Pushed arguments come from the callback
    // that RunScript sets, and a boolean result is how on_input reports that it consumed an
    // action.
    static const tnScript::ScriptFunctionRule SCRIPT_FUNCTION_RULES[MAX_SCRIPT_FUNCTION_COUNT] = {
        { tnScript::ARGUMENTS_NONE, tnScript::RESULTS_NONE, tnScript::SAMPLE_SCOPE_SCRIPT },            // init
        { tnScript::ARGUMENTS_NONE, tnScript::RESULTS_NONE, tnScript::SAMPLE_SCOPE_SCRIPT },            // final
        { tnScript::ARGUMENTS_TIME_STEP, tnScript::RESULTS_NONE, tnScript::SAMPLE_SCOPE_SCRIPT },       // update
        { tnScript::ARGUMENTS_MESSAGE, tnScript::RESULTS_NONE, tnScript::SAMPLE_SCOPE_SCRIPT },         // on_message
        { tnScript::ARGUMENTS_PUSHED, tnScript::RESULTS_BOOLEAN_OR_NONE, tnScript::SAMPLE_SCOPE_SCRIPT }, // on_input
        { tnScript::ARGUMENTS_NONE, tnScript::RESULTS_NONE, tnScript::SAMPLE_SCOPE_SCRIPT },            // on_reload
    };

    // A global that is not a function only loses that function; a chunk that
    // fails keeps the script's previous functions.
    static const tnScript::ScriptKind SCRIPT_KIND = {
        LOG_DOMAIN,
        SCRIPT_TYPE,
        SCRIPT_INSTANCE_TYPE,
        SCRIPT_FUNCTION_NAMES,
        SCRIPT_FUNCTION_RULES,
        MAX_SCRIPT_FUNCTION_COUNT,
        tnScript::NON_FUNCTION_SKIPPED,
        tnScript::RELOAD_KEEPS_PREVIOUS,
        "Error compiling script: %s",
        "'%s' is not a function (%s)",
        "The function %s must have exactly %d return values.",
        "The function %s must either return true/false, or no value at all.",
    };

    // Both hashes are 0 until RegisterScriptTypes has run, so it must come before any type check
    // here. They are shared by the whole process, not kept per Lua state.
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
        // DeleteScript clears m_Context, so a deleted script that Lua code still holds reports
        // false. A value of another type also gives false.
        lua_pushboolean(L, script != 0 && script->m_Context != 0);
        return 1;
    }

    // The closing pair of zeros ends the list, as luaL_Reg arrays require.
    static const luaL_Reg SCRIPT_METAMETHODS[] = {
        { "__get_url", tnScript::MetaGetEmptyURL },
        { "__resolve_path", tnScript::MetaResolvePathToHash },
        { "__is_valid", Script_IsValid },
        { 0, 0 },
    };

    // ---- "GuiScriptInstance": the scene, self of every script function ----

    static Scene* CheckScene(lua_State* L, int index)
    {
        // The metamethods use the result without a null test, so this must give a scene or leave
        // through a Lua error.
        return (Scene*)tnScript::CheckUserDataOfType(L, index, g_SceneTypeHash, 0);
    }

    static int Scene_ToString(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushfstring(L, "GuiScript: %p", lua_touserdata(L, 1));
        return 1;
    }

    // Reads self.key from the data table that the scene keeps in the registry, not from the
    // userdata. The lookup replaces the key with the value, and removing the table beneath it
    // leaves just the value.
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

    // Stores into the same data table that Scene_Index reads. lua_settable takes the key and the
    // value off the stack, and the final pop takes the table.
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
        // Cleared first, so that a scene without a context or callback yields an empty URL rather
        // than uninitialised memory.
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
        // Without a resolver the path is hashed as it stands. The length is passed along, so the
        // text need not end at its first zero byte.
        ResolvePathCallback resolve = scene->m_Context ? scene->m_Context->m_ResolvePathCallback : 0;
        tnScript::PushHashValue(L, resolve ? resolve(scene, path, (uint32_t)length) : tnHashBuffer64(path, (uint32_t)length));
        return 1;
    }

    static int Scene_IsValid(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Unlike CheckScene, a wrong type is answered with false here, since asking whether a
        // value is valid should not raise an error.
        const Scene* scene = (const Scene*)tnScript::AsUserDataOfType(L, 1, g_SceneTypeHash);
        lua_pushboolean(L, scene != 0 && scene->m_Context != 0);
        return 1;
    }

    static int Scene_GetInstanceContextTableRef(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const Scene* scene = (const Scene*)tnScript::AsUserDataOfType(L, 1, g_SceneTypeHash);
        // LUA_NOREF tells the caller that the value is not a scene and so has no context table.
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

    // Sets the hashes that the type checks in this file compare against. Call it before any script
    // or scene is created or looked up.
    void RegisterScriptTypes(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        g_ScriptTypeHash = tnScript::RegisterLuaType(L, SCRIPT_TYPE_NAME, 0, SCRIPT_METAMETHODS, sizeof(Script));
        g_SceneTypeHash = tnScript::RegisterLuaType(L, SCRIPT_INSTANCE_TYPE_NAME, 0, SCENE_METAMETHODS, sizeof(Scene));
    }

    // The scene lives in a Lua userdata the size of Scene, made by the script runtime, which hands
    // back its registry references through out_refs.
    void* NewSceneObject(lua_State* L, tnScript::InstanceReferences* out_refs)
    {
        return tnScript::NewInstanceObject(L, SCRIPT_KIND, sizeof(Scene), out_refs);
    }

    // The type hash keeps the current instance of another kind of script from being taken for a
    // Scene.
    Scene* GetSceneFromLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        return (Scene*)tnScript::GetCurrentInstanceOfType(L, g_SceneTypeHash);
    }

    // ---- Scripts ----

    Script* NewScript(Context* context)
    {
        lua_State* L = context->m_LuaState;
        int self_reference = LUA_NOREF;
        Script* script = (Script*)tnScript::NewScriptObject(L, SCRIPT_KIND, sizeof(Script), &self_reference);
        // The references must start as LUA_NOREF, which is -2 and not 0, so that running or
        // deleting the script before SetScript finds no functions instead of a wrong registry
        // slot.
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        script->m_Context = context;
        // This registry reference keeps the userdata from being collected until DeleteScript gives
        // it up.
        script->m_InstanceReference = self_reference;
        return script;
    }

    // Releases the functions first, then the reference that keeps the script alive. The Lua state
    // is fetched at the start because m_Context is cleared at the end, which is also what makes
    // Script_IsValid return false.
    void DeleteScript(Script* script)
    {
        lua_State* L = script->m_Context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        tnScript::ReleaseScriptFunctions(L, SCRIPT_KIND, script->m_FunctionReferences);
        tnScript::Unref(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        script->m_InstanceReference = LUA_NOREF;
        script->m_Context = 0;
    }

    // Loads the source and replaces the function references through the runtime. A source that
    // does not compile is a syntax error; any other failure, such as an error while the chunk
    // runs, is a script error.
    Result SetScript(Script* script, const tnLuaTDF::LuaSource* source)
    {
        switch (tnScript::LoadScriptFunctions(script->m_Context->m_LuaState, SCRIPT_KIND, source, script->m_InstanceReference,
                                              script->m_FunctionReferences, &script->m_SourceFileName))
        {
            case tnScript::LOAD_OK:            return RESULT_OK;
            case tnScript::LOAD_COMPILE_ERROR: return RESULT_SYNTAX_ERROR;
            default:                           return RESULT_SCRIPT_ERROR;
        }
    }

    // ---- Dispatch ----

    static void PushActionTable(lua_State* L, const InputAction* action)
    {
        using namespace tnScript;
        const uint32_t flags = action->m_Flags;
        // The 16 is only a size hint that saves rehashing as the fields are added.
        lua_createtable(L, 0, 16);
        if (flags & INPUT_ACTION_GAMEPAD_INDEX)
            SetIntegerField(L, "gamepad", action->m_GamepadIndex);
        if (flags & INPUT_ACTION_GAMEPAD_NAME)
            SetTextField(L, "gamepad_name", *action);
        // An action without an id gets none of these four fields, so a script reads nil there
        // rather than false or 0.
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
        // The count is capped so that a larger one cannot make the helper read past the
        // MAX_TOUCH_COUNT touches of the action.
        SetTouchField(L, action->m_Touch, action->m_TouchCount > MAX_TOUCH_COUNT ? (int32_t)MAX_TOUCH_COUNT : action->m_TouchCount);
        if (flags & INPUT_ACTION_TEXT)
            SetTextField(L, "text", *action);
    }

    // All dispatch goes through here. The function value picks both the registry reference to call
    // and, through SCRIPT_KIND, the rule for its arguments and results.
    Result RunScript(Scene* scene, ScriptFunction function, int callback_ref, ScriptArgs* args)
    {
        TN_PROFILE("Script", "GuiScript");
        Script* script = scene->m_Script;
        // A scene without a script is no error; args->m_Consumed then keeps the value the caller
        // gave it.
        if (!script)
            return RESULT_OK;
        tnScript::ScriptCall call(function, scene->m_InstanceReference, script->m_FunctionReferences[function]);
        call.m_ResponseRef = callback_ref;
        call.m_Source = script->m_SourceFileName;
        // The time step, the message and the action are all filled in whatever the function is;
        // its rule decides which of them become arguments.
        call.m_TimeStep = args->m_DT;
        call.m_Message = args->m_Message;
        call.m_PushArguments = tnScript::PushInputArguments<InputAction, PushActionTable>;
        call.m_PushUserData = (void*)args->m_Action;
        const tnScript::CallResult result = tnScript::CallFunction(scene->m_Context->m_LuaState, SCRIPT_KIND, call);
        // Copied back before the result is judged, so the caller gets the flag even when the call
        // failed.
        args->m_Consumed = call.m_Consumed;
        // Only a failed call is an error, so any other outcome, such as a script that does not
        // define the function, counts as success.
        return result == tnScript::CALL_FAILED ? RESULT_SCRIPT_ERROR : RESULT_OK;
    }

    // For functions that take no message or action. The time step reaches only update; init, final
    // and on_reload have no arguments, so their callers can pass 0.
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

    // The offset of 2 matches LUA_NOREF being -2, which maps to 0 and so to no reply. A stored 7
    // stands for reference 5.
    Result DispatchMessage(Scene* scene, tnMessage::Message* message)
    {
        // The second user-data word holds a reply reference plus 2; 0 is none.
        const int callback_ref = message->m_UserData2 != 0 ? (int)(message->m_UserData2 - 2) : LUA_NOREF;
        ScriptArgs args;
        args.m_Message = message;
        return RunScript(scene, SCRIPT_FUNCTION_ONMESSAGE, callback_ref, &args);
    }

    // Sends the actions in order and stops at the first failure. out_consumed needs room for
    // action_count flags: if the second of three fails, the first two are written and the third is
    // left as it was.
    Result DispatchInput(Scene* scene, const InputAction* actions, uint32_t action_count, bool* out_consumed)
    {
        for (uint32_t i = 0; i < action_count; ++i)
        {
            // Fresh arguments for each action, so that one action's consumed flag does not carry
            // over to the next.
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
