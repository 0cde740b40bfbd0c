// Component-wise comparisons of vector-math values for tests.
#ifndef TN_TESTS_COMMON_VMATH_EXPECT_H
#define TN_TESTS_COMMON_VMATH_EXPECT_H

#include <gtest/gtest.h>
#include "tlib/math/vmath.h"

namespace tnTest
{
    // Overloads that compare two values element by element within an absolute tolerance, with this
    // default. EXPECT_NEAR does not end the test, so one call reports each element that differs,
    // with its index.
    const float VMATH_EPS = 1e-5f;

    inline void ExpectNear(const tnVMath::Vector3& expected, const tnVMath::Vector3& actual, float eps = VMATH_EPS)
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(expected[i], actual[i], eps) << "component " << i;
    }

    inline void ExpectNear(const tnVMath::Vector4& expected, const tnVMath::Vector4& actual, float eps = VMATH_EPS)
    {
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(expected[i], actual[i], eps) << "component " << i;
    }

    inline void ExpectNear(const tnVMath::Quat& expected, const tnVMath::Quat& actual, float eps = VMATH_EPS)
    {
        // Signs count: q and -q fail here although they describe the same rotation.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(expected[i], actual[i], eps) << "component " << i;
    }

    inline void ExpectNear(const tnVMath::Matrix4& expected, const tnVMath::Matrix4& actual, float eps = VMATH_EPS)
    {
        // getElem takes the column first, and the failure message names both indices.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(expected.getElem(c, r), actual.getElem(c, r), eps) << "column " << c << " row " << r;
    }
}

#endif
