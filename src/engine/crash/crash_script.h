// The crash Lua module, registered in every Lua state by the "Crash" native
// extension.
#ifndef TN_ENGINE_CRASH_SCRIPT_H
#define TN_ENGINE_CRASH_SCRIPT_H

struct lua_State;

namespace tnCrash
{
    // Registers the global table `crash`; the handler must be installed.
    void InitScriptModule(lua_State* L);
}

#endif
