// The script component: script instances as Lua userdata, the six script
// callbacks, engine messages and input actions turned into Lua values, and a
// script's declared properties served to go.get, go.set and the animator.
#include "gameobject/comp_script.h"

#include <new>
#include <stdio.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "gameobject/comp_anim.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/lua_tdf.h"
#include "script/script.h"
#include "script/script_action.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // ---- Current instance ----

    static ScriptInstance* CurrentScriptInstanceRecord(lua_State* L)
    {
        tnScript::GetCurrentInstance(L);
        ScriptInstance* script_instance = (ScriptInstance*)tnScript::AsUserDataOfType(L, -1, GetScriptInstanceTypeHash());
        lua_pop(L, 1);
        return script_instance;
    }

    ScriptInstance* GetCurrentScriptInstance(lua_State* L)
    {
        ScriptInstance* script_instance = CurrentScriptInstanceRecord(L);
        return script_instance && script_instance->m_Instance ? script_instance : 0;
    }

    static void SetCurrent(lua_State* L, const ScriptInstance* script_instance)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        tnScript::SetCurrentInstance(L);
    }

    static void ClearCurrent(lua_State* L)
    {
        tnScript::ClearCurrentInstance(L);
    }

    // Makes the instance current unless another instance is; true when it did.
    static bool SetCurrentIfNone(lua_State* L, const ScriptInstance* script_instance)
    {
        tnScript::GetCurrentInstance(L);
        const bool none = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (none)
            SetCurrent(L, script_instance);
        return none;
    }

    // ---- Property owner callbacks: both act for the current instance ----

    static void PropertiesGetURL(void* user_data, tnMessage::URL* out_url)
    {
        tnMessage::ClearURL(out_url);
        ScriptInstance* script_instance = GetCurrentScriptInstance((lua_State*)user_data);
        if (!script_instance)
            return;
        HInstance instance = script_instance->m_Instance;
        out_url->m_Socket = GetMessageSocket(GetCollection(instance));
        out_url->m_Path = GetId(instance);
        tnHash64 component_id = 0;
        GetComponentId(instance, script_instance->m_ComponentIndex, &component_id);
        out_url->m_Fragment = component_id;
    }

    static tnHash64 PropertiesResolvePath(void* user_data, const char* path)
    {
        ScriptInstance* script_instance = GetCurrentScriptInstance((lua_State*)user_data);
        if (!script_instance)
            return tnHashString64(path ? path : "");
        if (!path || !path[0])
            return GetId(script_instance->m_Instance);
        return ResolvePath(script_instance->m_Instance, path, (uint32_t)strlen(path));
    }

    // ---- Running script functions ----

    static const char* ScriptFileName(const Script* script)
    {
        const char* filename = script->m_LuaModule ? script->m_LuaModule->m_Source.m_Filename : 0;
        return filename ? filename : "?";
    }

    // The "Script" scope; registered on the first call made while the profiler runs.
    static uint32_t ScriptScopeIndex()
    {
        static const tnProfile::SiteRegistration site("Script", "Script");
        return site.m_ScopeIndex;
    }

    // Steps 3 to 4 of RunScript: makes the instance current, pushes the
    // function and its arguments and calls it, with the message handler of
    // the protected call at stack index handler (0: the call pushes its own).
    // The instance is made current from its `self` slot: one registry read.
    static int CallScriptFunction(lua_State* L, int handler, Script* script, int function_ref, ScriptFunction script_function,
                                  ScriptInstance* script_instance, const RunScriptParams& params)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function_ref);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        tnScript::SetCurrentInstanceAt(L, -1);
        int nargs = 1;
        if (script_function == SCRIPT_FUNCTION_INIT)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
            ++nargs;
        }
        else if (script_function == SCRIPT_FUNCTION_UPDATE)
        {
            lua_pushnumber(L, params.m_UpdateContext ? params.m_UpdateContext->m_DT : 0.0f);
            ++nargs;
        }

        // Without the profiler there is no label to make.
        uint32_t name_hash = 0;
        const char* name = tnProfile::IsInitialized() ? tnScript::GetProfilerFunctionName(L, 0, ScriptFileName(script),
                                                                                          SCRIPT_FUNCTION_NAMES[script_function], 0, &name_hash)
                                                      : 0;
        tnProfile::ScopedSample sample(name ? ScriptScopeIndex() : tnProfile::INVALID_INDEX, name, name_hash);
        return handler ? tnScript::ProtectedCallWithHandler(L, handler, nargs, 0) : tnScript::ProtectedCall(L, nargs, 0);
    }

    int RunScript(lua_State* L, Script* script, ScriptFunction script_function, ScriptInstance* script_instance,
                  const RunScriptParams& params)
    {
        TN_PROFILE("Script", "RunScript");
        const int function_ref = script->m_FunctionReferences[script_function];
        if (function_ref == LUA_NOREF)
            return 1;
        const int top = lua_gettop(L);

        int status = CallScriptFunction(L, 0, script, function_ref, script_function, script_instance, params);
        ClearCurrent(L);
        TN_ASSERT(top == lua_gettop(L));
        return status != 0 ? -1 : 1;
    }

    // ---- Script instances ----

    ScriptInstance* NewScriptInstance(ScriptComponentWorld* world, Script* script, HInstance instance, uint16_t component_index)
    {
        lua_State* L = script->m_LuaState;
        const int top = lua_gettop(L);

        ScriptInstance* script_instance = (ScriptInstance*)lua_newuserdata(L, sizeof(ScriptInstance));
        memset((void*)script_instance, 0, sizeof(ScriptInstance));
        script_instance->m_Script = script;
        script_instance->m_Instance = instance;
        script_instance->m_ScriptWorld = world->m_ScriptWorld;
        script_instance->m_ComponentIndex = component_index;
        script_instance->m_Update = 0;

        lua_pushvalue(L, -1);
        script_instance->m_InstanceReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        script_instance->m_ScriptDataReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        script_instance->m_ContextTableReference = tnScript::Ref(L, LUA_REGISTRYINDEX);

        NewPropertiesParams properties_params;
        properties_params.m_ResolvePathCallback = PropertiesResolvePath;
        properties_params.m_ResolvePathUserData = L;
        properties_params.m_GetURLCallback = PropertiesGetURL;
        script_instance->m_Properties = NewProperties(properties_params);
        if (!script_instance->m_Properties)
        {
            tnScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_ContextTableReference);
            tnScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
            tnScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
            memset((void*)script_instance, 0, sizeof(ScriptInstance));
            script_instance->m_InstanceReference = LUA_NOREF;
            script_instance->m_ScriptDataReference = LUA_NOREF;
            script_instance->m_ContextTableReference = LUA_NOREF;
            lua_pop(L, 1);
            TN_ASSERT(top == lua_gettop(L));
            return 0;
        }
        SetPropertySet(script_instance->m_Properties, PROPERTY_LAYER_DEFAULT, script->m_PropertySet);

        luaL_getmetatable(L, SCRIPT_INSTANCE_TYPE_NAME);
        TN_ASSERT_MSG(lua_istable(L, -1), "RegisterScriptTypes must run before script instances are made");
        lua_setmetatable(L, -2);
        lua_pop(L, 1);

        SetCurrent(L, script_instance);
        tnScript::RunInstanceInitHooks(world->m_ScriptWorld);
        ClearCurrent(L);

        TN_ASSERT(top == lua_gettop(L));
        return script_instance;
    }

    void DeleteScriptInstance(ScriptInstance* script_instance)
    {
        lua_State* L = script_instance->m_Script->m_LuaState;
        const int top = lua_gettop(L);

        if (script_instance->m_Instance)
            RemoveAnimationCallbacks(GetCollection(script_instance->m_Instance), script_instance);

        SetCurrent(L, script_instance);
        tnScript::RunInstanceFinalHooks(script_instance->m_ScriptWorld);
        ClearCurrent(L);

        tnScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_ContextTableReference);
        tnScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        tnScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        DeleteProperties(script_instance->m_Properties);

        memset((void*)script_instance, 0, sizeof(ScriptInstance));
        script_instance->m_InstanceReference = LUA_NOREF;
        script_instance->m_ScriptDataReference = LUA_NOREF;
        script_instance->m_ContextTableReference = LUA_NOREF;
        TN_ASSERT(top == lua_gettop(L));
    }

    static ScriptInstance* UserDataInstance(const ComponentUserData* user_data)
    {
        return (ScriptInstance*)(uintptr_t)*user_data;
    }

    // ---- Worlds and the instance life ----

    CreateResult CompScriptNewWorld(const ComponentNewWorldParams* params)
    {
        if (!params->m_World || !params->m_Context)
            return CREATE_RESULT_UNKNOWN_ERROR;
        ScriptComponentWorld* world = new (std::nothrow) ScriptComponentWorld();
        if (!world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        world->m_Instances.SetCapacity(params->m_MaxInstances);
        world->m_ScriptWorld = tnScript::CreateScriptWorld((tnScript::Context*)params->m_Context);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompScriptDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        ScriptComponentWorld* world = (ScriptComponentWorld*)params->m_World;
        if (!world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        tnScript::DestroyScriptWorld(world->m_ScriptWorld);
        delete world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompScriptCreate(const ComponentCreateParams* params)
    {
        ScriptComponentWorld* world = (ScriptComponentWorld*)params->m_World;
        if (!world || world->m_Instances.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not create script component, out of resources.");
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        Script* script = (Script*)params->m_Resource;
        ScriptInstance* script_instance = NewScriptInstance(world, script, params->m_Instance, params->m_ComponentIndex);
        if (!script_instance)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not create script component, out of resources.");
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        SetPropertySet(script_instance->m_Properties, PROPERTY_LAYER_PROTOTYPE, params->m_PropertySet);
        world->m_Instances.Push(script_instance);
        *params->m_UserData = (ComponentUserData)(uintptr_t)script_instance;
        return CREATE_RESULT_OK;
    }

    CreateResult CompScriptDestroy(const ComponentDestroyParams* params)
    {
        ScriptComponentWorld* world = (ScriptComponentWorld*)params->m_World;
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
        {
            if (world->m_Instances[i] == script_instance)
            {
                world->m_Instances.EraseSwap(i);
                break;
            }
        }
        DeleteScriptInstance(script_instance);
        *params->m_UserData = 0;
        return CREATE_RESULT_OK;
    }

    CreateResult CompScriptInit(const ComponentInitParams* params)
    {
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        int ret = RunScript(script->m_LuaState, script, SCRIPT_FUNCTION_INIT, script_instance, RunScriptParams());
        return ret == -1 ? CREATE_RESULT_UNKNOWN_ERROR : CREATE_RESULT_OK;
    }

    CreateResult CompScriptFinal(const ComponentFinalParams* params)
    {
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        int ret = RunScript(script->m_LuaState, script, SCRIPT_FUNCTION_FINAL, script_instance, RunScriptParams());
        return ret == -1 ? CREATE_RESULT_UNKNOWN_ERROR : CREATE_RESULT_OK;
    }

    CreateResult CompScriptAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        UserDataInstance(params->m_UserData)->m_Update = 1;
        return CREATE_RESULT_OK;
    }

    UpdateResult CompScriptUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        ScriptComponentWorld* world = (ScriptComponentWorld*)params->m_World;
        tnScript::StepScriptWorld(world->m_ScriptWorld, params->m_UpdateContext->m_DT);

        RunScriptParams run_params;
        run_params.m_UpdateContext = params->m_UpdateContext;
        UpdateResult result = UPDATE_RESULT_OK;
        // Deletions wait for the post-update and spawned instances are only
        // appended (not yet flagged), so the first count entries stay put.
        const uint32_t count = world->m_Instances.Size();
        // RunScript(update) for each instance, with two savings that nothing
        // can observe: the calls in one Lua state share one message handler,
        // and the current instance is cleared once after the last call instead
        // of after each (nothing runs between one call and the next's set).
        lua_State* L = 0;
        int handler = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            ScriptInstance* script_instance = world->m_Instances[i];
            if (!script_instance->m_Update)
                continue;
            Script* script = script_instance->m_Script;
            const int function_ref = script->m_FunctionReferences[SCRIPT_FUNCTION_UPDATE];
            if (function_ref == LUA_NOREF)
                continue;
            if (script->m_LuaState != L)
            {
                if (L)
                {
                    ClearCurrent(L);
                    lua_pop(L, 1);
                }
                L = script->m_LuaState;
                tnScript::PushMessageHandler(L);
                handler = lua_gettop(L);
            }
            TN_PROFILE("Script", "RunScript");
            if (CallScriptFunction(L, handler, script, function_ref, SCRIPT_FUNCTION_UPDATE, script_instance, run_params) != 0)
                result = UPDATE_RESULT_UNKNOWN_ERROR;
            TN_ASSERT(handler == lua_gettop(L));
        }
        if (L)
        {
            ClearCurrent(L);
            lua_pop(L, 1);
        }
        update_result->m_TransformsUpdated = true;
        return result;
    }

    // ---- Messages ----

    UpdateResult CompScriptOnMessage(const ComponentOnMessageParams* params)
    {
        TN_PROFILE("Script", "RunScript");
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        lua_State* L = script->m_LuaState;
        tnMessage::Message* message = params->m_Message;

        const bool is_response = message->m_UserData2 != 0;
        const int function_ref = is_response ? (int)(message->m_UserData2 - SCRIPT_RESPONSE_REF_OFFSET)
                                             : script->m_FunctionReferences[SCRIPT_FUNCTION_ONMESSAGE];
        if (!is_response && function_ref == LUA_NOREF)
            return UPDATE_RESULT_OK;
        const int top = lua_gettop(L);

        SetCurrent(L, script_instance);
        if (is_response)
        {
            tnScript::PushInstanceTableValue(L, function_ref);
            if (!lua_isfunction(L, -1))
            {
                lua_pop(L, 1);
                ClearCurrent(L);
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to call message response callback function, has it been deleted?");
                TN_ASSERT(top == lua_gettop(L));
                return UPDATE_RESULT_OK;
            }
            tnScript::UnrefInstanceTableValue(L, function_ref);
        }
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function_ref);
        }
        const int function_index = lua_gettop(L);

        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        tnScript::PushHashValue(L, message->m_Id);
        // A malformed payload must not unwind into the dispatcher.
        if (!tnScript::PushMessagePayloadTable(L, message))
        {
            lua_settop(L, top);
            ClearCurrent(L);
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        tnScript::PushURLValue(L, message->m_Sender);

        int status;
        {
            const char* message_name = tnScript::GetMessageProfilerName(message);
            uint32_t name_hash = 0;
            const char* name = tnScript::GetProfilerFunctionName(L, is_response ? function_index : 0, ScriptFileName(script),
                                                                 SCRIPT_FUNCTION_NAMES[SCRIPT_FUNCTION_ONMESSAGE], message_name,
                                                                 &name_hash);
            tnProfile::ScopedSample sample(name ? ScriptScopeIndex() : tnProfile::INVALID_INDEX, name, name_hash);
            status = tnScript::ProtectedCall(L, 4, 0);
        }

        ClearCurrent(L);
        TN_ASSERT(top == lua_gettop(L));
        return status != 0 ? UPDATE_RESULT_UNKNOWN_ERROR : UPDATE_RESULT_OK;
    }

    // ---- Input ----

    static void PushInputActionTable(lua_State* L, const InputAction* action)
    {
        using namespace tnScript;
        lua_createtable(L, 0, 16);
        if (action->m_IsGamepad)
            SetIntegerField(L, "gamepad", action->m_GamepadIndex);
        if (action->m_GamepadConnected)
            SetTextField(L, "gamepad_name", *action);
        if (action->m_HasGamepadPacket)
        {
            const tnHID::GamepadPacket* packet = &action->m_GamepadPacket;
            lua_createtable(L, tnHID::MAX_GAMEPAD_AXIS_COUNT, 0);
            for (uint32_t i = 0; i < tnHID::MAX_GAMEPAD_AXIS_COUNT; ++i)
            {
                lua_pushnumber(L, packet->m_Axis[i]);
                lua_rawseti(L, -2, i + 1);
            }
            lua_setfield(L, -2, "gamepad_axis");
            lua_createtable(L, tnHID::MAX_GAMEPAD_BUTTON_COUNT, 0);
            for (uint32_t i = 0; i < tnHID::MAX_GAMEPAD_BUTTON_COUNT; ++i)
            {
                lua_pushinteger(L, tnHID::GetGamepadButton(packet, i) ? 1 : 0);
                lua_rawseti(L, -2, i + 1);
            }
            lua_setfield(L, -2, "gamepad_buttons");
            lua_createtable(L, tnHID::MAX_GAMEPAD_HAT_COUNT, 0);
            for (uint32_t i = 0; i < tnHID::MAX_GAMEPAD_HAT_COUNT; ++i)
            {
                uint8_t hat = 0;
                if (!tnHID::GetGamepadHat(packet, i, &hat))
                    hat = 0;
                lua_pushinteger(L, hat);
                lua_rawseti(L, -2, i + 1);
            }
            lua_setfield(L, -2, "gamepad_hats");
        }
        if (action->m_ActionId != 0)
        {
            SetNumberField(L, "value", action->m_Value);
            SetBooleanField(L, "pressed", action->m_Pressed);
            SetBooleanField(L, "released", action->m_Released);
            SetBooleanField(L, "repeated", action->m_Repeated);
        }
        if (action->m_PositionSet)
            SetPositionFields(L, *action);
        if (action->m_AccelerationSet)
            SetAccelerationFields(L, *action);
        SetTouchField(L, action->m_Touch, action->m_TouchCount > MAX_TOUCH_COUNT ? (int32_t)MAX_TOUCH_COUNT : action->m_TouchCount);
        if (action->m_HasText)
            SetTextField(L, "text", *action);
    }

    InputResult CompScriptOnInput(const ComponentOnInputParams* params)
    {
        TN_PROFILE("Script", "RunScript");
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        const int function_ref = script->m_FunctionReferences[SCRIPT_FUNCTION_ONINPUT];
        if (function_ref == LUA_NOREF)
            return INPUT_RESULT_IGNORED;
        lua_State* L = script->m_LuaState;
        const int top = lua_gettop(L);
        const InputAction* action = params->m_InputAction;

        SetCurrent(L, script_instance);
        lua_rawgeti(L, LUA_REGISTRYINDEX, function_ref);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        if (action->m_ActionId != 0)
            tnScript::PushHashValue(L, action->m_ActionId);
        else
            lua_pushnil(L);
        PushInputActionTable(L, action);

        int status;
        {
            static const tnProfile::SiteRegistration site("Message", "Message");
            uint32_t name_hash = 0;
            const char* name = tnScript::GetProfilerFunctionName(L, 0, ScriptFileName(script), SCRIPT_FUNCTION_NAMES[SCRIPT_FUNCTION_ONINPUT],
                                                                 0, &name_hash);
            tnProfile::ScopedSample sample(name ? site.m_ScopeIndex : tnProfile::INVALID_INDEX, name, name_hash);
            status = tnScript::ProtectedCall(L, 3, LUA_MULTRET);
        }

        InputResult result = INPUT_RESULT_UNKNOWN_ERROR;
        if (status == 0)
        {
            const int result_count = lua_gettop(L) - top;
            if (result_count == 0)
            {
                result = INPUT_RESULT_IGNORED;
            }
            else if (result_count == 1 && lua_isboolean(L, -1))
            {
                result = lua_toboolean(L, -1) ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
            }
            else
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Script %s must return a boolean value (true/false), or no value at all.",
                             SCRIPT_FUNCTION_NAMES[SCRIPT_FUNCTION_ONINPUT]);
            }
            lua_settop(L, top);
        }

        ClearCurrent(L);
        TN_ASSERT(top == lua_gettop(L));
        return result;
    }

    // ---- Reload and properties ----

    // Writes every declared property into the data table with the instance current.
    static PropertyResult WritePropertiesToDataTable(lua_State* L, ScriptInstance* script_instance)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        PropertyResult result = PropertiesToLuaTable(script_instance->m_Script, script_instance->m_Properties, L, -1);
        lua_pop(L, 1);
        return result;
    }

    void CompScriptOnReload(const ComponentOnReloadParams* params)
    {
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        lua_State* L = script->m_LuaState;
        const int top = lua_gettop(L);
        SetCurrent(L, script_instance);
        WritePropertiesToDataTable(L, script_instance);
        ClearCurrent(L);
        RunScript(L, script, SCRIPT_FUNCTION_ONRELOAD, script_instance, RunScriptParams());
        TN_ASSERT(top == lua_gettop(L));
    }

    PropertyResult CompScriptSetProperties(const ComponentSetPropertiesParams* params)
    {
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        lua_State* L = script_instance->m_Script->m_LuaState;
        const int top = lua_gettop(L);
        SetPropertySet(script_instance->m_Properties, PROPERTY_LAYER_INSTANCE, params->m_PropertySet);

        tnScript::GetCurrentInstance(L);
        SetCurrent(L, script_instance);
        PropertyResult result = WritePropertiesToDataTable(L, script_instance);
        tnScript::SetCurrentInstance(L);
        TN_ASSERT(top == lua_gettop(L));
        return result;
    }

    // A declared property found by id: the whole declaration, or one element
    // of a declared vector (m_Element >= 0, read and written as a NUMBER).
    struct DeclarationMatch
    {
        const tnGameObjectTDF::PropertyDeclarationEntry* m_Entry;
        PropertyType                                     m_Type;    // of the declaration
        int32_t                                          m_Element; // -1 for the whole value
    };

    static uint32_t ElementCount(PropertyType type)
    {
        switch (type)
        {
            case PROPERTY_TYPE_VECTOR3: return 3;
            case PROPERTY_TYPE_VECTOR4:
            case PROPERTY_TYPE_QUAT:    return 4;
            default:                    return 0;
        }
    }

    static bool FindWhole(const tnTDF::RepeatedField<tnGameObjectTDF::PropertyDeclarationEntry>& entries, PropertyType type,
                          tnHash64 id, DeclarationMatch* out)
    {
        for (uint32_t i = 0; i < entries.m_ArrayCount; ++i)
        {
            if (entries[i].m_Id == id && entries[i].m_Key)
            {
                *out = { &entries[i], type, -1 };
                return true;
            }
        }
        return false;
    }

    static bool FindElement(const tnTDF::RepeatedField<tnGameObjectTDF::PropertyDeclarationEntry>& entries, PropertyType type,
                            tnHash64 id, DeclarationMatch* out)
    {
        const uint32_t element_count = ElementCount(type);
        for (uint32_t i = 0; i < entries.m_ArrayCount; ++i)
        {
            const tnGameObjectTDF::PropertyDeclarationEntry& entry = entries[i];
            const uint32_t count = entry.m_ElementIds.m_ArrayCount < element_count ? entry.m_ElementIds.m_ArrayCount : element_count;
            for (uint32_t e = 0; e < count; ++e)
            {
                if (entry.m_ElementIds[e] == id && entry.m_Key)
                {
                    *out = { &entry, type, (int32_t)e };
                    return true;
                }
            }
        }
        return false;
    }

    static bool FindPropertyDeclaration(const tnLuaTDF::LuaModule* lua_module, tnHash64 id, DeclarationMatch* out)
    {
        if (!lua_module)
            return false;
        const tnGameObjectTDF::PropertyDeclarations& d = lua_module->m_Properties;
        return FindWhole(d.m_BoolEntries, PROPERTY_TYPE_BOOLEAN, id, out) || FindWhole(d.m_NumberEntries, PROPERTY_TYPE_NUMBER, id, out) ||
               FindWhole(d.m_HashEntries, PROPERTY_TYPE_HASH, id, out) || FindWhole(d.m_UrlEntries, PROPERTY_TYPE_URL, id, out) ||
               FindWhole(d.m_Vector3Entries, PROPERTY_TYPE_VECTOR3, id, out) ||
               FindElement(d.m_Vector3Entries, PROPERTY_TYPE_VECTOR3, id, out) ||
               FindWhole(d.m_Vector4Entries, PROPERTY_TYPE_VECTOR4, id, out) ||
               FindElement(d.m_Vector4Entries, PROPERTY_TYPE_VECTOR4, id, out) ||
               FindWhole(d.m_QuatEntries, PROPERTY_TYPE_QUAT, id, out) || FindElement(d.m_QuatEntries, PROPERTY_TYPE_QUAT, id, out);
    }

    static bool IsVectorValue(const PropertyValue& value)
    {
        return value.m_Type == PROPERTY_TYPE_VECTOR3 || value.m_Type == PROPERTY_TYPE_VECTOR4 || value.m_Type == PROPERTY_TYPE_QUAT;
    }

    // Reads the data table's value of the declaration with the instance current.
    static PropertyResult ReadDeclaredValue(lua_State* L, const ScriptInstance* script_instance, const DeclarationMatch& match,
                                            PropertyValue* out_value)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return PROPERTY_RESULT_INVALID_INSTANCE;
        }
        lua_pushstring(L, match.m_Entry->m_Key);
        lua_rawget(L, -2);
        PropertyResult result;
        if (lua_isnil(L, -1))
            result = PROPERTY_RESULT_NOT_FOUND;
        else if (!IsPropertyLuaValue(L, -1))
            result = PROPERTY_RESULT_UNSUPPORTED_TYPE;
        else
            result = LuaToPropertyValue(L, -1, out_value);
        lua_pop(L, 2);
        if (result != PROPERTY_RESULT_OK || match.m_Element < 0)
            return result;
        // An element of a value that is no longer a vector has no number to give.
        if (!IsVectorValue(*out_value) || (uint32_t)match.m_Element >= ElementCount((PropertyType)out_value->m_Type))
            return PROPERTY_RESULT_TYPE_MISMATCH;
        *out_value = PropertyValue(out_value->m_V4[match.m_Element]);
        return PROPERTY_RESULT_OK;
    }

    PropertyResult CompScriptGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        DeclarationMatch match;
        if (!script->m_LuaState || !FindPropertyDeclaration(script->m_LuaModule, params->m_PropertyId, &match))
            return PROPERTY_RESULT_NOT_FOUND;
        if (match.m_Element < 0)
        {
            const uint32_t element_count = ElementCount(match.m_Type);
            for (uint32_t i = 0; i < element_count && i < match.m_Entry->m_ElementIds.m_ArrayCount; ++i)
                out_property->m_ElementIds[i] = match.m_Entry->m_ElementIds[i];
        }
        out_property->m_ValuePtr = 0;
        out_property->m_ReadOnly = false;

        lua_State* L = script->m_LuaState;
        const int top = lua_gettop(L);
        const bool made_current = SetCurrentIfNone(L, script_instance);
        PropertyResult result = ReadDeclaredValue(L, script_instance, match, &out_property->m_Value);
        if (made_current)
            ClearCurrent(L);
        TN_ASSERT(top == lua_gettop(L));
        return result;
    }

    PropertyResult CompScriptSetProperty(const ComponentSetPropertyParams* params)
    {
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        DeclarationMatch match;
        if (!script->m_LuaState || !FindPropertyDeclaration(script->m_LuaModule, params->m_PropertyId, &match))
            return PROPERTY_RESULT_NOT_FOUND;

        lua_State* L = script->m_LuaState;
        const int top = lua_gettop(L);
        const bool made_current = SetCurrentIfNone(L, script_instance);

        PropertyValue value = params->m_Value;
        if (match.m_Element >= 0 && value.m_Type == PROPERTY_TYPE_NUMBER)
        {
            PropertyValue whole;
            DeclarationMatch whole_match = match;
            whole_match.m_Element = -1;
            if (ReadDeclaredValue(L, script_instance, whole_match, &whole) == PROPERTY_RESULT_OK && IsVectorValue(whole) &&
                (uint32_t)match.m_Element < ElementCount((PropertyType)whole.m_Type))
            {
                whole.m_V4[match.m_Element] = (float)value.m_Number;
                value = whole;
            }
        }

        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        PropertyResult result = PROPERTY_RESULT_INVALID_INSTANCE;
        if (lua_istable(L, -1))
        {
            lua_pushstring(L, match.m_Entry->m_Key);
            PushPropertyValue(L, value);
            lua_rawset(L, -3);
            result = PROPERTY_RESULT_OK;
        }
        lua_pop(L, 1);
        if (made_current)
            ClearCurrent(L);
        TN_ASSERT(top == lua_gettop(L));
        return result;
    }

    // ---- Scene inspection ----

    enum
    {
        ITER_STATE_INSTANCE = 0,
        ITER_STATE_LIST     = 1,
        ITER_STATE_ENTRY    = 2,
    };

    static bool IterNextProperty(SceneNodePropertyIterator* it)
    {
        ScriptInstance* script_instance = (ScriptInstance*)(uintptr_t)it->m_State[ITER_STATE_INSTANCE];
        const Script* script = script_instance ? script_instance->m_Script : 0;
        if (!script || !script->m_LuaState || !script->m_LuaModule)
            return false;
        const tnGameObjectTDF::PropertyDeclarations& d = script->m_LuaModule->m_Properties;
        struct List { const tnTDF::RepeatedField<tnGameObjectTDF::PropertyDeclarationEntry>* m_Entries; PropertyType m_Type; };
        const List lists[] = {
            { &d.m_NumberEntries, PROPERTY_TYPE_NUMBER }, { &d.m_HashEntries, PROPERTY_TYPE_HASH },
            { &d.m_UrlEntries, PROPERTY_TYPE_URL },       { &d.m_Vector3Entries, PROPERTY_TYPE_VECTOR3 },
            { &d.m_Vector4Entries, PROPERTY_TYPE_VECTOR4 }, { &d.m_QuatEntries, PROPERTY_TYPE_QUAT },
            { &d.m_BoolEntries, PROPERTY_TYPE_BOOLEAN },
        };
        const uint64_t list_count = sizeof(lists) / sizeof(lists[0]);
        while (it->m_State[ITER_STATE_LIST] < list_count)
        {
            const List& list = lists[it->m_State[ITER_STATE_LIST]];
            if (it->m_State[ITER_STATE_ENTRY] >= list.m_Entries->m_ArrayCount)
            {
                ++it->m_State[ITER_STATE_LIST];
                it->m_State[ITER_STATE_ENTRY] = 0;
                continue;
            }
            const tnGameObjectTDF::PropertyDeclarationEntry& entry = (*list.m_Entries)[(uint32_t)it->m_State[ITER_STATE_ENTRY]++];
            ComponentGetPropertyParams params;
            memset(&params, 0, sizeof(params));
            ComponentUserData user_data = (ComponentUserData)(uintptr_t)script_instance;
            params.m_Instance = script_instance->m_Instance;
            params.m_PropertyId = entry.m_Id;
            params.m_UserData = &user_data;
            PropertyInfo info;
            if (CompScriptGetProperty(&params, &info) != PROPERTY_RESULT_OK)
                return false;
            it->m_PropertyId = entry.m_Id;
            it->m_Value = info.m_Value;
            it->m_URLText[0] = 0;
            if (info.m_Value.m_Type == PROPERTY_TYPE_URL)
            {
                const tnMessage::URL& url = info.m_Value.m_URL;
                const char* socket_name = tnMessage::GetSocketName(url.m_Socket);
                snprintf(it->m_URLText, sizeof(it->m_URLText), "%s:%s%s%s", socket_name ? socket_name : tnHashReverseSafe64(url.m_Socket),
                         tnHashReverseSafe64(url.m_Path), url.m_Fragment ? "#" : "",
                         url.m_Fragment ? tnHashReverseSafe64(url.m_Fragment) : "");
            }
            return true;
        }
        return false;
    }

    void CompScriptIterProperties(SceneNodePropertyIterator* it, SceneNode* node)
    {
        TN_ASSERT(node->m_Type == SCENE_NODE_TYPE_COMPONENT);
        TN_ASSERT(node->m_ComponentType != 0);
        it->m_Node = *node;
        it->m_Next = IterNextProperty;
        it->m_State[ITER_STATE_INSTANCE] = (uint64_t)(uintptr_t)node->m_Node;
        it->m_State[ITER_STATE_LIST] = 0;
        it->m_State[ITER_STATE_ENTRY] = 0;
        it->m_State[3] = 0;
    }

    // ---- Registration ----

    Result CompScriptCreateType(const ComponentTypeCreateContext* ctx, ComponentType* type)
    {
        ComponentTypeSetPriority(type, SCRIPT_COMPONENT_UPDATE_PRIORITY);
        ComponentTypeSetContext(type, ctx->m_Script);
        ComponentTypeSetHasUserData(type, true);
        ComponentTypeSetReadsTransforms(type, true);
        ComponentTypeSetNewWorldFunction(type, CompScriptNewWorld);
        ComponentTypeSetDeleteWorldFunction(type, CompScriptDeleteWorld);
        ComponentTypeSetCreateFunction(type, CompScriptCreate);
        ComponentTypeSetDestroyFunction(type, CompScriptDestroy);
        ComponentTypeSetInitFunction(type, CompScriptInit);
        ComponentTypeSetFinalFunction(type, CompScriptFinal);
        ComponentTypeSetAddToUpdateFunction(type, CompScriptAddToUpdate);
        ComponentTypeSetUpdateFunction(type, CompScriptUpdate);
        ComponentTypeSetOnMessageFunction(type, CompScriptOnMessage);
        ComponentTypeSetOnInputFunction(type, CompScriptOnInput);
        ComponentTypeSetOnReloadFunction(type, CompScriptOnReload);
        ComponentTypeSetSetPropertiesFunction(type, CompScriptSetProperties);
        ComponentTypeSetGetPropertyFunction(type, CompScriptGetProperty);
        ComponentTypeSetSetPropertyFunction(type, CompScriptSetProperty);
        ComponentTypeSetPropertyIteratorFunction(type, CompScriptIterProperties);
        return RESULT_OK;
    }

    static ComponentTypeDescriptor g_ScriptComponentTypeDescriptor;

    void RegisterScriptComponentType()
    {
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        RegisterComponentTypeDescriptor(&g_ScriptComponentTypeDescriptor, "scriptc", CompScriptCreateType);
    }

    static struct ScriptComponentTypeRegistration
    {
        ScriptComponentTypeRegistration() { RegisterScriptComponentType(); }
    } g_ScriptComponentTypeRegistration;
}
