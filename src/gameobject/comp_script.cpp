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
#include "script/script_kind.h"
#include "script/script_msg.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    // Every script instance is a Lua userdata kept reachable by a registry reference, while the
    // world's list and the component's user data slot hold plain pointers to it. Engine events
    // look up the script's function reference and go through tnScript::CallFunction: updates are
    // batched per Lua state within one frame step, messages in a batch that stays open in the
    // world between calls, and the other callbacks run singly. Property sets are stored in layers
    // and flattened into the instance's data table, and later gets and sets work on that table
    // directly. The property callbacks find their owner through the current instance, so one must
    // be set around code that converts property values. Deletion zeroes the userdata, and a zero
    // m_Instance then marks it as dead.
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // ---- Current instance ----

    static ScriptInstance* CurrentScriptInstanceRecord(lua_State* L)
    {
        return (ScriptInstance*)tnScript::GetCurrentInstanceOfType(L, GetScriptInstanceTypeHash());
    }

    // Also returns null for a userdata whose m_Instance is zero, the state DeleteScriptInstance
    // leaves behind. Lua code can keep a userdata after its component is gone, so callers get null
    // instead of a record with no game object.
    ScriptInstance* GetCurrentScriptInstance(lua_State* L)
    {
        ScriptInstance* script_instance = CurrentScriptInstanceRecord(L);
        return script_instance && script_instance->m_Instance ? script_instance : 0;
    }

    // The userdata pushed from the registry is taken off the stack by SetCurrentInstance. The
    // stack height asserts in the callers depend on this.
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
        // GetCurrentInstance pushes a value, nil when nothing is current, so it is popped before
        // SetCurrent pushes its own. A script that is already running stays current, and callers
        // call ClearCurrent only on a true result; clearing in every case would take the current
        // instance away from that running script.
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
        // Cleared first, so that with no live current instance the caller gets an empty URL
        // instead of whatever the struct held. The user data is the Lua state, not an instance,
        // because the owner is looked up at call time.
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

    // There are three outcomes. With no live current instance the text is hashed as it stands, a
    // null path counting as empty text. With an instance and an empty or null path the result is
    // the id of its own game object. Any other path is resolved relative to that object.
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
        return script->m_LuaModule ? script->m_LuaModule->m_Source.m_Filename : 0;
    }

    // A call of the script's function for the instance.
    static tnScript::ScriptCall MakeCall(ScriptFunction script_function, const Script* script, const ScriptInstance* script_instance)
    {
        tnScript::ScriptCall call(script_function, script_instance->m_InstanceReference, script->m_FunctionReferences[script_function]);
        call.m_Source = ScriptFileName(script);
        return call;
    }

    // Returns -1 only for CALL_FAILED. A skipped call counts as success, so it does not make
    // CompScriptInit or CompScriptFinal report an error. Without an update context the time step
    // is 0.
    int RunScript(lua_State* L, Script* script, ScriptFunction script_function, ScriptInstance* script_instance,
                  const RunScriptParams& params)
    {
        TN_PROFILE("Script", "RunScript");
        tnScript::ScriptCall call = MakeCall(script_function, script, script_instance);
        call.m_TimeStep = params.m_UpdateContext ? params.m_UpdateContext->m_DT : 0.0f;
        return tnScript::CallFunction(L, SCRIPT_KIND, call) == tnScript::CALL_FAILED ? -1 : 1;
    }

    // ---- Script instances ----

    ScriptInstance* NewScriptInstance(ScriptComponentWorld* world, Script* script, HInstance instance, uint16_t component_index)
    {
        lua_State* L = script->m_LuaState;
        const int top = lua_gettop(L);

        tnScript::InstanceReferences refs;
        // Lua allocates this memory and its collector frees it, so no code here deletes it. The
        // registry reference in refs.m_Self keeps it alive for as long as C++ holds plain pointers
        // to it.
        ScriptInstance* script_instance = (ScriptInstance*)tnScript::NewInstanceObject(L, SCRIPT_KIND, sizeof(ScriptInstance), &refs);
        script_instance->m_Script = script;
        script_instance->m_Instance = instance;
        script_instance->m_ScriptWorld = world->m_ScriptWorld;
        script_instance->m_ComponentIndex = component_index;
        script_instance->m_Update = 0;
        script_instance->m_InstanceReference = refs.m_Self;
        script_instance->m_ScriptDataReference = refs.m_Data;
        script_instance->m_ContextTableReference = refs.m_ContextTable;

        NewPropertiesParams properties_params;
        properties_params.m_ResolvePathCallback = PropertiesResolvePath;
        // The Lua state is passed rather than the instance: both callbacks ask it for the current
        // instance when they run. Converting these properties while another script is current
        // would therefore resolve paths and URLs for that other script.
        properties_params.m_ResolvePathUserData = L;
        properties_params.m_GetURLCallback = PropertiesGetURL;
        script_instance->m_Properties = NewProperties(properties_params);
        if (!script_instance->m_Properties)
        {
            tnScript::ReleaseInstanceReferences(L, &refs);
            // The userdata is already known to Lua and is only freed when the collector runs, so
            // it is left in the same dead state that DeleteScriptInstance produces.
            memset((void*)script_instance, 0, sizeof(ScriptInstance));
            script_instance->m_InstanceReference = LUA_NOREF;
            script_instance->m_ScriptDataReference = LUA_NOREF;
            script_instance->m_ContextTableReference = LUA_NOREF;
            TN_ASSERT(top == lua_gettop(L));
            return 0;
        }
        // The layers are filled at different times: the script's own defaults here, the
        // prototype's set in CompScriptCreate and the instance's set in CompScriptSetProperties.
        SetPropertySet(script_instance->m_Properties, PROPERTY_LAYER_DEFAULT, script->m_PropertySet);

        // The hooks run last because they get the instance by its reference and may use it, so its
        // fields, references and properties have to be complete by now.
        tnScript::RunInstanceInitHooks(L, script_instance->m_InstanceReference, world->m_ScriptWorld);
        TN_ASSERT(top == lua_gettop(L));
        return script_instance;
    }

    void DeleteScriptInstance(ScriptInstance* script_instance)
    {
        // Read before the record is zeroed, since m_Script is the only way from the instance to
        // its Lua state.
        lua_State* L = script_instance->m_Script->m_LuaState;
        const int top = lua_gettop(L);

        // Needs m_Instance to find the collection, so it must come before the record is cleared.
        // Animations that would still report to this instance lose their callbacks here, otherwise
        // a finished animation would call into a dead instance.
        if (script_instance->m_Instance)
            RemoveAnimationCallbacks(GetCollection(script_instance->m_Instance), script_instance);

        // The final hooks look the instance up through m_InstanceReference, so they must run
        // before the references are released below.
        tnScript::RunInstanceFinalHooks(L, script_instance->m_InstanceReference, script_instance->m_ScriptWorld);

        tnScript::InstanceReferences refs = { script_instance->m_InstanceReference, script_instance->m_ScriptDataReference,
                                              script_instance->m_ContextTableReference };
        tnScript::ReleaseInstanceReferences(L, &refs);
        DeleteProperties(script_instance->m_Properties);

        // Releasing the references only makes the userdata collectable. Zeroing it turns any copy
        // that Lua code still holds into one that GetCurrentScriptInstance rejects. The three
        // references are then set to LUA_NOREF, because zero is not the value that means "no
        // reference".
        memset((void*)script_instance, 0, sizeof(ScriptInstance));
        script_instance->m_InstanceReference = LUA_NOREF;
        script_instance->m_ScriptDataReference = LUA_NOREF;
        script_instance->m_ContextTableReference = LUA_NOREF;
        TN_ASSERT(top == lua_gettop(L));
    }

    // The slot holds the pointer as an integer, written by CompScriptCreate and reset to 0 by
    // CompScriptDestroy. Callers use the result without a null check, so they may only run between
    // those two.
    static ScriptInstance* UserDataInstance(const ComponentUserData* user_data)
    {
        return (ScriptInstance*)(uintptr_t)*user_data;
    }

    // ---- Worlds and the instance life ----

    CreateResult CompScriptNewWorld(const ComponentNewWorldParams* params)
    {
        // The context is the script context that CompScriptCreateType stored on the component
        // type. Without it no script world can be made.
        if (!params->m_World || !params->m_Context)
            return CREATE_RESULT_UNKNOWN_ERROR;
        ScriptComponentWorld* world = new (std::nothrow) ScriptComponentWorld();
        if (!world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        // This capacity is the limit on script components in the world: CompScriptCreate refuses
        // to add one once the array is full.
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
        // A message batch may still be open if CompScriptOnMessagesDone has not closed it. It has
        // to end while the world that stores it still exists.
        tnScript::EndCalls(&world->m_MessageCalls);
        tnScript::DestroyScriptWorld(world->m_ScriptWorld);
        delete world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompScriptCreate(const ComponentCreateParams* params)
    {
        ScriptComponentWorld* world = (ScriptComponentWorld*)params->m_World;
        // Checked before any Lua object is made, so a full world needs no cleanup. It also
        // guarantees a free slot for the Push below.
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
        // The list and the user data slot both hold raw pointers that do not keep the userdata
        // alive, so CompScriptDestroy has to clear both.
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
                // The last element moves into the gap, so the order of instances is not kept:
                // removing B from A, B, C, D leaves A, D, C. This is why no instance may be
                // destroyed while CompScriptUpdate walks the list.
                world->m_Instances.EraseSwap(i);
                break;
            }
        }
        // Runs after the list entry is gone, so the world never holds a pointer to a zeroed
        // instance.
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
        // Until this is set CompScriptUpdate passes over the instance. NewScriptInstance starts it
        // at 0, so a freshly created script gets no update before it has been added.
        UserDataInstance(params->m_UserData)->m_Update = 1;
        return CREATE_RESULT_OK;
    }

    UpdateResult CompScriptUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        ScriptComponentWorld* world = (ScriptComponentWorld*)params->m_World;
        // The script world is stepped before the first instance's update, with the same time step
        // that the scripts receive.
        tnScript::StepScriptWorld(world->m_ScriptWorld, params->m_UpdateContext->m_DT);

        UpdateResult result = UPDATE_RESULT_OK;
        // Deletions wait for the post-update and spawned instances are only
        // appended (not yet flagged), so the first count entries stay put.
        const uint32_t count = world->m_Instances.Size();
        // RunScript(update) for each instance, the calls of one Lua state in
        // one batch (one message handler, the current instance cleared once).
        tnScript::CallBatch batch;
        // One call object serves the whole loop. The two LUA_NOREF values are placeholders: the
        // function, the instance and the source name are filled in for each instance, and only the
        // time step stays the same.
        tnScript::ScriptCall call(SCRIPT_FUNCTION_UPDATE, LUA_NOREF, LUA_NOREF);
        call.m_TimeStep = params->m_UpdateContext->m_DT;
        for (uint32_t i = 0; i < count; ++i)
        {
            ScriptInstance* script_instance = world->m_Instances[i];
            if (!script_instance->m_Update)
                continue;
            Script* script = script_instance->m_Script;
            call.m_FunctionRef = script->m_FunctionReferences[SCRIPT_FUNCTION_UPDATE];
            // Scripts with no update function are passed over before the batch is touched, so they
            // never cause a switch of Lua state.
            if (call.m_FunctionRef == LUA_NOREF)
                continue;
            // A batch belongs to one Lua state. Instances on states A, A, B, A open three batches:
            // one for the first two calls, one for B, and a new one for the last A. EndCalls is
            // also reached before the first batch has begun, so it has to accept an unopened one.
            if (script->m_LuaState != batch.m_L)
            {
                tnScript::EndCalls(&batch);
                tnScript::BeginCalls(&batch, script->m_LuaState);
            }
            TN_PROFILE("Script", "RunScript");
            call.m_InstanceRef = script_instance->m_InstanceReference;
            call.m_Source = ScriptFileName(script);
            // A failing script does not stop the loop. The remaining instances still get their
            // update, and the error only shows in the returned result.
            if (tnScript::CallFunction(&batch, SCRIPT_KIND, call) == tnScript::CALL_FAILED)
                result = UPDATE_RESULT_UNKNOWN_ERROR;
        }
        tnScript::EndCalls(&batch);
        // Set on every update, even if no script ran, because nothing here tracks whether a script
        // moved an object.
        update_result->m_TransformsUpdated = true;
        return result;
    }

    // ---- Messages ----

    UpdateResult CompScriptOnMessage(const ComponentOnMessageParams* params)
    {
        TN_PROFILE("Script", "RunScript");
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        tnMessage::Message* message = params->m_Message;

        tnScript::ScriptCall call = MakeCall(SCRIPT_FUNCTION_ONMESSAGE, script, script_instance);
        call.m_Message = message;
        // The reference to a response function travels in m_UserData2 with
        // SCRIPT_RESPONSE_REF_OFFSET added, which leaves zero free to mean that there is none. A
        // stored value of the offset plus 5 gives m_ResponseRef 5.
        if (message->m_UserData2 != 0)
            call.m_ResponseRef = (int)(message->m_UserData2 - SCRIPT_RESPONSE_REF_OFFSET);
        ScriptComponentWorld* world = (ScriptComponentWorld*)params->m_World;
        tnScript::CallResult result;
        // True when a script's message handler has itself caused another message to be delivered
        // in this world. The world's batch is in the middle of a call then, so the inner message
        // gets a separate call of its own.
        if (world->m_InMessageCall)
        {
            result = tnScript::CallFunction(script->m_LuaState, SCRIPT_KIND, call);
        }
        else
        {
            tnScript::CallBatch* batch = &world->m_MessageCalls;
            // The batch is left open after the call so that following messages for the same Lua
            // state can share it. It is replaced only when the state changes, and closed by
            // CompScriptOnMessagesDone or CompScriptDeleteWorld.
            if (batch->m_L != script->m_LuaState)
            {
                tnScript::EndCalls(batch);
                tnScript::BeginCalls(batch, script->m_LuaState);
            }
            // Set only around the batched call. It routes nested messages to the branch above and
            // stops CompScriptOnMessagesDone from closing the batch under the running handler.
            world->m_InMessageCall = true;
            result = tnScript::CallFunction(batch, SCRIPT_KIND, call);
            world->m_InMessageCall = false;
        }
        return result == tnScript::CALL_FAILED ? UPDATE_RESULT_UNKNOWN_ERROR : UPDATE_RESULT_OK;
    }

    void CompScriptOnMessagesDone(const ComponentOnMessagesDoneParams* params)
    {
        ScriptComponentWorld* world = (ScriptComponentWorld*)params->m_World;
        // When a nested delivery finishes, the outer handler is still running inside this batch,
        // so it must stay open. A later call made outside any handler closes it.
        if (!world->m_InMessageCall)
            tnScript::EndCalls(&world->m_MessageCalls);
    }

    // ---- Input ----

    static void PushInputActionTable(lua_State* L, const InputAction* action)
    {
        using namespace tnScript;
        // The 16 is only a size hint for the table. Which fields exist depends on the flags of the
        // action, so a script sees nil for those that do not apply.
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
                // Lua arrays start at 1, so axis 0 is stored at index 1. The call also pops the
                // number, which leaves the axis table on top for the next round.
                lua_rawseti(L, -2, i + 1);
            }
            lua_setfield(L, -2, "gamepad_axis");
            lua_createtable(L, tnHID::MAX_GAMEPAD_BUTTON_COUNT, 0);
            for (uint32_t i = 0; i < tnHID::MAX_GAMEPAD_BUTTON_COUNT; ++i)
            {
                // Buttons are the numbers 1 and 0, not booleans. Lua treats 0 as true, so a script
                // has to compare the value with 1.
                lua_pushinteger(L, tnHID::GetGamepadButton(packet, i) ? 1 : 0);
                lua_rawseti(L, -2, i + 1);
            }
            lua_setfield(L, -2, "gamepad_buttons");
            lua_createtable(L, tnHID::MAX_GAMEPAD_HAT_COUNT, 0);
            for (uint32_t i = 0; i < tnHID::MAX_GAMEPAD_HAT_COUNT; ++i)
            {
                uint8_t hat = 0;
                // A hat that cannot be read is reported as 0, so the array has no holes and its
                // indices still match the hat numbers.
                if (!tnHID::GetGamepadHat(packet, i, &hat))
                    hat = 0;
                lua_pushinteger(L, hat);
                lua_rawseti(L, -2, i + 1);
            }
            lua_setfield(L, -2, "gamepad_hats");
        }
        // An action with no id gets none of these four fields, so a script can tell it from a
        // button that is simply not pressed.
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
        // The count is capped at MAX_TOUCH_COUNT, so a larger reported count never makes the loop
        // over the touches read beyond that many entries.
        SetTouchField(L, action->m_Touch, action->m_TouchCount > MAX_TOUCH_COUNT ? (int32_t)MAX_TOUCH_COUNT : action->m_TouchCount);
        if (action->m_HasText)
            SetTextField(L, "text", *action);
    }

    InputResult CompScriptOnInput(const ComponentOnInputParams* params)
    {
        TN_PROFILE("Script", "RunScript");
        ScriptInstance* script_instance = UserDataInstance(params->m_UserData);
        Script* script = script_instance->m_Script;
        tnScript::ScriptCall call = MakeCall(SCRIPT_FUNCTION_ONINPUT, script, script_instance);
        // The action table is not built here: the call gets a function and a pointer to the
        // action, and the arguments are pushed through them. The action therefore has to stay
        // valid until CallFunction returns.
        call.m_PushArguments = tnScript::PushInputArguments<InputAction, PushInputActionTable>;
        call.m_PushUserData = (void*)params->m_InputAction;
        switch (tnScript::CallFunction(script->m_LuaState, SCRIPT_KIND, call))
        {
            // CallFunction fills m_Consumed from what the script returned, so it is read only for
            // CALL_OK. A skipped call leaves the input for other receivers.
            case tnScript::CALL_OK:      return call.m_Consumed ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
            case tnScript::CALL_SKIPPED: return INPUT_RESULT_IGNORED;
            default:                     return INPUT_RESULT_UNKNOWN_ERROR;
        }
    }

    // ---- Reload and properties ----

    // Writes every declared property into the data table with the instance current.
    static PropertyResult WritePropertiesToDataTable(lua_State* L, ScriptInstance* script_instance)
    {
        // The current instance matters because the conversion can call PropertiesResolvePath and
        // PropertiesGetURL, which take the owner from it. Index -1 below is the data table just
        // pushed.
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
        // Unlike CompScriptSetProperties, this ends with no instance current, whatever was current
        // before. The data table is rewritten before the script's reload function runs, so that
        // function sees the property values from the layers and not those the script had assigned
        // at run time.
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

        // The former current instance, or nil, stays on the Lua stack below everything pushed in
        // between. The SetCurrentInstance call further down takes it from there and restores it,
        // so a script that is running when this is called remains current afterwards.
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
        // Points into the script's loaded module and is not a copy, so a match must not outlive
        // that module.
        const tnGameObjectTDF::PropertyDeclarationEntry* m_Entry;
        PropertyType                                     m_Type;    // of the declaration
        int32_t                                          m_Element; // -1 for the whole value
    };

    // Zero for scalar types. Loops over elements then do nothing for them, and callers need no
    // separate test for the type.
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
            // An entry without a key is passed over, because the key is the name under which the
            // value is stored in the data table.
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
            // The smaller of the two counts bounds the search, so neither the id array nor the
            // vector is indexed past its end. For a vector3 with three ids, a match on the second
            // gives m_Element 1; with only two ids listed, the third element cannot be found.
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
        // The first match wins, and later lists are not searched. For each vector type the whole
        // value is tried before its elements, so an id that would fit both means the whole vector.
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
        // There is no table when the reference is LUA_NOREF, as it is in a deleted instance, since
        // the registry then gives nil.
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return PROPERTY_RESULT_INVALID_INSTANCE;
        }
        lua_pushstring(L, match.m_Entry->m_Key);
        lua_rawget(L, -2);
        PropertyResult result;
        // A declared property can be missing from the table, because a script may assign nil to
        // its field.
        if (lua_isnil(L, -1))
            result = PROPERTY_RESULT_NOT_FOUND;
        else if (!IsPropertyLuaValue(L, -1))
            result = PROPERTY_RESULT_UNSUPPORTED_TYPE;
        else
            result = LuaToPropertyValue(L, -1, out_value);
        lua_pop(L, 2);
        // For an element the whole vector has been read into out_value at this point and is then
        // replaced by one number: element 2 of (1, 2, 3) gives 3. The check uses the type of the
        // value found, not the declared one, as a script can assign another type to the field.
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
            // Element ids are reported only for a whole vector, so that a caller can address its
            // parts. A match on one element is already a plain number and has none.
            const uint32_t element_count = ElementCount(match.m_Type);
            for (uint32_t i = 0; i < element_count && i < match.m_Entry->m_ElementIds.m_ArrayCount; ++i)
                out_property->m_ElementIds[i] = match.m_Entry->m_ElementIds[i];
        }
        // The value lives in a Lua table and has no fixed address to hand out, so each read and
        // write has to come through the property functions.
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
        // A number sent to one element becomes a write of the whole vector: the present value is
        // read, one element is replaced and the result is stored under the declared key. Setting
        // element 1 of (1, 2, 3) to 9 stores (1, 9, 3). The read needs the copy of the match with
        // m_Element -1, otherwise it would return just the number.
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
            // The table is at -3 below the key and the value, and the call pops both. That leaves
            // only the table for the lua_pop that serves both paths.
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
        // Indices into the iterator's m_State. Together they record where the walk stands, since
        // each property is fetched by a separate call.
        ITER_STATE_INSTANCE = 0,
        ITER_STATE_LIST     = 1,
        ITER_STATE_ENTRY    = 2,
    };

    static bool IterNextProperty(SceneNodePropertyIterator* it)
    {
        ScriptInstance* script_instance = (ScriptInstance*)(uintptr_t)it->m_State[ITER_STATE_INSTANCE];
        const Script* script = script_instance ? script_instance->m_Script : 0;
        // A deleted instance has a null m_Script after zeroing, so the iteration ends here for it.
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
        // Steps over finished and empty lists until an entry is found. With 2 numbers, no hashes
        // and 1 URL, the third call finds entry 2 past the end of the numbers, moves to the
        // hashes, moves on again because that list is empty, and returns URL entry 0.
        while (it->m_State[ITER_STATE_LIST] < list_count)
        {
            const List& list = lists[it->m_State[ITER_STATE_LIST]];
            if (it->m_State[ITER_STATE_ENTRY] >= list.m_Entries->m_ArrayCount)
            {
                ++it->m_State[ITER_STATE_LIST];
                it->m_State[ITER_STATE_ENTRY] = 0;
                continue;
            }
            // The entry index moves on before the value is read, so the next call continues with
            // the following entry.
            const tnGameObjectTDF::PropertyDeclarationEntry& entry = (*list.m_Entries)[(uint32_t)it->m_State[ITER_STATE_ENTRY]++];
            ComponentGetPropertyParams params;
            memset(&params, 0, sizeof(params));
            // CompScriptGetProperty expects a pointer to a user data slot, so one is made on the
            // stack. It only has to live until that call returns.
            ComponentUserData user_data = (ComponentUserData)(uintptr_t)script_instance;
            params.m_Instance = script_instance->m_Instance;
            params.m_PropertyId = entry.m_Id;
            params.m_UserData = &user_data;
            PropertyInfo info;
            if (CompScriptGetProperty(&params, &info) != PROPERTY_RESULT_OK)
                return false;
            it->m_PropertyId = entry.m_Id;
            it->m_Value = info.m_Value;
            // The iterator is reused from one property to the next, so the text of an earlier URL
            // must not remain beside a value of another type.
            it->m_URLText[0] = 0;
            if (info.m_Value.m_Type == PROPERTY_TYPE_URL)
            {
                const tnMessage::URL& url = info.m_Value.m_URL;
                const char* socket_name = tnMessage::GetSocketName(url.m_Socket);
                // Gives text such as main:/player#script, or main:/player when the fragment is
                // zero. A socket with no known name is shown through its reversed hash, and longer
                // text is cut to the size of the buffer.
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
        // The node's m_Node is taken to be the ScriptInstance pointer itself, which
        // IterNextProperty casts back.
        it->m_State[ITER_STATE_INSTANCE] = (uint64_t)(uintptr_t)node->m_Node;
        it->m_State[ITER_STATE_LIST] = 0;
        it->m_State[ITER_STATE_ENTRY] = 0;
        it->m_State[3] = 0;
    }

    // ---- Registration ----

    Result CompScriptCreateType(const ComponentTypeCreateContext* ctx, ComponentType* type)
    {
        ComponentTypeSetPriority(type, SCRIPT_COMPONENT_UPDATE_PRIORITY);
        // This context comes back as m_Context in CompScriptNewWorld, which fails if it is null.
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
        ComponentTypeSetOnMessagesDoneFunction(type, CompScriptOnMessagesDone);
        ComponentTypeSetOnInputFunction(type, CompScriptOnInput);
        ComponentTypeSetOnReloadFunction(type, CompScriptOnReload);
        ComponentTypeSetSetPropertiesFunction(type, CompScriptSetProperties);
        ComponentTypeSetGetPropertyFunction(type, CompScriptGetProperty);
        ComponentTypeSetSetPropertyFunction(type, CompScriptSetProperty);
        ComponentTypeSetPropertyIteratorFunction(type, CompScriptIterProperties);
        return RESULT_OK;
    }

    // Declared before the registration object at the end, because objects in one source file are
    // initialised in order and that object's constructor uses this descriptor.
    static ComponentTypeDescriptor g_ScriptComponentTypeDescriptor;

    void RegisterScriptComponentType()
    {
        // The constructor below and outside callers can both reach this function, so the flag
        // makes sure the descriptor is registered once. It has a constant initial value and is
        // therefore valid even during static initialisation.
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        RegisterComponentTypeDescriptor(&g_ScriptComponentTypeDescriptor, "scriptc", CompScriptCreateType);
    }

    // Registers the type during static initialisation. In a static library that happens only if
    // the linker takes in this object file, which a reference to RegisterScriptComponentType from
    // elsewhere brings about.
    static struct ScriptComponentTypeRegistration
    {
        ScriptComponentTypeRegistration() { RegisterScriptComponentType(); }
    } g_ScriptComponentTypeRegistration;
}
