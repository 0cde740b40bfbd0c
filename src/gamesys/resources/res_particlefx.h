// The particle-effect resource type: a particle prototype whose emitters hold
// their tile source and material; and the deprecated emitter type, which
// loads as a placeholder so that old game objects still load.
#ifndef TN_GAMESYS_RES_PARTICLEFX_H
#define TN_GAMESYS_RES_PARTICLEFX_H

#include "particle/particle.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    tnResource::Result ResParticleFxPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResParticleFxCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResParticleFxDestroy(const tnResource::DestroyCallbackParams* params);
    // Recompiles the prototype in place. RESULT_INVALID_DATA, with the effect
    // as it was, when the bytes do not decode.
    tnResource::Result ResParticleFxRecreate(const tnResource::RecreateCallbackParams* params);

    // Gives every emitter its tile source and material, in emitter order; the
    // first failure is answered with what was acquired left in the emitters.
    tnResource::Result AcquireParticleFxResources(tnResource::HFactory factory, tnParticle::Prototype* prototype, const char* path);
    // Releases and clears every emitter's tile source and material; a null prototype does nothing.
    void ReleaseParticleFxResources(tnResource::HFactory factory, tnParticle::Prototype* prototype);

    tnResource::Result ResEmitterCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResEmitterDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResEmitterRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
