// The exported C functions: each copies its vectors out of the caller's
// floats (no alignment is assumed) and forwards.
#include "particle/particle_exports.h"

#include <string.h>

namespace
{
    // Reads exactly four floats, 16 bytes, from v, so the caller's array must hold that many; null
    // is not tested for. Rotation, render constant and colour come in through here, position does
    // not.
    tnVMath::Vector4 ReadVector4(const float* v)
    {
        // The bytes land in a local array and the vector is built from its elements. Casting v to
        // a Vector4 pointer instead would demand whatever alignment that type has, which a plain
        // float array need not meet.
        float f[4];
        memcpy(f, v, sizeof(f));
        return tnVMath::Vector4(f[0], f[1], f[2], f[3]);
    }
}

// C linkage rules out overloads, so each function needs a name of its own. It changes the symbol
// only: the parameters are still the C++ system's types.
extern "C"
{
    // Both limits pass through unclamped. Instance slots are numbered by a 16-bit index pool, so
    // the instance limit has to fit that range, while the particle limit is kept in 32 bits.
    tnParticle::Context* Particle_CreateContext(uint32_t max_instance_count, uint32_t max_particle_count)
    {
        return tnParticle::CreateContext(max_instance_count, max_particle_count);
    }

    void Particle_DestroyContext(tnParticle::Context* context)
    {
        tnParticle::DestroyContext(context);
    }

    uint32_t Particle_GetContextMaxParticleCount(tnParticle::Context* context)
    {
        return tnParticle::GetContextMaxParticleCount(context);
    }

    void Particle_SetContextMaxParticleCount(tnParticle::Context* context, uint32_t max_particle_count)
    {
        tnParticle::SetContextMaxParticleCount(context, max_particle_count);
    }

    tnParticle::Prototype* Particle_NewPrototype(const void* buffer, uint32_t size)
    {
        return tnParticle::NewPrototype(buffer, size);
    }

    tnParticle::Prototype* Particle_NewPrototypeFromTDF(tnParticleTDF::ParticleFx* message)
    {
        return tnParticle::NewPrototypeFromTDF(message);
    }

    uint8_t Particle_ReloadPrototype(tnParticle::Prototype* prototype, const void* buffer, uint32_t size)
    {
        // C++ leaves the size of bool to the implementation, so the result crosses as one uint8_t
        // instead.
        return tnParticle::ReloadPrototype(prototype, buffer, size) ? 1 : 0;
    }

    void Particle_DeletePrototype(tnParticle::Prototype* prototype)
    {
        tnParticle::DeletePrototype(prototype);
    }

    uint32_t Particle_GetEmitterCount(tnParticle::Prototype* prototype)
    {
        return tnParticle::GetEmitterCount(prototype);
    }

    const char* Particle_GetMaterialPath(tnParticle::Prototype* prototype, uint32_t emitter_index)
    {
        return tnParticle::GetMaterialPath(prototype, emitter_index);
    }

    const char* Particle_GetTileSourcePath(tnParticle::Prototype* prototype, uint32_t emitter_index)
    {
        return tnParticle::GetTileSourcePath(prototype, emitter_index);
    }

    void* Particle_GetMaterial(tnParticle::Prototype* prototype, uint32_t emitter_index)
    {
        return tnParticle::GetMaterial(prototype, emitter_index);
    }

    void Particle_SetMaterial(tnParticle::Prototype* prototype, uint32_t emitter_index, void* material)
    {
        tnParticle::SetMaterial(prototype, emitter_index, material);
    }

    void* Particle_GetTileSource(tnParticle::Prototype* prototype, uint32_t emitter_index)
    {
        return tnParticle::GetTileSource(prototype, emitter_index);
    }

    void Particle_SetTileSource(tnParticle::Prototype* prototype, uint32_t emitter_index, void* tile_source)
    {
        tnParticle::SetTileSource(prototype, emitter_index, tile_source);
    }

    // An instance begins with no state callback, and its awake emitter count is kept only while
    // one is installed.
    tnParticle::InstanceHandle Particle_CreateInstance(tnParticle::Context* context, tnParticle::Prototype* prototype,
                                                       const tnParticle::EmitterStateCallbackData* callback_data)
    {
        return tnParticle::CreateInstance(context, prototype, callback_data);
    }

    void Particle_DestroyInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance)
    {
        tnParticle::DestroyInstance(context, instance);
    }

    void Particle_ReloadInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint8_t replay)
    {
        // Any nonzero byte counts as true: 1 and 255 both replay, 0 does not. A replayed reload
        // fast-forwards the emitters to a play time.
        tnParticle::ReloadInstance(context, instance, replay != 0);
    }

    void Particle_StartInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance)
    {
        tnParticle::StartInstance(context, instance);
    }

    void Particle_StopInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance)
    {
        tnParticle::StopInstance(context, instance);
    }

    void Particle_ResetInstance(tnParticle::Context* context, tnParticle::InstanceHandle instance)
    {
        tnParticle::ResetInstance(context, instance);
    }

    uint8_t Particle_IsSleeping(tnParticle::Context* context, tnParticle::InstanceHandle instance)
    {
        return tnParticle::IsSleeping(context, instance) ? 1 : 0;
    }

    // Particles of world-space emitters store world positions of their own, so moving the instance
    // does not rewrite those stored values.
    void Particle_SetPosition(tnParticle::Context* context, tnParticle::InstanceHandle instance, const float* position)
    {
        // Three floats, 12 bytes. ReadVector4 would read a fourth, past the end of a caller's
        // three-float position.
        float f[3];
        memcpy(f, position, sizeof(f));
        tnParticle::SetPosition(context, instance, tnVMath::Point3(f[0], f[1], f[2]));
    }

    void Particle_SetRotation(tnParticle::Context* context, tnParticle::InstanceHandle instance, const float* rotation)
    {
        // The order x, y, z, w is kept, so the identity rotation comes in as 0, 0, 0, 1. Nothing
        // is normalised here: the quaternion goes on at the length the caller gave it.
        const tnVMath::Vector4 q = ReadVector4(rotation);
        tnParticle::SetRotation(context, instance, tnVMath::Quat(q.getX(), q.getY(), q.getZ(), q.getW()));
    }

    void Particle_SetScale(tnParticle::Context* context, tnParticle::InstanceHandle instance, float scale)
    {
        tnParticle::SetScale(context, instance, scale);
    }

    // Decides whether the instance's scale reaches z. At scale 2, the point (1, 1, 1) scales to
    // (2, 2, 1) with this off and to (2, 2, 2) with it on.
    void Particle_SetScaleAlongZ(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint8_t scale_along_z)
    {
        tnParticle::SetScaleAlongZ(context, instance, scale_along_z != 0);
    }

    void Particle_SetRenderConstant(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint64_t emitter_id,
                                    uint64_t name_hash, const float* value)
    {
        tnParticle::SetRenderConstant(context, instance, emitter_id, name_hash, ReadVector4(value));
    }

    void Particle_ResetRenderConstant(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint64_t emitter_id,
                                      uint64_t name_hash)
    {
        tnParticle::ResetRenderConstant(context, instance, emitter_id, name_hash);
    }

    // dt is in seconds, the unit of the emitter timers and particle lifetimes.
    void Particle_Update(tnParticle::Context* context, float dt, tnParticle::FetchAnimationFn fetch)
    {
        tnParticle::Update(context, dt, fetch);
    }

    void Particle_GenerateVertexData(tnParticle::Context* context, float dt, tnParticle::InstanceHandle instance, uint32_t emitter_index,
                                     const float* colour, void* vertex_buffer, uint32_t vertex_buffer_size, uint32_t* used_size,
                                     uint32_t vertex_format)
    {
        // The cast tests nothing, so vertex_format must already be a value of
        // tnParticle::VertexFormat. The colour is copied before the call, but vertex_buffer and
        // used_size go through as the caller's own pointers and must stay valid during it.
        tnParticle::GenerateVertexData(context, dt, instance, emitter_index, ReadVector4(colour), vertex_buffer, vertex_buffer_size,
                                       used_size, (tnParticle::VertexFormat)vertex_format);
    }

    void Particle_RenderEmitter(tnParticle::Context* context, tnParticle::InstanceHandle instance, uint32_t emitter_index,
                                void* user_context, tnParticle::RenderEmitterFn fn)
    {
        tnParticle::RenderEmitter(context, instance, emitter_index, user_context, fn);
    }

    uint32_t Particle_GetVertexBufferSize(uint32_t particle_count)
    {
        return tnParticle::GetVertexBufferSize(particle_count);
    }

    void Particle_GetStats(tnParticle::Context* context, tnParticle::Stats* stats)
    {
        tnParticle::GetStats(context, stats);
    }

    void Particle_GetInstanceStats(tnParticle::Context* context, tnParticle::InstanceHandle instance, tnParticle::InstanceStats* stats)
    {
        tnParticle::GetInstanceStats(context, instance, stats);
    }

    uint64_t Particle_Hash(const char* text)
    {
        // No length is passed, so text must end in a zero byte.
        return tnHashString64(text);
    }
}
