// The game-system script libraries: the game-system Lua modules registered
// into a Lua state as one library, the instance lookups they share, and the
// window events the engine passes to the `window` and `sound` modules.
#ifndef TN_GAMESYS_GAMESYS_SCRIPT_H
#define TN_GAMESYS_GAMESYS_SCRIPT_H

#include <stdint.h>

#include "gameobject/gameobject.h"
#include "resource/resource.h"

struct lua_State;

namespace tnGameSystem
{
    struct ScriptLibContext
    {
        ScriptLibContext();

        lua_State*              m_LuaState;
        tnResource::HFactory    m_Factory;
        tnGameObject::HRegister m_Register;
    };

    // Registers the modules in their fixed order; always true (a module that
    // unbalances the Lua stack trips an assertion).
    bool InitializeScriptLibs(const ScriptLibContext& context);
    void FinalizeScriptLibs(const ScriptLibContext& context);

    // The instance of the running game-object script, or of the game object
    // that owns the running GUI script's scene; raises a Lua error without one.
    tnGameObject::HInstance CheckGoInstance(lua_State* L);
    // With nil at index the running instance; else the instance the URL
    // argument names in the running instance's collection (Lua errors for
    // another collection or an unknown instance).
    tnGameObject::HInstance CheckGoInstance(lua_State* L, int index);

    // Window events from the engine's window callbacks.
    void SetWindowSize(int32_t width, int32_t height);
    void OnWindowFocus(bool focused);
    void OnWindowIconify(bool iconified);
    void OnWindowResized(int32_t width, int32_t height);
}

#endif
