// The "luac" resource type: a Lua module that scripts `require`. Its object is
// a LuaModuleResource cell (gameobject_script.h) holding the loaded message.
#ifndef TN_GAMEOBJECT_RES_LUA_H
#define TN_GAMEOBJECT_RES_LUA_H

#include <tnsdk/tlib/array.h>
#include "resource/resource.h"

namespace tnScript { struct Context; }

namespace tnGameObject
{
    // The context of "luac": every script context a module may be registered
    // in (one with a shared Lua state, else game objects, render and GUI).
    typedef tnArray<tnScript::Context*> ScriptContexts;

    // Registers "luac"; the context is the ScriptContexts found in
    // params.m_Contexts under the extension hash (asserted).
    tnResource::Result RegisterLuaModuleResourceType(tnResource::TypeRegistrationParams& params);

    tnResource::Result ResLuaCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResLuaDestroy(const tnResource::DestroyCallbackParams* params);
    // Reloads the module in every context that registered it and puts the new
    // message in the cell. RESULT_FORMAT_ERROR when the message does not load
    // or when the new code failed to load or run in any context.
    tnResource::Result ResLuaRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
