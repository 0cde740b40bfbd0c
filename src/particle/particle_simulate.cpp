// Particle aging, properties over life, the four modifiers, integration, and
// rotations about an axis through a 128-entry cosine table.
#include <math.h>

#include "particle/particle_private.h"
#include "tlib/math/float_int.h"
#include "tlib/diag/profile.h"

namespace tnParticle
{
    static const float DEG_TO_RAD = 0.017453292f;

    // cos(2 pi i / 128)
    struct CosineTable
    {
        CosineTable()
        {
            for (uint32_t i = 0; i < 128; ++i)
                m_Values[i] = (float)cos(2.0 * M_PI * (double)i / 128.0);
        }
        float m_Values[128];
    };

    static const CosineTable& Cosines()
    {
        static const CosineTable table;
        return table;
    }

    float TableCos(float h)
    {
        const float* table = Cosines().m_Values;
        const double steps = (double)h * 10430.378350470453;
        // An angle that is not finite has no place on the table.
        if (!isfinite(steps))
            return NAN;
        // 65536 steps a turn: the top 7 bits pick the entry, the low 9 interpolate.
        const uint16_t u = tnFloatInt::ToUint16Wrapped(steps);
        const uint32_t i = u >> 9;
        const float f = (float)(u & 511) * 0.001953125f;
        return (1.0f - f) * table[i] + f * table[(i + 1) & 127];
    }

    float TableSin(float h)
    {
        return TableCos(h - 1.5707964f);
    }

    tnVMath::Quat QuatFromAngle(uint32_t axis, float angle)
    {
        TN_ASSERT(axis < 3);
        const float half = angle * 0.5f;
        tnVMath::Quat q(0.0f, 0.0f, 0.0f, TableCos(half));
        q[(int)axis] = TableSin(half);
        return q;
    }

    // Rz(angle): a rotation about z from the table.
    static inline tnVMath::Quat RotationZ(float angle)
    {
        return tnVMath::Quat(0.0f, 0.0f, TableSin(angle * 0.5f), TableCos(angle * 0.5f));
    }

    tnVMath::Point3 TransformByInstance(const Instance* instance, const tnVMath::Point3& p)
    {
        const InstanceTransform& t = instance->m_WorldTransform;
        const float s = t.m_Scale;
        const float z = (instance->m_Flags & INSTANCE_FLAG_SCALE_ALONG_Z) ? s * p.getZ() : p.getZ();
        return t.m_Translation + tnVMath::Rotate(t.m_Rotation, tnVMath::Vector3(s * p.getX(), s * p.getY(), z));
    }

    void UpdateParticles(Instance* instance, Emitter* emitter, const tnParticleTDF::Emitter* record, float dt)
    {
        (void)instance;
        (void)record;
        TN_PROFILE("Particle", "UpdateParticles");
        tnArray<Particle>& particles = emitter->m_Particles;
        uint32_t j = 0;
        while (j < particles.Size())
        {
            Particle& p = particles[j];
            p.m_TimeLeft -= dt;
            if (p.m_TimeLeft < 0.0f)
                particles.EraseSwap(j);
            else
                ++j;
        }
    }

    // Normalised age of a particle, 0 while its life is not positive.
    static inline float ParticleTime(const Particle& p)
    {
        return p.m_MaxLifeTime > 0.0f ? 1.0f - p.m_TimeLeft * p.m_OneOverMaxLifeTime : 0.0f;
    }

    static inline float Clamp01(float v)
    {
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }

    void EvaluateParticleProperties(Emitter* emitter, const SampledCurve* curves, const tnParticleTDF::Emitter* record, float dt)
    {
        tnArray<Particle>& particles = emitter->m_Particles;
        const uint32_t count = particles.Size();
        for (uint32_t i = 0; i < count; ++i)
        {
            Particle& p = particles[i];
            const float t = ParticleTime(p);
            const float scale = SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_SCALE], t);
            p.m_Scale = tnVMath::Vector3(scale, scale, scale);
            p.m_Color = tnVMath::Vector4(Clamp01(p.m_SourceColor.getX() * SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_RED], t)),
                                         Clamp01(p.m_SourceColor.getY() * SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_GREEN], t)),
                                         Clamp01(p.m_SourceColor.getZ() * SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_BLUE], t)),
                                         Clamp01(p.m_SourceColor.getW() * SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_ALPHA], t)));
            p.m_StretchFactorX = p.m_SourceStretchFactorX + SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_STRETCH_FACTOR_X], t);
            p.m_StretchFactorY = p.m_SourceStretchFactorY + SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_STRETCH_FACTOR_Y], t);
        }

        switch (record->m_ParticleOrientation)
        {
        case tnParticleTDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION:
            for (uint32_t i = 0; i < count; ++i)
            {
                Particle& p = particles[i];
                const float t = ParticleTime(p);
                p.m_Rotation = p.m_SourceRotation * RotationZ(SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_ROTATION], t) * DEG_TO_RAD);
                const float speed_sq = tnVMath::LengthSqr(p.m_Velocity);
                if (speed_sq > 0.0001f)
                {
                    const tnVMath::Vector3 n = p.m_Velocity / sqrtf(speed_sq);
                    const float c = n.getY() + 1.0f;
                    tnVMath::Quat arc(0.0f, 0.0f, 1.0f, 0.0f);
                    if (fabsf(c) > 0.0001f)
                    {
                        // Shortest arc from (0, 1, 0) to n.
                        const float s = sqrtf(2.0f * c);
                        arc = tnVMath::Quat(n.getZ() / s, 0.0f, -n.getX() / s, s * 0.5f);
                    }
                    p.m_Rotation = p.m_Rotation * arc;
                }
            }
            break;
        case tnParticleTDF::PARTICLE_ORIENTATION_ANGULAR_VELOCITY:
            for (uint32_t i = 0; i < count; ++i)
            {
                Particle& p = particles[i];
                const float t = ParticleTime(p);
                const float h = SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_ANGULAR_VELOCITY], t) * p.m_SourceAngularVelocity * DEG_TO_RAD * dt * 0.5f;
                p.m_Rotation = p.m_Rotation * tnVMath::Quat(0.0f, 0.0f, sinf(h), cosf(h));
            }
            break;
        default:
            for (uint32_t i = 0; i < count; ++i)
            {
                Particle& p = particles[i];
                const float t = ParticleTime(p);
                p.m_Rotation = p.m_SourceRotation * RotationZ(SampleProperty(curves[tnParticleTDF::PARTICLE_KEY_ROTATION], t) * DEG_TO_RAD);
            }
            break;
        }
    }

    static inline float Magnitude(const CompiledModifier& modifier, float t, const Particle& p)
    {
        const SampledCurve& curve = modifier.m_Properties[tnParticleTDF::MODIFIER_KEY_MAGNITUDE];
        return SampleProperty(curve, t) + curve.m_Spread * p.m_SpreadFactor;
    }

    // k times the value at x = 0 of the max-distance curve.
    static inline float MaxDistance(const CompiledModifier& modifier, float k)
    {
        return k * modifier.m_Properties[tnParticleTDF::MODIFIER_KEY_MAX_DISTANCE].m_Segments[0].m_Y;
    }

    void ApplyAcceleration(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Quat& rotation, float k, float t, float dt)
    {
        const tnVMath::Vector3 dir = tnVMath::Rotate(rotation, tnVMath::Vector3(0.0f, 1.0f, 0.0f));
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            p.m_Velocity = p.m_Velocity + dir * (Magnitude(modifier, t, p) * k * dt);
        }
    }

    void ApplyDrag(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Quat& rotation, bool use_direction, float t, float dt)
    {
        const tnVMath::Vector3 dir = tnVMath::Rotate(rotation, tnVMath::Vector3(1.0f, 0.0f, 0.0f));
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            const float a = fminf(1.0f, Magnitude(modifier, t, p) * dt);
            if (use_direction)
                p.m_Velocity = p.m_Velocity - dir * (tnVMath::Dot(p.m_Velocity, dir) * a);
            else
                p.m_Velocity = p.m_Velocity - p.m_Velocity * a;
        }
    }

    void ApplyRadial(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Point3& centre, float k, float t, float dt)
    {
        const float max_distance = MaxDistance(modifier, k);
        const float max_distance_sq = max_distance * max_distance;
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            const tnVMath::Vector3 delta = p.m_Position - centre;
            const float distance_sq = tnVMath::LengthSqr(delta);
            const float strength = distance_sq <= max_distance_sq ? Magnitude(modifier, t, p) : 0.0f;
            const tnVMath::Vector3 dir = distance_sq != 0.0f ? delta : tnVMath::Rotate(p.m_Rotation, tnVMath::Vector3(0.0f, 1.0f, 0.0f));
            p.m_Velocity = p.m_Velocity + tnVMath::Normalize(dir) * (strength * k * dt);
        }
    }

    void ApplyVortex(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Point3& centre,
                     const tnVMath::Quat& rotation, float k, float t, float dt)
    {
        const float max_distance = MaxDistance(modifier, k);
        const float max_distance_sq = max_distance * max_distance;
        const tnVMath::Vector3 axis = tnVMath::Rotate(rotation, tnVMath::Vector3(0.0f, 0.0f, 1.0f));
        const tnVMath::Vector3 fallback = tnVMath::Rotate(rotation, tnVMath::Vector3(-1.0f, 0.0f, 0.0f));
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            const tnVMath::Vector3 delta = p.m_Position - centre;
            const tnVMath::Vector3 perp = delta - axis * tnVMath::Dot(axis, delta);
            tnVMath::Vector3 tangent = tnVMath::Cross(axis, perp);
            if (tnVMath::LengthSqr(tangent) == 0.0f)
                tangent = fallback;
            const float strength = tnVMath::LengthSqr(perp) <= max_distance_sq ? Magnitude(modifier, t, p) : 0.0f;
            p.m_Velocity = p.m_Velocity + tnVMath::Normalize(tangent) * (strength * k * dt);
        }
    }

    tnVMath::Point3 GetModifierPosition(Instance* instance, const tnParticleTDF::Emitter* record, const tnParticleTDF::Modifier* modifier)
    {
        const tnVMath::Point3 m = ToPoint3(record->m_Position) +
                                  tnVMath::Rotate(ToQuat(record->m_Rotation), tnVMath::Vector3(ToPoint3(modifier->m_Position)));
        if (record->m_Space == tnParticleTDF::EMISSION_SPACE_WORLD)
            return TransformByInstance(instance, m);
        return m;
    }

    void Simulate(Instance* instance, Emitter* emitter, CompiledEmitter* compiled, const tnParticleTDF::Emitter* record, float dt)
    {
        TN_PROFILE("Particle", "Simulate");
        EvaluateParticleProperties(emitter, compiled->m_ParticleProperties, record, dt);

        tnArray<Particle>& particles = emitter->m_Particles;
        const float t = emitter->m_Duration > 0.0f ? emitter->m_Timer / emitter->m_Duration : 0.0f;
        const float k = record->m_Space == tnParticleTDF::EMISSION_SPACE_EMITTER ? 1.0f : instance->m_WorldTransform.m_Scale;
        const tnVMath::Quat emitter_rotation = ToQuat(record->m_Rotation);
        for (uint32_t m = 0; m < record->m_Modifiers.m_ArrayCount; ++m)
        {
            const tnParticleTDF::Modifier* modifier = &record->m_Modifiers[m];
            const CompiledModifier& curves = compiled->m_Modifiers[m];
            const tnVMath::Quat rotation = emitter_rotation * ToQuat(modifier->m_Rotation);
            switch (modifier->m_Type)
            {
            case tnParticleTDF::MODIFIER_TYPE_ACCELERATION:
                ApplyAcceleration(particles, curves, rotation, k, t, dt);
                break;
            case tnParticleTDF::MODIFIER_TYPE_DRAG:
                ApplyDrag(particles, curves, rotation, modifier->m_UseDirection != 0, t, dt);
                break;
            case tnParticleTDF::MODIFIER_TYPE_RADIAL:
                ApplyRadial(particles, curves, GetModifierPosition(instance, record, modifier), k, t, dt);
                break;
            case tnParticleTDF::MODIFIER_TYPE_VORTEX:
                ApplyVortex(particles, curves, GetModifierPosition(instance, record, modifier), rotation, k, t, dt);
                break;
            default:
                break;
            }
        }

        const bool stretch_with_velocity = record->m_StretchWithVelocity;
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            p.m_Position = p.m_Position + p.m_Velocity * dt;
            p.m_Scale.setX(p.m_Scale.getX() * (1.0f + p.m_StretchFactorX));
            if (stretch_with_velocity)
                p.m_Scale.setY(p.m_Scale.getY() * (1.0f + p.m_StretchFactorY * tnVMath::Length(p.m_Velocity) * 0.008333334f));
            else
                p.m_Scale.setY(p.m_Scale.getY() * (1.0f + p.m_StretchFactorY));
        }
    }
}
