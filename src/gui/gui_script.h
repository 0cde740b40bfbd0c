// The gui script types of the context's Lua state and the one routine that
// runs a gui script's functions.
#ifndef TN_GUI_GUI_SCRIPT_H
#define TN_GUI_GUI_SCRIPT_H

#include <stdint.h>

#include "gui/gui.h"
#include "script/script_kind.h"

namespace tnGui
{
    extern const char* const SCRIPT_TYPE_NAME;          // "GuiScript"
    extern const char* const SCRIPT_INSTANCE_TYPE_NAME; // "GuiScriptInstance"
    extern const char* const SCRIPT_FUNCTION_NAMES[MAX_SCRIPT_FUNCTION_COUNT];

    uint32_t GetScriptTypeHash();
    uint32_t GetSceneTypeHash();

    // Registers "GuiScript" and "GuiScriptInstance" and keeps their type hashes.
    void RegisterScriptTypes(lua_State* L);

    // The zeroed memory of a scene: a "GuiScriptInstance" userdata held by the
    // references it answers. Stack balanced.
    void* NewSceneObject(lua_State* L, tnScript::InstanceReferences* out_refs);

    // What a script function is called with besides self.
    struct ScriptArgs
    {
        ScriptArgs() : m_DT(0.0f), m_Message(0), m_Action(0), m_Consumed(false) {}

        float                     m_DT;      // update
        tnMessage::Message*       m_Message; // on_message
        const InputAction*        m_Action;  // on_input
        bool                      m_Consumed; // out: on_input answered true
    };

    // Runs the script's function, or with a callback reference (messages
    // only) the function stored under it in the scene's context table, once.
    Result RunScript(Scene* scene, ScriptFunction function, int callback_ref, ScriptArgs* args);
    // The same without arguments or with a time step only.
    Result RunScriptFunction(Scene* scene, ScriptFunction function, float dt);
}

#endif
