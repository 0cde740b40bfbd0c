// The "scriptc" resource type (a compiled game-object script, whose object is
// the tnGameObject::Script) and the "animc" placeholder type that the
// property-animation component type hangs on.
#ifndef TN_GAMEOBJECT_RES_SCRIPT_H
#define TN_GAMEOBJECT_RES_SCRIPT_H

#include "gameobject/gameobject.h"
#include "resource/resource.h"

namespace tnGameObject
{
    // Registers "scriptc"; the context is the game-object script context
    // found in params.m_Contexts under the extension hash (asserted).
    tnResource::Result RegisterScriptResourceType(tnResource::TypeRegistrationParams& params);

    // Hints each sub-module's luac, then the property resources.
    tnResource::Result ResScriptPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResScriptCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResScriptDestroy(const tnResource::DestroyCallbackParams* params);
    // Recompiles the live script in place. Any failure (message, sub-modules,
    // new property resources, compile) leaves the script as it was and is
    // answered.
    tnResource::Result ResScriptRecreate(const tnResource::RecreateCallbackParams* params);

    // Registers "animc", whose resources can neither be created nor destroyed
    // (RESULT_NOT_SUPPORTED), so a prototype that names one fails to load.
    tnResource::Result RegisterAnimResourceType(tnResource::TypeRegistrationParams& params);
}

#endif
