// The particle system's records and the steps behind the public operations:
// curves, the random generator, the emitter state machine, spawning,
// simulation and vertex generation. Only the system and its tests use them.
#ifndef TN_PARTICLE_PARTICLE_PRIVATE_H
#define TN_PARTICLE_PARTICLE_PRIVATE_H

#include <stdint.h>

#include <tnsdk/tlib/array.h>

#include "particle/particle.h"
#include "particle/particle_tdf.h"
#include "tlib/core/index_pool.h"

namespace tnParticle
{
    // Curves are resampled into this many linear segments.
    static const uint32_t PROPERTY_SAMPLE_COUNT = 64;

    struct CurveSegment
    {
        float m_X;     // segment start, k / 64
        float m_Y;     // value at m_X
        float m_Slope; // per unit of x
    };

    struct SampledCurve
    {
        CurveSegment m_Segments[PROPERTY_SAMPLE_COUNT];
        float        m_Spread;
    };

    struct CompiledModifier
    {
        SampledCurve m_Properties[tnParticleTDF::MODIFIER_KEY_COUNT];
    };

    struct CompiledEmitter
    {
        SampledCurve             m_Properties[tnParticleTDF::EMITTER_KEY_COUNT];
        SampledCurve             m_ParticleProperties[tnParticleTDF::PARTICLE_KEY_COUNT];
        tnArray<CompiledModifier> m_Modifiers;
        tnHash64                 m_Animation;
        void*                    m_TileSource;
        void*                    m_Material;
        uint32_t                 m_BlendMode;
        float                    m_MaxParticleLifeTime; // seconds, never below 0
    };

    struct Prototype
    {
        Prototype() : m_Message(0) {}

        tnArray<CompiledEmitter>   m_Emitters;
        tnParticleTDF::ParticleFx* m_Message; // owned, one allocation
    };

    struct Particle
    {
        tnVMath::Point3  m_Position; // world space, or instance space for emitter-space emitters
        tnVMath::Quat    m_SourceRotation;
        tnVMath::Quat    m_Rotation;
        tnVMath::Vector3 m_Velocity;
        float            m_TimeLeft; // seconds
        float            m_MaxLifeTime;
        float            m_OneOverMaxLifeTime;
        float            m_SpreadFactor; // [-1, 1], scales every modifier's magnitude spread
        float            m_SourceSize;   // spawn size times spawn scale
        float            m_SourceStretchFactorX;
        float            m_SourceStretchFactorY;
        tnVMath::Vector4 m_SourceColor;
        tnVMath::Vector4 m_Color; // each 0 to 1
        tnVMath::Vector3 m_Scale;
        uint32_t         m_SortKey;
        float            m_StretchFactorX;
        float            m_StretchFactorY;
        float            m_SourceAngularVelocity; // degrees per second
    };

    enum EmitterFlag
    {
        EMITTER_FLAG_VERTEX_BUDGET_WARNED = 1 << 0,
        EMITTER_FLAG_ANIMATION_WARNED     = 1 << 1,
        EMITTER_FLAG_LAST_POSITION_SET    = 1 << 2,
        EMITTER_FLAG_RETIRING             = 1 << 3,
        EMITTER_FLAG_BATCH_HASHES_DIRTY   = 1 << 4,
    };

    struct Emitter
    {
        AnimationData           m_AnimationData;
        tnArray<Particle>       m_Particles; // capacity max_particle_count, never grown while simulating
        tnArray<RenderConstant> m_RenderConstants;
        tnVMath::Vector3        m_Velocity; // world units per second
        tnVMath::Point3         m_LastPosition;
        tnHash64                m_Id;
        EmitterBatchInfo        m_BatchInfo;
        uint32_t                m_FirstVertex;
        uint32_t                m_VertexCount;
        float                   m_Timer; // seconds into the current state
        float                   m_SpawnAccumulator;
        uint32_t                m_InitialSeed;
        uint32_t                m_Seed; // the generator state while spawning
        uint32_t                m_State; // EmitterState
        float                   m_Duration;
        float                   m_StartDelay;
        float                   m_SpawnRateSpread;
        uint16_t                m_Flags; // EmitterFlag
    };

    // Translation, uniform scale and rotation.
    struct InstanceTransform
    {
        InstanceTransform() : m_Translation(0.0f, 0.0f, 0.0f), m_Scale(1.0f), m_Rotation(tnVMath::Quat::identity()) {}

        tnVMath::Point3 m_Translation;
        float           m_Scale;
        tnVMath::Quat   m_Rotation;
    };

    enum InstanceFlag
    {
        INSTANCE_FLAG_SCALE_ALONG_Z = 1 << 0,
    };

    struct Instance
    {
        Instance() : m_AwakeEmitterCount(0), m_Prototype(0), m_PlayTime(0.0f), m_Version(0), m_Flags(0)
        {
            m_EmitterStateChangedData.m_StateChangedCallback = 0;
            m_EmitterStateChangedData.m_UserData = 0;
        }

        tnArray<Emitter>         m_Emitters;
        uint32_t                 m_AwakeEmitterCount; // kept only while a state callback is installed
        InstanceTransform        m_WorldTransform;
        Prototype*               m_Prototype;
        EmitterStateCallbackData m_EmitterStateChangedData;
        float                    m_PlayTime; // seconds since start
        uint16_t                 m_Version;
        uint16_t                 m_Flags; // InstanceFlag
    };

    struct Context
    {
        tnArray<Instance*> m_Instances; // one slot per pool index
        tnIndexPool16      m_InstanceIndexPool;
        uint32_t           m_MaxParticleCount;
        uint16_t           m_NextVersion;
        uint16_t           m_NextSeed;
        Stats              m_Stats;
        // Test hook: seeds come from m_SeedTime instead of the clock.
        bool               m_FixedSeedTime;
        uint32_t           m_SeedTime;
    };

    // Every emitter is EMITTER_STATE_SLEEPING.
    bool IsInstanceSleeping(const Instance* instance);

    // Seeds of new emitters are taken from 'time' (microseconds) instead of
    // the wall clock, so that spawned values can be compared exactly.
    void SetFixedSeedTime(Context* context, bool fixed, uint32_t time);

    // ---- random generator: x = x * 214013 + 2531011, 15 bits drawn from the new state

    inline uint32_t RandStep(uint32_t* seed)
    {
        *seed = *seed * 214013u + 2531011u;
        return (*seed >> 16) & 0x7FFF;
    }
    // [0, 1]
    inline float Rand01(uint32_t* seed) { return (float)RandStep(seed) * (1.0f / 32767.0f); }
    // [-1, 1]
    inline float Rand11(uint32_t* seed) { return Rand01(seed) * 2.0f - 1.0f; }
    // [0, 1)
    inline float RandOpen01(uint32_t* seed) { return (float)(RandStep(seed) % 32767) * (1.0f / 32767.0f); }

    // ---- curves

    float EvaluateSpline(const tnParticleTDF::SplinePoint* points, uint32_t count, float t);
    void  SampleCurve(const tnParticleTDF::SplinePoint* points, uint32_t count, SampledCurve* curve);
    // Segment min(63, t * 64), extrapolated linearly.
    inline float SampleProperty(const SampledCurve& curve, float t)
    {
        const float f = t * (float)PROPERTY_SAMPLE_COUNT;
        const uint32_t k = (f > -1.0f && f < (float)(PROPERTY_SAMPLE_COUNT - 1)) ? (uint32_t)(int32_t)f : PROPERTY_SAMPLE_COUNT - 1;
        const CurveSegment& segment = curve.m_Segments[k];
        return (t - segment.m_X) * segment.m_Slope + segment.m_Y;
    }
    // Takes the message, freeing the previous one.
    void CompilePrototype(Prototype* prototype, tnParticleTDF::ParticleFx* message);
    // The play time a replayed reload fast-forwards an emitter to.
    float GetReplayTime(const Instance* instance, const Emitter* emitter, const CompiledEmitter* compiled);

    // ---- emitters

    void InitEmitter(Emitter* emitter, const tnParticleTDF::Emitter* record, uint32_t seed);
    void SetEmitterState(Instance* instance, Emitter* emitter, EmitterState state);
    void StartEmitter(Prototype* prototype, Instance* instance, CompiledEmitter* compiled, Emitter* emitter,
                      const tnParticleTDF::Emitter* record, float pre_run_time);
    void ResetEmitter(Emitter* emitter);
    void UpdateEmitterVelocity(Instance* instance, Emitter* emitter, const tnParticleTDF::Emitter* record, float dt);
    void UpdateEmitter(Prototype* prototype, Instance* instance, CompiledEmitter* compiled, Emitter* emitter,
                       const tnParticleTDF::Emitter* record, float dt);
    void UpdateEmitterState(Instance* instance, Emitter* emitter, CompiledEmitter* compiled, const tnParticleTDF::Emitter* record, float dt);
    void EvaluateEmitterProperties(Emitter* emitter, const CompiledEmitter* compiled, float duration, float out[tnParticleTDF::EMITTER_KEY_COUNT]);
    void Spawn(tnArray<Particle>& particles, uint32_t* seed, const tnParticleTDF::Emitter* record, const InstanceTransform& transform,
               const tnVMath::Vector3& inherited_velocity, const float values[tnParticleTDF::EMITTER_KEY_COUNT], float dt);
    // The sort keys by age and array position, then the particles sorted by them.
    void SortParticles(Emitter* emitter, const CompiledEmitter* compiled);
    // Ascending by m_SortKey, in place: quicksort with insertion and heap sort fallbacks.
    void SortByKey(Particle* particles, uint32_t count);
    // The sort with a budget of partition levels; at 0 the rest is heap sorted.
    void IntroSort(Particle* particles, uint32_t count, uint32_t depth);

    // ---- simulation

    void UpdateParticles(Instance* instance, Emitter* emitter, const tnParticleTDF::Emitter* record, float dt);
    void Simulate(Instance* instance, Emitter* emitter, CompiledEmitter* compiled, const tnParticleTDF::Emitter* record, float dt);
    void EvaluateParticleProperties(Emitter* emitter, const SampledCurve* particle_curves, const tnParticleTDF::Emitter* record, float dt);
    void ApplyAcceleration(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Quat& rotation, float k, float t, float dt);
    void ApplyDrag(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Quat& rotation, bool use_direction, float t, float dt);
    void ApplyRadial(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Point3& centre, float k, float t, float dt);
    void ApplyVortex(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Point3& centre,
                     const tnVMath::Quat& rotation, float k, float t, float dt);
    tnVMath::Point3 GetModifierPosition(Instance* instance, const tnParticleTDF::Emitter* record, const tnParticleTDF::Modifier* modifier);
    // Cosine of a half angle (radians) from the table; the sine is the cosine at h - pi/2.
    float TableCos(float h);
    float TableSin(float h);

    // ---- rendering

    void FetchAnimation(Emitter* emitter, CompiledEmitter* compiled, FetchAnimationFn fetch);
    void UpdateBatchInfo(InstanceHandle handle, uint32_t emitter_index, Instance* instance, Emitter* emitter, const tnParticleTDF::Emitter* record);
    void UpdateBatchHashes(Emitter* emitter);
    // Writes the emitter's quads from vertex index 'first_vertex'; answers the vertices written.
    uint32_t UpdateRenderData(Context* context, Instance* instance, Emitter* emitter, const tnParticleTDF::Emitter* record,
                              const tnVMath::Vector4& colour, uint32_t first_vertex, void* vertex_buffer, uint32_t vertex_buffer_size,
                              float dt, VertexFormat format);
    // The emitter's world transform: the instance transform composed with the emitter's local one.
    tnVMath::Matrix4 GetEmitterWorldTransform(const Instance* instance, const tnParticleTDF::Emitter* record);
    // The instance transform applied to a point, z scaled only with the instance's scale-along-z flag.
    tnVMath::Point3 TransformByInstance(const Instance* instance, const tnVMath::Point3& p);

    inline tnVMath::Point3 ToPoint3(const tnVMathTDF::Point3& p) { return tnVMath::Point3(p.m_X, p.m_Y, p.m_Z); }
    inline tnVMath::Quat ToQuat(const tnVMathTDF::Quat& q) { return tnVMath::Quat(q.m_X, q.m_Y, q.m_Z, q.m_W); }

    inline const tnParticleTDF::Emitter* GetEmitterRecord(const Instance* instance, uint32_t i)
    {
        return &instance->m_Prototype->m_Message->m_Emitters[i];
    }
}

#endif
