// Lua modules registered with a script context, found by `require` instead of
// files on disk, and loading of compiled Lua sources into functions.
#ifndef TN_SCRIPT_SCRIPT_MODULE_H
#define TN_SCRIPT_SCRIPT_MODULE_H

#include <stdint.h>
#include <lua.hpp>
#include "tlib/core/hash.h"

namespace tnLuaTDF { struct LuaSource; }

namespace tnScript
{
    struct Context;

    // Replaces package.loaders by one loader that finds the context's modules.
    void InitModuleLoader(lua_State* L);

    // Registers the code of source (bytecode_64, else the text) under the module
    // name; the context holds the reference of resource until it is destroyed.
    // A module of the same name is replaced and its resource released. Returns 0.
    int  AddLuaModule(Context* context, const tnLuaTDF::LuaSource* source, const char* module_name, void* resource, tnHash64 path_hash);
    bool IsLuaModuleLoaded(Context* context, tnHash64 path_hash);
    bool IsModuleRegistered(Context* context, const char* module_name);

    // Stores the new code of the module of path_hash and runs it with the module
    // name as its argument; package.loaded is left alone. Returns 0, -1 when the
    // code fails to load or run, -3 when no module has that path.
    int  ReloadLuaModule(Context* context, const tnLuaTDF::LuaSource* source, tnHash64 path_hash);

    // Loads the source's code, named after its filename: bytecode_64 as
    // bytecode only, else the text field as text only. Pushes the function, or
    // the error text, and returns the Lua load status.
    int  LoadLuaSource(lua_State* L, const tnLuaTDF::LuaSource* source);
    // Loads Lua text (bytecode is refused). Pushes the function on success; a
    // failure is logged and pushes nothing.
    bool LoadScript(lua_State* L, const char* code, uint32_t code_size, const char* name);

    // Releases every module's resource through the context's factory and forgets the modules.
    void ClearLuaModules(Context* context);
}

#endif
