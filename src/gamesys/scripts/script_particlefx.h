// The `particlefx` Lua module: play, stop and the constants of
// particle-effect components by URL, with an optional Lua function told of
// every emitter state change of the instance a play starts.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_PARTICLEFX_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_PARTICLEFX_H

#include <stdint.h>

#include "particle/particle.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptParticleFXRegister(const ScriptLibContext& context);

    // The state callback of the plays that carry a Lua function; its user
    // data is {component id, Lua callback id}. A stale id calls nothing.
    void EmitterStateChangedCallback(uint32_t awake_emitter_count, tnHash64 emitter_id, tnParticle::EmitterState state, void* user_data);
    // Drops the Lua function the user data names, when it is still held.
    void ReleaseEmitterStateCallback(void* user_data);
}

#endif
