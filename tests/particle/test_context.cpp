/*
 * Exercises the life of a context: handing out instance handles, refusing stale ones, statistics,
 * buffer sizes, prototype reloads and replays. A typical test loads a fixture with Use, creates an
 * instance, starts and updates it, and then reads instance or emitter state directly. Use has to
 * come before Create, because Create passes on the prototype stored in the test class. The
 * context's 8 slots and fixed seed time turn handles, pool limits and seeds into exact numbers. A
 * test that destroys the context itself sets m_Context to 0, as TearDown destroys a context that
 * is still set.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <vector>

#include "common/log_capture.h"
#include "particle/particle_test_util.h"

using namespace tnParticleTest;

namespace
{
    // Adds nothing to the shared test class; gtest names the suite after the class, so this gives
    // the tests below their own suite name.
    class ParticleContext : public ParticleTest
    {
    };
}

// A handle holds the version in its upper 16 bits and the slot in the lower 16. The second
// instance has version 2 in slot 1, hence 0x00020001.
TEST_F(ParticleContext, HandlesCarryVersionAndSlot)
{
    Use("basic");
    const tnParticle::InstanceHandle first = Create();
    const tnParticle::InstanceHandle second = Create();
    EXPECT_EQ(0x00010000u, first);
    EXPECT_EQ(0x00020001u, second);
    tnParticle::DestroyInstance(m_Context, first);
    // The freed slot is handed out next, with a new version.
    EXPECT_EQ(0x00030000u, Create());
}

TEST_F(ParticleContext, VersionsWrapPastZero)
{
    Use("basic");
    // 65535 is the largest version that fits in 16 bits. The next one has to be 1, not 0: version
    // 0 in slot 0 would make the handle 0, which stands for no instance.
    m_Context->m_NextVersion = 65535;
    const tnParticle::InstanceHandle last = Create();
    EXPECT_EQ(65535u, last >> 16);
    EXPECT_EQ(1u, Create() >> 16);
}

TEST_F(ParticleContext, StaleHandlesLogAndDoNothing)
{
    Use("basic");
    const tnParticle::InstanceHandle old = Create();
    tnParticle::DestroyInstance(m_Context, old);
    {
        // Empty slot.
        tnTest::LogCapture log;
        // Each of the three calls logs once, and the queries still answer with harmless values:
        // asleep, and no emitters.
        tnParticle::StartInstance(m_Context, old);
        EXPECT_TRUE(tnParticle::IsSleeping(m_Context, old));
        EXPECT_EQ(0u, tnParticle::GetInstanceEmitterCount(m_Context, old));
        EXPECT_EQ(3u, log.CountLine("ERROR:PARTICLE: Stale instance handle"));
    }
    // The slot holds a newer instance, which the old handle does not reach.
    const tnParticle::InstanceHandle current = Create();
    // Both handles must name the same slot here, otherwise the calls below would not show that the
    // version alone tells them apart.
    ASSERT_EQ(old & 0xFFFF, current & 0xFFFF);
    tnTest::LogCapture log;
    tnParticle::StartInstance(m_Context, old);
    tnParticle::SetPosition(m_Context, old, tnVMath::Point3(5.0f, 0.0f, 0.0f));
    EXPECT_EQ(2u, log.CountLine("ERROR:PARTICLE: Stale instance handle"));
    // The start and the move through the old handle must leave the new instance as it was created:
    // asleep and at the origin.
    EXPECT_TRUE(tnParticle::IsSleeping(m_Context, current));
    EXPECT_EQ(0.0f, Get(current)->m_WorldTransform.m_Translation.getX());
    // Handle 0 is refused without a word.
    tnParticle::StartInstance(m_Context, 0);
    EXPECT_EQ(nullptr, tnParticle::GetInstance(m_Context, 0));
    // The count is still 2, so neither use of handle 0 added a line.
    EXPECT_EQ(2u, log.Size());
}

// Handles from outside programs may name any slot.
TEST_F(ParticleContext, HandleBeyondTheSlotsIsStale)
{
    Use("basic");
    tnTest::LogCapture log;
    // The lower half names slot 65535 here and slot 8 below, the first one past the valid slots 0
    // to 7. Both must be turned down before the slot array is read.
    EXPECT_EQ(nullptr, tnParticle::GetInstance(m_Context, 0x0001FFFFu));
    EXPECT_EQ(nullptr, tnParticle::GetInstance(m_Context, 0x00010008u));
    EXPECT_EQ(2u, log.CountLine("ERROR:PARTICLE: Stale instance handle"));
}

TEST_F(ParticleContext, FullPoolAnswersZero)
{
    Use("basic");
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(0u, Create());
    tnTest::LogCapture log;
    // The ninth instance finds no free slot, and 0 is the one value a caller can test for, as no
    // live instance has it.
    EXPECT_EQ(0u, Create());
    EXPECT_EQ(1u, log.CountLine("ERROR:PARTICLE: Instance could not be created since the buffer is full (8). "
                                "Tweak \"particle_fx.max_count\" in the config file."));
}

TEST_F(ParticleContext, DestroyingTheContextReportsLiveInstances)
{
    Use("basic");
    Create();
    Create();
    // The third instance is destroyed straight away and must not be counted, which leaves the 2
    // named in the warning.
    tnParticle::DestroyInstance(m_Context, Create());
    tnTest::LogCapture log;
    tnParticle::DestroyContext(m_Context);
    m_Context = 0;
    EXPECT_EQ(1u, log.CountLine("WARNING:PARTICLE: Destroyed 2 instances (this might indicate leakage)."));
}

TEST_F(ParticleContext, DestroyingAnEmptyContextIsQuiet)
{
    tnTest::LogCapture log;
    tnParticle::DestroyContext(m_Context);
    m_Context = 0;
    EXPECT_EQ(0u, log.Size());
}

TEST_F(ParticleContext, CallbackDataWithoutUserDataInstallsNoCallback)
{
    Use("basic");
    StateLog states;
    tnParticle::EmitterStateCallbackData data;
    data.m_StateChangedCallback = RecordState;
    data.m_UserData = 0;
    const tnParticle::InstanceHandle handle = Create(&data);
    // RecordState reads the log pointer through its user data and would crash on null, so the
    // start and update below rely on the callback having been dropped at creation.
    EXPECT_EQ(nullptr, Get(handle)->m_EmitterStateChangedData.m_StateChangedCallback);
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, 0);
    EXPECT_TRUE(states.m_Calls.empty());
}

TEST_F(ParticleContext, StatsRecords)
{
    // The size of each record is part of the contract with callers, since the functions compare it
    // with m_StructSize. A new field changes these numbers.
    EXPECT_EQ(12u, sizeof(tnParticle::Stats));
    EXPECT_EQ(8u, sizeof(tnParticle::InstanceStats));
    EXPECT_EQ(64u, sizeof(tnParticle::AnimationData));

    tnParticle::Stats stats;
    m_Context->m_Stats.m_ParticleCount = 7;
    tnParticle::GetStats(m_Context, &stats);
    // The second call reuses the record, so the first must leave a size in it that is accepted
    // again. Reading also must not reset the count, which is still 7.
    tnParticle::GetStats(m_Context, &stats);
    EXPECT_EQ(7u, stats.m_ParticleCount);
    EXPECT_EQ(1024u, stats.m_MaxParticleCount);
    EXPECT_EQ(12u, stats.m_StructSize);

    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.25f, 0);
    tnParticle::InstanceStats instance_stats;
    tnParticle::GetInstanceStats(m_Context, handle, &instance_stats);
    EXPECT_FLOAT_EQ(0.25f, instance_stats.m_PlayTime);

    tnParticle::DestroyInstance(m_Context, handle);
    // The marker value survives the call with the destroyed handle, which shows that the record is
    // left untouched instead of being zeroed.
    instance_stats.m_PlayTime = -1.0f;
    tnParticle::GetInstanceStats(m_Context, handle, &instance_stats);
    EXPECT_EQ(-1.0f, instance_stats.m_PlayTime);
}

TEST_F(ParticleContext, WrongStatsSizeStopsTheProcess)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::Stats stats;
    stats.m_StructSize = 16;
    // EXPECT_DEATH runs the call in a child process, so the test goes on after the assertion stops
    // it. The text is a regular expression matched against the error output, hence the escaped
    // brackets and star.
    EXPECT_DEATH(tnParticle::GetStats(m_Context, &stats), "stats->m_StructSize == sizeof\\(\\*stats\\)");
    tnParticle::InstanceStats instance_stats;
    instance_stats.m_StructSize = 12;
    EXPECT_DEATH(tnParticle::GetInstanceStats(m_Context, handle, &instance_stats), "stats->m_StructSize == sizeof\\(\\*stats\\)");
}

TEST_F(ParticleContext, MaxParticleCountAndBufferSizes)
{
    EXPECT_EQ(1024u, tnParticle::GetContextMaxParticleCount(m_Context));
    EXPECT_EQ(1024u * 216u, tnParticle::GetMaxVertexBufferSize(m_Context));
    // The buffer size is worked out from the current limit at 216 bytes a particle, so lowering
    // the limit to 3 brings it down to 648 bytes.
    tnParticle::SetContextMaxParticleCount(m_Context, 3);
    EXPECT_EQ(3u, tnParticle::GetContextMaxParticleCount(m_Context));
    EXPECT_EQ(3u * 216u, tnParticle::GetMaxVertexBufferSize(m_Context));
    EXPECT_EQ(0u, tnParticle::GetVertexBufferSize(0));
    EXPECT_EQ(216u, tnParticle::GetVertexBufferSize(1));
}

TEST_F(ParticleContext, BadBytesMakeNoPrototype)
{
    const uint8_t junk[] = { 0xFF, 0xFF, 0xFF, 0x07, 0x12 };
    tnTest::LogCapture log;
    EXPECT_EQ(tnParticle::INVALID_PROTOTYPE, tnParticle::NewPrototype(junk, sizeof(junk)));
    EXPECT_EQ(1u, log.CountLine("ERROR:PARTICLE: Failed to load particle data"));
}

TEST_F(ParticleContext, ReloadOfBadBytesChangesNothing)
{
    Use("basic");
    tnParticleTDF::ParticleFx* message = m_Prototype->m_Message;
    tnParticle::SetMaterial(m_Prototype, 0, (void*)0x10);
    const uint8_t junk[] = { 0x0A, 0x7F, 0x01 };
    tnTest::LogCapture log;
    EXPECT_FALSE(tnParticle::ReloadPrototype(m_Prototype, junk, sizeof(junk)));
    // Unlike NewPrototype, a failed reload logs nothing; the return value is the only sign the
    // caller gets.
    EXPECT_EQ(0u, log.Size());
    // The same pointer means that the old message was neither replaced nor loaded again. The
    // material set above has to survive as well.
    EXPECT_EQ(message, m_Prototype->m_Message);
    EXPECT_EQ((void*)0x10, tnParticle::GetMaterial(m_Prototype, 0));

    // Good bytes recompile and clear the owner's pointers.
    std::vector<uint8_t> bytes = ReadFixture("blend");
    EXPECT_TRUE(tnParticle::ReloadPrototype(m_Prototype, bytes.data(), (uint32_t)bytes.size()));
    EXPECT_EQ(3u, tnParticle::GetEmitterCount(m_Prototype));
    // After a successful reload the owner has to set materials and tile sources again, even for
    // emitter indices that existed before.
    EXPECT_EQ(nullptr, tnParticle::GetMaterial(m_Prototype, 0));
}

TEST_F(ParticleContext, EmitterAccessorsReadTheCompiledEmitters)
{
    Use("blend");
    EXPECT_STREQ("/a2.material", tnParticle::GetMaterialPath(m_Prototype, 1));
    EXPECT_STREQ("/b.tilesource", tnParticle::GetTileSourcePath(m_Prototype, 2));
    // Only the addresses of these two are used: the prototype hands back the pointers it was
    // given.
    int material, tile_source;
    tnParticle::SetMaterial(m_Prototype, 2, &material);
    tnParticle::SetTileSource(m_Prototype, 2, &tile_source);
    EXPECT_EQ(&material, tnParticle::GetMaterial(m_Prototype, 2));
    EXPECT_EQ(&tile_source, tnParticle::GetTileSource(m_Prototype, 2));
    EXPECT_EQ(nullptr, tnParticle::GetMaterial(m_Prototype, 1));
}

// Indices at or beyond the emitter count read null and write nothing.
TEST_F(ParticleContext, EmitterAccessorsRefuseIndicesPastTheEnd)
{
    Use("blend");
    // 3 is the first index past the three emitters of this fixture, and the largest value would
    // show an index calculation that wraps around.
    const uint32_t indices[] = { 3, 4, 0xFFFFFFFFu };
    for (uint32_t i : indices)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(nullptr, tnParticle::GetMaterialPath(m_Prototype, i));
        EXPECT_EQ(nullptr, tnParticle::GetTileSourcePath(m_Prototype, i));
        tnParticle::SetMaterial(m_Prototype, i, (void*)0x20);
        tnParticle::SetTileSource(m_Prototype, i, (void*)0x30);
        EXPECT_EQ(nullptr, tnParticle::GetMaterial(m_Prototype, i));
        EXPECT_EQ(nullptr, tnParticle::GetTileSource(m_Prototype, i));
    }
    // The valid emitters must still be empty, so none of the refused writes ended up in one of
    // them.
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(nullptr, tnParticle::GetMaterial(m_Prototype, i));
        EXPECT_EQ(nullptr, tnParticle::GetTileSource(m_Prototype, i));
    }
}

TEST_F(ParticleContext, ReloadWithoutReplayKeepsParticlesAndDropsTheCallback)
{
    Use("basic");
    StateLog states;
    tnParticle::EmitterStateCallbackData data = CallbackData(&states);
    const tnParticle::InstanceHandle handle = Create(&data);
    tnParticle::StartInstance(m_Context, handle);
    for (int i = 0; i < 5; ++i)
        tnParticle::Update(m_Context, 0.1f, 0);
    const uint32_t alive = EmitterOf(handle)->m_Particles.Size();
    ASSERT_GT(alive, 0u);
    // Taken before the reload, so that the check at the end counts only calls made after the
    // callback was dropped.
    const size_t calls = states.m_Calls.size();

    tnParticle::ReloadInstance(m_Context, handle, false);
    EXPECT_EQ(alive, EmitterOf(handle)->m_Particles.Size());
    // Five updates of 0.1 s were played, and a reload without replay leaves that time alone.
    EXPECT_FLOAT_EQ(0.5f, Get(handle)->m_PlayTime);
    EXPECT_EQ(nullptr, Get(handle)->m_EmitterStateChangedData.m_UserData);
    EXPECT_EQ(0u, Get(handle)->m_AwakeEmitterCount);
    tnParticle::StopInstance(m_Context, handle);
    EXPECT_EQ(calls, states.m_Calls.size());
}

TEST_F(ParticleContext, ReplayFastForwardsToTheReplayTime)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    Get(handle)->m_PlayTime = 5.3f;
    // Duration 1, life 1, no delay: 0.3 into the cycle plus one life plus one cycle.
    EXPECT_NEAR(2.3f, tnParticle::GetReplayTime(Get(handle), EmitterOf(handle), &m_Prototype->m_Emitters[0]), 1e-5f);

    tnParticle::ReloadInstance(m_Context, handle, true);
    // The instance's play time becomes the shortened replay time, not the 5.3 s it had before the
    // reload.
    EXPECT_NEAR(2.3f, Get(handle)->m_PlayTime, 1e-5f);
    tnParticle::Emitter* emitter = EmitterOf(handle);
    EXPECT_EQ((uint32_t)tnParticle::EMITTER_STATE_SPAWNING, emitter->m_State);
    // 139 steps of 1/60 s: the last cycle's particles, 10 a second for 1 s.
    EXPECT_NEAR(10u, emitter->m_Particles.Size(), 1u);
    // 139 steps come to about 2.317 s, which leaves about 0.317 s in the third cycle. The
    // tolerance of 0.02 covers that extra step of 1/60 s.
    EXPECT_NEAR(0.3f, emitter->m_Timer, 0.02f);
}

TEST_F(ParticleContext, ReplayTimeWithoutDurationIsThePlayTime)
{
    // The duration field defaults to 0; a play time past life and delay
    // would divide by it.
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    fx->m_Emitters[0].m_Mode = tnParticleTDF::PLAY_MODE_ONCE;
    fx->m_Emitters[0].m_Duration = 0.0f;
    Use(fx);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    Get(handle)->m_PlayTime = 3.0f;
    EXPECT_EQ(3.0f, tnParticle::GetReplayTime(Get(handle), EmitterOf(handle), &m_Prototype->m_Emitters[0]));

    tnParticle::ReloadInstance(m_Context, handle, true);
    EXPECT_EQ(3.0f, Get(handle)->m_PlayTime);
    // A remainder by a duration of zero would be NaN and would stay in the timer through later
    // additions.
    EXPECT_FALSE(isnan(EmitterOf(handle)->m_Timer));
    // One spawning step of 1/60 s spawns nothing at 10 a second; the emitter then sleeps.
    EXPECT_TRUE(tnParticle::IsSleeping(m_Context, handle));
}

TEST_F(ParticleContext, ReloadFollowsTheEmitterCount)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    // Kept for the comparison after the reload, where emitter 0 is reused and must not draw a new
    // seed.
    const uint32_t first_seed = EmitterOf(handle)->m_InitialSeed;
    std::vector<uint8_t> bytes = ReadFixture("blend");
    ASSERT_TRUE(tnParticle::ReloadPrototype(m_Prototype, bytes.data(), (uint32_t)bytes.size()));
    tnParticle::ReloadInstance(m_Context, handle, false);
    ASSERT_EQ(3u, tnParticle::GetInstanceEmitterCount(m_Context, handle));
    // Kept emitters keep their seed; new ones take the next from the counter.
    EXPECT_EQ(first_seed, EmitterOf(handle, 0)->m_InitialSeed);
    // The fixed time contributes 1000 and the other two terms each grow by one per emitter, so the
    // seeds are 1002 and 1004.
    EXPECT_EQ(1u + 1u + SEED_TIME, EmitterOf(handle, 1)->m_InitialSeed);
    EXPECT_EQ(2u + 2u + SEED_TIME, EmitterOf(handle, 2)->m_InitialSeed);
    EXPECT_EQ(tnHashString64("b"), EmitterOf(handle, 2)->m_Id);
    // The kept emitter's particle buffer takes the capacity of the new prototype, 4 here, and goes
    // back to 16 with the reload below.
    EXPECT_EQ(4u, EmitterOf(handle, 0)->m_Particles.Capacity());

    bytes = ReadFixture("basic");
    ASSERT_TRUE(tnParticle::ReloadPrototype(m_Prototype, bytes.data(), (uint32_t)bytes.size()));
    tnParticle::ReloadInstance(m_Context, handle, false);
    // Going from three emitters to one drops the surplus two, so pointers into the old emitter
    // array must not be held across a reload.
    EXPECT_EQ(1u, tnParticle::GetInstanceEmitterCount(m_Context, handle));
    EXPECT_EQ(16u, EmitterOf(handle, 0)->m_Particles.Capacity());
}
