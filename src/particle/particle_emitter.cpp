// Emitters: seeding, the state machine with its callback, start, stop,
// retire and reset, pre-running, the spawn step, the five spawn shapes and
// the sort into drawing order.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "particle/particle_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/math/float_int.h"

namespace tnParticle
{
    // Takes an emitter from sleep through its start delay and spawning back to sleep, and keeps
    // its particles in drawing order. UpdateEmitter is the path of one step: existing particles
    // first, then the state machine, which spawns new ones, then the sort and the simulation.
    // StartInstance drives the same path ahead of time to pre-run an effect. Stop and retire only
    // change a state or a flag, which UpdateEmitterState acts on in a later step. Random values
    // come from seeds kept in the emitter, so the order of the draws is part of the result.
    static const char* const LOG_DOMAIN = "PARTICLE";

    static const float TWO_PI = 6.2831855f;
    static const float DEG_TO_RAD = 0.017453292f;
    // Pre-running and replays step emitters at this rate.
    static const float PRE_RUN_STEP = 1.0f / 60.0f;

    // Fixes what stays constant for the emitter's whole life, across resets too. The particle
    // capacity set here is the limit that spawning later respects through Remaining().
    void InitEmitter(Emitter* emitter, const tnParticleTDF::Emitter* record, uint32_t seed)
    {
        emitter->m_Id = tnHashString64(record->m_Id);
        emitter->m_Particles.SetCapacity(record->m_MaxParticleCount);
        emitter->m_InitialSeed = seed;

        // Drawn from the seed without advancing any stored state.
        uint32_t s = seed;
        // The three draws share one running seed, so adding or reordering a draw changes the
        // values after it for the same seed. With a duration of 3 and a spread of 0.5, a draw of
        // -0.4 gives 2.8 seconds.
        emitter->m_Duration = record->m_Duration + Rand11(&s) * record->m_DurationSpread;
        emitter->m_StartDelay = record->m_StartDelay + Rand11(&s) * record->m_StartDelaySpread;
        // A record without properties has no entry 0 to read, so its spread counts as zero.
        const float spread = record->m_Properties.m_ArrayCount ? record->m_Properties[0].m_Spread : 0.0f;
        emitter->m_SpawnRateSpread = Rand11(&s) * spread;
    }

    // The state is stored before the callback runs, so code called from it already sees the new
    // one. Setting the state an emitter already has calls nothing.
    void SetEmitterState(Instance* instance, Emitter* emitter, EmitterState state)
    {
        const uint32_t previous = emitter->m_State;
        emitter->m_State = state;
        EmitterStateCallbackData& data = instance->m_EmitterStateChangedData;
        if ((uint32_t)state == previous || !data.m_UserData)
            return;
        if (state == EMITTER_STATE_PRESPAWN)
            instance->m_AwakeEmitterCount++;
        else if (state == EMITTER_STATE_SLEEPING)
            instance->m_AwakeEmitterCount--;
        if (data.m_StateChangedCallback)
            data.m_StateChangedCallback(instance->m_AwakeEmitterCount, emitter->m_Id, state, data.m_UserData);
    }

    // Pre-running goes through the ordinary update, so callbacks, spawning and sorting happen just
    // as they would in live frames.
    void StartEmitter(Prototype* prototype, Instance* instance, CompiledEmitter* compiled, Emitter* emitter,
                      const tnParticleTDF::Emitter* record, float pre_run_time)
    {
        SetEmitterState(instance, emitter, EMITTER_STATE_PRESPAWN);
        emitter->m_Flags &= ~EMITTER_FLAG_RETIRING;
        // Steps are whole, so the time is rounded up: a pre-run of 0.04 takes three steps, at x =
        // 0, 0.0167 and 0.0333, and simulates 0.05 seconds.
        for (float x = 0.0f; x < pre_run_time; x += PRE_RUN_STEP)
            UpdateEmitter(prototype, instance, compiled, emitter, record, PRE_RUN_STEP);
    }

    void StartInstance(Context* context, InstanceHandle handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            CompiledEmitter* compiled = &prototype->m_Emitters[i];
            const tnParticleTDF::Emitter* record = GetEmitterRecord(instance, i);
            // A start offset this close to zero skips the pre-run, and the emitter first advances
            // in the next update.
            if (record->m_StartOffset < 0.0001f)
            {
                SetEmitterState(instance, emitter, EMITTER_STATE_PRESPAWN);
                emitter->m_Flags &= ~EMITTER_FLAG_RETIRING;
            }
            else
            {
                // The cap bounds the number of pre-run steps: an offset of 10 with a longest
                // particle life of 2 pre-runs 2 seconds, about 120 steps. A negative offset never
                // gets here, as it takes the branch above.
                const float pre_run = fmaxf(0.0f, fminf(record->m_StartOffset, compiled->m_MaxParticleLifeTime));
                StartEmitter(prototype, instance, compiled, emitter, record, pre_run);
            }
        }
    }

    void StopInstance(Context* context, InstanceHandle handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            // A sleeping emitter must stay asleep; moving it to POSTSPAWN would report a state
            // change for something that never ran. The others fall asleep in UpdateEmitterState
            // once their last particle is gone.
            if (emitter->m_State != EMITTER_STATE_SLEEPING)
                SetEmitterState(instance, emitter, EMITTER_STATE_POSTSPAWN);
            emitter->m_Flags &= ~EMITTER_FLAG_RETIRING;
        }
    }

    // Sets only the flag. UpdateEmitterState then stops wrapping the timer, so the emitter reaches
    // the end of its current cycle, goes to POSTSPAWN and drops the flag. Starting or stopping the
    // instance clears the flag earlier.
    void RetireInstance(Context* context, InstanceHandle handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            instance->m_Emitters[i].m_Flags |= EMITTER_FLAG_RETIRING;
    }

    void ResetInstance(Context* context, InstanceHandle handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        instance->m_PlayTime = 0.0f;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            ResetEmitter(&instance->m_Emitters[i]);
    }

    // Returns the emitter to its state before the first start, keeping only what InitEmitter set
    // up. The zero fill also sets the state to SLEEPING, since that value is 0, and it does so
    // without calling the state callback.
    void ResetEmitter(Emitter* emitter)
    {
        // The particle storage is parked in a local array because the zero fill below would wipe
        // the emitter's pointer to it. Swapping it back keeps the capacity without a new
        // allocation.
        tnArray<Particle> particles;
        particles.Swap(emitter->m_Particles);
        particles.SetSize(0);
        // Has to come before the zero fill, which would otherwise lose the only reference to the
        // constants' storage.
        emitter->m_RenderConstants.SetCapacity(0);
        const tnHash64 id = emitter->m_Id;
        const float duration = emitter->m_Duration;
        const float start_delay = emitter->m_StartDelay;
        const float spawn_rate_spread = emitter->m_SpawnRateSpread;
        const uint32_t seed = emitter->m_InitialSeed;

        memset((void*)emitter, 0, sizeof(*emitter));
        emitter->m_Particles.Swap(particles);
        emitter->m_Id = id;
        emitter->m_Duration = duration;
        emitter->m_StartDelay = start_delay;
        emitter->m_SpawnRateSpread = spawn_rate_spread;
        emitter->m_InitialSeed = seed;
        // Spawning advances m_Seed, so restoring it from the initial seed makes a restarted
        // emitter draw the same sequence again.
        emitter->m_Seed = seed;
        // The batch information is cleared with the rest; the next update
        // rebuilds its hashes.
        emitter->m_Flags = EMITTER_FLAG_BATCH_HASHES_DIRTY;
    }

    // Measures the emitter's speed in the world from two successive positions; world-space
    // spawning passes a share of it on to new particles.
    void UpdateEmitterVelocity(Instance* instance, Emitter* emitter, const tnParticleTDF::Emitter* record, float dt)
    {
        const InstanceTransform& t = instance->m_WorldTransform;
        const tnVMath::Vector3 local = tnVMath::Vector3(ToPoint3(record->m_Position)) * t.m_Scale;
        const tnVMath::Point3 position = t.m_Translation + tnVMath::Rotate(t.m_Rotation, local);
        // The first call has no earlier position to compare with, so it only records one.
        // Otherwise an instance placed far from the origin would seem to have raced there in one
        // step.
        if (!(emitter->m_Flags & EMITTER_FLAG_LAST_POSITION_SET))
            emitter->m_Flags |= EMITTER_FLAG_LAST_POSITION_SET;
        else if (dt > 0.0f)
            emitter->m_Velocity = (position - emitter->m_LastPosition) / dt;
        // Recorded even when dt is zero, so a move made during such a step adds nothing to the
        // next velocity.
        emitter->m_LastPosition = position;
    }

    void UpdateEmitter(Prototype* prototype, Instance* instance, CompiledEmitter* compiled, Emitter* emitter,
                       const tnParticleTDF::Emitter* record, float dt)
    {
        (void)prototype;
        // A step of zero or negative time changes nothing at all, not even the state or the order
        // of the particles.
        if (emitter->m_State == EMITTER_STATE_SLEEPING || dt <= 0.0f)
            return;
        // New particles appear after UpdateParticles but before the sort and Simulate, so they are
        // ordered and simulated in the step that creates them. They miss UpdateParticles in that
        // step, which is why Spawn takes dt off their life itself.
        UpdateParticles(instance, emitter, record, dt);
        UpdateEmitterState(instance, emitter, compiled, record, dt);
        SortParticles(emitter, compiled);
        Simulate(instance, emitter, compiled, record, dt);
    }

    void EvaluateEmitterProperties(Emitter* emitter, const CompiledEmitter* compiled, float duration, float out[tnParticleTDF::EMITTER_KEY_COUNT])
    {
        // Properties are sampled over the emitter's cycle, from 0 at its start to 1 at its end. A
        // zero duration reads the value at the start instead of dividing by zero.
        const float t = duration > 0.0f ? emitter->m_Timer / duration : 0.0f;
        for (uint32_t k = 0; k < tnParticleTDF::EMITTER_KEY_COUNT; ++k)
            out[k] = SampleProperty(compiled->m_Properties[k], t);
    }

    void UpdateEmitterState(Instance* instance, Emitter* emitter, CompiledEmitter* compiled, const tnParticleTDF::Emitter* record, float dt)
    {
        TN_PROFILE("Particle", "UpdateEmitterState");
        // Tested before dt is added, so the time beyond the delay counts towards the first cycle:
        // with a delay of 0.5 and a timer of 0.51, spawning begins at 0.01 plus this step.
        if (emitter->m_State == EMITTER_STATE_PRESPAWN && emitter->m_Timer >= emitter->m_StartDelay)
        {
            SetEmitterState(instance, emitter, EMITTER_STATE_SPAWNING);
            emitter->m_Timer -= emitter->m_StartDelay;
        }
        emitter->m_Timer += dt;
        // While waiting, the timer runs against the start delay and must not be cut at the
        // duration, or a delay longer than the duration would never end.
        if (emitter->m_State != EMITTER_STATE_PRESPAWN)
            emitter->m_Timer = fminf(emitter->m_Timer, emitter->m_Duration);

        if (emitter->m_State == EMITTER_STATE_SPAWNING)
        {
            const bool retiring = (emitter->m_Flags & EMITTER_FLAG_RETIRING) != 0;
            const bool loop = record->m_Mode == tnParticleTDF::PLAY_MODE_LOOP;
            // The timer was just clamped to the duration, so a new cycle begins at exactly 0: 1.99
            // plus 0.02 in a cycle of 2 becomes 2, then 0. A retiring emitter skips this and stays
            // at the end, which the check after spawning looks for.
            if (!retiring && loop && emitter->m_Timer >= emitter->m_Duration)
                emitter->m_Timer -= emitter->m_Duration;

            float props[tnParticleTDF::EMITTER_KEY_COUNT];
            EvaluateEmitterProperties(emitter, compiled, emitter->m_Duration, props);

            // The fraction of a particle left over is carried to the next step, so low rates still
            // spawn. At 100 a second and dt 1/60 with 0.5 carried, s is 2.17: two particles now
            // and 0.17 kept.
            const float s = fmaxf(0.0f, props[tnParticleTDF::EMITTER_KEY_SPAWN_RATE] + emitter->m_SpawnRateSpread) * dt + emitter->m_SpawnAccumulator;
            // A count beyond any room (or NaN) spawns what fits and carries nothing over.
            uint32_t count = tnFloatInt::ToUint32(s);
            emitter->m_SpawnAccumulator = s >= 0.0f && s < 4294967296.0f ? s - (float)count : 0.0f;
            const uint32_t room = emitter->m_Particles.Remaining();
            // Particles that find no room are dropped, not postponed, since only the fraction is
            // carried over. Spawn relies on this limit for its free slot.
            if (count > room)
                count = room;

            InstanceTransform transform;
            transform.m_Translation = ToPoint3(record->m_Position);
            transform.m_Rotation = ToQuat(record->m_Rotation);
            tnVMath::Vector3 inherited_velocity(0.0f, 0.0f, 0.0f);
            // In world space the instance transform is built into each particle at birth, so
            // moving the instance later leaves it where it is. Otherwise only the emitter's own
            // position and rotation apply, and no velocity is inherited.
            if (record->m_Space == tnParticleTDF::EMISSION_SPACE_WORLD)
            {
                const InstanceTransform& t = instance->m_WorldTransform;
                transform.m_Translation = TransformByInstance(instance, transform.m_Translation);
                transform.m_Rotation = t.m_Rotation * transform.m_Rotation;
                transform.m_Scale = t.m_Scale;
                inherited_velocity = emitter->m_Velocity * record->m_InheritVelocity;
            }

            for (uint32_t i = 0; i < count; ++i)
            {
                float values[tnParticleTDF::EMITTER_KEY_COUNT];
                // The curve values are shared by this step's particles, while each particle draws
                // its own offset for every key. The spawn rate's draw goes unused in Spawn but
                // still advances the seed.
                for (uint32_t k = 0; k < tnParticleTDF::EMITTER_KEY_COUNT; ++k)
                    values[k] = props[k] + Rand11(&emitter->m_Seed) * compiled->m_Properties[k].m_Spread;
                Spawn(emitter->m_Particles, &emitter->m_Seed, record, transform, inherited_velocity, values, dt);
            }

            // A looping emitter arrives here only when retiring, because otherwise its timer has
            // been wrapped to 0 above.
            if ((retiring || !loop) && emitter->m_Timer >= emitter->m_Duration)
            {
                if (emitter->m_State != EMITTER_STATE_SLEEPING)
                    SetEmitterState(instance, emitter, EMITTER_STATE_POSTSPAWN);
                emitter->m_Flags &= ~EMITTER_FLAG_RETIRING;
            }
        }

        // Checked in the same step that ended the spawning, so an emitter with no particles left
        // passes through POSTSPAWN to SLEEPING at once, with a callback for each.
        if (emitter->m_State == EMITTER_STATE_POSTSPAWN && emitter->m_Particles.Empty())
            SetEmitterState(instance, emitter, EMITTER_STATE_SLEEPING);
    }

    // Local position p and direction d of a new particle on the emitter's shape.
    static void SpawnShape(uint32_t* seed, int32_t type, float x, float y, float z, tnVMath::Vector3* p, tnVMath::Vector3* d)
    {
        // The draws within a shape follow a fixed order; changing it moves every later particle of
        // the same seed.
        switch (type)
        {
        case tnParticleTDF::EMITTER_TYPE_CIRCLE:
        {
            const float a = RandOpen01(seed) * TWO_PI;
            // The square root spreads particles evenly over the disc's area. A draw of 0.25 gives
            // half the radius, so a quarter of them fall into the inner half, which is a quarter
            // of the area. Here x is the diameter.
            const float r = sqrtf(RandOpen01(seed));
            *d = tnVMath::Vector3(cosf(a), sinf(a), 0.0f);
            *p = *d * (x * 0.5f * r);
            break;
        }
        case tnParticleTDF::EMITTER_TYPE_2DCONE:
        {
            const float v = Rand01(seed);
            const float u = Rand01(seed);
            float px = x * 0.5f * (u - v);
            float py = y * (u + v);
            // Folds the far half of the parallelogram back, leaving an even spread over a triangle
            // with its tip at the emitter and width x at height y. With x 2, y 4, u 0.9 and v 0.7,
            // px is 0.2 and py goes from 6.4 to 1.6.
            if (py > y)
                py = 2.0f * y - py;
            *p = tnVMath::Vector3(px, py, 0.0f);
            *d = tnVMath::LengthSqr(*p) > 0.0f ? tnVMath::Normalize(*p) : tnVMath::Vector3(0.0f, 1.0f, 0.0f);
            break;
        }
        case tnParticleTDF::EMITTER_TYPE_BOX:
        {
            float a, b, c;
            do
            {
                c = Rand11(seed);
                b = Rand11(seed);
                a = Rand11(seed);
            } while (a * a + b * b + c * c == 0.0f);
            *p = tnVMath::Vector3(a * x * 0.5f, b * y * 0.5f, c * z * 0.5f);
            *d = tnVMath::Vector3(0.0f, 1.0f, 0.0f);
            break;
        }
        case tnParticleTDF::EMITTER_TYPE_SPHERE:
        {
            // An even draw along z together with an even angle gives directions spread evenly over
            // the sphere. r is the radius of the circle at that height, so the direction has
            // length 1.
            const float pz = Rand11(seed);
            const float a = RandOpen01(seed) * TWO_PI;
            const float r = sqrtf(1.0f - pz * pz);
            *d = tnVMath::Vector3(cosf(a) * r, sinf(a) * r, pz);
            *p = *d * (x * 0.5f * sqrtf(RandOpen01(seed)));
            break;
        }
        case tnParticleTDF::EMITTER_TYPE_CONE:
        {
            const float a = RandOpen01(seed) * TWO_PI;
            const float f2 = Rand01(seed);
            const float f3 = Rand01(seed);
            float f = f3 + f2;
            // The folded sum favours values near 1 in proportion to the radius, which fills each
            // cross-section evenly. Draws of 0.8 and 0.7 add up to 1.5 and fold to 0.5.
            if (f >= 1.0f)
                f = 2.0f - f;
            // The height fraction also scales the radius, so the cone has its tip at the emitter
            // and widens to diameter x at height y.
            const float h = sqrtf(Rand01(seed));
            const float radius = h * f * x * 0.5f;
            *p = tnVMath::Vector3(cosf(a) * radius, h * y, sinf(a) * radius);
            *d = tnVMath::LengthSqr(*p) > 0.0f ? tnVMath::Normalize(*p) : tnVMath::Vector3(0.0f, 1.0f, 0.0f);
            break;
        }
        default:
            // Logged once for each particle. With a zero direction the particle gets no speed of
            // its own, only what it inherits.
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unknown emitter type (%d), particle is spawned at emitter.", (int)type);
            *p = tnVMath::Vector3(0.0f, 0.0f, 0.0f);
            *d = tnVMath::Vector3(0.0f, 0.0f, 0.0f);
            break;
        }
    }

    // Needs a free slot in the array, which the caller ensures by limiting its count to the
    // remaining room. The values already include the particle's own spread.
    void Spawn(tnArray<Particle>& particles, uint32_t* seed, const tnParticleTDF::Emitter* record, const InstanceTransform& transform,
               const tnVMath::Vector3& inherited_velocity, const float values[tnParticleTDF::EMITTER_KEY_COUNT], float dt)
    {
        TN_PROFILE("Particle", "Spawn");
        particles.SetSize(particles.Size() + 1);
        Particle* particle = &particles.Back();
        // Fields not assigned below, such as the sort key, start at zero whatever the slot held
        // before.
        memset((void*)particle, 0, sizeof(*particle));

        const float max_life = values[tnParticleTDF::EMITTER_KEY_PARTICLE_LIFE_TIME];
        particle->m_MaxLifeTime = max_life;
        // Only read while the life is positive.
        particle->m_OneOverMaxLifeTime = max_life != 0.0f ? 1.0f / max_life : 0.0f;
        // The particle is charged for the step that creates it, as UpdateParticles has already
        // run.
        particle->m_TimeLeft = max_life - dt;
        particle->m_SpreadFactor = Rand11(seed);

        const float s = transform.m_Scale;
        particle->m_SourceSize = values[tnParticleTDF::EMITTER_KEY_PARTICLE_SIZE] * s;
        particle->m_SourceColor = tnVMath::Vector4(values[tnParticleTDF::EMITTER_KEY_PARTICLE_RED], values[tnParticleTDF::EMITTER_KEY_PARTICLE_GREEN],
                                                   values[tnParticleTDF::EMITTER_KEY_PARTICLE_BLUE], values[tnParticleTDF::EMITTER_KEY_PARTICLE_ALPHA]);

        tnVMath::Vector3 p, d;
        SpawnShape(seed, record->m_Type, values[tnParticleTDF::EMITTER_KEY_SIZE_X], values[tnParticleTDF::EMITTER_KEY_SIZE_Y],
                   values[tnParticleTDF::EMITTER_KEY_SIZE_Z], &p, &d);
        const tnVMath::Vector3 local_velocity = d * values[tnParticleTDF::EMITTER_KEY_PARTICLE_SPEED];

        tnVMath::Quat q = tnVMath::Quat::identity();
        if (record->m_ParticleOrientation == tnParticleTDF::PARTICLE_ORIENTATION_INITIAL_DIRECTION)
        {
            // Builds the shortest turn from the y axis to d from their cross product and half the
            // angle. For d along x, w is 1.414 and the result is (0, 0, -0.707, 0.707), a quarter
            // turn that takes y to x.
            const float w = sqrtf(2.0f * (d.getY() + 1.0f));
            q = tnVMath::Quat(d.getZ() / w, 0.0f, -d.getX() / w, w * 0.5f);
        }

        particle->m_Position = transform.m_Translation + tnVMath::Rotate(transform.m_Rotation, p * s);

        const float angle = values[tnParticleTDF::EMITTER_KEY_PARTICLE_ROTATION] * DEG_TO_RAD;
        tnVMath::Quat rotation;
        // For movement direction only the particle's own angle about z is stored, without the
        // emitter's rotation. In the other case the product applies that angle first, then the
        // turn to the initial direction, then the emitter's rotation.
        if (record->m_ParticleOrientation == tnParticleTDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION)
            rotation = QuatFromAngle(2, angle);
        else
            rotation = (transform.m_Rotation * q) * tnVMath::Quat(0.0f, 0.0f, TableSin(angle * 0.5f), TableCos(angle * 0.5f));
        particle->m_SourceRotation = rotation;
        particle->m_Rotation = rotation;

        particle->m_Velocity = inherited_velocity + tnVMath::Rotate(transform.m_Rotation, local_velocity * s);
        // The source fields keep the values at birth apart from the current ones, which start out
        // equal to them.
        particle->m_SourceStretchFactorX = values[tnParticleTDF::EMITTER_KEY_PARTICLE_STRETCH_FACTOR_X];
        particle->m_SourceStretchFactorY = values[tnParticleTDF::EMITTER_KEY_PARTICLE_STRETCH_FACTOR_Y];
        particle->m_StretchFactorX = particle->m_SourceStretchFactorX;
        particle->m_StretchFactorY = particle->m_SourceStretchFactorY;
        particle->m_SourceAngularVelocity = values[tnParticleTDF::EMITTER_KEY_PARTICLE_ANGULAR_VELOCITY];
    }

    // ---- sorting

    // Ranges of this many or fewer are insertion sorted.
    static const uint32_t INSERTION_SORT_LIMIT = 32;
    // Above this many, the pivot is the median of nine.
    static const uint32_t MEDIAN_OF_NINE_LIMIT = 40;

    static inline void SwapParticles(Particle* a, Particle* b)
    {
        Particle t = *a;
        *a = *b;
        *b = t;
    }

    // Stops shifting at an equal key, so particles with equal keys keep their order. Cheap when
    // the range is nearly sorted, as a particle already in place costs one comparison.
    static void InsertionSort(Particle* a, uint32_t count)
    {
        for (uint32_t i = 1; i < count; ++i)
        {
            if (a[i].m_SortKey >= a[i - 1].m_SortKey)
                continue;
            Particle moving = a[i];
            uint32_t j = i;
            for (; j > 0 && a[j - 1].m_SortKey > moving.m_SortKey; --j)
                a[j] = a[j - 1];
            a[j] = moving;
        }
    }

    // Restores the heap below root, largest key on top, provided both subtrees are already heaps.
    static void SiftDown(Particle* a, uint32_t root, uint32_t count)
    {
        for (;;)
        {
            uint32_t child = 2 * root + 1;
            if (child >= count)
                return;
            if (child + 1 < count && a[child + 1].m_SortKey > a[child].m_SortKey)
                ++child;
            if (a[root].m_SortKey >= a[child].m_SortKey)
                return;
            SwapParticles(&a[root], &a[child]);
            root = child;
        }
    }

    static void HeapSort(Particle* a, uint32_t count)
    {
        // Starts at the last node that has a child: with 5 particles, nodes 1 and 0. Then the
        // largest key is moved behind the shrinking heap again and again, which leaves the keys
        // ascending.
        for (uint32_t i = count / 2; i-- > 0;)
            SiftDown(a, i, count);
        for (uint32_t end = count; end-- > 1;)
        {
            SwapParticles(&a[0], &a[end]);
            SiftDown(a, 0, end);
        }
    }

    // Answers the middle key itself, not its index: keys 5, 9 and 7 give 7.
    static inline uint32_t Median3(const Particle* a, uint32_t i, uint32_t j, uint32_t k)
    {
        const uint32_t x = a[i].m_SortKey, y = a[j].m_SortKey, z = a[k].m_SortKey;
        if (x < y)
            return y < z ? y : (x < z ? z : x);
        return x < z ? x : (y < z ? z : y);
    }

    static uint32_t PivotKey(const Particle* a, uint32_t count)
    {
        const uint32_t last = count - 1;
        const uint32_t mid = count / 2;
        if (count <= MEDIAN_OF_NINE_LIMIT)
            return Median3(a, 0, mid, last);
        // The samples are spread over the whole range: 41 particles give a step of 5 and look at
        // 0, 5, 10, then 15, 20, 25, then 30, 35, 40.
        const uint32_t step = count / 8;
        // Median of three medians of three.
        const uint32_t k0 = Median3(a, 0, step, 2 * step);
        const uint32_t k1 = Median3(a, mid - step, mid, mid + step);
        const uint32_t k2 = Median3(a, last - 2 * step, last - step, last);
        if (k0 < k1)
            return k1 < k2 ? k1 : (k0 < k2 ? k2 : k0);
        return k0 < k2 ? k0 : (k1 < k2 ? k2 : k1);
    }

    // Quicksort with a budget of partitions. When depth runs out, the heap sort takes over the
    // remaining range, so unlucky pivots can't make the time grow with the square of the count.
    void IntroSort(Particle* a, uint32_t count, uint32_t depth)
    {
        while (count > INSERTION_SORT_LIMIT)
        {
            if (depth == 0)
            {
                HeapSort(a, count);
                return;
            }
            --depth;
            const uint32_t pivot = PivotKey(a, count);
            // Hoare partition: [0, j] <= pivot <= [i, count).
            int64_t i = 0;
            // Signed, because j can end at -1: when the smallest key stands first and is the
            // pivot, both scans meet at 0 and j steps below it.
            int64_t j = (int64_t)count - 1;
            while (i <= j)
            {
                // Neither scan checks the bounds. The pivot is a key from this range, so the first
                // scans stop at it at the latest, and after a swap the exchanged particles stop
                // the later ones.
                while (a[i].m_SortKey < pivot)
                    ++i;
                while (a[j].m_SortKey > pivot)
                    --j;
                if (i <= j)
                {
                    if (i != j)
                        SwapParticles(&a[i], &a[j]);
                    ++i;
                    --j;
                }
            }
            const uint32_t left = (uint32_t)(j + 1);
            const uint32_t right = count - (uint32_t)i;
            // Recurse into the smaller side, loop on the larger.
            if (left < right)
            {
                // Recursing into the smaller side only, which is at most half the range, keeps the
                // recursion within log2 of the count.
                IntroSort(a, left, depth);
                a += i;
                count = right;
            }
            else
            {
                IntroSort(a + i, right, depth);
                count = left;
            }
        }
        InsertionSort(a, count);
    }

    void SortByKey(Particle* particles, uint32_t count)
    {
        uint32_t depth = 0;
        // Allows twice the whole part of log2 of the count: 100000 particles give 16 halvings and
        // a depth of 32.
        for (uint32_t n = count; n > 1; n >>= 1)
            depth += 2;
        IntroSort(particles, count, depth);
    }

    // Up to this many particles sort their keys on the stack.
    static const uint32_t STACK_SORT_KEYS = 2048;

    // The ascending keys x[0, nx) and y[0, ny) in one ascending sequence at out.
    static void MergeKeys(const uint32_t* x, uint32_t nx, const uint32_t* y, uint32_t ny, uint32_t* out)
    {
        const uint32_t* x_end = x + nx;
        const uint32_t* y_end = y + ny;
        while (x != x_end && y != y_end)
            *out++ = *x < *y ? *x++ : *y++;
        while (x != x_end)
            *out++ = *x++;
        while (y != y_end)
            *out++ = *y++;
    }

    // Sorts the n unique keys of a by merging its ascending runs, with b as
    // the other buffer; answers the buffer holding the sorted keys.
    static uint32_t* MergeRuns(uint32_t* a, uint32_t* b, uint32_t n)
    {
        for (;;)
        {
            // Each pass merges neighbouring runs in pairs and counts the results. 1 4 2 6 3 5
            // becomes 1 2 4 6 3 5, two runs, then 1 2 3 4 5 6, one run. Both buffers are
            // overwritten, and which one holds the result depends on the number of passes.
            uint32_t runs = 0;
            for (uint32_t i = 0; i < n; ++runs)
            {
                uint32_t mid = i + 1;
                while (mid < n && a[mid - 1] < a[mid])
                    ++mid;
                uint32_t end = mid;
                if (end < n)
                {
                    ++end;
                    while (end < n && a[end - 1] < a[end])
                        ++end;
                }
                MergeKeys(a + i, mid - i, a + mid, end - mid, b + i);
                i = end;
            }
            uint32_t* t = a;
            a = b;
            b = t;
            if (runs <= 1)
                return a;
        }
    }

    // Up to this many keys out of the ascending sequence are sorted apart.
    static const uint32_t MAX_STRAYS = 256;

    // A frame mostly leaves the keys ascending but for a few strays: the
    // particles that took a dead one's place and the ones spawned behind.
    // Keeps an ascending sequence in b, where a key below the last kept one
    // is the stray unless the last kept one is (it also stands above the
    // key), then merges the sorted strays back into a. False, with a
    // untouched, when there are too many strays.
    static bool MergeStrays(uint32_t* a, uint32_t* b, uint32_t n)
    {
        uint32_t strays[MAX_STRAYS];
        uint32_t stray_count = 0;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t key = a[i];
            if (kept == 0 || key > b[kept - 1])
            {
                b[kept++] = key;
                continue;
            }
            if (stray_count == MAX_STRAYS)
                return false;
            // In 1 2 9 3 4, the 3 is above 2, so 9 is taken out as the stray and 3 and 4 are kept.
            // In 5 6 1 7, the 1 is below 5 as well, so it is itself the stray.
            if (kept == 1 || key > b[kept - 2])
            {
                strays[stray_count++] = b[kept - 1];
                b[kept - 1] = key;
            }
            else
            {
                strays[stray_count++] = key;
            }
        }
        std::sort(strays, strays + stray_count);
        // The first write to a, after all of it has been read, so giving up earlier leaves the
        // keys whole for MergeRuns.
        MergeKeys(b, kept, strays, stray_count, a);
        return true;
    }

    // Moves every particle to the place of its key, following the cycles of
    // the permutation; the low 16 bits of order[j] name the particle that
    // goes to j. The order is overwritten.
    static void PermuteByKeys(Particle* particles, uint32_t* order, uint32_t count)
    {
        for (uint32_t start = 0; start < count; ++start)
        {
            uint32_t from = order[start] & 0xFFFF;
            if (from == start)
                continue;
            // Only the first particle of a cycle is set aside; the others move straight to their
            // places. With sources 2, 0, 1, slot 0 takes 2, slot 2 takes 1, and slot 1 takes the
            // saved one.
            const Particle moving = particles[start];
            uint32_t to = start;
            while (from != start)
            {
                particles[to] = particles[from];
                // Marks the slot as done, so the outer loop passes over it when it gets there.
                order[to] = to;
                to = from;
                from = order[to] & 0xFFFF;
            }
            particles[to] = moving;
            order[to] = to;
        }
    }

    // A sorted front with at most this many particles behind it (the ones
    // spawned this frame) is merged in place with the tail on the stack.
    static const uint32_t SMALL_TAIL = 64;

    // particles[0, front) is sorted; sorts the count - front behind it into
    // it, each particle moved once, from the back.
    static void MergeTail(Particle* particles, uint32_t front, uint32_t count)
    {
        Particle tail[SMALL_TAIL];
        const uint32_t n = count - front;
        for (uint32_t i = 0; i < n; ++i)
        {
            const Particle moving = particles[front + i];
            uint32_t j = i;
            for (; j > 0 && tail[j - 1].m_SortKey > moving.m_SortKey; --j)
                tail[j] = tail[j - 1];
            tail[j] = moving;
        }
        int64_t a = (int64_t)front - 1;
        int64_t b = (int64_t)n - 1;
        // While tail particles remain, out lies above a, so no unread front particle is
        // overwritten. Once the tail is used up, the rest of the front is already in place: 10 20
        // 40 with a tail of 30 moves 40 and 30 only.
        for (int64_t out = (int64_t)count - 1; b >= 0; --out)
        {
            if (a >= 0 && particles[a].m_SortKey > tail[b].m_SortKey)
                particles[out] = particles[a--];
            else
                particles[out] = tail[b--];
        }
    }

    // Orders particles by remaining time, the longest first, measured against the emitter's
    // longest life and not each particle's own. The method depends on the count and on how much of
    // the front is already in order.
    void SortParticles(Emitter* emitter, const CompiledEmitter* compiled)
    {
        TN_PROFILE("Particle", "Sort");
        const float life = compiled->m_MaxParticleLifeTime;
        const uint32_t count = emitter->m_Particles.Size();
        Particle* particles = emitter->m_Particles.Begin();
        uint32_t front = count; // length of the sorted front
        uint32_t previous = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            const float age = (1.0f - particles[i].m_TimeLeft / life) * 65535.0f;
            // Also catches the non-number of a zero life.
            const uint32_t v = age > 0.0f ? (age < 65535.0f ? (uint32_t)age : 65535u) : 0u;
            // Age fills the upper half and the index the lower, so equal ages keep their present
            // order. With a life of 2, 1.5 seconds left and index 3, the age is 16383 and the key
            // 16383 * 65536 + 3.
            const uint32_t key = (v << 16) | (i & 0xFFFF);
            particles[i].m_SortKey = key;
            // Records the first place where the keys stop rising; later breaks don't matter, as
            // everything from there on counts as the tail.
            if (front == count && i > 0 && key <= previous)
                front = i;
            previous = key;
        }
        if (front == count)
            return;
        // Within 16 bits of index every key is unique, so any sort of the keys
        // gives the one order; beyond, the particles themselves are sorted.
        if (count > 0x10000)
        {
            SortByKey(particles, count);
            return;
        }
        if (count - front <= SMALL_TAIL)
        {
            MergeTail(particles, front, count);
            return;
        }
        // Holds two key buffers side by side, the keys and the scratch space at keys + count, 16
        // KB in all. Larger counts take both from one allocation.
        uint32_t stack_keys[2 * STACK_SORT_KEYS];
        uint32_t* keys = count <= STACK_SORT_KEYS ? stack_keys : (uint32_t*)malloc(2 * sizeof(uint32_t) * count);
        for (uint32_t i = 0; i < count; ++i)
            keys[i] = particles[i].m_SortKey;
        // The few-strays merge is tried first. If it gives up, the keys are still untouched for
        // the run merge, which may answer with either buffer.
        PermuteByKeys(particles, MergeStrays(keys, keys + count, count) ? keys : MergeRuns(keys, keys + count, count), count);
        if (keys != stack_keys)
            free(keys);
    }
}
