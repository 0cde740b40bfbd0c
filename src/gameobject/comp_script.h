// The script component ("scriptc", update priority 200): runs a compiled
// game-object script's init, final, update, on_message, on_input and on_reload
// for every game object that carries it, with the instance as `self`.
#ifndef TN_GAMEOBJECT_COMP_SCRIPT_H
#define TN_GAMEOBJECT_COMP_SCRIPT_H

#include <stdint.h>
#include <lua.hpp>
#include <tnsdk/tlib/array.h>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "script/script_kind.h"

namespace tnScript { struct ScriptWorld; }

namespace tnGameObject
{
    enum
    {
        SCRIPT_COMPONENT_UPDATE_PRIORITY = 200,
    };

    // One per collection.
    struct ScriptComponentWorld
    {
        ScriptComponentWorld() : m_ScriptWorld(0), m_InMessageCall(false) {}

        tnArray<ScriptInstance*> m_Instances;   // capacity = the collection's, fixed
        tnScript::ScriptWorld*   m_ScriptWorld;
        // The on_message calls of one run of a dispatch, open until the
        // dispatch says the run is done.
        tnScript::CallBatch      m_MessageCalls;
        // An on_message call is running: a dispatch it starts calls unbatched.
        bool                     m_InMessageCall;
    };

    struct RunScriptParams
    {
        RunScriptParams() : m_UpdateContext(0) {}

        const UpdateContext* m_UpdateContext; // required for update
    };

    // Runs init, final, update or on_reload with the instance current. -1 when
    // the Lua call raised, 1 otherwise (also when the script lacks the function).
    int RunScript(lua_State* L, Script* script, ScriptFunction script_function, ScriptInstance* script_instance,
                  const RunScriptParams& params);

    // The userdata is referenced from the registry until DeleteScriptInstance.
    ScriptInstance* NewScriptInstance(ScriptComponentWorld* world, Script* script, HInstance instance, uint16_t component_index);
    // Detaches the completion callbacks of the animations whose user data 1
    // is this script instance (RemoveAnimationCallbacks; so go.animate keys
    // its callbacks by the calling ScriptInstance*), runs the instance-final
    // hooks and clears the record (the userdata may live on in Lua with
    // m_Instance null).
    void            DeleteScriptInstance(ScriptInstance* script_instance);

    // The current instance of L when it is a "GOScriptInstance" whose game
    // object is alive, else null. Never raises; stack balanced.
    ScriptInstance* GetCurrentScriptInstance(lua_State* L);

    // One-shot response functions (e.g. HTTP responses): a module keeps the
    // function in the caller's instance context table
    // (tnScript::RefInstanceTableValue gives ref) and posts the reply to the
    // caller's URL with m_UserData2 = ref + SCRIPT_RESPONSE_REF_OFFSET. The
    // component then calls that function once, instead of on_message, and
    // releases its reference.
    enum
    {
        SCRIPT_RESPONSE_REF_OFFSET = 2,
    };

    CreateResult   CompScriptNewWorld(const ComponentNewWorldParams* params);
    CreateResult   CompScriptDeleteWorld(const ComponentDeleteWorldParams* params);
    CreateResult   CompScriptCreate(const ComponentCreateParams* params);
    CreateResult   CompScriptDestroy(const ComponentDestroyParams* params);
    CreateResult   CompScriptInit(const ComponentInitParams* params);
    CreateResult   CompScriptFinal(const ComponentFinalParams* params);
    CreateResult   CompScriptAddToUpdate(const ComponentAddToUpdateParams* params);
    UpdateResult   CompScriptUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result);
    UpdateResult   CompScriptOnMessage(const ComponentOnMessageParams* params);
    void           CompScriptOnMessagesDone(const ComponentOnMessagesDoneParams* params);
    InputResult    CompScriptOnInput(const ComponentOnInputParams* params);
    void           CompScriptOnReload(const ComponentOnReloadParams* params);
    PropertyResult CompScriptSetProperties(const ComponentSetPropertiesParams* params);
    PropertyResult CompScriptGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property);
    PropertyResult CompScriptSetProperty(const ComponentSetPropertyParams* params);
    void           CompScriptIterProperties(SceneNodePropertyIterator* it, SceneNode* node);

    // Fills the "scriptc" type: priority 200, the create context's script
    // context, the callbacks above.
    Result CompScriptCreateType(const ComponentTypeCreateContext* ctx, ComponentType* type);
    // Links the static "scriptc" component type descriptor (done at start-up;
    // later calls do nothing).
    void   RegisterScriptComponentType();
}

#endif
