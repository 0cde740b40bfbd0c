// Particle aging, properties over life, the four modifiers, integration, and
// rotations about an axis through a 128-entry cosine table.
#include <math.h>

#include "particle/particle_private.h"
#include "tlib/math/float_int.h"
#include "tlib/diag/profile.h"

namespace tnParticle
{
    // Ages particles, samples their curves over life and moves them under acceleration, drag,
    // radial and vortex modifiers. UpdateParticles lowers m_TimeLeft and removes expired
    // particles; the age read from that field later picks the curve segment. Simulate turns each
    // modifier into a ModifierStep once, then for each particle evaluates the properties, applies
    // the steps to the velocity in record order and integrates the position. The Apply functions
    // run one such step over a whole array, and EvaluateParticleProperties runs the property part
    // alone. Table rotations share one read-only cosine table.
    static const float DEG_TO_RAD = 0.017453292f;

    // cos(2 pi i / 128)
    struct CosineTable
    {
        // Entry 0 is 1, entry 32 is about 0 and entry 64 is -1.
        CosineTable()
        {
            for (uint32_t i = 0; i < 128; ++i)
                m_Values[i] = (float)cos(2.0 * M_PI * (double)i / 128.0);
        }
        float m_Values[128];
    };

    static const CosineTable& Cosines()
    {
        // Built on the first call and constant afterwards, so callers may keep a pointer to
        // m_Values. The particle loops fetch it once up front, which saves the initialisation
        // check of a local static on each lookup.
        static const CosineTable table;
        return table;
    }

    // The table cosine with the table at hand, for loops over many particles.
    static inline float CosOf(const float* table, float h)
    {
        const double steps = (double)h * 10430.378350470453;
        // An angle that is not finite has no place on the table.
        if (!isfinite(steps))
            return NAN;
        // 65536 steps a turn: the top 7 bits pick the entry, the low 9 interpolate.
        const uint16_t u = tnFloatInt::ToUint16Wrapped(steps);
        // For h = 0.1 there are 1043 steps: entry 1043 >> 9 = 2, remainder 19, f = 0.037. Mixing
        // 0.99518 and 0.98918 gives about 0.99496, where the true cosine is 0.99500.
        const uint32_t i = u >> 9;
        const float f = (float)(u & 511) * 0.001953125f;
        // The mask joins entry 127 to entry 0, so the last interval interpolates back to the start
        // instead of reading past the array.
        return (1.0f - f) * table[i] + f * table[(i + 1) & 127];
    }

    static inline float SinOf(const float* table, float h)
    {
        // sin(h) = cos(h - pi / 2), so one table serves both.
        return CosOf(table, h - 1.5707964f);
    }

    float TableCos(float h)
    {
        return CosOf(Cosines().m_Values, h);
    }

    float TableSin(float h)
    {
        return SinOf(Cosines().m_Values, h);
    }

    tnVMath::Quat QuatFromAngle(uint32_t axis, float angle)
    {
        // Axes 0, 1 and 2 are x, y and z. An axis of 3 would overwrite the w component that holds
        // the cosine.
        TN_ASSERT(axis < 3);
        // A rotation quaternion holds the sine and cosine of half the angle: 90 degrees about z
        // gives (0, 0, 0.707, 0.707).
        const float half = angle * 0.5f;
        tnVMath::Quat q(0.0f, 0.0f, 0.0f, TableCos(half));
        q[(int)axis] = TableSin(half);
        return q;
    }

    // a * Rz(angle), Rz from the table, without the products with the zero x and y of Rz, which
    // only add or take away zeros: the same values but for the sign of a zero.
    static inline tnVMath::Quat MulRotationZ(const tnVMath::Quat& a, const float* table, float angle)
    {
        // Interpolated values lie on chords of the unit circle, so this pair can fall about 0.03
        // percent short of unit length. The callers start from m_SourceRotation each time, so the
        // shortfall does not build up.
        const float s = SinOf(table, angle * 0.5f), c = CosOf(table, angle * 0.5f);
        const float ax = a.getX(), ay = a.getY(), az = a.getZ(), aw = a.getW();
        return tnVMath::Quat(ax * c + ay * s, ay * c - ax * s, aw * s + az * c, aw * c - az * s);
    }

    tnVMath::Point3 TransformByInstance(const Instance* instance, const tnVMath::Point3& p)
    {
        const InstanceTransform& t = instance->m_WorldTransform;
        const float s = t.m_Scale;
        // x and y take the instance scale in either case, z only with the flag. Scaling comes
        // before the rotation, so it acts along the instance's own axes and not the world's.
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
            // A particle with exactly 0 left survives this frame. After an erase j stays put,
            // because slot j then holds a particle that has not been aged yet, and stepping on
            // would skip it.
            if (p.m_TimeLeft < 0.0f)
                particles.EraseSwap(j);
            else
                ++j;
        }
    }

    // Normalised age of a particle, 0 while its life is not positive.
    static inline float ParticleTime(const Particle& p)
    {
        // With a life of 4 and 3 left, the age is 0.25.
        return p.m_MaxLifeTime > 0.0f ? 1.0f - p.m_TimeLeft * p.m_OneOverMaxLifeTime : 0.0f;
    }

    static inline float Clamp01(float v)
    {
        // Both comparisons fail for a NaN, which passes through unchanged.
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }

    // Every curve of a particle is sampled at one age: one segment for all.
    static inline uint32_t SegmentOf(float t)
    {
        // Segments are equally wide in t: a count of 64 would put t = 0.5 in segment 32. Slightly
        // negative values truncate to 0. Anything else out of range, NaN included, takes the last
        // segment, so the index stays inside the array.
        const float f = t * (float)PROPERTY_SAMPLE_COUNT;
        return (f > -1.0f && f < (float)(PROPERTY_SAMPLE_COUNT - 1)) ? (uint32_t)(int32_t)f : PROPERTY_SAMPLE_COUNT - 1;
    }

    static inline float SampleSegment(const SampledCurve& curve, uint32_t k, float t)
    {
        const CurveSegment& segment = curve.m_Segments[k];
        // The line through the segment's start point. It is not clamped, so a t beyond the segment
        // extrapolates.
        return (t - segment.m_X) * segment.m_Slope + segment.m_Y;
    }

    // The properties over life and the rotation of one particle.
    static inline void EvaluateParticle(Particle& p, const SampledCurve* curves, int32_t orientation, const float* table, float dt)
    {
        // Scale, colour and stretch factors are written anew on each call, so the stretch that
        // Simulate multiplies into m_Scale afterwards does not compound from frame to frame.
        const float t = ParticleTime(p);
        const uint32_t k = SegmentOf(t);
        const float scale = SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_SCALE], k, t);
        p.m_Scale = tnVMath::Vector3(scale, scale, scale);
        p.m_Color = tnVMath::Vector4(Clamp01(p.m_SourceColor.getX() * SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_RED], k, t)),
                                     Clamp01(p.m_SourceColor.getY() * SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_GREEN], k, t)),
                                     Clamp01(p.m_SourceColor.getZ() * SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_BLUE], k, t)),
                                     Clamp01(p.m_SourceColor.getW() * SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_ALPHA], k, t)));
        // Stretch adds where colour multiplies: a curve at 0 leaves the source stretch as it is,
        // but would turn the colour black.
        p.m_StretchFactorX = p.m_SourceStretchFactorX + SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_STRETCH_FACTOR_X], k, t);
        p.m_StretchFactorY = p.m_SourceStretchFactorY + SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_STRETCH_FACTOR_Y], k, t);

        switch (orientation)
        {
        case tnParticleTDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION:
        {
            p.m_Rotation = MulRotationZ(p.m_SourceRotation, table, SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_ROTATION], k, t) * DEG_TO_RAD);
            // Simulate evaluates properties before it applies modifiers, so this is the velocity
            // as the previous step left it.
            const float speed_sq = tnVMath::LengthSqr(p.m_Velocity);
            // Below a speed of 0.01 the arc is left out, which also avoids dividing by zero for a
            // particle at rest.
            if (speed_sq > 0.0001f)
            {
                const tnVMath::Vector3 n = p.m_Velocity / sqrtf(speed_sq);
                // c is 1 plus the cosine of the angle between n and +y. It reaches 0 when n points
                // along -y, where s would be 0 too and the division would fail. The half turn
                // about z set up beforehand covers that case.
                const float c = n.getY() + 1.0f;
                tnVMath::Quat arc(0.0f, 0.0f, 1.0f, 0.0f);
                if (fabsf(c) > 0.0001f)
                {
                    // Shortest arc from (0, 1, 0) to n.
                    const float s = sqrtf(2.0f * c);
                    // For n = (1, 0, 0), c = 1 and s = 1.414 give (0, 0, -0.707, 0.707), a turn of
                    // -90 degrees about z, which takes +y to +x.
                    arc = tnVMath::Quat(n.getZ() / s, 0.0f, -n.getX() / s, s * 0.5f);
                }
                p.m_Rotation = p.m_Rotation * arc;
            }
            break;
        }
        case tnParticleTDF::PARTICLE_ORIENTATION_ANGULAR_VELOCITY:
        {
            // The half angle for this frame. A product of 90 degrees per second at dt = 1/60 is a
            // turn of 1.5 degrees, so h is 0.0131.
            const float h = SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_ANGULAR_VELOCITY], k, t) * p.m_SourceAngularVelocity * DEG_TO_RAD * dt * 0.5f;
            // Unlike the other cases, this turns the current rotation further instead of starting
            // from m_SourceRotation, so the result depends on earlier calls. sinf and cosf keep
            // table error from accumulating in it.
            p.m_Rotation = p.m_Rotation * tnVMath::Quat(0.0f, 0.0f, sinf(h), cosf(h));
            break;
        }
        default:
            p.m_Rotation = MulRotationZ(p.m_SourceRotation, table, SampleSegment(curves[tnParticleTDF::PARTICLE_KEY_ROTATION], k, t) * DEG_TO_RAD);
            break;
        }
    }

    // Does the property half of Simulate, without modifiers, movement or the stretching of
    // m_Scale. dt matters just for the angular velocity orientation, where calling both in one
    // frame turns the particle twice.
    void EvaluateParticleProperties(Emitter* emitter, const SampledCurve* curves, const tnParticleTDF::Emitter* record, float dt)
    {
        const float* table = Cosines().m_Values;
        tnArray<Particle>& particles = emitter->m_Particles;
        const uint32_t count = particles.Size();
        for (uint32_t i = 0; i < count; ++i)
            EvaluateParticle(particles[i], curves, record->m_ParticleOrientation, table, dt);
    }

    // One modifier's frame constants; its magnitude curve is sampled at the
    // emitter's time, the same for every particle.
    struct ModifierStep
    {
        // Must have unit length: directed drag projects onto it, and the vortex uses it to split
        // off the part of the offset along the axis.
        tnVMath::Vector3 m_Direction; // acceleration and drag direction, vortex axis
        tnVMath::Vector3 m_Fallback;  // vortex tangent on the axis
        // Must be in the same space as the particles' m_Position.
        tnVMath::Point3  m_Centre;
        float            m_Magnitude;
        float            m_Spread;
        float            m_K;
        // Kept squared so that range tests need no square root.
        float            m_MaxDistanceSq;
        float            m_Dt;
        int32_t          m_Type;
        bool             m_UseDirection;
    };

    // Fills what does not depend on the type. m_Direction, m_Fallback and m_Centre stay unset, and
    // the builder for each type sets those that its own function reads.
    static ModifierStep MakeStep(int32_t type, const CompiledModifier& modifier, float k, float t, float dt)
    {
        const SampledCurve& curve = modifier.m_Properties[tnParticleTDF::MODIFIER_KEY_MAGNITUDE];
        // k times the value at x = 0 of the max-distance curve.
        const float max_distance = k * modifier.m_Properties[tnParticleTDF::MODIFIER_KEY_MAX_DISTANCE].m_Segments[0].m_Y;
        ModifierStep step;
        step.m_Magnitude = SampleProperty(curve, t);
        step.m_Spread = curve.m_Spread;
        step.m_K = k;
        // k = 2 with a curve value of 50 gives a distance of 100, stored as 10000. Squaring drops
        // the sign, so a negative distance acts like a positive one.
        step.m_MaxDistanceSq = max_distance * max_distance;
        step.m_Dt = dt;
        step.m_Type = type;
        step.m_UseDirection = false;
        return step;
    }

    static inline float Magnitude(const ModifierStep& step, const Particle& p)
    {
        // The spread gives particles different strengths from one shared sample: magnitude 10,
        // spread 2 and factor -0.5 give 9.
        return step.m_Magnitude + step.m_Spread * p.m_SpreadFactor;
    }

    static inline void Accelerate(const ModifierStep& step, Particle& p)
    {
        p.m_Velocity = p.m_Velocity + step.m_Direction * (Magnitude(step, p) * step.m_K * step.m_Dt);
    }

    static inline void Drag(const ModifierStep& step, Particle& p)
    {
        // min(1, x), and 1 for a non-number
        const float x = Magnitude(step, p) * step.m_Dt;
        // The share of velocity removed. Magnitude 3 at dt 0.5 gives 1.5, cut to 1, which stops
        // the particle where a larger share would reverse it. Negative shares are not cut and
        // speed the particle up.
        const float a = x < 1.0f ? x : 1.0f;
        // With a direction, just the component along it is damped and motion across it is kept.
        if (step.m_UseDirection)
            p.m_Velocity = p.m_Velocity - step.m_Direction * (tnVMath::Dot(p.m_Velocity, step.m_Direction) * a);
        else
            p.m_Velocity = p.m_Velocity - p.m_Velocity * a;
    }

    static inline void PullRadial(const ModifierStep& step, Particle& p)
    {
        // delta points away from the centre, so a positive magnitude pushes outwards and a
        // negative one pulls in.
        const tnVMath::Vector3 delta = p.m_Position - step.m_Centre;
        const float distance_sq = tnVMath::LengthSqr(delta);
        // Full strength up to and including the maximum distance and none beyond it, with no
        // falloff between.
        const float strength = distance_sq <= step.m_MaxDistanceSq ? Magnitude(step, p) : 0.0f;
        // At the exact centre delta has no direction to normalise, so the particle's own y axis
        // takes its place.
        const tnVMath::Vector3 dir = distance_sq != 0.0f ? delta : tnVMath::Rotate(p.m_Rotation, tnVMath::Vector3(0.0f, 1.0f, 0.0f));
        p.m_Velocity = p.m_Velocity + tnVMath::Normalize(dir) * (strength * step.m_K * step.m_Dt);
    }

    static inline void Swirl(const ModifierStep& step, Particle& p)
    {
        const tnVMath::Vector3& axis = step.m_Direction;
        const tnVMath::Vector3 delta = p.m_Position - step.m_Centre;
        // The offset from the axis line, not from the centre point, so the range below is a
        // cylinder around the axis and not a sphere.
        const tnVMath::Vector3 perp = delta - axis * tnVMath::Dot(axis, delta);
        // With the axis along z and an offset along +x the tangent is +y, a counter-clockwise
        // swirl seen from the axis tip. A negative magnitude reverses it.
        tnVMath::Vector3 tangent = tnVMath::Cross(axis, perp);
        if (tnVMath::LengthSqr(tangent) == 0.0f)
            tangent = step.m_Fallback;
        const float strength = tnVMath::LengthSqr(perp) <= step.m_MaxDistanceSq ? Magnitude(step, p) : 0.0f;
        p.m_Velocity = p.m_Velocity + tnVMath::Normalize(tangent) * (strength * step.m_K * step.m_Dt);
    }

    static inline void ApplyStep(const ModifierStep& step, Particle& p)
    {
        switch (step.m_Type)
        {
        case tnParticleTDF::MODIFIER_TYPE_ACCELERATION:
            Accelerate(step, p);
            break;
        case tnParticleTDF::MODIFIER_TYPE_DRAG:
            Drag(step, p);
            break;
        case tnParticleTDF::MODIFIER_TYPE_RADIAL:
            PullRadial(step, p);
            break;
        case tnParticleTDF::MODIFIER_TYPE_VORTEX:
            Swirl(step, p);
            break;
        // An unknown type leaves the particle untouched, so its partly filled step is never read
        // for a direction or centre.
        default:
            break;
        }
    }

    static ModifierStep AccelerationStep(const CompiledModifier& modifier, const tnVMath::Quat& rotation, float k, float t, float dt)
    {
        ModifierStep step = MakeStep(tnParticleTDF::MODIFIER_TYPE_ACCELERATION, modifier, k, t, dt);
        // Acceleration acts along the modifier's local +y. Drag uses local +x and the vortex axis
        // is local +z.
        step.m_Direction = tnVMath::Rotate(rotation, tnVMath::Vector3(0.0f, 1.0f, 0.0f));
        return step;
    }

    static ModifierStep DragStep(const CompiledModifier& modifier, const tnVMath::Quat& rotation, bool use_direction, float t, float dt)
    {
        // Drag reads neither m_K nor the maximum distance, so instance scale does not change it
        // and the 1 merely fills the field.
        ModifierStep step = MakeStep(tnParticleTDF::MODIFIER_TYPE_DRAG, modifier, 1.0f, t, dt);
        step.m_Direction = tnVMath::Rotate(rotation, tnVMath::Vector3(1.0f, 0.0f, 0.0f));
        step.m_UseDirection = use_direction;
        return step;
    }

    static ModifierStep RadialStep(const CompiledModifier& modifier, const tnVMath::Point3& centre, float k, float t, float dt)
    {
        ModifierStep step = MakeStep(tnParticleTDF::MODIFIER_TYPE_RADIAL, modifier, k, t, dt);
        step.m_Centre = centre;
        return step;
    }

    static ModifierStep VortexStep(const CompiledModifier& modifier, const tnVMath::Point3& centre, const tnVMath::Quat& rotation, float k, float t,
                                   float dt)
    {
        ModifierStep step = MakeStep(tnParticleTDF::MODIFIER_TYPE_VORTEX, modifier, k, t, dt);
        step.m_Centre = centre;
        step.m_Direction = tnVMath::Rotate(rotation, tnVMath::Vector3(0.0f, 0.0f, 1.0f));
        // Local -x is perpendicular to the local z axis, so a particle on the axis is still pushed
        // sideways.
        step.m_Fallback = tnVMath::Rotate(rotation, tnVMath::Vector3(-1.0f, 0.0f, 0.0f));
        return step;
    }

    static void ApplyToAll(tnArray<Particle>& particles, const ModifierStep& step)
    {
        for (uint32_t i = 0; i < particles.Size(); ++i)
            ApplyStep(step, particles[i]);
    }

    void ApplyAcceleration(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Quat& rotation, float k, float t, float dt)
    {
        ApplyToAll(particles, AccelerationStep(modifier, rotation, k, t, dt));
    }

    void ApplyDrag(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Quat& rotation, bool use_direction, float t, float dt)
    {
        ApplyToAll(particles, DragStep(modifier, rotation, use_direction, t, dt));
    }

    void ApplyRadial(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Point3& centre, float k, float t, float dt)
    {
        ApplyToAll(particles, RadialStep(modifier, centre, k, t, dt));
    }

    void ApplyVortex(tnArray<Particle>& particles, const CompiledModifier& modifier, const tnVMath::Point3& centre,
                     const tnVMath::Quat& rotation, float k, float t, float dt)
    {
        ApplyToAll(particles, VortexStep(modifier, centre, rotation, k, t, dt));
    }

    tnVMath::Point3 GetModifierPosition(Instance* instance, const tnParticleTDF::Emitter* record, const tnParticleTDF::Modifier* modifier)
    {
        const tnVMath::Point3 m = ToPoint3(record->m_Position) +
                                  tnVMath::Rotate(ToQuat(record->m_Rotation), tnVMath::Vector3(ToPoint3(modifier->m_Position)));
        // Only world space emitters take the instance transform here. For the others the centre
        // stays relative to the instance.
        if (record->m_Space == tnParticleTDF::EMISSION_SPACE_WORLD)
            return TransformByInstance(instance, m);
        return m;
    }

    // Modifiers an emitter may carry before the simulation falls back to
    // one pass per modifier.
    static const uint32_t MAX_FUSED_MODIFIERS = 8;

    void Simulate(Instance* instance, Emitter* emitter, CompiledEmitter* compiled, const tnParticleTDF::Emitter* record, float dt)
    {
        TN_PROFILE("Particle", "Simulate");
        tnArray<Particle>& particles = emitter->m_Particles;
        // Modifier curves run over the emitter's own time, while particle curves run over each
        // particle's age. A duration that is not positive holds the modifiers at the start of
        // their curves.
        const float t = emitter->m_Duration > 0.0f ? emitter->m_Timer / emitter->m_Duration : 0.0f;
        const float k = record->m_Space == tnParticleTDF::EMISSION_SPACE_EMITTER ? 1.0f : instance->m_WorldTransform.m_Scale;
        const tnVMath::Quat emitter_rotation = ToQuat(record->m_Rotation);
        const uint32_t modifier_count = record->m_Modifiers.m_ArrayCount;
        ModifierStep fused[MAX_FUSED_MODIFIERS];
        // Up to 8 steps sit on the stack. A ninth modifier moves the whole array to the heap, and
        // the particle loop below runs the same way on either.
        ModifierStep* steps = modifier_count <= MAX_FUSED_MODIFIERS ? fused : new ModifierStep[modifier_count];
        for (uint32_t m = 0; m < modifier_count; ++m)
        {
            const tnParticleTDF::Modifier* modifier = &record->m_Modifiers[m];
            // Paired by index, so the compiled modifiers must keep the order and at least the
            // count of those in the record.
            const CompiledModifier& curves = compiled->m_Modifiers[m];
            const tnVMath::Quat rotation = emitter_rotation * ToQuat(modifier->m_Rotation);
            switch (modifier->m_Type)
            {
            case tnParticleTDF::MODIFIER_TYPE_ACCELERATION:
                steps[m] = AccelerationStep(curves, rotation, k, t, dt);
                break;
            case tnParticleTDF::MODIFIER_TYPE_DRAG:
                steps[m] = DragStep(curves, rotation, modifier->m_UseDirection != 0, t, dt);
                break;
            case tnParticleTDF::MODIFIER_TYPE_RADIAL:
                steps[m] = RadialStep(curves, GetModifierPosition(instance, record, modifier), k, t, dt);
                break;
            case tnParticleTDF::MODIFIER_TYPE_VORTEX:
                steps[m] = VortexStep(curves, GetModifierPosition(instance, record, modifier), rotation, k, t, dt);
                break;
            default:
                steps[m] = MakeStep(modifier->m_Type, curves, k, t, dt);
                break;
            }
        }

        // Each particle only reads and writes itself: its whole step in one visit.
        const float* table = Cosines().m_Values;
        const SampledCurve* curves = compiled->m_ParticleProperties;
        const int32_t orientation = record->m_ParticleOrientation;
        const bool stretch_with_velocity = record->m_StretchWithVelocity;
        const uint32_t count = particles.Size();
        for (uint32_t i = 0; i < count; ++i)
        {
            Particle& p = particles[i];
            // Must come first: it resets m_Scale and the stretch factors that the lines below
            // multiply.
            EvaluateParticle(p, curves, orientation, table, dt);
            // Order matters: drag listed after an acceleration also damps the velocity just
            // gained, while drag listed before it does not.
            for (uint32_t m = 0; m < modifier_count; ++m)
                ApplyStep(steps[m], p);
            // Uses the velocity the modifiers have just changed, so a force moves the particle
            // within the same frame.
            p.m_Position = p.m_Position + p.m_Velocity * dt;
            p.m_Scale.setX(p.m_Scale.getX() * (1.0f + p.m_StretchFactorX));
            // The speed is taken after the modifiers. At speed 60 with a stretch factor of 1, y
            // grows by a factor of 1.5, and a particle at rest is not stretched in y.
            if (stretch_with_velocity)
                p.m_Scale.setY(p.m_Scale.getY() * (1.0f + p.m_StretchFactorY * tnVMath::Length(p.m_Velocity) * 0.008333334f));
            else
                p.m_Scale.setY(p.m_Scale.getY() * (1.0f + p.m_StretchFactorY));
        }
        if (steps != fused)
            delete[] steps;
    }
}
