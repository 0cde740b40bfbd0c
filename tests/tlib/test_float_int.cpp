#include <gtest/gtest.h>

#include <math.h>

#include "tlib/math/float_int.h"

// In range the conversions truncate toward zero; NaN and values past the
// range, which a plain conversion leaves undefined, give 0 and the nearest end.
TEST(FloatInt, ConversionsAreDefinedForEveryValue)
{
    struct Case
    {
        double   m_Value;
        int32_t  m_Int32;
        uint32_t m_Uint32;
        uint16_t m_Wrapped;
    };
    const Case kCases[] = {
        {2.9, 2, 2, 2},
        {-2.9, -2, 0, 65534},
        {65537.5, 65537, 65537, 1},
        // Either side of the ends of the int32 range.
        {2147483647.5, INT32_MAX, 2147483647u, 65535},
        {2147483648.5, INT32_MAX, 2147483648u, 0},
        {-2147483647.5, -2147483647, 0, 1},
        {-2147483648.5, INT32_MIN, 0, 0},
        {-2147483649.5, INT32_MIN, 0, 65535},
        {4294967295.9, INT32_MAX, UINT32_MAX, 65535},
        {-4294967296.0, INT32_MIN, 0, 0},
        // 2^40 + 3 steps: the low 16 bits of the integer part survive.
        {1099511627779.0, INT32_MAX, UINT32_MAX, 3},
        {1e30, INT32_MAX, UINT32_MAX, (uint16_t)(int32_t)fmod(1e30, 65536.0)},
        {INFINITY, INT32_MAX, UINT32_MAX, 0},
        {-INFINITY, INT32_MIN, 0, 0},
        {NAN, 0, 0, 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Value);
        EXPECT_EQ(c.m_Int32, tnFloatInt::ToInt32(c.m_Value));
        EXPECT_EQ(c.m_Uint32, tnFloatInt::ToUint32(c.m_Value));
        EXPECT_EQ(c.m_Wrapped, tnFloatInt::ToUint16Wrapped(c.m_Value));
    }
}

// (int)(channel x 255) cut to 8 bits, as colour packing does it.
TEST(FloatInt, ColorBytes)
{
    const struct { float m_Channel; uint32_t m_Byte; } kCases[] = {
        {1.0f, 255}, {0.5f, 127}, {2.0f, 254}, {-0.5f, 129}, {1e30f, 255}, {-1e30f, 0}, {NAN, 0}, {INFINITY, 255},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_Channel);
        EXPECT_EQ(c.m_Byte, tnFloatInt::ToColorByte(c.m_Channel));
    }
}
