/*
 * Drives emitters of the particle system through the public instance calls and checks their
 * internal state after fixed time steps. A test loads an effect, often changes its record in
 * memory, compiles it, creates an instance, starts it and calls Update; the emitter then moves
 * from sleeping through prespawn and spawning to postspawn and back to sleeping. Expected values
 * are worked out by hand from the "basic" effect, which spawns 10 particles a second that live for
 * 1 s, loops every 1 s and holds at most 16 particles. Random draws are reproducible because the
 * seeds are known.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <vector>

#include "common/log_capture.h"
#include "particle/particle_test_util.h"

using namespace tnParticleTest;

namespace
{
    // The change has to reach the loaded message before Use compiles it, since values such as the
    // longest particle life are worked out then and kept in the prototype.
    class ParticleEmitter : public ParticleTest
    {
    protected:
        // basic.txt with the emitter's record changed by 'change' before compiling.
        template <typename F>
        void UseBasic(F change)
        {
            // The message is not freed here: the prototype made from it keeps pointing at it.
            tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
            change(&fx->m_Emitters[0]);
            Use(fx);
        }

        // No Update is run, so unless a start offset pre-runs it, the emitter is still in prespawn
        // with its timer at 0 when this returns.
        tnParticle::InstanceHandle Started()
        {
            const tnParticle::InstanceHandle handle = Create();
            tnParticle::StartInstance(m_Context, handle);
            return handle;
        }
    };
}

// Pins the exact sequence, because durations, delays and spreads all follow from it. The first
// draw turns seed 0 into 2531011, and 2531011 shifted right by 16 bits is 38, the numerator
// expected from Rand01. The next two draws, 7719 and 21238, show that the three functions advance
// a seed in the same way and differ only in how they map the draw.
TEST(ParticleRandom, GeneratorSteps)
{
    uint32_t seed = 0;
    EXPECT_EQ(38.0f / 32767.0f, tnParticle::Rand01(&seed));
    EXPECT_EQ(2531011u, seed);
    EXPECT_FLOAT_EQ(7719.0f / 32767.0f * 2.0f - 1.0f, tnParticle::Rand11(&seed));
    EXPECT_FLOAT_EQ(21238.0f / 32767.0f, tnParticle::RandOpen01(&seed));

    // The state whose next draw is 32767: Rand01 gives 1, RandOpen01 gives 0.
    const uint32_t top = 0xF01BF641u;
    // A draw overwrites the seed, so it is set again before each function under test.
    seed = top;
    EXPECT_EQ(1.0f, tnParticle::Rand01(&seed));
    seed = top;
    EXPECT_EQ(1.0f, tnParticle::Rand11(&seed));
    seed = top;
    EXPECT_EQ(0.0f, tnParticle::RandOpen01(&seed));
}

// The order of the draws is part of the contract: duration first, then start delay, then spawn
// rate spread. From seed 0 the first draw maps to about -0.998, so the duration is 2 - 0.998 *
// 0.5, about 1.501. The second maps to about -0.529 and gives a delay of about 0.868, the third to
// about 0.296 and gives a spread of about 0.889. Swapping two draws would change every effect that
// uses spreads.
TEST_F(ParticleEmitter, InitDrawsDurationDelayAndSpreadFromTheSeed)
{
    UseBasic([](tnParticleTDF::Emitter* e) {
        e->m_Duration = 2.0f;
        e->m_DurationSpread = 0.5f;
        e->m_StartDelay = 1.0f;
        e->m_StartDelaySpread = 0.25f;
        e->m_Properties[0].m_Spread = 3.0f;
    });
    // InitEmitter is called directly to choose seed 0; emitters made through Create take their
    // seed from the clock.
    tnParticle::Emitter emitter;
    memset((void*)&emitter, 0, sizeof(emitter));
    tnParticle::InitEmitter(&emitter, Record(), 0);
    EXPECT_FLOAT_EQ(2.0f + (38.0f / 32767.0f * 2.0f - 1.0f) * 0.5f, emitter.m_Duration);
    EXPECT_FLOAT_EQ(1.0f + (7719.0f / 32767.0f * 2.0f - 1.0f) * 0.25f, emitter.m_StartDelay);
    EXPECT_FLOAT_EQ((21238.0f / 32767.0f * 2.0f - 1.0f) * 3.0f, emitter.m_SpawnRateSpread);
    EXPECT_EQ(0u, emitter.m_InitialSeed);
    // The draws leave the stored seed at its initial value, so spawning begins from the same state
    // however many draws the setup took.
    EXPECT_EQ(0u, emitter.m_Seed);
    EXPECT_EQ(tnHashString64("emitter"), emitter.m_Id);
    EXPECT_EQ(16u, emitter.m_Particles.Capacity());
    // This emitter belongs to no instance, so destroying an instance will not release its particle
    // array.
    emitter.m_Particles.SetCapacity(0);
}

TEST_F(ParticleEmitter, EmitterWithoutPropertiesHasNoSpawnRateSpread)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    // With the count at 0 there is no spawn rate property to read a spread from, and the result
    // has to be 0 rather than a value read past the end of the list.
    fx->m_Emitters[0].m_Properties.m_ArrayCount = 0;
    Use(fx);
    EXPECT_EQ(0.0f, EmitterOf(Create())->m_SpawnRateSpread);
}

// Emitter 1 of the second instance shows the sum: index 1 plus counter 4, since four emitters were
// made before it, gives SEED_TIME + 5. Neighbours within an instance therefore differ by 2, and
// the two instances share no seed.
TEST_F(ParticleEmitter, SeedsCountUpFromTheClock)
{
    Use("blend");
    const tnParticle::InstanceHandle first = Create();
    const tnParticle::InstanceHandle second = Create();
    // seed = emitter index + the context's counter + time; the counter counts every emitter.
    const uint32_t expected[2][3] = { {SEED_TIME, SEED_TIME + 2, SEED_TIME + 4}, {SEED_TIME + 3, SEED_TIME + 5, SEED_TIME + 7} };
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(expected[0][i], EmitterOf(first, i)->m_InitialSeed);
        EXPECT_EQ(expected[0][i], EmitterOf(first, i)->m_Seed);
        EXPECT_EQ(expected[1][i], EmitterOf(second, i)->m_InitialSeed);
    }
}

// A duration of 0 must not mean that nothing is spawned. The whole first step counts: 0.5 s at 10
// a second gives 5 particles, and the same step ends in postspawn.
TEST_F(ParticleEmitter, OnceWithoutDurationSpawnsAndEndsInItsFirstStep)
{
    UseBasic([](tnParticleTDF::Emitter* e) {
        e->m_Mode = tnParticleTDF::PLAY_MODE_ONCE;
        e->m_Duration = 0.0f;
    });
    const tnParticle::InstanceHandle handle = Started();
    tnParticle::Update(m_Context, 0.5f, 0);
    tnParticle::Emitter* emitter = EmitterOf(handle);
    EXPECT_EQ(5u, emitter->m_Particles.Size());
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_POSTSPAWN, emitter->m_State);
    // The particles have now used exactly 1.0 s of life and are still there; it takes a step
    // beyond their life to remove them.
    tnParticle::Update(m_Context, 0.5f, 0);
    EXPECT_EQ(5u, emitter->m_Particles.Size());
    // Their life of 1 s ends: the emitter sleeps in the step that removes them.
    tnParticle::Update(m_Context, 0.51f, 0);
    EXPECT_TRUE(tnParticle::IsSleeping(m_Context, handle));
}

TEST_F(ParticleEmitter, StartDelayZeroSpawnsInTheFirstUpdate)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Started();
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_PRESPAWN, EmitterOf(handle)->m_State);
    tnParticle::Update(m_Context, 0.3f, 0);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_SPAWNING, EmitterOf(handle)->m_State);
    EXPECT_EQ(3u, EmitterOf(handle)->m_Particles.Size());
}

// The delay is compared at the start of a step, before the step's time is added. After two steps
// the timer reads 0.6, already past 0.5, yet the state is still prespawn. The third step sees 0.6,
// subtracts the delay to leave 0.1 and adds its own 0.3, giving 0.4.
TEST_F(ParticleEmitter, StartDelayHoldsSpawningBack)
{
    UseBasic([](tnParticleTDF::Emitter* e) { e->m_StartDelay = 0.5f; });
    const tnParticle::InstanceHandle handle = Started();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    tnParticle::Update(m_Context, 0.3f, 0);
    tnParticle::Update(m_Context, 0.3f, 0);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_PRESPAWN, emitter->m_State);
    EXPECT_FLOAT_EQ(0.6f, emitter->m_Timer);
    EXPECT_EQ(0u, emitter->m_Particles.Size());
    // The time beyond the delay carries into the spawning phase.
    tnParticle::Update(m_Context, 0.3f, 0);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_SPAWNING, emitter->m_State);
    EXPECT_NEAR(0.4f, emitter->m_Timer, 1e-6f);
}

// In the fourth step 0.9 + 0.3 passes the duration of 1.0, and the timer restarts at 0: the excess
// of 0.2 is dropped, unlike the time beyond a start delay, which is carried over.
TEST_F(ParticleEmitter, LoopTimerWrapsAtTheDuration)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Started();
    const float expected[] = { 0.3f, 0.6f, 0.9f, 0.0f, 0.3f };
    for (float timer : expected)
    {
        tnParticle::Update(m_Context, 0.3f, 0);
        EXPECT_NEAR(timer, EmitterOf(handle)->m_Timer, 1e-6f);
    }
}

TEST_F(ParticleEmitter, StartOffsetPreRunsUpToTheLongestLife)
{
    struct Case { float offset; float timer; uint32_t state; };
    const Case cases[] = {
        // Below 0.0001: started, nothing run.
        { 0.00005f, 0.0f, tnParticle::EMITTER_STATE_PRESPAWN },
        // Clamped to the life of 0.5 s: 30 steps of 1/60 s.
        { 2.0f, 0.5f, tnParticle::EMITTER_STATE_SPAWNING },
        { 0.25f, 0.25f, tnParticle::EMITTER_STATE_SPAWNING },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        UseBasic([&](tnParticleTDF::Emitter* e) {
            e->m_StartOffset = c.offset;
            // Property 1 is the particle life, as the assertion on the longest life below
            // confirms; it is shortened so that an offset of 2.0 has something to be clamped to.
            e->m_Properties[1].m_Points[0].m_Y = 0.5f;
        });
        ASSERT_FLOAT_EQ(0.5f, m_Prototype->m_Emitters[0].m_MaxParticleLifeTime);
        // The pre-run happens inside StartInstance, so the timer and state are checked without any
        // Update. An offset of 0.25 takes 15 steps of 1/60 s; the tolerance covers the rounding of
        // that sum.
        const tnParticle::InstanceHandle handle = Started();
        tnParticle::Emitter* emitter = EmitterOf(handle);
        EXPECT_NEAR(c.timer, emitter->m_Timer, 1e-4f);
        EXPECT_EQ(c.state, emitter->m_State);
        // Pre-running leaves the play time alone.
        EXPECT_EQ(0.0f, Get(handle)->m_PlayTime);
        // The instance goes before the prototype it was made from, and the pointer is cleared so
        // that nothing deletes the same prototype again.
        tnParticle::DestroyInstance(m_Context, handle);
        tnParticle::DeletePrototype(m_Prototype);
        m_Prototype = 0;
    }
}

// The spread of 1 keeps the rate between -6 and -4 for any seed, so the outcome does not depend on
// the draw.
TEST_F(ParticleEmitter, NegativeSpawnRateSpawnsNothing)
{
    UseBasic([](tnParticleTDF::Emitter* e) {
        e->m_Properties[0].m_Points[0].m_Y = -5.0f;
        e->m_Properties[0].m_Spread = 1.0f;
    });
    const tnParticle::InstanceHandle handle = Started();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    ASSERT_LT(-5.0f + emitter->m_SpawnRateSpread, 0.0f);
    // A preset fraction shows that a negative rate leaves the accumulator alone. Added as it is,
    // half a second would take off 2 to 3 and leave a debt that later spawning would have to pay
    // back first.
    emitter->m_SpawnAccumulator = 0.75f;
    tnParticle::Update(m_Context, 0.5f, 0);
    EXPECT_EQ(0u, emitter->m_Particles.Size());
    EXPECT_EQ(0.75f, emitter->m_SpawnAccumulator);
}

// Steps too short for a whole particle must still add up, or an emitter at a high frame rate would
// never spawn. The fifth step brings the accumulator back to 0.25 after the spawn, so the count
// stays at 1.
TEST_F(ParticleEmitter, AccumulatorCarriesFractions)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Started();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    // 10 a second: 0.25, 0.5, 0.75, then the fourth step spawns one.
    const uint32_t counts[] = { 0, 0, 0, 1, 1 };
    for (uint32_t count : counts)
    {
        tnParticle::Update(m_Context, 0.025f, 0);
        EXPECT_EQ(count, emitter->m_Particles.Size());
    }
}

// One step of 0.1 s at 1002.5 a second asks for 100.25 particles. 16 fit, the other 84 whole ones
// are dropped and 0.25 is kept. The next step has 100.25 + 0.25 = 100.5, spawns none and keeps
// 0.5. If the unspawned whole ones were kept, the accumulator would grow for as long as the array
// is full.
TEST_F(ParticleEmitter, FullArrayKeepsOnlyTheRemainder)
{
    UseBasic([](tnParticleTDF::Emitter* e) { e->m_Properties[0].m_Points[0].m_Y = 1002.5f; });
    const tnParticle::InstanceHandle handle = Started();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    tnParticle::Update(m_Context, 0.1f, 0);
    EXPECT_EQ(16u, emitter->m_Particles.Size());
    EXPECT_NEAR(0.25f, emitter->m_SpawnAccumulator, 1e-4f);
    tnParticle::Update(m_Context, 0.1f, 0);
    EXPECT_EQ(16u, emitter->m_Particles.Size());
    EXPECT_NEAR(0.5f, emitter->m_SpawnAccumulator, 1e-4f);
}

// A spawn count beyond any integer (rates of 1e20 and 1e30 a second) fills
// the array and carries nothing over.
TEST_F(ParticleEmitter, CountsBeyondAnyIntegerFillTheArray)
{
    // A step of 0.1 s asks for 1e19 particles, more than a signed 64-bit integer holds, and then
    // for 1e29, more than an unsigned one holds. Converting such floats to an integer is undefined
    // in C++, so the count has to be limited first. Floats of this size have no fractional part,
    // hence the remainder of 0.
    const float kRates[] = {1e20f, 1e30f};
    for (float rate : kRates)
    {
        SCOPED_TRACE(rate);
        UseBasic([rate](tnParticleTDF::Emitter* e) { e->m_Properties[0].m_Points[0].m_Y = rate; });
        const tnParticle::InstanceHandle handle = Started();
        tnParticle::Emitter* emitter = EmitterOf(handle);
        tnParticle::Update(m_Context, 0.1f, 0);
        EXPECT_EQ(16u, emitter->m_Particles.Size());
        EXPECT_EQ(0.0f, emitter->m_SpawnAccumulator);
        tnParticle::DestroyInstance(m_Context, handle);
        tnParticle::DeletePrototype(m_Prototype);
        m_Prototype = 0;
    }
}

// The count passed to the callback already includes the change being reported: it climbs 1, 2, 3
// as the three emitters start and falls 2, 1, 0 as they fall asleep, so 0 marks the last one.
// Within a phase the emitters report in index order, two with the id "a" and then "b".
TEST_F(ParticleEmitter, StatesAreReportedInOrderWithTheAwakeCount)
{
    Use("blend");
    StateLog states;
    tnParticle::EmitterStateCallbackData data = CallbackData(&states);
    const tnParticle::InstanceHandle handle = Create(&data);
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, 0);
    tnParticle::StopInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, 0);

    const tnHash64 a = tnHashString64("a"), b = tnHashString64("b");
    const StateLog::Call expected[] = {
        {1, a, tnParticle::EMITTER_STATE_PRESPAWN}, {2, a, tnParticle::EMITTER_STATE_PRESPAWN}, {3, b, tnParticle::EMITTER_STATE_PRESPAWN},
        {3, a, tnParticle::EMITTER_STATE_SPAWNING}, {3, a, tnParticle::EMITTER_STATE_SPAWNING}, {3, b, tnParticle::EMITTER_STATE_SPAWNING},
        {3, a, tnParticle::EMITTER_STATE_POSTSPAWN}, {3, a, tnParticle::EMITTER_STATE_POSTSPAWN}, {3, b, tnParticle::EMITTER_STATE_POSTSPAWN},
        {2, a, tnParticle::EMITTER_STATE_SLEEPING}, {1, a, tnParticle::EMITTER_STATE_SLEEPING}, {0, b, tnParticle::EMITTER_STATE_SLEEPING},
    };
    // The sizes must match before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), states.m_Calls.size());
    for (size_t i = 0; i < states.m_Calls.size(); ++i)
        EXPECT_TRUE(expected[i] == states.m_Calls[i]) << i;
    EXPECT_TRUE(tnParticle::IsSleeping(m_Context, handle));
}

TEST_F(ParticleEmitter, StoppingASleepingEmitterMakesNoCallback)
{
    Use("basic");
    StateLog states;
    tnParticle::EmitterStateCallbackData data = CallbackData(&states);
    const tnParticle::InstanceHandle handle = Create(&data);
    // The instance was never started. Stopping must not move it to postspawn, which would wake it
    // and report a state for an emitter that never ran.
    tnParticle::StopInstance(m_Context, handle);
    EXPECT_TRUE(states.m_Calls.empty());
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_SLEEPING, EmitterOf(handle)->m_State);
}

TEST_F(ParticleEmitter, StopLetsParticlesFinish)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Started();
    tnParticle::Update(m_Context, 0.5f, 0);
    tnParticle::StopInstance(m_Context, handle);
    tnParticle::Emitter* emitter = EmitterOf(handle);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_POSTSPAWN, emitter->m_State);
    // Stopping ends spawning but not the simulation: the 5 particles age on to 1.0 s, and the next
    // 0.1 s takes them past their life.
    tnParticle::Update(m_Context, 0.5f, 0);
    EXPECT_EQ(5u, emitter->m_Particles.Size());
    tnParticle::Update(m_Context, 0.1f, 0);
    EXPECT_TRUE(tnParticle::IsSleeping(m_Context, handle));
    // Starting again continues: nothing was reset.
    tnParticle::StartInstance(m_Context, handle);
    EXPECT_FLOAT_EQ(1.0f, emitter->m_Timer);
}

TEST_F(ParticleEmitter, RetiringLoopFinishesItsCycle)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Started();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    tnParticle::Update(m_Context, 0.6f, 0);
    tnParticle::RetireInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.3f, 0);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_SPAWNING, emitter->m_State);
    tnParticle::Update(m_Context, 0.3f, 0);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_POSTSPAWN, emitter->m_State);
    EXPECT_FLOAT_EQ(1.0f, emitter->m_Timer);
    EXPECT_EQ(0, emitter->m_Flags & tnParticle::EMITTER_FLAG_RETIRING);
}

TEST_F(ParticleEmitter, StartClearsRetiring)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Started();
    tnParticle::RetireInstance(m_Context, handle);
    tnParticle::StartInstance(m_Context, handle);
    // Five steps make 1.5 s, which passes the loop's end in the fourth; an emitter still retiring
    // would be in postspawn by then.
    for (int i = 0; i < 5; ++i)
        tnParticle::Update(m_Context, 0.3f, 0);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_SPAWNING, EmitterOf(handle)->m_State);
}

// Reset separates what belongs to the run from what belongs to the emitter. Particles, timer,
// accumulator and render constants go, and the seed returns to its initial value so that the run
// can repeat; the id, the duration and the particle array's capacity stay. The change to sleeping
// is made without a callback.
TEST_F(ParticleEmitter, ResetReturnsToAFreshEmitter)
{
    Use("basic");
    StateLog states;
    tnParticle::EmitterStateCallbackData data = CallbackData(&states);
    const tnParticle::InstanceHandle handle = Create(&data);
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::SetRenderConstant(m_Context, handle, tnHashString64("emitter"), tnHashString64("tint"), tnVMath::Vector4(1.0f));
    tnParticle::Update(m_Context, 0.5f, 0);
    tnParticle::Emitter* emitter = EmitterOf(handle);
    const uint32_t capacity = emitter->m_Particles.Capacity();
    const size_t calls = states.m_Calls.size();

    tnParticle::ResetInstance(m_Context, handle);
    EXPECT_EQ(0.0f, Get(handle)->m_PlayTime);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_SLEEPING, emitter->m_State);
    EXPECT_EQ(0u, emitter->m_Particles.Size());
    EXPECT_EQ(capacity, emitter->m_Particles.Capacity());
    EXPECT_EQ(0u, emitter->m_RenderConstants.Capacity());
    EXPECT_EQ(emitter->m_InitialSeed, emitter->m_Seed);
    EXPECT_EQ(0.0f, emitter->m_Timer);
    EXPECT_EQ(0.0f, emitter->m_SpawnAccumulator);
    EXPECT_EQ(tnHashString64("emitter"), emitter->m_Id);
    EXPECT_EQ(1.0f, emitter->m_Duration);
    EXPECT_EQ(calls, states.m_Calls.size());
    EXPECT_EQ(1u, Get(handle)->m_AwakeEmitterCount);
}

// The rate of 30 gives 3 particles in 0.1 s, and the warning is logged once for each of them. The
// position x of 2 tells the emitter's own place apart from the origin.
TEST_F(ParticleEmitter, UnknownTypeSpawnsAtTheEmitter)
{
    // The text encoder refuses values outside the enumeration.
    UseBasic([](tnParticleTDF::Emitter* e) {
        e->m_Type = (tnParticleTDF::EmitterType)7;
        e->m_Properties[0].m_Points[0].m_Y = 30.0f;
        e->m_Position.m_X = 2.0f;
    });
    const tnParticle::InstanceHandle handle = Started();
    // The capture has to exist before the Update that logs.
    tnTest::LogCapture log;
    tnParticle::Update(m_Context, 0.1f, 0);
    EXPECT_EQ(3u, log.CountLine("WARNING:PARTICLE: Unknown emitter type (7), particle is spawned at emitter."));
    const tnParticle::Emitter* emitter = EmitterOf(handle);
    ASSERT_EQ(3u, emitter->m_Particles.Size());
    for (const tnParticle::Particle& p : emitter->m_Particles)
    {
        EXPECT_EQ(2.0f, p.m_Position.getX());
        EXPECT_EQ(0.0f, tnVMath::Length(p.m_Velocity));
    }
}

// Velocity is the change in position divided by the step: from (1, 0, 0) to (2, 1, 0) in 0.5 s
// gives 2 along x and y. Without the rule for the first update, a newly placed instance would
// appear to have shot there from the origin.
TEST_F(ParticleEmitter, VelocityIsMeasuredFromMovement)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(1.0f, 0.0f, 0.0f));
    // Sleeping instances measure too; the first update only records the position.
    tnParticle::Update(m_Context, 0.5f, 0);
    EXPECT_EQ(0.0f, tnVMath::Length(emitter->m_Velocity));
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(2.0f, 1.0f, 0.0f));
    tnParticle::Update(m_Context, 0.5f, 0);
    EXPECT_FLOAT_EQ(2.0f, emitter->m_Velocity.getX());
    EXPECT_FLOAT_EQ(2.0f, emitter->m_Velocity.getY());
    // A zero step keeps the last velocity.
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(9.0f, 1.0f, 0.0f));
    // Dividing the move of 7 units by a step of 0 would give infinity, which particles inheriting
    // the velocity would take on.
    tnParticle::Update(m_Context, 0.0f, 0);
    EXPECT_FLOAT_EQ(2.0f, emitter->m_Velocity.getX());
}

TEST_F(ParticleEmitter, WorldSpaceSpawnsThroughTheInstanceAndInheritsVelocity)
{
    UseBasic([](tnParticleTDF::Emitter* e) {
        e->m_Type = tnParticleTDF::EMITTER_TYPE_BOX; // no size curves: spawns at the emitter
        e->m_Position.m_X = 1.0f;
        e->m_Position.m_Z = 1.0f;
        e->m_InheritVelocity = 0.5f;
    });
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(10.0f, 0.0f, 0.0f));
    tnParticle::SetRotation(m_Context, handle, tnVMath::Quat::rotationZ(1.5707964f));
    tnParticle::SetScale(m_Context, handle, 2.0f);
    // This update, run while the instance sleeps, records the position that the next update
    // measures the velocity from.
    tnParticle::Update(m_Context, 0.1f, 0);
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(10.0f, 1.0f, 0.0f));
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, 0);
    const tnParticle::Emitter* emitter = EmitterOf(handle);
    ASSERT_EQ(1u, emitter->m_Particles.Size());
    const tnParticle::Particle& p = emitter->m_Particles[0];
    // (1, 0, 1) scaled by 2 in x and y only, turned a quarter about z, moved
    // by (10, 1, 0); the emitter moved at 10 units a second along y, half of
    // which the particle takes, and one step of it.
    EXPECT_NEAR(10.0f, p.m_Position.getX(), 1e-5f);
    EXPECT_NEAR(3.0f + 0.5f, p.m_Position.getY(), 1e-5f);
    EXPECT_NEAR(1.0f, p.m_Position.getZ(), 1e-5f);
    EXPECT_NEAR(5.0f, p.m_Velocity.getY(), 1e-4f);
    EXPECT_FLOAT_EQ(2.0f, p.m_SourceSize);

    // With the scale along z the offset's z doubles too; the youngest particle sorts first.
    tnParticle::SetScaleAlongZ(m_Context, handle, true);
    tnParticle::Update(m_Context, 0.1f, 0);
    ASSERT_EQ(2u, emitter->m_Particles.Size());
    EXPECT_NEAR(2.0f, emitter->m_Particles[0].m_Position.getZ(), 1e-5f);
}

// The counterpart of the world space test: the particle stays in the emitter's own coordinates, so
// the scale of 2 and the move to x = 10 affect neither its position nor its size. It inherits no
// velocity either, although the factor is 1 and the instance moved 10 units in 0.1 s.
TEST_F(ParticleEmitter, EmitterSpaceSpawnsInTheLocalTransform)
{
    UseBasic([](tnParticleTDF::Emitter* e) {
        e->m_Type = tnParticleTDF::EMITTER_TYPE_BOX;
        e->m_Space = tnParticleTDF::EMISSION_SPACE_EMITTER;
        e->m_Position.m_X = 1.0f;
        e->m_InheritVelocity = 1.0f;
    });
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::SetScale(m_Context, handle, 2.0f);
    tnParticle::Update(m_Context, 0.1f, 0);
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(10.0f, 0.0f, 0.0f));
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, 0);
    const tnParticle::Particle& p = EmitterOf(handle)->m_Particles[0];
    EXPECT_FLOAT_EQ(1.0f, p.m_Position.getX());
    EXPECT_EQ(0.0f, tnVMath::Length(p.m_Velocity));
    EXPECT_FLOAT_EQ(1.0f, p.m_SourceSize);
}
