/*
 * Pins down the conventions of the vector math library: memory layout, order of multiplication,
 * handedness, angle units and clip-space range. It also fixes behaviour at the edges, such as zero
 * lengths, opposite directions and singular matrices, where results are non-numbers and no error
 * is raised. Exact comparison is used where the arithmetic is exact or a formula must be
 * reproduced to the bit, and a tolerance elsewhere. Hand-worked matrices go through Rows, and the
 * sample rotations are shared by the tests that must hold for a range of orientations.
 */
#include <gtest/gtest.h>

#include "common/vmath_expect.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "tlib/math/vmath.h"

using namespace tnVMath;

namespace
{
    using tnTest::ExpectNear;
    const float PI = 3.14159265358979f;
    const float HALF_PI = PI / 2.0f;
    // Default for comparisons whose inputs go through sines, cosines or square roots.
    const float EPS = 1e-5f;

    // Exact by value, not by bytes: 0.0 and -0.0 count as equal, so the sign of a zero component
    // does not matter, and a NaN fails.
    void ExpectEq(const Quat& expected, const Quat& actual)
    {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(expected[i], actual[i]) << "component " << i;
    }

    // A matrix written row by row, as on paper.
    Matrix4 Rows(float m00, float m01, float m02, float m03,
                 float m10, float m11, float m12, float m13,
                 float m20, float m21, float m22, float m23,
                 float m30, float m31, float m32, float m33)
    {
        // Turns the rows into the column vectors that the constructor expects.
        return Matrix4(Vector4(m00, m10, m20, m30), Vector4(m01, m11, m21, m31),
                       Vector4(m02, m12, m22, m32), Vector4(m03, m13, m23, m33));
    }

    // One infinity or NaN is enough to return false, which is how a failed inversion is
    // recognised.
    bool AllFinite(const Matrix4& m)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (!isfinite(m.getElem(c, r)))
                    return false;
        return true;
    }

    // Rotations of all kinds, including ones whose matrix has a negative trace.
    const Quat SAMPLE_ROTATIONS[] =
    {
        Quat::identity(),
        Quat::rotationX(0.3f),
        Quat::rotationY(-1.2f),
        Quat::rotationZ(2.9f),
        Quat::rotation(2.5f, Normalize(Vector3(1.0f, 2.0f, 3.0f))),
        Quat::rotation(3.0f, Normalize(Vector3(-0.2f, 1.0f, 0.1f))),
        Quat::rotation(3.1f, Normalize(Vector3(0.1f, -0.3f, 1.0f))),
        Quat::rotation(2.2f, Normalize(Vector3(1.0f, 0.1f, -0.2f))),
        Quat::rotation(PI, Vector3(0.0f, 0.0f, 1.0f)),
        Normalize(Quat(0.5f, -0.5f, 0.5f, -0.5f)),
    };
}

TEST(VMath, LayoutIsAlignedAndColumnMajor)
{
    Vector3 v3[3];
    Quat q[3];
    Matrix4 m4[2];
    for (int i = 0; i < 3; ++i)
    {
        // Checked on array elements, so the size must be a multiple of 16 too. A three-float
        // Vector3 of 12 bytes would put v3[1] off the boundary.
        EXPECT_EQ(0u, (uintptr_t)&v3[i] % 16);
        EXPECT_EQ(0u, (uintptr_t)&q[i] % 16);
    }
    EXPECT_EQ(0u, (uintptr_t)&m4[1] % 16);
    // Column 2 starts 32 bytes into the matrix, so columns are aligned as well as whole matrices.
    EXPECT_EQ(0u, (uintptr_t)&m4[1][2] % 16);

    // Element (row r, column c) is float 4c + r; the translation is floats 12-14.
    const Matrix4 m = Rows(0, 4, 8, 12,
                           1, 5, 9, 13,
                           2, 6, 10, 14,
                           3, 7, 11, 15);
    float floats[16];
    // Copies the raw memory, so the check sees the real storage order and not what the accessors
    // make of it.
    memcpy(floats, &m, sizeof(floats));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ((float)i, floats[i]);
    // The arguments are column, then row: column 3, row 1 is float 4 * 3 + 1 = 13.
    EXPECT_EQ(13.0f, m.getElem(3, 1));
    EXPECT_EQ(14.0f, m.getCol(3).getZ());
    EXPECT_EQ(14.0f, m.getTranslation().getZ());

    const Matrix4 t = Matrix4::translation(Vector3(7.0f, 8.0f, 9.0f));
    // The same layout seen from the factory function: the offset fills the last column, not the
    // bottom row.
    memcpy(floats, &t, sizeof(floats));
    EXPECT_EQ(7.0f, floats[12]);
    EXPECT_EQ(8.0f, floats[13]);
    EXPECT_EQ(9.0f, floats[14]);
    EXPECT_EQ(1.0f, floats[15]);
    EXPECT_EQ(0.0f, floats[3]);
}

TEST(VMath, ElementwiseArithmetic)
{
    // Division divides each lane; multiplying by the reciprocal rounds differently here.
    const volatile float three = 3.0f;
    // The volatile divisor keeps the division at run time, so the library's own operation is
    // measured and not a folded constant.
    const Vector3 d = Vector3(5.0f) / three;
    EXPECT_EQ(5.0f / three, d.getX());
    // In float, 5 / 3 rounds to 1.66666663, while 5 times the rounded third gives 1.66666675.
    EXPECT_NE(5.0f * (1.0f / three), d.getX());

    // Unary minus flips the sign bit, zeros included.
    const Vector4 n = -Vector4(0.0f, 1.0f, -2.0f, 0.0f);
    // Tests the sign bit, because -0.0 == 0.0 would let an unchanged zero pass.
    EXPECT_TRUE(signbit(n.getX()));
    EXPECT_EQ(-1.0f, n.getY());
    EXPECT_EQ(2.0f, n.getZ());
    EXPECT_TRUE(signbit(n.getW()));

    ExpectNear(Vector3(4.0f, 10.0f, 18.0f), MulPerElem(Vector3(1, 2, 3), Vector3(4, 5, 6)), 0.0f);
    ExpectNear(Vector4(5.0f, 12.0f, 21.0f, -32.0f), MulPerElem(Vector4(1, 2, 3, 4), Vector4(5, 6, 7, -8)), 0.0f);
    ExpectNear(Quat(5.0f, 12.0f, 21.0f, -32.0f), MulPerElem(Quat(1, 2, 3, 4), Quat(5, 6, 7, -8)), 0.0f);
    EXPECT_EQ(32.0f, Dot(Vector3(1, 2, 3), Vector3(4, 5, 6)));
    EXPECT_EQ(70.0f, Dot(Vector4(1, 2, 3, 4), Vector4(5, 6, 7, 8)));
    // Worked through: 1 + 4 + 16 + 4 = 25, whose root is exactly 5.
    EXPECT_EQ(5.0f, Length(Vector4(1, 2, 4, 2)));
    EXPECT_EQ(9.0f, LengthSqr(Quat(2, 2, 1, 0)));
    // Right-handed: x cross y is z.
    ExpectNear(Vector3(0, 0, 1), Cross(Vector3(1, 0, 0), Vector3(0, 1, 0)), 0.0f);
    ExpectNear(Vector3(-3, 6, -3), Cross(Vector3(1, 2, 3), Vector3(4, 5, 6)), 0.0f);

    // The weight comes first, then start and end; a quarter of the way to (4, 8, -4) is (1, 2,
    // -1).
    const Point3 p = Lerp(0.25f, Point3(0, 0, 0), Point3(4, 8, -4));
    ExpectNear(Vector3(1, 2, -1), Vector3(p), 0.0f);
    // The difference of two points is a vector, which is why it can be compared with a Vector3.
    ExpectNear(Vector3(3, 6, -3), Point3(4, 8, -4) - p, 0.0f);
}

// The length is not checked before dividing, so a zero input gives 0 / 0 in each component.
// Callers that may hold a zero vector must test for it themselves.
TEST(VMath, NormalizeOfZeroYieldsNonNumbers)
{
    const Vector3 v = Normalize(Vector3(0.0f));
    const Vector4 v4 = Normalize(Vector4(0.0f));
    const Quat q = Normalize(Quat(0.0f));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(isnan(v[i]));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(isnan(v4[i]));
        EXPECT_TRUE(isnan(q[i]));
    }
    EXPECT_NEAR(1.0f, Length(Normalize(Vector3(3, -4, 12))), 1e-6f);
    ExpectNear(Vector4(0.6f, 0, 0, -0.8f), Normalize(Vector4(3, 0, 0, -4)), 1e-6f);
}

TEST(VMath, QuatProductIsHamiltonAndAppliesRightFirst)
{
    const Quat i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0);
    struct Case { const char* name; Quat a, b, expected; };
    // Products of the units i, j and k fix the sign convention, and swapping two factors flips the
    // sign. In the general row w is 4 * 8 - 1 * 5 - 2 * 6 - 3 * 7 = -6, and x is 4 * 5 + 1 * 8 + 2
    // * 7 - 3 * 6 = 24.
    const Case cases[] =
    {
        { "i*j = k", i, j, k },
        { "j*i = -k", j, i, -k },
        { "j*k = i", j, k, i },
        { "k*i = j", k, i, j },
        { "i*i = -1", i, i, Quat(0, 0, 0, -1) },
        { "general", Quat(1, 2, 3, 4), Quat(5, 6, 7, 8), Quat(24, 48, 48, -6) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectEq(c.expected, c.a * c.b);
    }

    // x first turns y into z; z then stays under a rotation about z.
    const Quat qz = Quat::rotationZ(HALF_PI), qx = Quat::rotationX(HALF_PI);
    ExpectNear(Vector3(0, 0, 1), Rotate(qz * qx, Vector3(0, 1, 0)));
    // The swapped product turns about z first, taking y to -x, and the turn about x then leaves
    // that in place.
    ExpectNear(Vector3(-1, 0, 0), Rotate(qx * qz, Vector3(0, 1, 0)));
    // A vector with three unequal components, so that no rotation error can hide behind a zero or
    // a symmetry.
    const Vector3 v(0.3f, -1.5f, 2.0f);
    for (const Quat& a : SAMPLE_ROTATIONS)
        ExpectNear(Rotate(a, Rotate(qx, v)), Rotate(a * qx, v));
}

TEST(VMath, Rotate)
{
    struct Case { const char* name; Quat q; Vector3 v, expected; };
    // The quarter turns follow the right-hand rule, x to y to z and back to x. The quaternion of
    // four halves is a 120 degree turn that moves the components round by one place: (1, 2, 3)
    // becomes (3, 1, 2).
    const Case cases[] =
    {
        { "x turns y to z", Quat::rotationX(HALF_PI), Vector3(0, 1, 0), Vector3(0, 0, 1) },
        { "y turns z to x", Quat::rotationY(HALF_PI), Vector3(0, 0, 1), Vector3(1, 0, 0) },
        { "z turns x to y", Quat::rotationZ(HALF_PI), Vector3(1, 0, 0), Vector3(0, 1, 0) },
        { "half turn about z", Quat::rotation(PI, Vector3(0, 0, 1)), Vector3(1, 1, 5), Vector3(-1, -1, 5) },
        { "third turn about the diagonal", Quat(0.5f, 0.5f, 0.5f, 0.5f), Vector3(1, 2, 3), Vector3(3, 1, 2) },
        // Not normalised first: a quaternion of length 2 scales by 4.
        { "length 2", Quat(0, 0, 0, 2), Vector3(1, 2, 3), Vector3(4, 8, 12) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectNear(c.expected, Rotate(c.q, c.v));
    }

    // An axis that is not unit length gives a quaternion that is not unit length.
    EXPECT_NEAR(sqrtf(2.5f), Length(Quat::rotation(HALF_PI, Vector3(0, 0, 2))), 1e-6f);
    ExpectEq(Quat(0, 0, 0, 1), Conj(Quat::identity()));
    // Negating x, y and z while keeping w reverses the rotation of a unit quaternion.
    ExpectEq(Quat(-1, 2, -3, 4), Conj(Quat(1, -2, 3, 4)));
}

TEST(VMath, QuatLerpIsNotRenormalised)
{
    const Quat q = Lerp(0.5f, Quat::identity(), Quat(0, 0, 1, 0));
    // The midpoint has length sqrt(0.5), about 0.707, so a caller that needs a rotation must
    // normalise it.
    ExpectEq(Quat(0, 0, 0.5f, 0.5f), q);
    const Vector4 v = Lerp(0.25f, Vector4(0, 4, 8, -4), Vector4(4, 0, 8, 4));
    ExpectNear(Vector4(1, 3, 8, -2), v, 0.0f);
}

TEST(VMath, SlerpWeights)
{
    const Quat a = Quat::identity();
    const float t = 0.5f;
    // b = (0, 0, sqrt(1 - c^2), c) so that Dot(a, b) is exactly c.
    struct Case { const char* name; float c; bool linear; };
    // Slerp switches to linear weights when the quaternions are nearly parallel, where the
    // spherical weights divide by a sine close to zero. nextafterf gives the neighbouring floats,
    // which shows that 0.999 itself belongs to the linear side.
    const Case cases[] =
    {
        { "equal", 1.0f, true },
        { "just above the threshold", nextafterf(0.999f, 1.0f), true },
        { "at the threshold", 0.999f, true },
        { "just below the threshold", nextafterf(0.999f, 0.0f), false },
        { "far apart", 0.5f, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Quat b(0.0f, 0.0f, sqrtf(1.0f - c.c * c.c), c.c);
        // Must be exact; a rounding error in the last bit would move the two neighbouring cases
        // across the threshold.
        ASSERT_EQ(c.c, Dot(a, b));
        const Quat r = Slerp(t, a, b);
        if (c.linear)
        {
            // Repeats the linear formula term by term, because ExpectEq leaves no room for a
            // different rounding.
            const Quat expected = a * (1.0f - t) + b * t;
            ExpectEq(expected, r);
        }
        // Spherical weights keep unit length; linear ones shorten the chord.
        const float length_error = fabsf(Length(r) - 1.0f);
        // Equal inputs are left out, since there is no chord to shorten. At 0.999 the midpoint has
        // length sqrt(0.9995), so the error is about 2.5e-4.
        if (c.linear && c.c < 1.0f)
        {
            EXPECT_GT(length_error, 1e-5f);
        }
        if (!c.linear)
        {
            EXPECT_LT(length_error, 2e-6f);
        }
    }

    ExpectNear(Quat::rotationZ(0.5f), Slerp(0.5f, Quat::identity(), Quat::rotationZ(1.0f)), 1e-6f);
    // Interpolation goes by angle: a quarter of a 3.0 radian turn is 0.75 radians.
    ExpectNear(Quat::rotationY(0.75f), Slerp(0.25f, Quat::identity(), Quat::rotationY(3.0f)), 1e-6f);
}

// The dot product is -1, so the start is negated to take the short way and then equals the end.
// The result is the end value for each weight tried, even t = 0, where one might expect the start.
TEST(VMath, SlerpOfOppositeQuatsNegatesTheStart)
{
    // Halves are exact in float and so are the weights below, so no rounding can disturb the exact
    // comparison.
    const Quat dyadic(0.5f, -0.5f, 0.5f, 0.5f);
    const float ts[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
    for (float t : ts)
    {
        SCOPED_TRACE(t);
        ExpectEq(dyadic, Slerp(t, -dyadic, dyadic));
        ExpectEq(-dyadic, Slerp(t, dyadic, -dyadic));
    }
    const Quat q = Quat::rotation(1.1f, Normalize(Vector3(1, 2, 3)));
    ExpectEq(q, Slerp(0.0f, -q, q));
    ExpectEq(q, Slerp(0.5f, -q, q));
    ExpectEq(q, Slerp(1.0f, -q, q));
    // 0.3 has no exact float form, so this weight gets a small tolerance.
    ExpectNear(q, Slerp(0.3f, -q, q), 1e-7f);
}

TEST(VMath, SlerpTakesTheShortArcOnlyForQuats)
{
    // 135 degrees apart: vectors go the long way, quaternions the short way.
    const float s = sqrtf(0.5f);
    const Vector3 a3(1, 0, 0), b3(-s, s, 0);
    const float c675 = cosf(67.5f * PI / 180.0f), s675 = sinf(67.5f * PI / 180.0f);
    // Halfway along 135 degrees is 67.5, even though the dot product is negative.
    ExpectNear(Vector3(c675, s675, 0), Slerp(0.5f, a3, b3));
    ExpectNear(Vector4(c675, s675, 0, 0), Slerp(0.5f, Vector4(a3, 0), Vector4(b3, 0)));
    // For quaternions the start becomes (-1, 0, 0, 0), which is 45 degrees from the end. Halfway
    // between them is 157.5 degrees, or (-sin 67.5, cos 67.5).
    ExpectNear(Quat(-s675, c675, 0, 0), Slerp(0.5f, Quat(a3, 0), Quat(b3, 0)));
    // Two thirds of 135 degrees is 90, which lands on the y axis.
    ExpectNear(Vector3(0, 1, 0), Slerp(2.0f / 3.0f, a3, b3));
}

TEST(VMath, QuatFromTwoDirections)
{
    const float s = sqrtf(0.5f);
    struct Case { const char* name; Vector3 from, to; Quat expected; };
    const Case cases[] =
    {
        { "x to y", Vector3(1, 0, 0), Vector3(0, 1, 0), Quat(0, 0, s, s) },
        { "y to z", Vector3(0, 1, 0), Vector3(0, 0, 1), Quat(s, 0, 0, s) },
        { "z to x", Vector3(0, 0, 1), Vector3(1, 0, 0), Quat(0, s, 0, s) },
        { "same direction", Vector3(0.6f, 0, 0.8f), Vector3(0.6f, 0, 0.8f), Quat(0, 0, 0, 1) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Quat q = Quat::rotation(c.from, c.to);
        ExpectNear(c.expected, q, 1e-6f);
        // The defining property, checked besides the components: the quaternion must carry the
        // first direction onto the second.
        ExpectNear(c.to, Rotate(q, c.from));
    }
    ExpectEq(Quat(0, 0, 0, 1), Quat::rotation(Vector3(1, 0, 0), Vector3(1, 0, 0)));

    // Both directions are normalised first, in keeping with the table above, which uses unit
    // vectors.
    const Vector3 a = Normalize(Vector3(1, 2, 3)), b = Normalize(Vector3(-2, 0.5f, 1));
    const Quat q = Quat::rotation(a, b);
    ExpectNear(b, Rotate(q, a));
    EXPECT_NEAR(1.0f, Length(q), 1e-6f);

    // Opposite directions have no unique axis, and none is picked, so x, y and z become NaN.
    // Callers have to handle this case before asking for the rotation.
    const Quat opposite = Quat::rotation(Vector3(0, 1, 0), Vector3(0, -1, 0));
    EXPECT_TRUE(isnan(opposite.getX()));
    EXPECT_TRUE(isnan(opposite.getY()));
    EXPECT_TRUE(isnan(opposite.getZ()));
}

TEST(VMath, QuatFromMatrix3)
{
    struct Case { const char* name; Vector3 diagonal; Quat expected; };
    // A half turn has trace 1 - 1 - 1 = -1 and so w = 0. A conversion that divides by w would fail
    // on these three rows; it has to start from the largest diagonal entry, which differs in each.
    const Case cases[] =
    {
        { "identity", Vector3(1, 1, 1), Quat(0, 0, 0, 1) },
        { "half turn about x", Vector3(1, -1, -1), Quat(1, 0, 0, 0) },
        { "half turn about y", Vector3(-1, 1, -1), Quat(0, 1, 0, 0) },
        { "half turn about z", Vector3(-1, -1, 1), Quat(0, 0, 1, 0) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Matrix3 m(Vector3(c.diagonal.getX(), 0, 0), Vector3(0, c.diagonal.getY(), 0), Vector3(0, 0, c.diagonal.getZ()));
        ExpectEq(c.expected, Quat(m));
    }

    // A permutation matrix: x -> y -> z -> x is a third turn about the diagonal.
    ExpectEq(Quat(0.5f, 0.5f, 0.5f, 0.5f), Quat(Matrix3(Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(1, 0, 0))));
}

TEST(VMath, Matrix3AndQuatRoundTrip)
{
    for (const Quat& q : SAMPLE_ROTATIONS)
    {
        SCOPED_TRACE(::testing::Message() << q.getX() << " " << q.getY() << " " << q.getZ() << " " << q.getW());
        const Matrix3 m(q);
        // The columns are the rotated axes.
        ExpectNear(Rotate(q, Vector3(1, 0, 0)), m[0]);
        ExpectNear(Rotate(q, Vector3(0, 1, 0)), m[1]);
        ExpectNear(Rotate(q, Vector3(0, 0, 1)), m[2]);

        // Back to the same rotation, up to sign.
        const Quat back(m);
        // The matrix is the same for q and -q, so the one returned is brought to the sign of the
        // original before comparing.
        const float sign = Dot(back, q) < 0.0f ? -1.0f : 1.0f;
        ExpectNear(q, back * sign, 2e-6f);

        const Matrix4 m4(q);
        // A matrix built from a rotation alone has an exact (0, 0, 0, 1) as its last column and no
        // translation.
        ExpectNear(Vector4(0, 0, 0, 1), m4[3], 0.0f);
        EXPECT_EQ(0.0f, m4[0].getW());
        ExpectNear(m[2], m4[2].getXYZ(), 0.0f);
    }
}

TEST(VMath, Matrix4Products)
{
    const Matrix4 m = Rows(1, 2, 3, 4,
                           5, 6, 7, 8,
                           9, 10, 11, 12,
                           13, 14, 15, 16);
    // Row r of the result is the dot of row r with (1, 0, -1, 2).
    ExpectNear(Vector4(6, 14, 22, 30), m * Vector4(1, 0, -1, 2), 0.0f);

    const Matrix4 n = Rows(0, 1, 0, 0,
                           1, 0, 0, 0,
                           0, 0, 2, 0,
                           0, 0, 0, 1);
    // Right multiplication acts on columns: m * n swaps m's first two columns and doubles the third.
    ExpectNear(Rows(2, 1, 6, 4,
                    6, 5, 14, 8,
                    10, 9, 22, 12,
                    14, 13, 30, 16), m * n, 0.0f);
    ExpectNear(Rows(5, 6, 7, 8,
                    1, 2, 3, 4,
                    18, 20, 22, 24,
                    13, 14, 15, 16), n * m, 0.0f);
    ExpectNear(m * 2.0f, 2.0f * m, 0.0f);
    // The factor reaches the bottom right element too, 16 * 2 = 32, so this is not a scaling of
    // space.
    EXPECT_EQ(32.0f, (m * 2.0f).getElem(3, 3));

    // Right to left: the rotation applies first, then the translation.
    const Matrix4 t = Matrix4::translation(Vector3(1, 2, 3));
    const Matrix4 r = Matrix4::rotationZ(HALF_PI);
    const Vector4 p(1, 0, 0, 1);
    ExpectNear(Vector4(1, 3, 3, 1), (t * r) * p);
    // Swapping the factors moves (1, 0, 0) to (2, 2, 3) first, and the quarter turn then makes it
    // (-2, 2, 3).
    ExpectNear(Vector4(-2, 2, 3, 1), (r * t) * p);
    // Multiplying the matrices first must give the same point as applying them one after the
    // other.
    ExpectNear((t * r) * p, t * (r * p));

    // Matrix3 products agree with the upper 3x3 of the Matrix4 ones.
    const Matrix3 a(Quat::rotationX(0.4f)), b(Quat::rotationY(-1.3f));
    const Matrix4 ab = Matrix4(a, Vector3(0, 0, 0)) * Matrix4(b, Vector3(0, 0, 0));
    const Matrix3 ab3 = a * b;
    for (int c = 0; c < 3; ++c)
        ExpectNear(ab.getCol(c).getXYZ(), ab3[c], 1e-6f);
    // Ties the matrix order to the quaternion order: both products apply the right factor first.
    ExpectNear(Rotate(Quat::rotationX(0.4f) * Quat::rotationY(-1.3f), Vector3(1, 2, 3)), ab3 * Vector3(1, 2, 3));
}

TEST(VMath, RotationMatrices)
{
    const float a = 0.7f;
    const float c = cosf(a), s = sinf(a);
    struct Case { const char* name; Matrix4 m, expected; };
    // The positive sine sits below the diagonal for x and z and above it for y, which is what
    // right-handed turns require. The half turn about (1, 1, 0) swaps x and y and flips z. For the
    // long axis the z entry is 2 * 2 * (1 - cos) + cos = 4 * 2 - 1 = 7.
    const Case cases[] =
    {
        { "x", Matrix4::rotationX(a), Rows(1, 0, 0, 0,  0, c, -s, 0,  0, s, c, 0,  0, 0, 0, 1) },
        { "y", Matrix4::rotationY(a), Rows(c, 0, s, 0,  0, 1, 0, 0,  -s, 0, c, 0,  0, 0, 0, 1) },
        { "z", Matrix4::rotationZ(a), Rows(c, -s, 0, 0,  s, c, 0, 0,  0, 0, 1, 0,  0, 0, 0, 1) },
        { "axis x", Matrix4::rotation(a, Vector3(1, 0, 0)), Matrix4::rotationX(a) },
        { "axis y", Matrix4::rotation(a, Vector3(0, 1, 0)), Matrix4::rotationY(a) },
        { "axis z", Matrix4::rotation(a, Vector3(0, 0, 1)), Matrix4::rotationZ(a) },
        { "quat x", Matrix4(Quat::rotationX(a)), Matrix4::rotationX(a) },
        { "quat axis", Matrix4(Quat::rotation(a, Normalize(Vector3(1, -2, 2)))), Matrix4::rotation(a, Normalize(Vector3(1, -2, 2))) },
        { "half turn about (1,1,0)/sqrt2", Matrix4::rotation(PI, Normalize(Vector3(1, 1, 0))),
          Rows(0, 1, 0, 0,  1, 0, 0, 0,  0, 0, -1, 0,  0, 0, 0, 1) },
        // A longer axis scales as well as rotating.
        { "long axis", Matrix4::rotation(PI, Vector3(0, 0, 2)), Rows(-1, 0, 0, 0,  0, -1, 0, 0,  0, 0, 7, 0,  0, 0, 0, 1) },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ExpectNear(k.expected, k.m, 2e-6f);
    }
}

TEST(VMath, AppendScaleScalesBeforeTheMatrix)
{
    // A rotation and an offset together, so that scaling on the wrong side would change the
    // result.
    const Matrix4 m = Matrix4::translation(Vector3(1, 2, 3)) * Matrix4::rotationY(0.9f);
    const Vector3 s(2, -1, 0.5f);
    const Matrix4 scale(Vector4(2, 0, 0, 0), Vector4(0, -1, 0, 0), Vector4(0, 0, 0.5f, 0), Vector4(0, 0, 0, 1));
    ExpectNear(m * scale, AppendScale(m, s), 1e-6f);
    // The scale multiplies the first three columns, so the translation must come through exactly.
    ExpectNear(m[3], AppendScale(m, s)[3], 0.0f);
}

TEST(VMath, InverseAndOrthoInverse)
{
    // An affine matrix with scale, inverted by hand.
    const Matrix4 affine = Rows(2, 0, 0, 1,
                                0, 4, 0, 2,
                                0, 0, 8, 3,
                                0, 0, 0, 1);
    // The diagonal holds the reciprocals, and each offset is divided by its scale and negated: -1
    // / 2, -2 / 4 and -3 / 8.
    ExpectNear(Rows(0.5f, 0, 0, -0.5f,
                    0, 0.25f, 0, -0.5f,
                    0, 0, 0.125f, -0.375f,
                    0, 0, 0, 1), Inverse(affine), 1e-7f);
    // Orthonormal inversion ignores the scale and is wrong here.
    EXPECT_GT(fabsf(orthoInverse(affine).getElem(0, 0) - 0.5f), 0.1f);

    const Matrix4 general = Rows(4, 7, 2, 3,
                                 0, 5, 0, 1,
                                 1, 0, 3, 2,
                                 2, 1, 0, 6);
    ExpectNear(Matrix4::identity(), general * Inverse(general), 1e-5f);
    // Checked from both sides, which also catches a result that is merely transposed or swapped.
    ExpectNear(Matrix4::identity(), Inverse(general) * general, 1e-5f);

    // These hold rotation and translation without scale, the condition under which orthoInverse
    // agrees with the general inverse.
    const Matrix4 rigids[] =
    {
        Matrix4::identity(),
        Matrix4::translation(Vector3(-3, 4, 10)),
        Matrix4::translation(Vector3(1, 2, 3)) * Matrix4::rotation(1.3f, Normalize(Vector3(1, 1, -1))),
        Matrix4(Matrix3(SAMPLE_ROTATIONS[6]), Vector3(0.5f, -7, 2)),
    };
    for (const Matrix4& m : rigids)
    {
        const Matrix4 o = orthoInverse(m);
        ExpectNear(Inverse(m), o, 1e-5f);
        ExpectNear(Matrix4::identity(), m * o, 1e-5f);
        // The four w values form the bottom row, which must stay exactly affine and not just
        // within rounding.
        ExpectNear(Vector4(0, 0, 0, 1), Vector4(o[0].getW(), o[1].getW(), o[2].getW(), o[3].getW()), 0.0f);
    }

    // No singularity test.
    EXPECT_FALSE(AllFinite(Inverse(Matrix4())));
    // The second row is twice the first, so the determinant is zero. The division by it gives
    // non-finite elements and no error, so callers must know that their matrix can be inverted.
    EXPECT_FALSE(AllFinite(Inverse(Rows(1, 2, 3, 4,  2, 4, 6, 8,  0, 0, 1, 0,  0, 0, 0, 1))));
}

TEST(VMath, Projections)
{
    struct Case { const char* name; Matrix4 m, expected; };
    // For near 1 and far 3, the depth terms are -(3 + 1) / (3 - 1) = -2 and -2 * 3 * 1 / (3 - 1) =
    // -3. The -1 in the bottom row puts the distance in front of the eye into w. The aspect ratio
    // of 2 halves the x factor and leaves y alone, and off-centre bounds add an offset in the
    // third or fourth column.
    const Case cases[] =
    {
        { "symmetric frustum", Matrix4::frustum(-1, 1, -1, 1, 1, 3),
          Rows(1, 0, 0, 0,  0, 1, 0, 0,  0, 0, -2, -3,  0, 0, -1, 0) },
        { "off-centre frustum", Matrix4::frustum(0, 2, 0, 4, 1, 10),
          Rows(1, 0, 1, 0,  0, 0.5f, 1, 0,  0, 0, -11.0f / 9.0f, -20.0f / 9.0f,  0, 0, -1, 0) },
        { "perspective 90 degrees", Matrix4::perspective(HALF_PI, 2, 1, 3),
          Rows(0.5f, 0, 0, 0,  0, 1, 0, 0,  0, 0, -2, -3,  0, 0, -1, 0) },
        { "perspective 60 degrees", Matrix4::perspective(PI / 3.0f, 1, 0.1f, 100),
          Rows(sqrtf(3.0f), 0, 0, 0,  0, sqrtf(3.0f), 0, 0,  0, 0, -100.1f / 99.9f, -20.0f / 99.9f,  0, 0, -1, 0) },
        { "orthographic", Matrix4::orthographic(-2, 2, -1, 1, 0.5f, 10.5f),
          Rows(0.5f, 0, 0, 0,  0, 1, 0, 0,  0, 0, -0.2f, -1.1f,  0, 0, 0, 1) },
        { "off-centre orthographic", Matrix4::orthographic(0, 4, 0, 2, -1, 1),
          Rows(0.5f, 0, 0, -1,  0, 1, 0, -1,  0, 0, -1, 0,  0, 0, 0, 1) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectNear(c.expected, c.m, 1e-6f);
    }

    // The near and far planes land on -1 and 1 in clip space.
    const Matrix4 p = Matrix4::perspective(1.0f, 1.5f, 2, 50);
    // The view looks along -z, so points on the near and far planes have z = -2 and z = -50. Their
    // x and y are arbitrary, as depth does not depend on them.
    const Vector4 n = p * Vector4(0.3f, 0.2f, -2, 1), f = p * Vector4(-4, 9, -50, 1);
    // Clip coordinates become depth only after dividing by w, which equals the distance here.
    EXPECT_NEAR(-1.0f, n.getZ() / n.getW(), 1e-6f);
    EXPECT_NEAR(1.0f, f.getZ() / f.getW(), 1e-5f);

    // pi/2 is the float 1.5707964, half of the float pi: a field of view of pi gives exactly 0.
    EXPECT_EQ(0.0f, Matrix4::perspective(PI, 1.0f, 1, 2).getElem(1, 1));

    // Near 0 leaves a zero depth offset; callers warn about it.
    EXPECT_EQ(0.0f, Matrix4::perspective(1.0f, 1.0f, 0, 10).getElem(3, 2));
    EXPECT_EQ(0.0f, Matrix4::frustum(-1, 1, -1, 1, 0, 10).getElem(3, 2));
}

TEST(VMath, LookAt)
{
    struct Case { const char* name; Point3 eye, target; Vector3 up; Matrix4 expected; };
    // The view matrix moves the world so that the eye becomes the origin: an eye at z = 5 gives a
    // translation of -5. When looking straight down, up has to be something other than the y axis,
    // since it must not be parallel to the viewing direction.
    const Case cases[] =
    {
        { "down -z", Point3(0, 0, 5), Point3(0, 0, 0), Vector3(0, 1, 0), Matrix4::translation(Vector3(0, 0, -5)) },
        // up need not be unit length
        { "long up", Point3(1, 2, 3), Point3(1, 2, -10), Vector3(0, 3, 0), Matrix4::translation(Vector3(-1, -2, -3)) },
        // looking along +x: world x becomes view -z, world z becomes view x
        { "along +x", Point3(0, 0, 0), Point3(4, 0, 0), Vector3(0, 1, 0), Rows(0, 0, 1, 0,  0, 1, 0, 0,  -1, 0, 0, 0,  0, 0, 0, 1) },
        { "from above", Point3(0, 10, 0), Point3(0, 0, 0), Vector3(0, 0, -1), Rows(1, 0, 0, 0,  0, 0, -1, 0,  0, 1, 0, -10,  0, 0, 0, 1) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Matrix4 view = Matrix4::lookAt(c.eye, c.target, c.up);
        ExpectNear(c.expected, view, 1e-6f);
        // The target sits on the view's -z axis at its distance.
        const float distance = Length(c.target - c.eye);
        // Holds for each row whatever the up vector is, so it checks direction and distance apart
        // from the written matrices.
        ExpectNear(Vector4(0, 0, -distance, 1), view * Vector4(Vector3(c.target), 1), 1e-5f);
    }
}

TEST(VMath, FloatVector)
{
    // A size of zero is allowed and leaves the pointer null, so code has to go by the size before
    // touching the values.
    const FloatVector empty(0);
    EXPECT_EQ(0, empty.m_Size);
    EXPECT_EQ(nullptr, empty.m_Values);

    FloatVector v(3);
    EXPECT_EQ(3, v.m_Size);
    ASSERT_NE(nullptr, v.m_Values);
    // The values are written before they are read, because nothing here fixes what a new vector
    // contains.
    for (int i = 0; i < 3; ++i)
        v.m_Values[i] = (float)i;
    EXPECT_EQ(2.0f, v.m_Values[2]);
}

TEST(VMathDeathTest, FloatVectorNegativeSize)
{
    // The cast to void keeps the compiler from warning about an unused variable; the construction
    // itself must stop the process.
    EXPECT_DEATH({ FloatVector v(-1); (void)v; }, "new_size >= 0");
}
