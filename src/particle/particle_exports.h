// The particle system as plain C functions with unmangled names, for
// programs outside the engine. Each forwards to the tnParticle operation of
// the same name. Vectors are 3 (position) or 4 (rotation, colour, value)
// consecutive floats, booleans one byte (0 or 1).
#ifndef TN_PARTICLE_PARTICLE_EXPORTS_H
#define TN_PARTICLE_PARTICLE_EXPORTS_H

#include <stdint.h>
#include <tnsdk/tlib/assert.h>

#include "particle/particle.h"

extern "C"
{
    // The context is the handle's other half: each call on an instance takes both, so a caller has
    // to keep them together.
    TN_EXPORT tnParticle::Context* Particle_CreateContext(uint32_t max_instance_count, uint32_t max_particle_count);
    TN_EXPORT void     Particle_DestroyContext(tnParticle::Context* context);
    TN_EXPORT uint32_t Particle_GetContextMaxParticleCount(tnParticle::Context* context);
    TN_EXPORT void     Particle_SetContextMaxParticleCount(tnParticle::Context* context, uint32_t max_particle_count);

    // The prototype calls take no context; a prototype meets one only in Particle_CreateInstance.
    TN_EXPORT tnParticle::Prototype* Particle_NewPrototype(const void* buffer, uint32_t size);
    TN_EXPORT tnParticle::Prototype* Particle_NewPrototypeFromTDF(tnParticleTDF::ParticleFx* message);
    // Compiling a new message into a prototype frees the previous one, so pointers into the old
    // message must not be kept across a reload.
    TN_EXPORT uint8_t     Particle_ReloadPrototype(tnParticle::Prototype* prototype, const void* buffer, uint32_t size);
    // An instance holds a bare pointer to its prototype and reads its emitter records through it,
    // so destroy the instances before deleting the prototype they use.
    TN_EXPORT void        Particle_DeletePrototype(tnParticle::Prototype* prototype);
    // Gives the bound for emitter_index in the calls below: with 3 emitters the valid indices are
    // 0, 1 and 2. The forwarding functions do not check it.
    TN_EXPORT uint32_t    Particle_GetEmitterCount(tnParticle::Prototype* prototype);
    // No export releases the returned string, so it is not the caller's to free.
    TN_EXPORT const char* Particle_GetMaterialPath(tnParticle::Prototype* prototype, uint32_t emitter_index);
    TN_EXPORT const char* Particle_GetTileSourcePath(tnParticle::Prototype* prototype, uint32_t emitter_index);
    TN_EXPORT void*       Particle_GetMaterial(tnParticle::Prototype* prototype, uint32_t emitter_index);
    // The pointer is kept with the prototype's compiled emitter, not with an instance, so one
    // setting serves all instances of that prototype. Being void, it carries no type: the getter's
    // caller must know what was stored.
    TN_EXPORT void        Particle_SetMaterial(tnParticle::Prototype* prototype, uint32_t emitter_index, void* material);
    TN_EXPORT void*       Particle_GetTileSource(tnParticle::Prototype* prototype, uint32_t emitter_index);
    TN_EXPORT void        Particle_SetTileSource(tnParticle::Prototype* prototype, uint32_t emitter_index, void* tile_source);

    TN_EXPORT tnParticle::InstanceHandle Particle_CreateInstance(tnParticle::Context* context, tnParticle::Prototype* prototype,
                                                                 const tnParticle::EmitterStateCallbackData* callback_data);
    TN_EXPORT void    Particle_DestroyInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance);
    // An instance has its own emitter array but looks up the records in the prototype by the same
    // index. After Particle_ReloadPrototype the two may differ in length, so reload the prototype
    // first and then its instances.
    TN_EXPORT void    Particle_ReloadInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint8_t replay);
    TN_EXPORT void    Particle_StartInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance);
    TN_EXPORT void    Particle_StopInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance);
    TN_EXPORT void    Particle_ResetInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance);
    TN_EXPORT uint8_t Particle_IsSleeping(tnParticle::Context* context, tnParticle::InstanceHandle instance);
    // 3 floats.
    TN_EXPORT void    Particle_SetPosition(tnParticle::Context* context, tnParticle::InstanceHandle instance, const float* position);
    // 4 floats: x, y, z, w.
    TN_EXPORT void    Particle_SetRotation(tnParticle::Context* context, tnParticle::InstanceHandle instance, const float* rotation);
    TN_EXPORT void    Particle_SetScale(tnParticle::Context* context, tnParticle::InstanceHandle instance, float scale);
    TN_EXPORT void    Particle_SetScaleAlongZ(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint8_t scale_along_z);
    // 4 floats.
    TN_EXPORT void    Particle_SetRenderConstant(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint64_t emitter_id,
                                                 uint64_t name_hash, const float* value);
    // Takes the same emitter_id and name_hash pair that was given to Particle_SetRenderConstant.
    TN_EXPORT void    Particle_ResetRenderConstant(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint64_t emitter_id,
                                                   uint64_t name_hash);

    TN_EXPORT void     Particle_Update(tnParticle::Context* context, float dt, tnParticle::FetchAnimationFn fetch);
    // colour: 4 floats; vertex_format: tnParticle::VertexFormat.
    TN_EXPORT void     Particle_GenerateVertexData(tnParticle::Context* context, float dt, tnParticle::InstanceHandle instance, uint32_t emitter_index,
                                                   const float* colour, void* vertex_buffer, uint32_t vertex_buffer_size, uint32_t* used_size,
                                                   uint32_t vertex_format);
    // user_context has no type here, so the caller and its fn must agree on what it points to.
    TN_EXPORT void     Particle_RenderEmitter(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint32_t emitter_index,
                                              void* user_context, tnParticle::RenderEmitterFn fn);
    // Asks for a particle count alone, with no context, instance or vertex format, so a buffer can
    // be sized before any of them exist.
    TN_EXPORT uint32_t Particle_GetVertexBufferSize(uint32_t particle_count);
    // stats is the caller's storage, and its layout is that of the C++ struct; a binding in
    // another language has to mirror the fields exactly.
    TN_EXPORT void     Particle_GetStats(tnParticle::Context* context, tnParticle::Stats* stats);
    TN_EXPORT void     Particle_GetInstanceStats(tnParticle::Context* context, tnParticle::InstanceHandle instance, tnParticle::InstanceStats* stats);
    // The result has the 64-bit width of the name_hash parameters above, and no context is needed
    // to compute it.
    TN_EXPORT uint64_t Particle_Hash(const char* text);
}

#endif
