// What the game-system Lua modules use to find their component from a URL
// argument, and the calling game object, on behalf of the running script.
#ifndef TN_GAMEOBJECT_GAMEOBJECT_SCRIPT_UTIL_H
#define TN_GAMEOBJECT_GAMEOBJECT_SCRIPT_UTIL_H

#include <lua.hpp>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "script/script.h"
#include "tlib/message.h"

namespace tnGameObject
{
    // Raises "You can only access go.* functions ..."; off the common path.
    __attribute__((noinline, cold)) void RaiseGoOnly(tnScript::LuaStackCheck& check);
    // The instance a URL argument names, seen from the caller's instance;
    // raises unless it is in the caller's collection. Out of line.
    __attribute__((noinline)) HInstance ResolveNamedInstance(tnScript::LuaStackCheck& check, HInstance caller, int index);

    // The calling script instance; raises unless it is a live "GOScriptInstance".
    // Inline: every go.* call asks it.
    inline ScriptInstance* CheckGoScriptCaller(tnScript::LuaStackCheck& check)
    {
        ScriptInstance* caller = (ScriptInstance*)tnScript::GetCurrentInstanceOfType(check.m_L, GetScriptInstanceTypeHash());
        if (!caller || !caller->m_Instance)
            RaiseGoOnly(check);
        return caller;
    }

    // Resolves the URL argument at index against the current instance to a
    // component of collection. component_ext, when given, is the resource
    // extension the component's type must have; its GetComponent callback then
    // makes the component output. Every output may be null. Problems are
    // raised as Lua errors in the calling script. Stack balanced.
    void ResolveComponentFromLua(lua_State* L, int index, HCollection collection, const char* component_ext,
                                 void** out_component, tnMessage::URL* out_url, void** out_world);
    // The same within the collection of the calling "GOScriptInstance".
    void ResolveComponentFromGoScript(lua_State* L, int index, const char* component_ext,
                                      void** out_component, tnMessage::URL* out_url, void** out_world);

    // The game object of the current instance when it is a "GOScriptInstance", else null.
    HInstance InstanceFromLua(lua_State* L);
    // The instance named by the argument at index when it is the last argument
    // and not nil, else the caller's own game object; raises unless the caller
    // is a "GOScriptInstance" and the named instance is in its collection.
    HInstance ResolveInstanceArg(lua_State* L, int index);
    // The same inside a function whose stack check is made at its entry, with
    // the stack as it was there; errors are raised through that check.
    inline HInstance ResolveInstanceArg(tnScript::LuaStackCheck& check, int index)
    {
        HInstance instance = CheckGoScriptCaller(check)->m_Instance;
        // The stack is as it was when the check was made.
        if (check.m_Top != index || lua_isnil(check.m_L, index))
            return instance;
        return ResolveNamedInstance(check, instance, index);
    }
}

#endif
