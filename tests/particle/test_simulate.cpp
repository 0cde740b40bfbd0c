/*
 * Checks how one simulation step changes particles: ageing and removal, values that follow age,
 * the push of each modifier, stretching and orientation, and the table-based sine and cosine. Most
 * tests put hand-made particles into an emitter or a bare array, call one stage directly and
 * compare with numbers worked out by hand. An effect is loaded, may be edited, is handed to Use
 * and is then instanced with Create; the fixture's prototype and context are shared by the steps
 * of a test. A loop that builds a new effect each round destroys the instance and prototype before
 * the next.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "particle/particle_test_util.h"

using namespace tnParticleTest;

namespace
{
    // Lets a test fill the particle array itself instead of spawning, so the random draws of a
    // spawn play no part in the expected numbers.
    class ParticleSimulate : public ParticleTest
    {
    protected:
        // A live particle at rest at the position, with a life of 1 s half gone.
        tnParticle::Particle* Add(tnParticle::Emitter* emitter, const tnVMath::Point3& position)
        {
            tnParticle::Particle p;
            // Fields not set below start at zero, among them velocity, spread factor, source size
            // and both stretch factors. Tests rely on this when they expect a particle at rest to
            // gain exactly one push.
            memset((void*)&p, 0, sizeof(p));
            p.m_Position = position;
            // An all-zero quaternion is no rotation, so the identity (0, 0, 0, 1) has to be
            // written after the memset.
            p.m_SourceRotation = tnVMath::Quat::identity();
            p.m_Rotation = tnVMath::Quat::identity();
            p.m_MaxLifeTime = 1.0f;
            // The reciprocal is stored beside the life and is not derived from it here, so a test
            // that changes one must think of the other.
            p.m_OneOverMaxLifeTime = 1.0f;
            p.m_TimeLeft = 0.5f;
            p.m_SourceColor = tnVMath::Vector4(1.0f);
            emitter->m_Particles.Push(p);
            // The pointer names a slot in the emitter's array, not a particle. A step that removes
            // or reorders particles may leave another one there, and growth of the array would
            // leave it dangling.
            return &emitter->m_Particles.Back();
        }

        // The modifier fixture with the modifier's type and the emitter's space set.
        tnParticle::InstanceHandle UseModifier(tnParticleTDF::ModifierType type, tnParticleTDF::EmissionSpace space)
        {
            // The edits go in between loading and Use, so whatever Use derives from the message
            // already has this type and space.
            tnParticleTDF::ParticleFx* fx = LoadEffect("modifier");
            fx->m_Emitters[0].m_Modifiers[0].m_Type = type;
            fx->m_Emitters[0].m_Space = space;
            Use(fx);
            return Create();
        }

        // Steps emitter 0 alone, giving the stage both the compiled emitter from the prototype and
        // the message record. Going round Update means the instance need not be started and no
        // spawn can add particles.
        void Simulate(tnParticle::InstanceHandle handle, float dt)
        {
            tnParticle::Simulate(Get(handle), EmitterOf(handle), &m_Prototype->m_Emitters[0], Record(), dt);
        }
    };

    // Constant magnitude (with its spread) and max distance curves.
    tnParticle::CompiledModifier Modifier(float magnitude, float max_distance = 0.0f, float spread = 0.0f)
    {
        tnParticle::CompiledModifier modifier;
        // Curves other than the two filled in below stay zeroed.
        memset(&modifier, 0, sizeof(modifier));
        ConstantCurve(&modifier.m_Properties[tnParticleTDF::MODIFIER_KEY_MAGNITUDE], magnitude, spread);
        // The default reach of 0 does not hinder drag or acceleration, which the tests call with
        // it, but it limits a radial push to a particle exactly at the centre.
        ConstantCurve(&modifier.m_Properties[tnParticleTDF::MODIFIER_KEY_MAX_DISTANCE], max_distance);
        return modifier;
    }

    // Gives an array of zeroed particles without an emitter. Their rotation is all zeros and not
    // the identity, so a test whose modifier reads a particle's rotation must set it first.
    void Zeroed(tnArray<tnParticle::Particle>& particles, uint32_t count)
    {
        // The capacity is set first so that the new size fits in it.
        particles.SetCapacity(count);
        particles.SetSize(count);
        memset((void*)particles.Begin(), 0, count * sizeof(tnParticle::Particle));
    }

    // Compares each component with an absolute tolerance. EXPECT rather than ASSERT lets one
    // failure report the other components as well.
    void ExpectVector(const tnVMath::Vector3& expected, const tnVMath::Vector3& actual, float tolerance = 1e-5f)
    {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(expected[k], actual[k], tolerance) << "component " << k;
    }
}

TEST_F(ParticleSimulate, DeadParticlesFreeTheirSlotForTheSameStep)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    // With room for a single particle, the second step can spawn only if the dead one has been
    // removed before the spawn is tried.
    fx->m_Emitters[0].m_MaxParticleCount = 1;
    // The index is the place of the life entry in the emitter properties of basic; reordering them
    // there would change another value here.
    fx->m_Emitters[0].m_Properties[1].m_Points[0].m_Y = 0.15f; // life
    Use(fx);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Emitter* emitter = EmitterOf(handle);
    tnParticle::Update(m_Context, 0.1f, 0);
    ASSERT_EQ(1u, emitter->m_Particles.Size());
    // 0.15 s of life less the full 0.1 s step: a new particle is already aged by the step that
    // spawns it.
    EXPECT_NEAR(0.05f, emitter->m_Particles[0].m_TimeLeft, 1e-6f);
    // The first dies in this step and its slot takes the next spawn.
    tnParticle::Update(m_Context, 0.1f, 0);
    // Spawning before removal would find the array full and leave it empty here. The 0.05 s left
    // shows this is a fresh particle, since the old one would be at -0.05 s.
    ASSERT_EQ(1u, emitter->m_Particles.Size());
    EXPECT_NEAR(0.05f, emitter->m_Particles[0].m_TimeLeft, 1e-6f);
}

TEST_F(ParticleSimulate, AgingRemovesByMovingTheLastParticle)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    // Each life is also stored as the x position, which ageing leaves alone, so the survivors can
    // be told apart afterwards.
    const float lives[] = { 0.05f, 0.5f, 0.05f, 0.7f };
    for (float life : lives)
        Add(emitter, tnVMath::Point3(life, 0.0f, 0.0f))->m_TimeLeft = life;
    tnParticle::UpdateParticles(Get(handle), emitter, Record(), 0.1f);
    // The first particle dies and the last, 0.7, takes slot 0; the third dies too, leaving 0.7 and
    // 0.5. A removal that kept the order would give 0.5 and then 0.7.
    ASSERT_EQ(2u, emitter->m_Particles.Size());
    EXPECT_FLOAT_EQ(0.7f, emitter->m_Particles[0].m_Position.getX());
    EXPECT_FLOAT_EQ(0.5f, emitter->m_Particles[1].m_Position.getX());
}

TEST_F(ParticleSimulate, PropertiesFollowTheParticlesAge)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    // Scale rises from 1 to 3 over a life; red is doubled, so it clamps.
    tnParticleTDF::SplinePoint* scale = fx->m_Emitters[0].m_ParticleProperties[0].m_Points.m_Data;
    // Value 1 with a slope of 2 makes the curve 1 + 2t, so a particle at half its life gets a
    // scale of 2.
    scale[0].m_Y = 1.0f;
    scale[0].m_TY = 2.0f;
    fx->m_Emitters[0].m_ParticleProperties[1].m_Points[0].m_Y = 2.0f;
    Use(fx);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    tnParticle::Particle* half = Add(emitter, tnVMath::Point3(0.0f, 0.0f, 0.0f));
    half->m_SourceColor = tnVMath::Vector4(0.75f, 0.5f, 0.25f, 1.0f);
    tnParticle::Particle* no_life = Add(emitter, tnVMath::Point3(0.0f, 0.0f, 0.0f));
    // Zero life with the time already below zero is the case where an age fraction makes no sense.
    // The curve's end would give a scale of 3, its start gives 1.
    no_life->m_MaxLifeTime = 0.0f;
    no_life->m_TimeLeft = -0.1f;
    tnParticle::EvaluateParticleProperties(emitter, m_Prototype->m_Emitters[0].m_ParticleProperties, Record(), 0.1f);

    // The second Add pushed onto the array after the first pointer was taken, so both are looked
    // up again.
    half = &emitter->m_Particles[0];
    no_life = &emitter->m_Particles[1];
    // The age is taken from the time left as it stands: 0.5 of 1 s gives t = 0.5. Had this call
    // also aged the particle by its 0.1 s step, the scale would be 2.2.
    EXPECT_NEAR(2.0f, half->m_Scale.getX(), 1e-5f);
    EXPECT_EQ(half->m_Scale.getX(), half->m_Scale.getZ());
    // 0.75 doubled is 1.5, held at 1. Green and blue keep their source values, so the channels are
    // scaled separately.
    EXPECT_EQ(1.0f, half->m_Color.getX());
    EXPECT_FLOAT_EQ(0.5f, half->m_Color.getY());
    EXPECT_FLOAT_EQ(0.25f, half->m_Color.getZ());
    // A particle without a life is evaluated at t = 0.
    EXPECT_FLOAT_EQ(1.0f, no_life->m_Scale.getY());
}

// The part removed is magnitude times step, capped at 1. Without the cap a fraction of 2 would
// turn (3, 4, 0) into (-3, -4, 0), a drag that throws particles backwards.
TEST_F(ParticleSimulate, DragSlowsUpToAStop)
{
    struct Case { uint32_t use_direction; float dt; tnVMath::Vector3 expected; };
    const Case cases[] = {
        // mag 10 x dt 0.2 >= 1: all of it, or all along the drag's x axis.
        { 0, 0.2f, tnVMath::Vector3(0.0f, 0.0f, 0.0f) },
        { 1, 0.2f, tnVMath::Vector3(0.0f, 4.0f, 0.0f) },
        // mag 10 x dt 0.05: half of it.
        { 0, 0.05f, tnVMath::Vector3(1.5f, 2.0f, 0.0f) },
        { 1, 0.05f, tnVMath::Vector3(1.5f, 4.0f, 0.0f) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.use_direction);
        SCOPED_TRACE(c.dt);
        const tnParticle::CompiledModifier modifier = Modifier(10.0f);
        tnArray<tnParticle::Particle> particles;
        Zeroed(particles, 1);
        // Different speeds along x and y separate the two modes: drag with a direction takes from
        // the 3 along its axis and must leave the 4 untouched.
        particles[0].m_Velocity = tnVMath::Vector3(3.0f, 4.0f, 0.0f);
        tnParticle::ApplyDrag(particles, modifier, tnVMath::Quat::identity(), c.use_direction != 0, 0.0f, c.dt);
        ExpectVector(c.expected, particles[0].m_Velocity);
    }
}

TEST_F(ParticleSimulate, MagnitudeSpreadFollowsTheSpreadFactor)
{
    // The effective magnitude is 10 plus the spread of 4 times the particle's own factor: 10 - 4 =
    // 6 for the first and 10 + 2 = 12 for the second.
    const tnParticle::CompiledModifier modifier = Modifier(10.0f, 0.0f, 4.0f);
    tnArray<tnParticle::Particle> particles;
    Zeroed(particles, 2);
    particles[0].m_SpreadFactor = -1.0f;
    particles[1].m_SpreadFactor = 0.5f;
    // The step is 1 s, so the velocity gained equals the acceleration itself.
    tnParticle::ApplyAcceleration(particles, modifier, tnVMath::Quat::rotationZ(3.14159265f), 1.0f, 0.0f, 1.0f);
    // Up turned half a turn is down.
    ExpectVector(tnVMath::Vector3(0.0f, -6.0f, 0.0f), particles[0].m_Velocity);
    ExpectVector(tnVMath::Vector3(0.0f, -12.0f, 0.0f), particles[1].m_Velocity);
}

TEST_F(ParticleSimulate, RadialAtTheCentrePushesAlongTheParticlesUp)
{
    // Reach 5 and magnitude 10: over a 0.1 s step a particle within reach gains a speed of 1, with
    // no fall-off by distance.
    const tnParticle::CompiledModifier modifier = Modifier(10.0f, 5.0f);
    tnArray<tnParticle::Particle> particles;
    Zeroed(particles, 3);
    const tnVMath::Point3 centre(1.0f, 1.0f, 0.0f);
    particles[0].m_Position = centre;
    // At the centre there is no outward direction to normalise, so the particle's own up axis is
    // used. A quarter turn about z takes (0, 1, 0) to (-1, 0, 0).
    particles[0].m_Rotation = tnVMath::Quat::rotationZ(1.5707964f);
    // 3 from the centre, inside the reach; the next particle is 5.5 away and outside it.
    particles[1].m_Position = tnVMath::Point3(1.0f, 4.0f, 0.0f);
    particles[2].m_Position = tnVMath::Point3(1.0f, 6.5f, 0.0f);
    tnParticle::ApplyRadial(particles, modifier, centre, 1.0f, 0.0f, 0.1f);
    ExpectVector(tnVMath::Vector3(-1.0f, 0.0f, 0.0f), particles[0].m_Velocity);
    ExpectVector(tnVMath::Vector3(0.0f, 1.0f, 0.0f), particles[1].m_Velocity);
    // Beyond the max distance.
    ExpectVector(tnVMath::Vector3(0.0f, 0.0f, 0.0f), particles[2].m_Velocity);
}

TEST_F(ParticleSimulate, VortexTurnsAboutItsAxis)
{
    // The reach is measured from the axis and not from the modifier's position. The first particle
    // is 7 along the axis, past the reach of 5, and is still pushed.
    const tnParticle::CompiledModifier modifier = Modifier(10.0f, 5.0f);
    tnArray<tnParticle::Particle> particles;
    Zeroed(particles, 3);
    // The axis is x: the modifier's z turned a quarter about y.
    const tnVMath::Quat rotation = tnVMath::Quat::rotationY(1.5707964f);
    particles[0].m_Position = tnVMath::Point3(7.0f, 0.0f, 0.0f); // on the axis, far along it
    particles[1].m_Position = tnVMath::Point3(-3.0f, 2.0f, 0.0f);
    particles[2].m_Position = tnVMath::Point3(0.0f, 0.0f, 5.5f); // farther from the axis than 5
    tnParticle::ApplyVortex(particles, modifier, tnVMath::Point3(0.0f, 0.0f, 0.0f), rotation, 1.0f, 0.0f, 0.1f);
    // A particle on the axis has no tangent to follow, so it is pushed along the modifier's own
    // negative x axis; with this rotation that is (0, 0, 1).
    ExpectVector(tnVMath::Rotate(rotation, tnVMath::Vector3(-1.0f, 0.0f, 0.0f)), particles[0].m_Velocity);
    // x cross (0, 2, 0) points along z.
    ExpectVector(tnVMath::Vector3(0.0f, 0.0f, 1.0f), particles[1].m_Velocity);
    ExpectVector(tnVMath::Vector3(0.0f, 0.0f, 0.0f), particles[2].m_Velocity);
}

// The limit includes its boundary: distance 0 is within a reach of 0, while 0.01 is already
// outside.
TEST_F(ParticleSimulate, ZeroMaxDistanceReachesOnlyTheCentre)
{
    const tnParticle::CompiledModifier modifier = Modifier(10.0f);
    tnArray<tnParticle::Particle> particles;
    Zeroed(particles, 2);
    // This particle sits at the centre and is pushed along its own up axis, which the zeroed
    // quaternion could not give.
    particles[0].m_Rotation = tnVMath::Quat::identity();
    particles[1].m_Position = tnVMath::Point3(0.01f, 0.0f, 0.0f);
    tnParticle::ApplyRadial(particles, modifier, tnVMath::Point3(0.0f, 0.0f, 0.0f), 1.0f, 0.0f, 0.1f);
    ExpectVector(tnVMath::Vector3(0.0f, 1.0f, 0.0f), particles[0].m_Velocity);
    ExpectVector(tnVMath::Vector3(0.0f, 0.0f, 0.0f), particles[1].m_Velocity);
}

// Instance scale 2: world-space emitters double pushes and reach, emitter-space ones do not.
TEST_F(ParticleSimulate, InstanceScaleReachesWorldSpaceModifiers)
{
    // The expected velocity is that after one 0.1 s step from rest. The modifier in the fixture
    // has magnitude 10, which gives a speed of 1 unscaled, and a reach of 5 about (1, 0, 0).
    struct Case { tnParticleTDF::ModifierType type; tnParticleTDF::EmissionSpace space; tnVMath::Point3 at; tnVMath::Vector3 velocity; };
    const Case cases[] = {
        { tnParticleTDF::MODIFIER_TYPE_ACCELERATION, tnParticleTDF::EMISSION_SPACE_WORLD, tnVMath::Point3(0.0f, 0.0f, 0.0f), tnVMath::Vector3(0.0f, 2.0f, 0.0f) },
        { tnParticleTDF::MODIFIER_TYPE_ACCELERATION, tnParticleTDF::EMISSION_SPACE_EMITTER, tnVMath::Point3(0.0f, 0.0f, 0.0f), tnVMath::Vector3(0.0f, 1.0f, 0.0f) },
        // The centre (1, 0, 0) becomes (2, 0, 0) and the reach 10: 8 away is pushed twice as hard.
        { tnParticleTDF::MODIFIER_TYPE_RADIAL, tnParticleTDF::EMISSION_SPACE_WORLD, tnVMath::Point3(10.0f, 0.0f, 0.0f), tnVMath::Vector3(2.0f, 0.0f, 0.0f) },
        { tnParticleTDF::MODIFIER_TYPE_RADIAL, tnParticleTDF::EMISSION_SPACE_EMITTER, tnVMath::Point3(9.0f, 0.0f, 0.0f), tnVMath::Vector3(0.0f, 0.0f, 0.0f) },
        { tnParticleTDF::MODIFIER_TYPE_RADIAL, tnParticleTDF::EMISSION_SPACE_EMITTER, tnVMath::Point3(4.0f, 0.0f, 0.0f), tnVMath::Vector3(1.0f, 0.0f, 0.0f) },
        // About the z axis through the centre, 8 away along y.
        { tnParticleTDF::MODIFIER_TYPE_VORTEX, tnParticleTDF::EMISSION_SPACE_WORLD, tnVMath::Point3(2.0f, 8.0f, 0.0f), tnVMath::Vector3(-2.0f, 0.0f, 0.0f) },
        { tnParticleTDF::MODIFIER_TYPE_VORTEX, tnParticleTDF::EMISSION_SPACE_EMITTER, tnVMath::Point3(1.0f, 8.0f, 0.0f), tnVMath::Vector3(0.0f, 0.0f, 0.0f) },
        { tnParticleTDF::MODIFIER_TYPE_VORTEX, tnParticleTDF::EMISSION_SPACE_EMITTER, tnVMath::Point3(1.0f, 4.0f, 0.0f), tnVMath::Vector3(-1.0f, 0.0f, 0.0f) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.type);
        SCOPED_TRACE((int)c.space);
        const tnParticle::InstanceHandle handle = UseModifier(c.type, c.space);
        tnParticle::SetScale(m_Context, handle, 2.0f);
        tnParticle::Particle* p = Add(EmitterOf(handle), c.at);
        // The particle starts at rest, so it can move in this step only if the push is added to
        // the velocity before the position is advanced. A push of 2 then moves it by 0.2.
        Simulate(handle, 0.1f);
        ExpectVector(c.velocity, p->m_Velocity);
        // One step of the new velocity moves it.
        ExpectVector(tnVMath::Vector3(c.at) + c.velocity * 0.1f, tnVMath::Vector3(p->m_Position));
        // The instance goes before the prototype it was made from, and the pointer is cleared so
        // that the next round does not start with a deleted prototype.
        tnParticle::DestroyInstance(m_Context, handle);
        tnParticle::DeletePrototype(m_Prototype);
        m_Prototype = 0;
    }
}

TEST_F(ParticleSimulate, ModifierPositionFollowsTheInstanceInWorldSpace)
{
    tnParticle::InstanceHandle handle = UseModifier(tnParticleTDF::MODIFIER_TYPE_RADIAL, tnParticleTDF::EMISSION_SPACE_WORLD);
    // The record is edited after the instance exists. GetModifierPosition is handed the record on
    // each call, so the change counts without building the prototype again.
    Record()->m_Position.m_Z = 1.0f;
    Record()->m_Rotation.m_Z = 0.70710677f; // a quarter about z
    Record()->m_Rotation.m_W = 0.70710677f;
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(5.0f, 0.0f, 0.0f));
    tnParticle::SetScale(m_Context, handle, 2.0f);
    const tnParticleTDF::Modifier* modifier = &Record()->m_Modifiers[0];
    // (0, 0, 1) + the modifier's (1, 0, 0) turned a quarter: (0, 1, 1); scaled in x and y, moved.
    ExpectVector(tnVMath::Vector3(5.0f, 2.0f, 1.0f), tnVMath::Vector3(tnParticle::GetModifierPosition(Get(handle), Record(), modifier)));
    // Scaling along z is off until asked for: only now does the z of 1 become 2.
    tnParticle::SetScaleAlongZ(m_Context, handle, true);
    ExpectVector(tnVMath::Vector3(5.0f, 2.0f, 2.0f), tnVMath::Vector3(tnParticle::GetModifierPosition(Get(handle), Record(), modifier)));
    // In emitter space the instance's position and scale stay out of the result, which leaves the
    // emitter's own transform of the modifier.
    Record()->m_Space = tnParticleTDF::EMISSION_SPACE_EMITTER;
    ExpectVector(tnVMath::Vector3(0.0f, 1.0f, 1.0f), tnVMath::Vector3(tnParticle::GetModifierPosition(Get(handle), Record(), modifier)));
}

TEST_F(ParticleSimulate, StretchWithVelocity)
{
    struct Case { bool with_velocity; float speed; float scale_y; };
    // The y stretch factor of 1 counts in full at a speed of 120 and by half at 60, giving 1 + 0.5
    // = 1.5. Without the velocity flag it counts in full at the same 60.
    const Case cases[] = { {true, 120.0f, 2.0f}, {true, 60.0f, 1.5f}, {true, 0.0f, 1.0f}, {false, 60.0f, 2.0f} };
    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.speed);
        Record()->m_StretchWithVelocity = c.with_velocity;
        tnParticle::Emitter* emitter = EmitterOf(handle);
        // One instance serves all cases, so the particle of the case before is dropped first.
        emitter->m_Particles.SetSize(0);
        tnParticle::Particle* p = Add(emitter, tnVMath::Point3(0.0f, 0.0f, 0.0f));
        p->m_Velocity = tnVMath::Vector3(0.0f, c.speed, 0.0f);
        p->m_SourceStretchFactorX = 0.5f;
        p->m_SourceStretchFactorY = 1.0f;
        Simulate(handle, 0.01f);
        EXPECT_NEAR(c.scale_y, p->m_Scale.getY(), 1e-5f);
        // The x factor of 0.5 is applied whatever the speed, and z is never stretched.
        EXPECT_FLOAT_EQ(1.5f, p->m_Scale.getX());
        EXPECT_FLOAT_EQ(1.0f, p->m_Scale.getZ());
    }
}

TEST_F(ParticleSimulate, MovementDirectionTurnsUpAlongTheVelocity)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    fx->m_Emitters[0].m_ParticleOrientation = tnParticleTDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION;
    Use(fx);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    // The last of these points straight against up, where the turn from one to the other has no
    // single axis. The lengths 3, 2 and 1 show that speed does not matter.
    const tnVMath::Vector3 velocities[] = { tnVMath::Vector3(3.0f, 0.0f, 0.0f), tnVMath::Vector3(0.0f, 0.0f, -2.0f), tnVMath::Vector3(0.0f, -1.0f, 0.0f) };
    for (const tnVMath::Vector3& v : velocities)
        Add(emitter, tnVMath::Point3(0.0f, 0.0f, 0.0f))->m_Velocity = v;
    Add(emitter, tnVMath::Point3(0.0f, 0.0f, 0.0f))->m_Velocity = tnVMath::Vector3(0.001f, 0.0f, 0.0f); // too slow to turn
    tnParticle::EvaluateParticleProperties(emitter, m_Prototype->m_Emitters[0].m_ParticleProperties, Record(), 0.1f);
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const tnParticle::Particle& p = emitter->m_Particles[i];
        ExpectVector(tnVMath::Normalize(velocities[i]), tnVMath::Rotate(p.m_Rotation, tnVMath::Vector3(0.0f, 1.0f, 0.0f)), 1e-4f);
    }
    // A w of 1 in a unit quaternion means no turn, so the slow particle kept its rotation.
    EXPECT_NEAR(1.0f, emitter->m_Particles[3].m_Rotation.getW(), 1e-5f);
}

TEST_F(ParticleSimulate, AngularVelocityAccumulates)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    fx->m_Emitters[0].m_ParticleOrientation = tnParticleTDF::PARTICLE_ORIENTATION_ANGULAR_VELOCITY;
    // The angular-velocity curve reuses the scale entry: a factor of 1 over life.
    fx->m_Emitters[0].m_ParticleProperties[0].m_Key = tnParticleTDF::PARTICLE_KEY_ANGULAR_VELOCITY;
    Use(fx);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::Emitter* emitter = EmitterOf(handle);
    Add(emitter, tnVMath::Point3(0.0f, 0.0f, 0.0f))->m_SourceAngularVelocity = 45.0f;
    // Each call adds 45 x 0.5 = 22.5 degrees to the rotation left by the one before. Rebuilding it
    // from the source rotation every time would end at 22.5 instead of 90.
    for (int i = 0; i < 4; ++i)
        tnParticle::EvaluateParticleProperties(emitter, m_Prototype->m_Emitters[0].m_ParticleProperties, Record(), 0.5f);
    // 45 degrees a second for 2 s.
    const tnVMath::Quat& q = emitter->m_Particles[0].m_Rotation;
    // A quaternion holds the half angle: sin 45 and cos 45 degrees for a quarter turn.
    EXPECT_NEAR(0.70710677f, q.getZ(), 1e-5f);
    EXPECT_NEAR(0.70710677f, q.getW(), 1e-5f);
}

// The axis index picks the component that gets sin(angle / 2), and w gets cos(angle / 2). For 7
// rad both are negative, and the sign is kept rather than flipped.
TEST(ParticleRotation, QuatFromAngle)
{
    struct Case { uint32_t axis; float angle; tnVMath::Quat expected; };
    const Case cases[] = {
        { 2, 3.14159265f, tnVMath::Quat(0.0f, 0.0f, 1.0f, 0.0f) },
        { 0, 0.0f, tnVMath::Quat(0.0f, 0.0f, 0.0f, 1.0f) },
        { 0, 1.5707964f, tnVMath::Quat(0.70710677f, 0.0f, 0.0f, 0.70710677f) },
        { 1, -1.5707964f, tnVMath::Quat(0.0f, -0.70710677f, 0.0f, 0.70710677f) },
        { 2, 7.0f, tnVMath::Quat(0.0f, 0.0f, sinf(3.5f), cosf(3.5f)) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        const tnVMath::Quat q = tnParticle::QuatFromAngle(c.axis, c.angle);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(c.expected[k], q[k], 4e-4f) << k;
    }
}

TEST(ParticleRotation, TableFollowsTheCosine)
{
    // The sweep covers more than one and a half turns each way, so wrapping is tried for negative
    // angles too.
    for (float h = -10.0f; h <= 10.0f; h += 0.01f)
    {
        // Straight lines between cosines 2 pi / 128 apart miss by at most about 3e-4, while the
        // nearest such entry can be 0.02 off. The tolerance admits the first and not the second.
        EXPECT_NEAR(cosf(h), tnParticle::TableCos(h), 4e-4f) << h;
        EXPECT_NEAR(sinf(h), tnParticle::TableSin(h), 4e-4f) << h;
    }
    // On a table entry the value is exact.
    EXPECT_FLOAT_EQ((float)cos(2.0 * M_PI * 3.0 / 128.0), tnParticle::TableCos((float)(M_PI * 6.0 / 128.0)));
    // An angle past any integer count of steps still lands on the table; one
    // that is not finite has no cosine.
    EXPECT_LE(fabsf(tnParticle::TableCos(1e30f)), 1.0f);
    // The bound also rejects NaN, as a comparison with NaN is false. Neighbouring floats near 1e30
    // are many turns apart, so only the range is worth checking.
    EXPECT_LE(fabsf(tnParticle::TableSin(-1e30f)), 1.0f);
    EXPECT_TRUE(isnan(tnParticle::TableCos(NAN)));
    EXPECT_TRUE(isnan(tnParticle::TableSin(INFINITY)));
}
