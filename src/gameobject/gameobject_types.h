// Type registration for a factory and register that run game objects over
// one script context, as a runner or a headless host sets them up.
#ifndef TN_GAMEOBJECT_TYPES_H
#define TN_GAMEOBJECT_TYPES_H

#include "gameobject/gameobject.h"
#include "gameobject/res_lua.h"

namespace tnGameObject
{
    // Registers every statically declared resource type with the contexts
    // "goc" and "collectionc" -> regist, "scriptc" -> context and "luac" ->
    // script_contexts, then the statically declared component types. The
    // caller sorts the component types once its own are registered.
    // script_contexts must outlive the factory's types. False on the first
    // failure, which the callee has logged.
    bool RegisterTypes(tnConfigFile::Config* config, tnResource::HFactory factory, HRegister regist,
                       tnScript::Context* context, ScriptContexts* script_contexts);
}

#endif
