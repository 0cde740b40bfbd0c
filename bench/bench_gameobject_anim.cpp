// One update of 65,000 running float animations (13,000 instances, five
// transform floats each, looping so none ever finishes) against a bare loop
// of the same easing samples and stores over packed records.
#include <benchmark/benchmark.h>

#include <vector>
#include "gameobject/comp_anim.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_props.h"

namespace
{
    // Both benchmarks build their own Scene, untimed, which starts five looping animations on each
    // of 13,000 instances. BM_AnimWorldUpdate then calls the component's update directly on the
    // collection's animation world, while BM_BareEasingLoop takes just the addresses and start
    // values of the same floats and animates them itself. Curve, duration and target come from
    // CurveOf, DurationOf and TargetOf by animation number in both, so a change to these functions
    // keeps the two workloads equal.
    const uint32_t INSTANCES = 13000;
    const uint32_t PER_INSTANCE = 5;
    const uint32_t ANIMATIONS = INSTANCES * PER_INSTANCE;
    const float DT = 1.0f / 60.0f;
    const char* const PROPERTIES[PER_INSTANCE] = { "position.x", "position.y", "position.z", "scale.x", "scale.y" };

    // Consecutive animations take consecutive curve types, wrapping before TYPE_CUSTOM, so that
    // value itself is never used.
    uint32_t CurveOf(uint32_t i) { return i % tnEasing::TYPE_CUSTOM; }
    // From 0.5 to 1.49 seconds in steps of 0.01. The bare loop relies on these being longer than
    // DT.
    float DurationOf(uint32_t i) { return 0.5f + 0.01f * (float)(i % 100); }
    float TargetOf(uint32_t i) { return (float)(i % 37); }

    struct Scene
    {
        tnGameObject::HRegister              m_Register;
        tnGameObject::HCollection            m_Collection;
        std::vector<tnGameObject::HInstance> m_Instances;

        Scene()
        {
            m_Register = tnGameObject::NewRegister();
            tnGameObject::ComponentType type;
            type.m_Name = "animc";
            tnGameObject::ComponentTypeSetNewWorldFunction(&type, tnGameObject::CompAnimNewWorld);
            tnGameObject::ComponentTypeSetDeleteWorldFunction(&type, tnGameObject::CompAnimDeleteWorld);
            tnGameObject::ComponentTypeSetAddToUpdateFunction(&type, tnGameObject::CompAnimAddToUpdate);
            tnGameObject::ComponentTypeSetUpdateFunction(&type, tnGameObject::CompAnimUpdate);
            tnGameObject::ComponentTypeSetPriority(&type, 250);
            // The type is registered before the collection is made from the register, so that the
            // collection can have an animation world.
            tnGameObject::RegisterComponentType(m_Register, &type);
            m_Collection = tnGameObject::NewCollection("bench_anim", 0, m_Register, INSTANCES);
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                tnGameObject::HInstance instance = tnGameObject::NewInstance(m_Collection, 0);
                m_Instances.push_back(instance);
                for (uint32_t p = 0; p < PER_INSTANCE; ++p)
                {
                    // Instance 2 with property 3 is animation 13: 0.63 seconds long with target
                    // 13. BM_BareEasingLoop numbers its records by the same formula.
                    uint32_t n = i * PER_INSTANCE + p;
                    tnGameObject::AnimationCurve curve(CurveOf(n));
                    tnGameObject::Animate(m_Collection, instance, 0, tnHashString64(PROPERTIES[p]), tnGameObject::PLAYBACK_LOOP_FORWARD,
                                          tnGameObject::PropertyValue(TargetOf(n)), &curve, DurationOf(n), 0.0f, 0, 0, 0);
                }
            }
        }

        ~Scene()
        {
            // The collection was made from the register, so it goes first.
            tnGameObject::DeleteCollection(m_Collection);
            tnGameObject::DeleteRegister(m_Register);
        }
    };
}

static void BM_AnimWorldUpdate(benchmark::State& state)
{
    Scene scene;
    tnGameObject::AnimWorld* world = tnGameObject::GetAnimWorld(scene.m_Collection);
    // A full count proves that all 65,000 animations were accepted; with fewer, the time per item
    // would be wrong.
    if (!world || world->m_Animations.Size() != ANIMATIONS)
    {
        state.SkipWithError("animations were not stored");
        return;
    }
    tnGameObject::UpdateContext context;
    context.m_DT = DT;
    tnGameObject::ComponentsUpdateParams params;
    // The parameters are filled by hand once, so the loop times this one component's update and
    // not a whole collection update.
    params.m_Collection = scene.m_Collection;
    params.m_UpdateContext = &context;
    params.m_World = world;
    params.m_Context = 0;
    for (auto _ : state)
    {
        tnGameObject::ComponentsUpdateResult result = { false };
        tnGameObject::CompAnimUpdate(&params, &result);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ANIMATIONS);
}
BENCHMARK(BM_AnimWorldUpdate)->Unit(benchmark::kMicrosecond);

// Baseline: the same curve samples and stores into the same instance floats,
// from packed records without flags, chains or playback modes.
static void BM_BareEasingLoop(benchmark::State& state)
{
    // The inverse duration is stored so that the loop multiplies where it would otherwise divide.
    struct Bare
    {
        float*          m_Value;
        tnEasing::Curve m_Curve;
        float           m_From;
        float           m_To;
        float           m_Elapsed;
        float           m_Duration;
        float           m_InvDuration;
    };
    // The scene must outlive the records, which point into its instances. Its own animations stand
    // still here, as nothing updates the collection.
    Scene scene;
    std::vector<Bare> bare;
    bare.reserve(ANIMATIONS);
    for (uint32_t i = 0; i < INSTANCES; ++i)
    {
        for (uint32_t p = 0; p < PER_INSTANCE; ++p)
        {
            uint32_t n = i * PER_INSTANCE + p;
            tnGameObject::PropertyInfo info;
            // The current value becomes the start of the curve, and m_ValuePtr the place the loop
            // stores to.
            tnGameObject::GetProperty(scene.m_Instances[i], 0, tnHashString64(PROPERTIES[p]), &info);
            bare.push_back({ info.m_ValuePtr, tnEasing::Curve(CurveOf(n)), (float)info.m_Value.m_Number, TargetOf(n), 0.0f,
                             DurationOf(n), 1.0f / DurationOf(n) });
        }
    }
    for (auto _ : state)
    {
        for (Bare& b : bare)
        {
            b.m_Elapsed += DT;
            // One subtraction is enough, since a step of about 0.0167 is shorter than the shortest
            // duration. It keeps the overshoot: 0.49 goes to 0.5067 and, with a duration of 0.5,
            // on to 0.0067.
            if (b.m_Elapsed >= b.m_Duration)
                b.m_Elapsed -= b.m_Duration;
            // The curve is sampled at the elapsed share of the duration: 0.25 of 0.5 seconds
            // samples it at 0.5. If that gives 0.5, a float going from 0 to 4 is set to 2.
            float e = tnEasing::GetValue(b.m_Curve, b.m_Elapsed * b.m_InvDuration);
            *b.m_Value = (b.m_To - b.m_From) * e + b.m_From;
        }
        // Makes the compiler treat the stores as seen; otherwise it could drop those that the next
        // pass overwrites.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ANIMATIONS);
}
BENCHMARK(BM_BareEasingLoop)->Unit(benchmark::kMicrosecond);
