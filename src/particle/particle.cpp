// The context with its instance slots, prototypes compiled into sampled
// curves, instances with versioned handles, reloads and the per-frame update.
#include "particle/particle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "particle/particle_private.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/thread/time.h"

namespace tnParticle
{
    static const char* const LOG_DOMAIN = "PARTICLE";

    // ---- curves

    float EvaluateSpline(const tnParticleTDF::SplinePoint* points, uint32_t count, float t)
    {
        // A property without points stays zero, like an absent one.
        if (count == 0)
            return 0.0f;
        // A single point describes a straight line through it with slope TY / TX. With X 0, Y 2
        // and tangent (1, 0.5), t = 0.5 gives 0.5 * 0.5 / 1 + 2 = 2.25. TX must not be zero.
        if (count == 1)
            return (t - points[0].m_X) * points[0].m_TY / points[0].m_TX + points[0].m_Y;

        // The last segment is not tested but is what remains when no earlier one holds t. With
        // four points the loop tests segments 0 and 1 and otherwise stops at i = 2, so points[i +
        // 1] stays inside the array. At t = 1 on the last point this picks the segment that ends
        // there.
        uint32_t i = 0;
        for (; i < count - 2; ++i)
        {
            if (points[i].m_X <= t && t < points[i + 1].m_X)
                break;
        }
        const tnParticleTDF::SplinePoint& p0 = points[i];
        const tnParticleTDF::SplinePoint& p1 = points[i + 1];
        const float d = p1.m_X - p0.m_X;
        const float s = (t - p0.m_X) / d;
        // Cubic Hermite interpolation over s, which runs from 0 to 1 inside the segment. The
        // tangents are slopes in t, so they are scaled by the segment's width d. From (0, 0) to
        // (0.5, 1) with flat tangents, t = 0.25 gives s = 0.5 and the value 3 * 0.25 - 2 * 0.125 =
        // 0.5. The two points need different X values, or d is zero.
        const float m0 = (p0.m_TY / p0.m_TX) * d;
        const float m1 = (p1.m_TY / p1.m_TX) * d;
        const float s2 = s * s;
        const float s3 = s2 * s;
        return (2.0f * s3 - 3.0f * s2 + 1.0f) * p0.m_Y + (s3 - 2.0f * s2 + s) * m0 + (3.0f * s2 - 2.0f * s3) * p1.m_Y + (s3 - s2) * m1;
    }

    // Replaces the spline with PROPERTY_SAMPLE_COUNT straight pieces of equal width over 0 to 1,
    // so that later reads need no spline evaluation. m_Spread is not set here; SampleProperties
    // does that.
    void SampleCurve(const tnParticleTDF::SplinePoint* points, uint32_t count, SampledCurve* curve)
    {
        const float step = 1.0f / (float)PROPERTY_SAMPLE_COUNT;
        for (uint32_t k = 0; k < PROPERTY_SAMPLE_COUNT; ++k)
        {
            CurveSegment& segment = curve->m_Segments[k];
            segment.m_X = (float)k * step;
            segment.m_Y = EvaluateSpline(points, count, segment.m_X);
            // The last piece ends at exactly 1, with no rounding from a multiplied step.
            const float next = k + 1 < PROPERTY_SAMPLE_COUNT ? (float)(k + 1) * step : 1.0f;
            // The slope is the rise per unit of t, not per piece: dividing by the width 1 /
            // PROPERTY_SAMPLE_COUNT is the same as multiplying by the count. A value inside the
            // piece is m_Y + (t - m_X) * m_Slope.
            segment.m_Slope = (EvaluateSpline(points, count, next) - segment.m_Y) * (float)PROPERTY_SAMPLE_COUNT;
        }
    }

    // The modifier arrays are released first, while the emitters that hold them can still be
    // reached.
    static void FreeCompiledEmitters(Prototype* prototype)
    {
        for (uint32_t i = 0; i < prototype->m_Emitters.Size(); ++i)
            prototype->m_Emitters[i].m_Modifiers.SetCapacity(0);
        prototype->m_Emitters.SetCapacity(0);
    }

    static float SpreadOf(const tnParticleTDF::EmitterProperty& property) { return property.m_Spread; }
    static float SpreadOf(const tnParticleTDF::ModifierProperty& property) { return property.m_Spread; }
    // Particle properties have no spread of their own. This overload lets SampleProperties handle
    // the three property types with the same code.
    static float SpreadOf(const tnParticleTDF::ParticleProperty&) { return 0.0f; }

    // Samples every entry into the curve of its key; 'kind' names the keys in the warning.
    template <typename PROPERTY>
    static void SampleProperties(const tnTDF::RepeatedField<PROPERTY>& properties, SampledCurve* curves, uint32_t key_count, const char* kind)
    {
        for (uint32_t j = 0; j < properties.m_ArrayCount; ++j)
        {
            const PROPERTY& property = properties[j];
            // The cast turns a negative key into a large number, -1 into 4294967295, so one
            // comparison rejects keys on both sides of the range before they index the curves.
            const uint32_t key = (uint32_t)property.m_Key;
            if (key >= key_count)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "The key %d is not a valid %s key.", (int)property.m_Key, kind);
                continue;
            }
            // If a key appears twice, the later entry replaces the earlier one. A key that doesn't
            // appear keeps the zeroed curve from CompilePrototype.
            SampleCurve(property.m_Points.m_Data, property.m_Points.m_ArrayCount, &curves[key]);
            curves[key].m_Spread = SpreadOf(property);
        }
    }

    // Takes ownership of the message and rebuilds the compiled emitters from it. Passing the
    // message the prototype already holds compiles it again without freeing it. The compiled
    // emitters are zeroed, which also clears materials and tile sources, so these have to be set
    // again after a reload. Compiled emitter i matches message emitter i, and the index checks
    // further down rely on that.
    void CompilePrototype(Prototype* prototype, tnParticleTDF::ParticleFx* message)
    {
        FreeCompiledEmitters(prototype);
        if (prototype->m_Message && prototype->m_Message != message)
            tnTDF::FreeLoadedMessage(prototype->m_Message);
        prototype->m_Message = message;

        const uint32_t emitter_count = message->m_Emitters.m_ArrayCount;
        prototype->m_Emitters.SetCapacity(emitter_count);
        prototype->m_Emitters.SetSize(emitter_count);
        // The zeroes are the defaults for properties that the message leaves out. Clearing raw
        // memory is possible here because FreeCompiledEmitters has already released the modifier
        // arrays; otherwise their pointers would be lost.
        if (emitter_count)
            memset((void*)prototype->m_Emitters.Begin(), 0, sizeof(CompiledEmitter) * emitter_count);

        for (uint32_t i = 0; i < emitter_count; ++i)
        {
            tnParticleTDF::Emitter* record = &message->m_Emitters[i];
            CompiledEmitter* compiled = &prototype->m_Emitters[i];
            // The record itself is changed too, so code that reads the message sees the same blend
            // mode as code that reads the compiled emitter.
            if (record->m_BlendMode == tnParticleTDF::BLEND_MODE_ADD_ALPHA)
                record->m_BlendMode = tnParticleTDF::BLEND_MODE_ADD;
            compiled->m_Animation = tnHashString64(record->m_Animation);
            compiled->m_BlendMode = (uint32_t)record->m_BlendMode;

            SampleProperties(record->m_Properties, compiled->m_Properties, tnParticleTDF::EMITTER_KEY_COUNT, "emitter");

            // Must follow the sampling of the emitter properties, as it reads the life time curve.
            // The maximum starts at zero, so a curve that stays below zero yields 0. GetReplayTime
            // uses the result to decide how far back live particles can reach.
            float max_life = 0.0f;
            const SampledCurve& life = compiled->m_Properties[tnParticleTDF::EMITTER_KEY_PARTICLE_LIFE_TIME];
            for (uint32_t k = 0; k < PROPERTY_SAMPLE_COUNT; ++k)
            {
                const float v = life.m_Segments[k].m_Y + fmaxf(0.0f, life.m_Segments[k].m_Slope);
                if (v > max_life)
                    max_life = v;
            }
            compiled->m_MaxParticleLifeTime = max_life;

            SampleProperties(record->m_ParticleProperties, compiled->m_ParticleProperties, tnParticleTDF::PARTICLE_KEY_COUNT, "particle");

            const uint32_t modifier_count = record->m_Modifiers.m_ArrayCount;
            compiled->m_Modifiers.SetCapacity(modifier_count);
            compiled->m_Modifiers.SetSize(modifier_count);
            if (modifier_count)
                memset((void*)compiled->m_Modifiers.Begin(), 0, sizeof(CompiledModifier) * modifier_count);
            for (uint32_t m = 0; m < modifier_count; ++m)
                SampleProperties(record->m_Modifiers[m].m_Properties, compiled->m_Modifiers[m].m_Properties, tnParticleTDF::MODIFIER_KEY_COUNT, "modifier");
        }
    }

    // ---- context

    Context* CreateContext(uint32_t max_instance_count, uint32_t max_particle_count)
    {
        // A handle keeps the slot in its lower 16 bits, and the index pool stores 16-bit indices,
        // so the count has to fit there too.
        TN_ASSERT(max_instance_count <= 0xFFFF);
        Context* context = new Context;
        context->m_Instances.SetCapacity(max_instance_count);
        context->m_Instances.SetSize(max_instance_count);
        // A null pointer marks a free slot; Update, GetInstance and DestroyContext test for it.
        if (max_instance_count)
            memset((void*)context->m_Instances.Begin(), 0, sizeof(Instance*) * max_instance_count);
        context->m_InstanceIndexPool.SetCapacity((uint16_t)max_instance_count);
        context->m_MaxParticleCount = max_particle_count;
        // Versions start at 1 so that the instance in slot 0 doesn't get the handle 0, which means
        // no instance.
        context->m_NextVersion = 1;
        context->m_NextSeed = 0;
        context->m_FixedSeedTime = false;
        context->m_SeedTime = 0;
        return context;
    }

    static void ReleaseEmitterStorage(Emitter* emitter)
    {
        emitter->m_Particles.SetCapacity(0);
        emitter->m_RenderConstants.SetCapacity(0);
    }

    // Pairs a state callback with the function that cleans up the user data given along with it.
    // The table is static and thus shared by the contexts. An entry with a null callback is free,
    // which the zero initialisation gives at start.
    struct StateRelease
    {
        EmitterStateCallback m_Callback;
        EmitterStateRelease  m_Release;
    };
    static const uint32_t MAX_STATE_RELEASES = 8;
    static StateRelease   g_StateReleases[MAX_STATE_RELEASES];

    // Passing null finds a free entry, which SetEmitterStateRelease uses to add one. A caller that
    // wants a real callback must therefore rule out null first.
    static StateRelease* FindStateRelease(EmitterStateCallback callback)
    {
        for (StateRelease& r : g_StateReleases)
        {
            if (r.m_Callback == callback)
                return &r;
        }
        return 0;
    }

    // Registering a callback again replaces its release, and a null release removes the entry.
    // Removing one that isn't registered also returns true. False means a null callback or a full
    // table, and in both cases the table is unchanged.
    bool SetEmitterStateRelease(EmitterStateCallback callback, EmitterStateRelease release)
    {
        if (!callback)
            return false;
        StateRelease* entry = FindStateRelease(callback);
        if (!release)
        {
            if (entry)
                *entry = StateRelease();
            return true;
        }
        if (!entry)
            entry = FindStateRelease(0);
        if (!entry)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No room for the release of another state callback (%d).",
                         (int)MAX_STATE_RELEASES);
            return false;
        }
        entry->m_Callback = callback;
        entry->m_Release = release;
        return true;
    }

    // The instance owns the user data and frees it with free, so it must come from malloc or a
    // matching allocator. The release function runs first because it still needs the contents.
    // Both fields are cleared afterwards, so a second call, such as a destroy after a reload,
    // frees nothing twice.
    static void FreeCallbackData(Instance* instance)
    {
        EmitterStateCallbackData& data = instance->m_EmitterStateChangedData;
        if (data.m_UserData)
        {
            // A null callback must not be looked up: it would match a free table entry, whose
            // release pointer is null too.
            const StateRelease* entry = data.m_StateChangedCallback ? FindStateRelease(data.m_StateChangedCallback) : 0;
            if (entry)
                entry->m_Release(data.m_UserData);
            free(data.m_UserData);
        }
        data.m_StateChangedCallback = 0;
        data.m_UserData = 0;
        instance->m_AwakeEmitterCount = 0;
    }

    // The slot must be the one that holds this instance. It becomes free for reuse at once, and
    // old handles are told apart by their version.
    static void FreeInstance(Context* context, Instance* instance, uint32_t slot)
    {
        FreeCallbackData(instance);
        context->m_InstanceIndexPool.Push((uint16_t)slot);
        context->m_Instances[slot] = 0;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            ReleaseEmitterStorage(&instance->m_Emitters[i]);
        instance->m_Emitters.SetCapacity(0);
        delete instance;
    }

    // Instances still alive are released with their callback data and reported. Prototypes are not
    // touched; they have to be deleted separately.
    void DestroyContext(Context* context)
    {
        int destroyed = 0;
        for (uint32_t slot = 0; slot < context->m_Instances.Size(); ++slot)
        {
            Instance* instance = context->m_Instances[slot];
            if (instance)
            {
                FreeInstance(context, instance, slot);
                ++destroyed;
            }
        }
        if (destroyed)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Destroyed %d instances (this might indicate leakage).", destroyed);
        delete context;
    }

    uint32_t GetContextMaxParticleCount(Context* context)
    {
        return context->m_MaxParticleCount;
    }

    void SetContextMaxParticleCount(Context* context, uint32_t max_particle_count)
    {
        context->m_MaxParticleCount = max_particle_count;
    }

    // The caller sets m_StructSize before the call; the assert catches a caller whose idea of the
    // structure has another size.
    void GetStats(Context* context, Stats* stats)
    {
        TN_ASSERT(stats->m_StructSize == sizeof(*stats));
        stats->m_ParticleCount = context->m_Stats.m_ParticleCount;
        stats->m_MaxParticleCount = context->m_MaxParticleCount;
    }

    uint32_t GetMaxVertexBufferSize(Context* context)
    {
        return GetVertexBufferSize(context->m_MaxParticleCount);
    }

    // This comes to 216 for each particle, so 100 particles need 21600. Counts up to 19884107 fit
    // the 32-bit result.
    uint32_t GetVertexBufferSize(uint32_t particle_count)
    {
        return particle_count * 6 * 36;
    }

    void SetFixedSeedTime(Context* context, bool fixed, uint32_t time)
    {
        context->m_FixedSeedTime = fixed;
        context->m_SeedTime = time;
    }

    // A fixed time takes the clock out of the seeds, so the same order of creation from the same
    // counter value gives the same seeds. Cutting the clock to 32 bits does no harm, as it serves
    // only as seed input.
    static uint32_t SeedTime(Context* context)
    {
        return context->m_FixedSeedTime ? context->m_SeedTime : (uint32_t)tnTime::GetTime();
    }

    // ---- prototypes

    static tnParticleTDF::ParticleFx* LoadMessage(const void* buffer, uint32_t size)
    {
        void* message = 0;
        tnTDF::Result result = tnTDF::LoadMessage(buffer, size, tnParticleTDF::ParticleFx::m_TDFDescriptor, &message);
        if (result != tnTDF::RESULT_OK)
        {
            // A failed load can still hand back a message, which has to be freed here because the
            // caller just gets null.
            if (message)
                tnTDF::FreeLoadedMessage(message);
            return 0;
        }
        return (tnParticleTDF::ParticleFx*)message;
    }

    Prototype* NewPrototype(const void* buffer, uint32_t size)
    {
        tnParticleTDF::ParticleFx* message = LoadMessage(buffer, size);
        if (!message)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to load particle data");
            return INVALID_PROTOTYPE;
        }
        return NewPrototypeFromTDF(message);
    }

    // The prototype takes over the message: a later reload or DeletePrototype frees it, so the
    // caller must not.
    Prototype* NewPrototypeFromTDF(tnParticleTDF::ParticleFx* message)
    {
        Prototype* prototype = new Prototype;
        CompilePrototype(prototype, message);
        return prototype;
    }

    // The new data is loaded before anything is replaced, so on failure the prototype keeps its
    // old contents. After success, call ReloadInstance for the instances that use it before the
    // next Update: Update indexes the compiled emitters by the instance's own emitter count, which
    // may now be larger than the prototype's.
    bool ReloadPrototype(Prototype* prototype, const void* buffer, uint32_t size)
    {
        tnParticleTDF::ParticleFx* message = LoadMessage(buffer, size);
        if (!message)
            return false;
        CompilePrototype(prototype, message);
        return true;
    }

    // Instances keep a plain pointer to their prototype, so destroy them before it.
    void DeletePrototype(Prototype* prototype)
    {
        FreeCompiledEmitters(prototype);
        if (prototype->m_Message)
            tnTDF::FreeLoadedMessage(prototype->m_Message);
        delete prototype;
    }

    uint32_t GetEmitterCount(Prototype* prototype)
    {
        return prototype->m_Emitters.Size();
    }

    // Indices come from outside programs too: out of range reads nothing.
    static CompiledEmitter* FindCompiledEmitter(Prototype* prototype, uint32_t i)
    {
        return i < prototype->m_Emitters.Size() ? &prototype->m_Emitters[i] : 0;
    }

    // The compiled and message emitters have the same count, so the one index check covers both.
    // The string belongs to the message and is gone after a successful reload or a delete.
    const char* GetMaterialPath(Prototype* prototype, uint32_t i)
    {
        return FindCompiledEmitter(prototype, i) ? prototype->m_Message->m_Emitters[i].m_Material : 0;
    }

    const char* GetTileSourcePath(Prototype* prototype, uint32_t i)
    {
        return FindCompiledEmitter(prototype, i) ? prototype->m_Message->m_Emitters[i].m_TileSource : 0;
    }

    void* GetMaterial(Prototype* prototype, uint32_t i)
    {
        CompiledEmitter* compiled = FindCompiledEmitter(prototype, i);
        return compiled ? compiled->m_Material : 0;
    }

    // The pointer is stored as given and not freed with the prototype, so its owner must keep it
    // alive while in use. An index out of range is ignored.
    void SetMaterial(Prototype* prototype, uint32_t i, void* material)
    {
        if (CompiledEmitter* compiled = FindCompiledEmitter(prototype, i))
            compiled->m_Material = material;
    }

    void* GetTileSource(Prototype* prototype, uint32_t i)
    {
        CompiledEmitter* compiled = FindCompiledEmitter(prototype, i);
        return compiled ? compiled->m_TileSource : 0;
    }

    void SetTileSource(Prototype* prototype, uint32_t i, void* tile_source)
    {
        if (CompiledEmitter* compiled = FindCompiledEmitter(prototype, i))
            compiled->m_TileSource = tile_source;
    }

    // ---- instances

    static InstanceHandle MakeHandle(const Instance* instance, uint32_t slot)
    {
        // The version fills the upper 16 bits and the slot the lower ones: version 3 in slot 5
        // gives 0x00030005. GetInstance takes them apart the same way.
        return ((uint32_t)instance->m_Version << 16) | slot;
    }

    // A new emitter i: zeroed, seeded from the clock and the context's counter.
    static void AddEmitter(Context* context, Instance* instance, uint32_t i, uint32_t time)
    {
        Emitter* emitter = &instance->m_Emitters[i];
        memset((void*)emitter, 0, sizeof(*emitter));
        // The index and the counter both grow from one emitter to the next. With a time of 100 and
        // the counter at 0, the two emitters of an instance get 0 + 0 + 100 = 100 and 1 + 1 + 100
        // = 102.
        const uint32_t seed = i + context->m_NextSeed + time;
        context->m_NextSeed++;
        InitEmitter(emitter, GetEmitterRecord(instance, i), seed);
        emitter->m_Seed = seed;
    }

    // Returns 0 when no slot is left; the callback data then stays with the caller. On success the
    // instance takes over the user data and frees it itself. The prototype must outlive the
    // instance.
    InstanceHandle CreateInstance(Context* context, Prototype* prototype, const EmitterStateCallbackData* callback_data)
    {
        if (context->m_InstanceIndexPool.Remaining() == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Instance could not be created since the buffer is full (%d). Tweak \"%s\" in the config file.",
                         (int)context->m_Instances.Capacity(), "particle_fx.max_count");
            return 0;
        }

        Instance* instance = new Instance;
        const uint32_t slot = context->m_InstanceIndexPool.Pop();
        // When the counter has wrapped to 0 that value is left out, since version 0 in slot 0
        // would make the handle 0.
        if (context->m_NextVersion == 0)
            context->m_NextVersion = 1;
        instance->m_Version = context->m_NextVersion++;
        context->m_Instances[slot] = instance;
        instance->m_Prototype = prototype;

        // Without user data nothing is copied, so a callback passed alone is dropped.
        if (callback_data && callback_data->m_UserData)
            instance->m_EmitterStateChangedData = *callback_data;

        const uint32_t emitter_count = prototype->m_Emitters.Size();
        instance->m_Emitters.SetCapacity(emitter_count);
        instance->m_Emitters.SetSize(emitter_count);
        const uint32_t time = SeedTime(context);
        const InstanceHandle handle = MakeHandle(instance, slot);
        for (uint32_t i = 0; i < emitter_count; ++i)
        {
            AddEmitter(context, instance, i, time);
            Emitter* emitter = &instance->m_Emitters[i];
            UpdateBatchInfo(handle, i, instance, emitter, GetEmitterRecord(instance, i));
            UpdateBatchHashes(emitter);
        }
        return handle;
    }

    // Handle 0 returns null silently, while a handle whose slot is out of range, empty or reused
    // logs an error. With slot 5 reused by version 4, the old handle 0x00030005 carries version 3
    // and is refused. The functions taking a handle go through here, so a stale one changes
    // nothing.
    Instance* GetInstance(Context* context, InstanceHandle handle)
    {
        if (handle == 0)
            return 0;
        const uint32_t slot = handle & 0xFFFF;
        Instance* instance = slot < context->m_Instances.Size() ? context->m_Instances[slot] : 0;
        if (!instance || instance->m_Version != (handle >> 16))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Stale instance handle");
            return 0;
        }
        return instance;
    }

    void DestroyInstance(Context* context, InstanceHandle handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (instance)
            FreeInstance(context, instance, handle & 0xFFFF);
    }

    // Shortens a long play time to one that ends at the same point of the emitter's cycle, with
    // enough whole cycles before it for live particles to have been spawned. With duration 2, life
    // 3, delay 1 and play time 10, the limit 6 is passed and cycles is 4.5. The result is (0.5 + 1
    // + 1) * 2 + 1 = 6, again half way through a cycle. Shorter play times are returned as they
    // are.
    float GetReplayTime(const Instance* instance, const Emitter* emitter, const CompiledEmitter* compiled)
    {
        const float duration = emitter->m_Duration;
        const float life = compiled->m_MaxParticleLifeTime;
        const float delay = emitter->m_StartDelay;
        const float play_time = instance->m_PlayTime;
        // Without a cycle to count there is nothing to fast-forward through.
        if (duration <= 0.0f)
            return play_time;
        if (play_time > duration + life + delay)
        {
            const float cycles = (play_time - delay) / duration;
            return (cycles - floorf(cycles) + floorf(life / duration) + 1.0f) * duration + delay;
        }
        return play_time;
    }

    // Brings an instance in line with its prototype after ReloadPrototype. The callback and its
    // user data are released first, so the replay runs without them and they are not restored
    // afterwards. Emitters present before and after keep their place and are set up again from
    // their initial seed.
    void ReloadInstance(Context* context, InstanceHandle handle, bool replay)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        FreeCallbackData(instance);

        Prototype* prototype = instance->m_Prototype;
        const uint32_t old_count = instance->m_Emitters.Size();
        const uint32_t new_count = prototype->m_Emitters.Size();
        if (old_count != new_count)
        {
            // Emitters about to be cut off release their particles and render constants before the
            // array shrinks and they can't be reached any more.
            for (uint32_t i = new_count; i < old_count; ++i)
                ReleaseEmitterStorage(&instance->m_Emitters[i]);
            instance->m_Emitters.SetCapacity(new_count);
            instance->m_Emitters.SetSize(new_count);
            const uint32_t time = SeedTime(context);
            // Growing adds emitters at the end. This loop does nothing when the count has shrunk,
            // as the one above does nothing when it has grown.
            for (uint32_t i = old_count; i < new_count; ++i)
                AddEmitter(context, instance, i, time);
        }
        const uint32_t kept = old_count < new_count ? old_count : new_count;
        for (uint32_t i = 0; i < kept; ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            InitEmitter(emitter, GetEmitterRecord(instance, i), emitter->m_InitialSeed);
        }

        if (replay)
        {
            float replay_time = 0.0f;
            for (uint32_t i = 0; i < new_count; ++i)
            {
                const float t = GetReplayTime(instance, &instance->m_Emitters[i], &prototype->m_Emitters[i]);
                // The longest time wins, so that no emitter is replayed for less than it needs.
                // The first emitter is taken unconditionally as the starting value.
                if (i == 0 || t > replay_time)
                    replay_time = t;
            }
            // Written only after the loop, since GetReplayTime reads the old play time for each
            // emitter.
            instance->m_PlayTime = replay_time;
            const float step = 1.0f / 60.0f;
            for (uint32_t i = 0; i < new_count; ++i)
            {
                Emitter* emitter = &instance->m_Emitters[i];
                const tnParticleTDF::Emitter* record = GetEmitterRecord(instance, i);
                // Each emitter starts over from prespawn, with the retiring flag cleared so that
                // an earlier stop doesn't carry into the replay. It is then stepped at 60 updates
                // a second: a replay time of 2 seconds takes about 120 steps, and a time of 0
                // takes none.
                ResetEmitter(emitter);
                SetEmitterState(instance, emitter, EMITTER_STATE_PRESPAWN);
                emitter->m_Flags &= ~EMITTER_FLAG_RETIRING;
                for (float t = 0.0f; t < replay_time; t += step)
                    UpdateEmitter(prototype, instance, &prototype->m_Emitters[i], emitter, record, step);
            }
        }

        for (uint32_t i = 0; i < new_count; ++i)
            UpdateBatchHashes(&instance->m_Emitters[i]);
    }

    // An instance without emitters counts as sleeping, because the loop finds none awake.
    bool IsInstanceSleeping(const Instance* instance)
    {
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            if (instance->m_Emitters[i].m_State != EMITTER_STATE_SLEEPING)
                return false;
        }
        return true;
    }

    // A handle that leads to no instance counts as sleeping too, so code waiting for an effect to
    // end doesn't wait forever on a destroyed one.
    bool IsSleeping(Context* context, InstanceHandle handle)
    {
        Instance* instance = GetInstance(context, handle);
        return !instance || IsInstanceSleeping(instance);
    }

    void SetPosition(Context* context, InstanceHandle handle, const tnVMath::Point3& position)
    {
        if (Instance* instance = GetInstance(context, handle))
            instance->m_WorldTransform.m_Translation = position;
    }

    void SetRotation(Context* context, InstanceHandle handle, const tnVMath::Quat& rotation)
    {
        if (Instance* instance = GetInstance(context, handle))
            instance->m_WorldTransform.m_Rotation = rotation;
    }

    void SetScale(Context* context, InstanceHandle handle, float scale)
    {
        if (Instance* instance = GetInstance(context, handle))
            instance->m_WorldTransform.m_Scale = scale;
    }

    void SetScaleAlongZ(Context* context, InstanceHandle handle, bool scale_along_z)
    {
        if (Instance* instance = GetInstance(context, handle))
        {
            if (scale_along_z)
                instance->m_Flags |= INSTANCE_FLAG_SCALE_ALONG_Z;
            else
                instance->m_Flags &= ~INSTANCE_FLAG_SCALE_ALONG_Z;
        }
    }

    uint32_t GetInstanceEmitterCount(Context* context, InstanceHandle handle)
    {
        Instance* instance = GetInstance(context, handle);
        return instance ? instance->m_Emitters.Size() : 0;
    }

    // For a handle without an instance the structure is left as it was, so the caller should give
    // m_PlayTime a value beforehand.
    void GetInstanceStats(Context* context, InstanceHandle handle, InstanceStats* stats)
    {
        TN_ASSERT(stats->m_StructSize == sizeof(*stats));
        if (Instance* instance = GetInstance(context, handle))
            stats->m_PlayTime = instance->m_PlayTime;
    }

    // ---- the frame

    void Update(Context* context, float dt, FetchAnimationFn fetch)
    {
        TN_PROFILE("Particle", "Update");
        uint32_t alive = 0;
        for (uint32_t slot = 0; slot < context->m_Instances.Size(); ++slot)
        {
            Instance* instance = context->m_Instances[slot];
            if (!instance)
                continue;
            Prototype* prototype = instance->m_Prototype;
            const uint32_t emitter_count = instance->m_Emitters.Size();
            // A sleeping instance draws nothing, so its vertex counts are cleared, and its play
            // time stands still. The velocity is still updated, so that it follows the instance's
            // movement while it sleeps.
            if (IsInstanceSleeping(instance))
            {
                for (uint32_t j = 0; j < emitter_count; ++j)
                {
                    Emitter* emitter = &instance->m_Emitters[j];
                    emitter->m_VertexCount = 0;
                    UpdateEmitterVelocity(instance, emitter, GetEmitterRecord(instance, j), dt);
                }
                continue;
            }

            instance->m_PlayTime += dt;
            const InstanceHandle handle = MakeHandle(instance, slot);
            for (uint32_t j = 0; j < emitter_count; ++j)
            {
                Emitter* emitter = &instance->m_Emitters[j];
                // Instance and prototype share the emitter index here, which needs their counts to
                // agree; ReloadInstance restores that after a prototype reload.
                CompiledEmitter* compiled = &prototype->m_Emitters[j];
                const tnParticleTDF::Emitter* record = GetEmitterRecord(instance, j);
                UpdateEmitterVelocity(instance, emitter, record, dt);
                UpdateEmitter(prototype, instance, compiled, emitter, record, dt);
                alive += emitter->m_Particles.Size();
                FetchAnimation(emitter, compiled, fetch);
                // Runs after the emitter and its animation have been updated, so the batch info is
                // built from this frame's state. The hashes are rebuilt only when the dirty flag
                // asks for it.
                UpdateBatchInfo(handle, j, instance, emitter, record);
                if (emitter->m_Flags & EMITTER_FLAG_BATCH_HASHES_DIRTY)
                    UpdateBatchHashes(emitter);
            }
        }
        TN_PROFILE_COUNTER("Particles alive", alive);
    }
}
