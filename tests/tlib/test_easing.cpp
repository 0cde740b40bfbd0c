/*
 * Pins down the easing lookup by calling GetValue with a bare type number and with a Curve object,
 * and comparing the results with known numbers. A built-in curve acts as a table whose entry i
 * stands for t = i/63; times between two entries are interpolated linearly and times outside 0 to
 * 1 take the nearest end. Custom curves go through a helper that wraps a plain array in the vector
 * the curve points to. The range tests walk the types by number, so they depend on the order of
 * the type constants.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "tlib/math/easing.h"

using namespace tnEasing;

namespace
{
    // t of table entry i.
    float SampleT(int i)
    {
        // Entry 63 maps to exactly 1. A time made here falls on a table entry, apart from
        // rounding, so the looked-up value can be compared with the formula itself.
        return i / 63.0f;
    }

    // Evaluates a custom curve holding a copy of the given values. With count 0 the loop never
    // runs, so values may be null.
    float Custom(const float* values, int32_t count, float t)
    {
        tnVMath::FloatVector vector(count);
        for (int32_t i = 0; i < count; ++i)
            vector.m_Values[i] = values[i];
        // The curve is given the address of a local vector, so it has to be evaluated before this
        // function returns; a returned curve would point at a dead object.
        Curve curve(TYPE_CUSTOM);
        curve.m_CustomCurve = &vector;
        return GetValue(curve, t);
    }
}

TEST(Easing, LinearInterpolatesAndClamps)
{
    struct Case { float t; float expected; };
    const Case cases[] =
    {
        { 0.5f, 0.5f },   // between entries 31 and 32
        { 0.0f, 0.0f },
        { 1.0f, 1.0f },
        { -1.0f, 0.0f },
        { 2.0f, 1.0f },
        { NAN, 0.0f },    // a non-number time takes the start
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(c.expected, GetValue(TYPE_LINEAR, c.t));
        // A default-constructed curve has to give the same results as the linear type.
        EXPECT_EQ(c.expected, GetValue(Curve(), c.t));
    }
    // 0.3 x 63 = 18.9, so this value is blended from entries 18 and 19 and may be off by rounding,
    // unlike the exact cases above.
    EXPECT_FLOAT_EQ(0.3f, GetValue(TYPE_LINEAR, 0.3f));
}

TEST(Easing, SamplesFollowTheCurveFormulas)
{
    // Reference values of the formulas at table entries, computed independently.
    struct Case { const char* name; uint32_t type; int entry; float expected; };
    // Entry 21 is t = 1/3, 42 is 2/3, 9 is 1/7 and 54 is 6/7. INCUBIC at entry 21 is thus (1/3)^3
    // = 0.0370370, and OUTQUART is 1 - (2/3)^4 = 0.8024691.
    const Case cases[] =
    {
        { "INCUBIC", TYPE_INCUBIC, 21, 0.0370370f },
        { "OUTQUART", TYPE_OUTQUART, 21, 0.8024691f },
        { "INOUTQUINT", TYPE_INOUTQUINT, 21, 0.0658436f },
        { "OUTINQUAD", TYPE_OUTINQUAD, 42, 0.5555556f },
        { "INSINE", TYPE_INSINE, 21, 0.1339746f },
        { "OUTINSINE", TYPE_OUTINSINE, 21, 0.4330127f },
        { "INEXPO", TYPE_INEXPO, 42, 0.0982126f },
        { "OUTEXPO", TYPE_OUTEXPO, 21, 0.9016882f },
        { "INOUTEXPO first half", TYPE_INOUTEXPO, 21, 0.0491063f },
        { "INOUTEXPO second half", TYPE_INOUTEXPO, 42, 0.9508689f },
        { "INCIRC", TYPE_INCIRC, 21, 0.0571910f },
        { "INELASTIC", TYPE_INELASTIC, 42, 0.0760012f },
        { "OUTELASTIC", TYPE_OUTELASTIC, 21, 0.9239988f },
        { "OUTINELASTIC first half", TYPE_OUTINELASTIC, 21, 0.5075403f },
        { "OUTINELASTIC second half", TYPE_OUTINELASTIC, 42, 0.5092495f },
        { "INBACK", TYPE_INBACK, 21, -0.0890059f },
        { "OUTBACK", TYPE_OUTBACK, 42, 1.0890059f },
        { "INOUTBACK first half", TYPE_INOUTBACK, 21, -0.0440674f },
        { "INOUTBACK second half", TYPE_INOUTBACK, 42, 1.0440674f },
        { "OUTBOUNCE", TYPE_OUTBOUNCE, 21, 0.8402778f },
        { "INBOUNCE", TYPE_INBOUNCE, 42, 0.1597222f },
        { "OUTINBOUNCE first rise", TYPE_OUTINBOUNCE, 9, 0.3086735f },
        { "OUTINBOUNCE first half bounce", TYPE_OUTINBOUNCE, 21, 0.3611111f },
        { "OUTINBOUNCE second half", TYPE_OUTINBOUNCE, 54, 0.6913265f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.expected, GetValue(c.type, SampleT(c.entry)), 1e-6f);
    }

    // Between entries the value is interpolated, not the formula: INQUAD at 0.5 is
    // the mean of (31/63)^2 and (32/63)^2 rather than 0.25.
    EXPECT_NEAR(0.2500630f, GetValue(TYPE_INQUAD, 0.5f), 1e-7f);
}

TEST(Easing, EveryCurveStartsAtZeroAndEndsAtOne)
{
    // Counting from 0 up to TYPE_CUSTOM covers the built-in curves only while they are numbered
    // without gaps below it. A curve added after TYPE_CUSTOM would not be tested here.
    for (uint32_t type = 0; type < TYPE_CUSTOM; ++type)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(0.0f, GetValue(type, 0.0f));
        EXPECT_EQ(1.0f, GetValue(type, 1.0f));
        EXPECT_EQ(0.0f, GetValue(type, -0.5f));
        EXPECT_EQ(1.0f, GetValue(type, 3.0f));
        for (int i = 0; i <= 10; ++i)
            EXPECT_EQ(GetValue(type, i / 10.0f), GetValue(Curve(type), i / 10.0f));
    }
    // Its formula would give 2^-10 - 0.001 and 0.999 at the ends.
    EXPECT_EQ(0.0f, GetValue(TYPE_INEXPO, 0.0f));
    EXPECT_EQ(1.0f, GetValue(TYPE_INEXPO, 1.0f));
}

TEST(Easing, OnlyElasticAndBackLeaveTheUnitRange)
{
    for (uint32_t type = 0; type < TYPE_CUSTOM; ++type)
    {
        SCOPED_TRACE(type);
        // Both starting values lie inside the unit range, so they cannot be mistaken for a curve
        // that leaves it.
        float low = 1.0f, high = 0.0f;
        // 1000 steps over 63 table segments put about 16 samples in each one.
        for (int i = 0; i <= 1000; ++i)
        {
            const float v = GetValue(type, i / 1000.0f);
            low = fminf(low, v);
            high = fmaxf(high, v);
        }
        // Relies on the elastic and back types standing side by side in the enumeration, from
        // TYPE_INELASTIC to TYPE_OUTINBACK.
        const bool leaves = type >= TYPE_INELASTIC && type <= TYPE_OUTINBACK;
        if (!leaves)
        {
            EXPECT_GE(low, 0.0f);
            EXPECT_LE(high, 1.0f);
        }
        if (type == TYPE_INBACK)
        {
            EXPECT_LT(low, -0.09f);    // dips below 0 at its start
            EXPECT_EQ(1.0f, high);
        }
        if (type == TYPE_OUTBACK)
        {
            EXPECT_GT(high, 1.09f);    // overshoots before settling
            EXPECT_EQ(0.0f, low);
        }
    }
    EXPECT_LT(GetValue(TYPE_INBACK, 0.2f), 0.0f);
    EXPECT_GT(GetValue(TYPE_OUTBACK, 0.8f), 1.0f);
}

TEST(Easing, CustomCurves)
{
    const float peak[] = { 0.0f, 1.0f, 0.0f };
    const float single[] = { 0.7f };
    const float ramp[] = { 2.0f, 4.0f };
    const float steps[] = { 0.0f, 10.0f, 20.0f, 40.0f };
    struct Case { const char* name; const float* values; int32_t count; float t; float expected; };
    // n values span n - 1 equal segments. With four values, 5/6 x 3 = 2.5, halfway between 20 and
    // 40, which gives 30.
    const Case cases[] =
    {
        { "peak at 0.5", peak, 3, 0.5f, 1.0f },
        { "peak at 0.25", peak, 3, 0.25f, 0.5f },
        { "peak at 0.75", peak, 3, 0.75f, 0.5f },
        { "peak at 0", peak, 3, 0.0f, 0.0f },
        { "peak at 1", peak, 3, 1.0f, 0.0f },
        { "single value", single, 1, 0.3f, 0.7f },
        { "single value at 1", single, 1, 1.0f, 0.7f },
        { "ramp middle", ramp, 2, 0.5f, 3.0f },
        { "ramp before start", ramp, 2, -5.0f, 2.0f },
        { "ramp after end", ramp, 2, 5.0f, 4.0f },
        { "steps last segment", steps, 4, 5.0f / 6.0f, 30.0f },
        { "steps end", steps, 4, 1.0f, 40.0f },
        { "no values", 0, 0, 0.5f, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.expected, Custom(c.values, c.count, c.t));
    }
    // These times and values are exact in binary, so no rounding is allowed for.
    EXPECT_EQ(1.0f, Custom(peak, 3, 0.5f));
    EXPECT_EQ(0.5f, Custom(peak, 3, 0.25f));

    // A custom curve without its values is the empty curve.
    EXPECT_EQ(0.0f, GetValue(Curve(TYPE_CUSTOM), 0.5f));
}

TEST(EasingDeathTest, UnknownType)
{
    // A custom curve cannot be looked up by type number alone, because the number carries no
    // values.
    EXPECT_DEATH(GetValue(TYPE_CUSTOM, 0.5f), "type < BUILTIN_COUNT");
    EXPECT_DEATH(GetValue(Curve(TYPE_COUNT), 0.5f), "type < BUILTIN_COUNT");
}

TEST(Easing, ZeroedCurveIsLinearWithoutRelease)
{
    Curve curve;
    // Curve has constructors, so the cast to void* keeps the compiler from warning about the raw
    // overwrite. Zero bytes have to mean the linear type with no callback.
    memset((void*)&curve, 0, sizeof(curve));
    EXPECT_EQ(nullptr, curve.m_ReleaseCallback);
    EXPECT_FLOAT_EQ(0.3f, GetValue(curve, 0.3f));
    EXPECT_EQ(nullptr, Curve(TYPE_INQUAD).m_ReleaseCallback);
}
