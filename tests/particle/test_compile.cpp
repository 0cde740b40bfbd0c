/*
 * Checks how spline points become sampled curves and how effect messages become compiled emitters.
 * The curve tests build points or segments by hand and call the evaluate, sample and lookup
 * functions directly. The compile tests start from an encoded fixture, or from a loaded message
 * they change before compiling, and then read curves, blend modes and the life-time bound from the
 * prototype's emitters. Each prototype is deleted by the test that made it, since these tests use
 * no fixture class that would do so.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "common/log_capture.h"
#include "particle/particle_test_util.h"

using namespace tnParticleTest;

namespace
{
    // The tangent is a direction, not a slope: the curve's slope at the point is ty / tx, so (2,
    // 3) means 1.5 and (1, 0) means flat.
    tnParticleTDF::SplinePoint Point(float x, float y, float tx, float ty)
    {
        tnParticleTDF::SplinePoint p;
        p.m_X = x;
        p.m_Y = y;
        p.m_TX = tx;
        p.m_TY = ty;
        return p;
    }

    // Compares the bytes of the segments and the spread together, with no tolerance. This is
    // stricter than comparing floats: 0.0 and -0.0 count as different.
    bool SameCurve(const tnParticle::SampledCurve& a, const tnParticle::SampledCurve& b)
    {
        return memcmp(&a, &b, sizeof(a)) == 0;
    }
}

// A lone point is extended in both directions as y + (t - x) * ty / tx. For t = 1.25 that is 2 + 1
// * 1.5 = 3.5, and for t = -0.75 it is 2 - 1 * 1.5 = 0.5.
TEST(ParticleCurves, SinglePointIsALineOfItsTangent)
{
    const tnParticleTDF::SplinePoint p = Point(0.25f, 2.0f, 2.0f, 3.0f);
    struct Case { float t; float expected; };
    const Case cases[] = { {0.25f, 2.0f}, {1.25f, 3.5f}, {-0.75f, 0.5f} };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, tnParticle::EvaluateSpline(&p, 1, c.t)) << c.t;

    tnParticle::SampledCurve curve;
    tnParticle::SampleCurve(&p, 1, &curve);
    for (uint32_t k = 0; k < tnParticle::PROPERTY_SAMPLE_COUNT; ++k)
        EXPECT_NEAR(1.5f, curve.m_Segments[k].m_Slope, 1e-4f) << k;
    // The lookup at 1.0 uses the last segment and must still land on the line, 0.75 to the right
    // of the point: 2 + 1.125 = 3.125.
    EXPECT_NEAR(2.0f + 0.75f * 1.5f, tnParticle::SampleProperty(curve, 1.0f), 1e-5f);
}

TEST(ParticleCurves, HermiteSegmentsThroughTheirPoints)
{
    const tnParticleTDF::SplinePoint points[] = { Point(0.0f, 0.0f, 1.0f, 0.0f), Point(0.5f, 1.0f, 1.0f, 0.0f), Point(1.0f, 0.0f, 1.0f, 0.0f) };
    struct Case { float t; float expected; };
    // t is first mapped to s within its segment: 0.25 lies halfway through the first one, so s =
    // 0.5 and the value is 3 * 0.25 - 2 * 0.125 = 0.5.
    const Case cases[] = {
        {0.0f, 0.0f}, {0.5f, 1.0f}, {0.25f, 0.5f}, {1.0f, 0.0f},
        // Flat tangents: the smoothstep 3s^2 - 2s^3 at s = 0.25 of the second segment, 1 - 0.15625.
        {0.625f, 0.84375f},
        // Beyond the last point the last segment's cubic goes on: 2s^3 - 3s^2 + 1 at s = 2.
        {1.5f, 5.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, tnParticle::EvaluateSpline(points, 3, c.t)) << c.t;
}

TEST(ParticleCurves, PropertyWithoutPointsStaysZero)
{
    EXPECT_EQ(0.0f, tnParticle::EvaluateSpline(nullptr, 0, 0.5f));
    tnParticle::SampledCurve curve;
    // All bits set make every float a NaN, which never equals 0, so the checks below pass only if
    // SampleCurve writes the zeros itself.
    memset(&curve, 0xFF, sizeof(curve));
    tnParticle::SampleCurve(nullptr, 0, &curve);
    for (uint32_t k = 0; k < tnParticle::PROPERTY_SAMPLE_COUNT; ++k)
    {
        EXPECT_EQ(0.0f, curve.m_Segments[k].m_Y);
        EXPECT_EQ(0.0f, curve.m_Segments[k].m_Slope);
    }
}

TEST(ParticleCurves, LookupPicksTheSegmentOfT)
{
    tnParticle::SampledCurve curve;
    // With flat segments whose value is their own index, the result of a lookup names the segment
    // it picked. 0.5 gives 0.5 * 64 = 32, while 1.0 would give 64 and is held at the last index,
    // 63.
    for (uint32_t k = 0; k < tnParticle::PROPERTY_SAMPLE_COUNT; ++k)
    {
        curve.m_Segments[k].m_X = (float)k / 64.0f;
        curve.m_Segments[k].m_Y = (float)k;
        curve.m_Segments[k].m_Slope = 0.0f;
    }
    struct Case { float t; float expected; };
    const Case cases[] = {
        {0.0f, 0.0f}, {0.5f, 32.0f}, {1.0f, 63.0f}, {2.0f, 63.0f},
        // Truncated towards zero: just below 0 is still segment 0, -1/64 and below wrap to the last.
        {-0.001f, 0.0f}, {-0.5f, 63.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, tnParticle::SampleProperty(curve, c.t)) << c.t;
}

TEST(ParticleCompile, PropertiesOutOfKeyOrderCompileTheSameCurves)
{
    tnParticle::Prototype* ordered = NewPrototype("ordered");
    tnParticle::Prototype* shuffled = NewPrototype("shuffled");
    ASSERT_NE(nullptr, ordered);
    ASSERT_NE(nullptr, shuffled);
    const tnParticle::CompiledEmitter& a = ordered->m_Emitters[0];
    const tnParticle::CompiledEmitter& b = shuffled->m_Emitters[0];
    // The loops run over the whole key range rather than the entries of the fixture, so a key
    // without an entry has to match as well.
    for (uint32_t k = 0; k < tnParticleTDF::EMITTER_KEY_COUNT; ++k)
        EXPECT_TRUE(SameCurve(a.m_Properties[k], b.m_Properties[k])) << "emitter key " << k;
    for (uint32_t k = 0; k < tnParticleTDF::PARTICLE_KEY_COUNT; ++k)
        EXPECT_TRUE(SameCurve(a.m_ParticleProperties[k], b.m_ParticleProperties[k])) << "particle key " << k;
    for (uint32_t k = 0; k < tnParticleTDF::MODIFIER_KEY_COUNT; ++k)
        EXPECT_TRUE(SameCurve(a.m_Modifiers[0].m_Properties[k], b.m_Modifiers[0].m_Properties[k])) << "modifier key " << k;
    EXPECT_EQ(a.m_MaxParticleLifeTime, b.m_MaxParticleLifeTime);
    // The curves carry their spreads; particle curves have none.
    EXPECT_FLOAT_EQ(0.7f, a.m_Properties[tnParticleTDF::EMITTER_KEY_PARTICLE_RED].m_Spread);
    EXPECT_FLOAT_EQ(1.5f, a.m_Modifiers[0].m_Properties[tnParticleTDF::MODIFIER_KEY_MAX_DISTANCE].m_Spread);
    EXPECT_EQ(0.0f, a.m_ParticleProperties[tnParticleTDF::PARTICLE_KEY_RED].m_Spread);
    tnParticle::DeletePrototype(ordered);
    tnParticle::DeletePrototype(shuffled);
}

// The slope is a rise per whole unit of t, and it is added in full although a segment covers just
// 1/64 of that. A segment at 2 with slope 1.5 therefore counts as 3.5, and a falling one counts
// with its start value.
TEST(ParticleCompile, MaxLifeIsTheLargestValuePlusRise)
{
    tnParticle::Prototype* prototype = NewPrototype("ordered");
    ASSERT_NE(nullptr, prototype);
    const tnParticle::SampledCurve& life = prototype->m_Emitters[0].m_Properties[tnParticleTDF::EMITTER_KEY_PARTICLE_LIFE_TIME];
    float expected = 0.0f;
    for (uint32_t k = 0; k < tnParticle::PROPERTY_SAMPLE_COUNT; ++k)
        expected = fmaxf(expected, life.m_Segments[k].m_Y + fmaxf(0.0f, life.m_Segments[k].m_Slope));
    // Makes sure the fixture's life curve gives a bound well above the starting value of 0, so the
    // equality below cannot hold merely because both sides are zero.
    EXPECT_GT(expected, 5.0f);
    EXPECT_EQ(expected, prototype->m_Emitters[0].m_MaxParticleLifeTime);
    tnParticle::DeletePrototype(prototype);

    // Negative life curves give 0.
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    // Entry 1 of this fixture is the life-time curve. The maximum starts from 0, so values below
    // zero cannot pull it down.
    fx->m_Emitters[0].m_Properties[1].m_Points[0].m_Y = -2.0f;
    prototype = tnParticle::NewPrototypeFromTDF(fx);
    EXPECT_EQ(0.0f, prototype->m_Emitters[0].m_MaxParticleLifeTime);
    tnParticle::DeletePrototype(prototype);
}

TEST(ParticleCompile, AddWithAlphaReadsAdd)
{
    tnParticle::Prototype* prototype = NewPrototype("blend");
    ASSERT_NE(nullptr, prototype);
    EXPECT_EQ((uint32_t)tnParticleTDF::BLEND_MODE_ADD, prototype->m_Emitters[0].m_BlendMode);
    // The message kept by the prototype must agree with the compiled emitter, because the blend
    // mode can be read from either place.
    EXPECT_EQ(tnParticleTDF::BLEND_MODE_ADD, prototype->m_Message->m_Emitters[0].m_BlendMode);
    EXPECT_EQ((uint32_t)tnParticleTDF::BLEND_MODE_SCREEN, prototype->m_Emitters[1].m_BlendMode);
    EXPECT_EQ(tnHashString64("anim_a2"), prototype->m_Emitters[1].m_Animation);
    tnParticle::DeletePrototype(prototype);
}

TEST(ParticleCompile, InvalidKeysWarnAndCompilingGoesOn)
{
    tnTest::LogCapture log;
    tnParticle::Prototype* prototype = NewPrototype("bad_keys");
    ASSERT_NE(nullptr, prototype);
    EXPECT_EQ(1u, log.CountLine("WARNING:PARTICLE: The key 15 is not a valid emitter key."));
    EXPECT_EQ(1u, log.CountLine("WARNING:PARTICLE: The key 9 is not a valid particle key."));
    EXPECT_EQ(1u, log.CountLine("WARNING:PARTICLE: The key 2 is not a valid modifier key."));
    // The total proves that the three bad keys are the sole cause of output: one line each and
    // nothing about the valid entries around them.
    EXPECT_EQ(3u, log.Size());
    // The valid entries after each bad one are compiled.
    const tnParticle::CompiledEmitter& e = prototype->m_Emitters[0];
    EXPECT_FLOAT_EQ(3.0f, e.m_Properties[tnParticleTDF::EMITTER_KEY_SPAWN_RATE].m_Segments[0].m_Y);
    EXPECT_FLOAT_EQ(2.0f, e.m_MaxParticleLifeTime);
    EXPECT_FLOAT_EQ(4.0f, e.m_ParticleProperties[tnParticleTDF::PARTICLE_KEY_SCALE].m_Segments[10].m_Y);
    EXPECT_FLOAT_EQ(5.0f, e.m_Modifiers[0].m_Properties[tnParticleTDF::MODIFIER_KEY_MAGNITUDE].m_Segments[0].m_Y);
    tnParticle::DeletePrototype(prototype);
}

TEST(ParticleCompile, LaterEntriesOfAKeyWin)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
    // Entry 2 (particle size) is turned into a second life-time entry.
    fx->m_Emitters[0].m_Properties[2].m_Key = tnParticleTDF::EMITTER_KEY_PARTICLE_LIFE_TIME;
    fx->m_Emitters[0].m_Properties[2].m_Points[0].m_Y = 3.0f;
    tnParticle::Prototype* prototype = tnParticle::NewPrototypeFromTDF(fx);
    EXPECT_FLOAT_EQ(3.0f, prototype->m_Emitters[0].m_Properties[tnParticleTDF::EMITTER_KEY_PARTICLE_LIFE_TIME].m_Segments[0].m_Y);
    // After the key change no entry is left for the particle size, so its curve stays at zero.
    EXPECT_EQ(0.0f, prototype->m_Emitters[0].m_Properties[tnParticleTDF::EMITTER_KEY_PARTICLE_SIZE].m_Segments[0].m_Y);
    tnParticle::DeletePrototype(prototype);
}
