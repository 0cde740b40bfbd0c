/*
 * Checks what a newly spawned particle holds: its place, direction, life, rotation and spread
 * factor. One test runs a whole update of every shape and compares it with a table of golden
 * numbers; the others call Spawn directly with chosen values and a chosen seed. The seed is passed
 * by pointer and moves on with each draw, so the results depend on the order and number of draws.
 */
#include <gtest/gtest.h>

#include "particle/particle_test_util.h"
#include "spawn_golden.h"

using namespace tnParticleTest;

namespace
{
    class ParticleSpawn : public ParticleTest
    {
    };

    // The tolerance grows with the value: 2e-5 for an expected 0 and 2e-4 for an expected 9.
    void ExpectNear(const float expected[3], const tnVMath::Vector3& actual, const char* what)
    {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(expected[k], actual[k], 2e-5f * (1.0f + fabsf(expected[k]))) << what << " " << k;
    }
}

// One spawn step of each shape against the golden values of an independent
// model of the generator and the draws.
TEST_F(ParticleSpawn, ShapesMatchTheModel)
{
    // The golden numbers belong to one seed and one count of emitters, so a mismatch stops the
    // test before it reports differences that mean nothing.
    ASSERT_EQ(SPAWN_SEED_TIME, SEED_TIME);
    Use("shapes");
    ASSERT_EQ(SPAWN_EMITTERS, tnParticle::GetEmitterCount(m_Prototype));
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, SPAWN_DT, 0);
    for (uint32_t i = 0; i < SPAWN_EMITTERS; ++i)
    {
        SCOPED_TRACE(SPAWN_IDS[i]);
        const tnParticle::Emitter* emitter = EmitterOf(handle, i);
        EXPECT_EQ(tnHashString64(SPAWN_IDS[i]), emitter->m_Id);
        ASSERT_EQ(SPAWN_COUNT, emitter->m_Particles.Size());
        // Particles are compared by index, so the order in which they are spawned is part of what
        // must match.
        for (uint32_t j = 0; j < SPAWN_COUNT; ++j)
        {
            SCOPED_TRACE(j);
            const tnParticle::Particle& p = emitter->m_Particles[j];
            ExpectNear(SPAWN_POSITIONS[i][j], tnVMath::Vector3(p.m_Position), "position");
            ExpectNear(SPAWN_VELOCITIES[i][j], p.m_Velocity, "velocity");
        }
    }
}

// The draws of one spawn, step by step, from a known seed: 15 values, the
// spread factor, then the shape's.
TEST_F(ParticleSpawn, DrawsComeInOrder)
{
    Use("shapes");
    const tnParticleTDF::Emitter* circle = Record(0);
    // The values arrive already drawn, which leaves Spawn itself only the spread factor and the
    // two draws of the circle.
    float values[tnParticleTDF::EMITTER_KEY_COUNT] = {};
    values[tnParticleTDF::EMITTER_KEY_SIZE_X] = 2.0f;
    values[tnParticleTDF::EMITTER_KEY_PARTICLE_LIFE_TIME] = 4.0f;
    values[tnParticleTDF::EMITTER_KEY_PARTICLE_SPEED] = 3.0f;
    values[tnParticleTDF::EMITTER_KEY_PARTICLE_SIZE] = 0.5f;
    tnArray<tnParticle::Particle> particles;
    particles.SetCapacity(1);
    uint32_t seed = 0;
    // The 0.25 at the end is age the particle has already spent: a life of 4 s leaves 3.75 s.
    tnParticle::Spawn(particles, &seed, circle, tnParticle::InstanceTransform(), tnVMath::Vector3(0.0f, 0.0f, 0.0f), values, 0.25f);
    ASSERT_EQ(1u, particles.Size());
    const tnParticle::Particle& p = particles[0];
    // Draws 38, 7719, 21238 from seed 0: spread factor, angle, radius.
    EXPECT_FLOAT_EQ(38.0f / 32767.0f * 2.0f - 1.0f, p.m_SpreadFactor);
    const float a = 7719.0f / 32767.0f * 6.2831855f;
    // The square root spreads points evenly over the disc; a plain fraction would crowd them at
    // the centre. Size 2 is the diameter, so the radius is 1.
    const float r = sqrtf(21238.0f / 32767.0f);
    EXPECT_NEAR(cosf(a) * r, p.m_Position.getX(), 1e-6f);
    EXPECT_NEAR(sinf(a) * r, p.m_Position.getY(), 1e-6f);
    // The velocity follows the same angle as the position, outward, at the given speed of 3.
    EXPECT_NEAR(cosf(a) * 3.0f, p.m_Velocity.getX(), 1e-6f);
    EXPECT_EQ(4.0f, p.m_MaxLifeTime);
    EXPECT_EQ(0.25f, p.m_OneOverMaxLifeTime);
    EXPECT_EQ(3.75f, p.m_TimeLeft);
    EXPECT_EQ(0.5f, p.m_SourceSize);
    // Three steps from the same start must end at the same seed, which proves that Spawn drew
    // exactly three times. One draw more would shift every later particle.
    uint32_t after = 0;
    for (int i = 0; i < 3; ++i)
        tnParticle::RandStep(&after);
    EXPECT_EQ(after, seed);
}

TEST_F(ParticleSpawn, InitialDirectionTurnsTheParticleUpToItsDirection)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("shapes");
    fx->m_Emitters[0].m_ParticleOrientation = tnParticleTDF::PARTICLE_ORIENTATION_INITIAL_DIRECTION;
    Use(fx);
    float values[tnParticleTDF::EMITTER_KEY_COUNT] = {};
    values[tnParticleTDF::EMITTER_KEY_PARTICLE_LIFE_TIME] = 1.0f;
    // Speed 1 makes the velocity a unit vector that can be compared with the rotated axis
    // directly. The size is left 0, so every particle starts at the centre and its position cannot
    // give the direction.
    values[tnParticleTDF::EMITTER_KEY_PARTICLE_SPEED] = 1.0f;
    tnArray<tnParticle::Particle> particles;
    particles.SetCapacity(8);
    uint32_t seed = 5;
    for (int i = 0; i < 8; ++i)
        tnParticle::Spawn(particles, &seed, Record(0), tnParticle::InstanceTransform(), tnVMath::Vector3(0.0f, 0.0f, 0.0f), values, 0.0f);
    for (const tnParticle::Particle& p : particles)
    {
        // The rotated up axis is the direction of travel.
        const tnVMath::Vector3 up = tnVMath::Rotate(p.m_Rotation, tnVMath::Vector3(0.0f, 1.0f, 0.0f));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p.m_Velocity[k], up[k], 1e-3f);
        // Exact equality: the source rotation must be the finished one, with the turn to the
        // direction included.
        EXPECT_EQ(0.0f, tnVMath::Length(p.m_SourceRotation - p.m_Rotation));
    }
}

TEST_F(ParticleSpawn, RotationValueTurnsAboutZ)
{
    Use("shapes");
    float values[tnParticleTDF::EMITTER_KEY_COUNT] = {};
    values[tnParticleTDF::EMITTER_KEY_PARTICLE_LIFE_TIME] = 1.0f;
    values[tnParticleTDF::EMITTER_KEY_PARTICLE_ROTATION] = 90.0f;
    struct Case { tnParticleTDF::ParticleOrientation orientation; };
    // At spawn the movement direction setting must not replace the 90 degree value; both cases
    // start with the same quarter turn.
    const Case cases[] = { {tnParticleTDF::PARTICLE_ORIENTATION_DEFAULT}, {tnParticleTDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION} };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.orientation);
        Record(0)->m_ParticleOrientation = c.orientation;
        tnArray<tnParticle::Particle> particles;
        particles.SetCapacity(1);
        uint32_t seed = 1;
        tnParticle::Spawn(particles, &seed, Record(0), tnParticle::InstanceTransform(), tnVMath::Vector3(0.0f, 0.0f, 0.0f), values, 0.0f);
        const tnVMath::Quat& q = particles[0].m_Rotation;
        EXPECT_NEAR(0.70710677f, q.getZ(), 1e-4f);
        EXPECT_NEAR(0.70710677f, q.getW(), 1e-4f);
    }
}
