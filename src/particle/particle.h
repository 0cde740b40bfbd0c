// Particle effects: a context of instances, prototypes compiled from
// particle-effect data, and per-frame simulation, sorting and vertex
// generation. The system knows no textures or materials: callers hand it
// opaque pointers, resolve flipbook animations through a callback and own
// the vertex buffers. Everything runs on the calling thread, unlocked.
// Logs in the domain "PARTICLE".
#ifndef TN_PARTICLE_PARTICLE_H
#define TN_PARTICLE_PARTICLE_H

#include <stdint.h>

#include "tlib/core/hash.h"
#include "tlib/math/vmath.h"

namespace tnParticleTDF
{
    struct ParticleFx;
}

namespace tnParticle
{
    struct Context;
    struct Prototype;
    struct Instance;

    // (u16 version << 16) | u16 slot; 0 is none.
    typedef uint32_t InstanceHandle;

    static Prototype* const INVALID_PROTOTYPE = 0;

    enum EmitterState
    {
        EMITTER_STATE_SLEEPING  = 0, // nothing is updated
        EMITTER_STATE_PRESPAWN  = 1, // timer runs towards the start delay
        EMITTER_STATE_SPAWNING  = 2,
        EMITTER_STATE_POSTSPAWN = 3, // live particles finish, nothing spawns
    };

    // Numbered as the texture-set playback values.
    enum AnimPlayback
    {
        ANIM_PLAYBACK_NONE          = 0,
        ANIM_PLAYBACK_ONCE_FORWARD  = 1,
        ANIM_PLAYBACK_ONCE_BACKWARD = 2,
        ANIM_PLAYBACK_LOOP_FORWARD  = 3,
        ANIM_PLAYBACK_LOOP_BACKWARD = 4,
        ANIM_PLAYBACK_LOOP_PINGPONG = 5,
        ANIM_PLAYBACK_ONCE_PINGPONG = 6,
    };

    // Both are 36-byte vertices of nine floats: position x, y, z, then
    // colour r, g, b, a and u, v (game objects) or u, v and colour (GUI).
    enum VertexFormat
    {
        VERTEX_FORMAT_GAME_OBJECT = 0,
        VERTEX_FORMAT_GUI         = 1,
    };

    struct RenderConstant
    {
        tnHash64         m_NameHash;
        tnVMath::Vector4 m_Value;
    };

    // The caller sets m_StructSize (12) before asking; another value stops the process.
    struct Stats
    {
        Stats() : m_ParticleCount(0), m_MaxParticleCount(0), m_StructSize(sizeof(Stats)) {}

        uint32_t m_ParticleCount; // written by the last GenerateVertexData
        uint32_t m_MaxParticleCount;
        uint32_t m_StructSize;
    };

    // The caller sets m_StructSize (8) before asking; another value stops the process.
    struct InstanceStats
    {
        InstanceStats() : m_PlayTime(0.0f), m_StructSize(sizeof(InstanceStats)) {}

        float    m_PlayTime; // seconds since start
        uint32_t m_StructSize;
    };

    // A flipbook animation, filled by the caller's fetch callback.
    struct AnimationData
    {
        void*        m_Texture;    // handed back to renderers unchanged
        const float* m_TexCoords;  // 8 floats a frame: u, v of bottom-left, top-left, top-right, bottom-right
        const float* m_TexDims;    // 2 floats a frame: width and height in texels; may be null
        uint32_t     m_Playback;   // AnimPlayback
        uint32_t     m_TileWidth;
        uint32_t     m_TileHeight;
        uint32_t     m_StartTile;  // first frame
        uint32_t     m_EndTile;    // one past the last frame
        uint32_t     m_FPS;
        uint32_t     m_HFlip;      // non-zero flips u
        uint32_t     m_VFlip;      // non-zero flips v
        uint32_t     m_StructSize; // sizeof(AnimationData) after a successful fetch
    };

    // Called on every emitter state change with the count of awake emitters of the instance.
    typedef void (*EmitterStateCallback)(uint32_t awake_emitter_count, tnHash64 emitter_id, EmitterState state, void* user_data);

    // The instance owns m_UserData once created and releases it with free().
    struct EmitterStateCallbackData
    {
        EmitterStateCallback m_StateChangedCallback;
        void*                m_UserData;
    };

    // Lets go of what a callback's user data holds (a Lua callback, say); the
    // block itself is freed afterwards.
    typedef void (*EmitterStateRelease)(void* user_data);

    // From now on an instance whose state callback is `callback` hands its user
    // data to `release` whenever it drops it: DestroyInstance, ReloadInstance
    // and DestroyContext. A null release forgets the callback's. Room for 8
    // callbacks; false (with an error logged) when there is none left, and
    // false for a null callback. Same thread as the instances.
    bool SetEmitterStateRelease(EmitterStateCallback callback, EmitterStateRelease release);

    // 0 when the animation was found and 'out' filled.
    typedef int (*FetchAnimationFn)(void* tile_source, tnHash64 animation, AnimationData* out);

    typedef void (*RenderEmitterFn)(void* user_context, void* material, void* texture, const tnVMath::Matrix4* world_transform,
                                    uint32_t blend_mode, uint32_t first_vertex, uint32_t vertex_count,
                                    const RenderConstant* constants, uint32_t constant_count);

    typedef void (*RenderLineFn)(void* user_context, const tnVMath::Point3* from, const tnVMath::Point3* to, const tnVMath::Vector4* colour);

    // What callers batch emitters by, refreshed by Update.
    struct EmitterBatchInfo
    {
        tnVMath::Matrix4 m_WorldTransform;   // instance transform composed with the emitter's
        void*            m_Material;
        uint32_t         m_BlendMode;        // BLEND_MODE_ADD_ALPHA reads BLEND_MODE_ADD
        void*            m_Texture;
        RenderConstant*  m_RenderConstants;
        uint32_t         m_RenderConstantCount;
        uint32_t         m_Instance;
        uint32_t         m_EmitterIndex;
        uint32_t         m_BatchHash;        // texture, blend mode, constants and material
        uint32_t         m_BatchHashNoMaterial;
    };

    // Context. The instance count is at most 65535.
    Context* CreateContext(uint32_t max_instance_count, uint32_t max_particle_count);
    // Destroys the instances still alive, warning when there are any.
    void     DestroyContext(Context* context);
    uint32_t GetContextMaxParticleCount(Context* context);
    void     SetContextMaxParticleCount(Context* context, uint32_t max_particle_count);
    void     GetStats(Context* context, Stats* stats);
    // Bytes of the context's max particle count of vertices.
    uint32_t GetMaxVertexBufferSize(Context* context);
    // 216 bytes a particle: 6 vertices of 36 bytes.
    uint32_t GetVertexBufferSize(uint32_t particle_count);

    // Prototypes. Null on bad data ("Failed to load particle data").
    Prototype* NewPrototype(const void* buffer, uint32_t size);
    // Takes ownership of a message loaded by the data-definition runtime.
    Prototype* NewPrototypeFromTDF(tnParticleTDF::ParticleFx* message);
    // Recompiles in place; false, with the prototype unchanged, on bad data.
    // Its instances then need ReloadInstance.
    bool       ReloadPrototype(Prototype* prototype, const void* buffer, uint32_t size);
    void       DeletePrototype(Prototype* prototype);
    uint32_t   GetEmitterCount(Prototype* prototype);
    // Emitter indices at or beyond the count read null and set nothing.
    const char* GetMaterialPath(Prototype* prototype, uint32_t emitter_index);
    const char* GetTileSourcePath(Prototype* prototype, uint32_t emitter_index);
    void*       GetMaterial(Prototype* prototype, uint32_t emitter_index);
    void        SetMaterial(Prototype* prototype, uint32_t emitter_index, void* material);
    void*       GetTileSource(Prototype* prototype, uint32_t emitter_index);
    void        SetTileSource(Prototype* prototype, uint32_t emitter_index, void* tile_source);

    // Instances. A stale handle logs "Stale instance handle" and does nothing;
    // handle 0 is refused silently.
    InstanceHandle CreateInstance(Context* context, Prototype* prototype, const EmitterStateCallbackData* callback_data);
    void      DestroyInstance(Context* context, InstanceHandle instance);
    Instance* GetInstance(Context* context, InstanceHandle instance);
    void      StartInstance(Context* context, InstanceHandle instance);
    // Emitters stop spawning; live particles finish.
    void      StopInstance(Context* context, InstanceHandle instance);
    // Looping emitters finish their cycle, then stop.
    void      RetireInstance(Context* context, InstanceHandle instance);
    void      ResetInstance(Context* context, InstanceHandle instance);
    // After ReloadPrototype; replay fast-forwards the emitters to the play time.
    // The instance loses its state callback.
    void      ReloadInstance(Context* context, InstanceHandle instance, bool replay);
    // True for every emitter sleeping, or no such instance.
    bool      IsSleeping(Context* context, InstanceHandle instance);
    void      SetPosition(Context* context, InstanceHandle instance, const tnVMath::Point3& position);
    void      SetRotation(Context* context, InstanceHandle instance, const tnVMath::Quat& rotation);
    void      SetScale(Context* context, InstanceHandle instance, float scale);
    void      SetScaleAlongZ(Context* context, InstanceHandle instance, bool scale_along_z);
    // On every emitter of the instance with that id.
    void      SetRenderConstant(Context* context, InstanceHandle instance, tnHash64 emitter_id, tnHash64 name_hash, const tnVMath::Vector4& value);
    void      ResetRenderConstant(Context* context, InstanceHandle instance, tnHash64 emitter_id, tnHash64 name_hash);
    uint32_t  GetInstanceEmitterCount(Context* context, InstanceHandle instance);
    void      GetInstanceStats(Context* context, InstanceHandle instance, InstanceStats* stats);

    // Per frame: Update once for the context, then per emitter the batch
    // information and vertices (or RenderEmitter). fetch may be null.
    void Update(Context* context, float dt, FetchAnimationFn fetch);
    // Null (and *out null) for no such instance or emitter.
    const EmitterBatchInfo* GetEmitterBatchInfo(Context* context, InstanceHandle instance, uint32_t emitter_index, const EmitterBatchInfo** out);
    uint32_t GetEmitterVertexCount(Context* context, InstanceHandle instance, uint32_t emitter_index);
    // Writes the emitter's quads at byte *used_size of the buffer, within
    // buffer_size, and advances *used_size. Nothing for a sleeping instance.
    void GenerateVertexData(Context* context, float dt, InstanceHandle instance, uint32_t emitter_index, const tnVMath::Vector4& colour,
                            void* vertex_buffer, uint32_t vertex_buffer_size, uint32_t* used_size, VertexFormat format);
    // Calls fn with the draw parameters of the emitter's last generated vertices.
    void RenderEmitter(Context* context, InstanceHandle instance, uint32_t emitter_index, void* user_context, RenderEmitterFn fn);
    // The shapes of every emitter: blue asleep, green to blue over a cycle that ends, green looping.
    void DebugRender(Context* context, void* user_context, RenderLineFn fn);

    // Rotation about axis 0, 1 or 2 (x, y, z) through a 128-entry cosine table.
    tnVMath::Quat QuatFromAngle(uint32_t axis, float angle);
}

#endif
