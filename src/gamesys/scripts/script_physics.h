// The `physics` Lua module: queued and immediate ray casts, 2D joints between
// collision objects, world gravity, flipping and waking of collision objects.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_PHYSICS_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_PHYSICS_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    // Registers the module table; keeps the "@physics" socket and the
    // collision object component type in the state as "__PhysicsContext".
    // Without either the functions raise a Lua error.
    void ScriptPhysicsRegister(const ScriptLibContext& context);
    // Frees what the registration kept in the state.
    void ScriptPhysicsFinalize(const ScriptLibContext& context);
}

#endif
