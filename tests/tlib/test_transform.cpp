/*
 * Checks how a translation, rotation and scale triple becomes a matrix and back, composes with
 * another one and moves points, and how Euler angles in degrees convert to and from quaternions.
 * Expected values are either worked out by hand or computed by a second route, such as a matrix
 * product or the library's trigonometry. Comparisons range from a tolerance, through a tolerance
 * of zero, to raw bytes, depending on whether a result is computed or must be carried over
 * unchanged. The tests share constants and helpers but no mutable state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include "common/vmath_expect.h"

#include <math.h>
#include <string.h>

#include <limits>

#include <tnsdk/tlib/transform.h>

using namespace tnVMath;
using tnTransform::Transform;

namespace
{
    using tnTest::ExpectNear;
    // Used when a caller passes no tolerance. Tests that go through the cosine table or through
    // longer products pass a wider one.
    const float EPS = 1e-5f;
    // Sine and cosine of 45 degrees. A quaternion holds half the angle, so both non-zero
    // components of a 90 degree turn have this size.
    const float SQRT_HALF = 0.70710677f;
    // Kept in double so that derived angles are rounded to float once, at the end.
    const double PI_D = 3.14159265358979323846;

    // q and -q are the same rotation.
    void ExpectSameRotation(const Quat& expected, const Quat& actual, float eps = EPS)
    {
        // A negative dot product means the two differ by more than the sign allows, so the
        // expected one is flipped first. With expected (0, 0, 0, 1) and actual (0, 0, 0, -1) the
        // dot is -1, and the comparison becomes (0, 0, 0, -1) against itself.
        ExpectNear(Dot(expected, actual) < 0.0f ? -expected : expected, actual, eps);
    }

    // Stricter than comparing floats: 0.0 and -0.0 have different bytes and fail here, while a NaN
    // matches a NaN with the same bits.
    void ExpectBitEqual(const Vector4& expected, const Vector4& actual)
    {
        EXPECT_EQ(0, memcmp(&expected, &actual, sizeof(Vector4)));
    }

    void ExpectBitEqual(const Matrix4& expected, const Matrix4& actual)
    {
        EXPECT_EQ(0, memcmp(&expected, &actual, sizeof(Matrix4)));
    }

    // Joins the overloads brought in by the using-declaration above; without it this function
    // would hide them inside the namespace and the calls for the parts would not resolve.
    void ExpectNear(const Transform& expected, const Transform& actual, float eps = EPS)
    {
        ExpectNear(expected.GetTranslation(), actual.GetTranslation(), eps);
        // Goes by rotation rather than by component, because a matrix cannot tell q from -q and a
        // conversion may return either.
        ExpectSameRotation(expected.GetRotation(), actual.GetRotation(), eps);
        ExpectNear(expected.GetScale(), actual.GetScale(), eps);
    }

    // A matrix written row by row, as on paper.
    Matrix4 Rows(float m00, float m01, float m02, float m03,
                 float m10, float m11, float m12, float m13,
                 float m20, float m21, float m22, float m23,
                 float m30, float m31, float m32, float m33)
    {
        // The constructor takes columns, so the arguments are transposed here: the first column
        // gathers m00, m10, m20 and m30.
        return Matrix4(Vector4(m00, m10, m20, m30), Vector4(m01, m11, m21, m31),
                       Vector4(m02, m12, m22, m32), Vector4(m03, m13, m23, m33));
    }

    // A quarter turn that takes x to y and y to -x; the hand-worked results below rely on this.
    Quat RotZ90() { return Quat(0.0f, 0.0f, SQRT_HALF, SQRT_HALF); }

    // Rotation about X by x, then Z by z, then Y by y (degrees), with library trigonometry.
    Quat ReferenceEuler(float x, float y, float z)
    {
        const float to_radians = (float)(PI_D / 180.0);
        // The rightmost factor acts first, so the product reads from right to left. The parameters
        // are in x, y, z order, which is not the order of application.
        return Quat::rotationY(y * to_radians) * Quat::rotationZ(z * to_radians) * Quat::rotationX(x * to_radians);
    }

    // A NaN compares unequal to itself, which no other float does.
    bool IsNaN(float v) { return v != v; }
}

// The tolerance of zero asks for exact values, and the byte comparison also rejects a -0.0 in the
// matrix.
TEST(Transform, DefaultIsIdentity)
{
    Transform t;
    ExpectNear(Quat::identity(), t.GetRotation(), 0.0f);
    ExpectNear(Vector3(0.0f), t.GetTranslation(), 0.0f);
    ExpectNear(Vector3(1.0f), t.GetScale(), 0.0f);
    ExpectBitEqual(Matrix4::identity(), tnTransform::ToMatrix4(t));
}

TEST(Transform, ToMatrix4ScalesRotationColumns)
{
    struct Case
    {
        const char* name;
        Transform   transform;
        Matrix4     expected;
    };
    // Column i of the result is the rotated axis i times scale i. In the first row x turns to y,
    // so column 0 is (0, 2, 0), and y turns to -x, so column 1 is (-3, 0, 0). In the second row
    // the half turn about x flips y and z, which gives -2 and -3 on the diagonal.
    const Case cases[] = {
        {"z 90, scale (2, 3, 4)",
         Transform(Vector3(5.0f, 6.0f, 7.0f), RotZ90(), Vector3(2.0f, 3.0f, 4.0f)),
         Rows(0.0f, -3.0f, 0.0f, 5.0f,
              2.0f,  0.0f, 0.0f, 6.0f,
              0.0f,  0.0f, 4.0f, 7.0f,
              0.0f,  0.0f, 0.0f, 1.0f)},
        {"x 180, scale (1, 2, 3)",
         Transform(Vector3(0.0f), Quat(1.0f, 0.0f, 0.0f, 0.0f), Vector3(1.0f, 2.0f, 3.0f)),
         Rows(1.0f,  0.0f,  0.0f, 0.0f,
              0.0f, -2.0f,  0.0f, 0.0f,
              0.0f,  0.0f, -3.0f, 0.0f,
              0.0f,  0.0f,  0.0f, 1.0f)},
        {"no rotation, scale (0.5, 1, 8)",
         Transform(Vector3(-1.0f, 0.0f, 2.0f), Quat::identity(), Vector3(0.5f, 1.0f, 8.0f)),
         Rows(0.5f, 0.0f, 0.0f, -1.0f,
              0.0f, 1.0f, 0.0f,  0.0f,
              0.0f, 0.0f, 8.0f,  2.0f,
              0.0f, 0.0f, 0.0f,  1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Matrix4 m = tnTransform::ToMatrix4(c.transform);
        ExpectNear(c.expected, m);
        // The w row is exact: an affine matrix.
        EXPECT_EQ(0.0f, m.getElem(0, 3));
        // getElem takes the column first and then the row, so the fixed 3 stays on the bottom row
        // while the first index walks along it.
        EXPECT_EQ(0.0f, m.getElem(1, 3));
        EXPECT_EQ(0.0f, m.getElem(2, 3));
        EXPECT_EQ(1.0f, m.getElem(3, 3));
    }
}

TEST(Transform, ApplyScalesRotatesThenTranslates)
{
    const Transform t(Vector3(10.0f, 0.0f, 0.0f), RotZ90(), Vector3(2.0f, 3.0f, 4.0f));
    // scale -> (2, 3, 4); z 90 -> (-3, 2, 4); translate -> (7, 2, 4)
    ExpectNear(Vector3(7.0f, 2.0f, 4.0f), Vector3(tnTransform::Apply(t, Point3(1.0f, 1.0f, 1.0f))));

    // Besides the hand-worked transform, this covers a rotation about a skew axis with uneven
    // scale and a negative z scale, which mirrors.
    const Transform others[] = {
        t,
        Transform(Vector3(1.0f, -2.0f, 3.0f), Normalize(Quat(0.3f, -0.2f, 0.6f, 0.7f)), Vector3(0.5f, 2.0f, 1.5f)),
        Transform(Vector3(0.0f), Quat(1.0f, 0.0f, 0.0f, 0.0f), Vector3(1.0f, 1.0f, -2.0f)),
    };
    const Point3 p(0.25f, -4.0f, 2.0f);
    for (const Transform& o : others)
    {
        // With w = 1 the matrix adds its translation column, so this is the same mapping as Apply,
        // reached by a separate path.
        const Vector4 by_matrix = tnTransform::ToMatrix4(o) * Vector4(Vector3(p), 1.0f);
        ExpectNear(by_matrix.getXYZ(), Vector3(tnTransform::Apply(o, p)), 1e-4f);
    }
}

TEST(Transform, MultiplyComposesParentFirst)
{
    struct Case
    {
        const char* name;
        Transform   parent;
        Transform   child;
        Transform   expected;
    };
    // The child's translation is scaled, rotated and then moved by the parent. In the first row
    // (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then (1, 4, 3). Scales multiply per axis, 2 * 3
    // = 6, and the second row shows that the child's rotation does not reorder them: (1, 2, 3)
    // stays (1, 2, 3).
    const Case cases[] = {
        {"rotated, uniformly scaled parent",
         Transform(Vector3(1.0f, 2.0f, 3.0f), RotZ90(), Vector3(2.0f)),
         Transform(Vector3(1.0f, 0.0f, 0.0f), Quat::identity(), Vector3(3.0f)),
         Transform(Vector3(1.0f, 4.0f, 3.0f), RotZ90(), Vector3(6.0f))},
        {"non-uniform parent scale, rotated child",
         Transform(Vector3(0.0f), Quat::identity(), Vector3(1.0f, 2.0f, 3.0f)),
         Transform(Vector3(1.0f, 1.0f, 1.0f), RotZ90(), Vector3(1.0f)),
         Transform(Vector3(1.0f, 2.0f, 3.0f), RotZ90(), Vector3(1.0f, 2.0f, 3.0f))},
        {"rotations compose",
         Transform(Vector3(0.0f), RotZ90(), Vector3(1.0f)),
         Transform(Vector3(0.0f), RotZ90(), Vector3(1.0f)),
         Transform(Vector3(0.0f), Quat(0.0f, 0.0f, 1.0f, 0.0f), Vector3(1.0f))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectNear(c.expected, tnTransform::Multiply(c.parent, c.child));
    }
}

TEST(Transform, MultiplyMatchesMatrixProductForUniformParentScale)
{
    // A uniform scale commutes with rotation, so no shear can arise and a transform can hold the
    // exact product. The child's scale may still be uneven, because it acts before both rotations.
    const Transform parent(Vector3(3.0f, -1.0f, 2.0f), Normalize(Quat(0.1f, 0.7f, -0.2f, 0.6f)), Vector3(1.5f));
    const Transform child(Vector3(-2.0f, 0.5f, 4.0f), Normalize(Quat(-0.4f, 0.1f, 0.3f, 0.8f)), Vector3(0.5f, 2.0f, 3.0f));
    ExpectNear(tnTransform::ToMatrix4(parent) * tnTransform::ToMatrix4(child),
               tnTransform::ToMatrix4(tnTransform::Multiply(parent, child)), 1e-4f);
}

TEST(Transform, MultiplyKeepsScalePerAxisWhereTheMatrixProductShears)
{
    const Transform parent(Vector3(0.0f), Quat::identity(), Vector3(1.0f, 2.0f, 1.0f));
    const Transform child(Vector3(0.0f), RotZ90(), Vector3(1.0f));
    // The child's x axis ends on the parent's y axis: the matrix product
    // stretches it by 2, the transform product keeps it unit length.
    const Matrix4 product = tnTransform::ToMatrix4(parent) * tnTransform::ToMatrix4(child);
    // Index 0 picks the first column, which is where the matrix sends the x axis.
    ExpectNear(Vector4(0.0f, 2.0f, 0.0f, 0.0f), product[0]);
    // Multiply applies the combined scale (1, 2, 1) along the child's own axes. The child's x
    // therefore keeps length 1, and its y axis, which lies along the parent's x, is the one that
    // gets the factor 2.
    ExpectNear(Vector4(0.0f, 1.0f, 0.0f, 0.0f), tnTransform::ToMatrix4(tnTransform::Multiply(parent, child))[0]);
}

TEST(Transform, RemoveScaleDividesColumnsOverAllFourComponents)
{
    Matrix4 m(Vector4(3.0f, 0.0f, 0.0f, 4.0f), Vector4(0.0f, 2.0f, 0.0f, 0.0f),
              Vector4(0.0f, 0.0f, 0.5f, 0.0f), Vector4(1.0f, 2.0f, 3.0f, 1.0f));
    // The w component counts towards the length: sqrt(3 * 3 + 4 * 4) = 5. Dividing the column by
    // that gives 3 / 5 = 0.6 and 4 / 5 = 0.8 below.
    ExpectNear(Vector3(5.0f, 2.0f, 0.5f), RemoveScale(&m), 0.0f);
    ExpectNear(Vector4(0.6f, 0.0f, 0.0f, 0.8f), m[0]);
    ExpectNear(Vector4(0.0f, 1.0f, 0.0f, 0.0f), m[1], 0.0f);
    ExpectNear(Vector4(0.0f, 0.0f, 1.0f, 0.0f), m[2], 0.0f);
    // The translation column must not be divided, so its bytes have to survive.
    ExpectBitEqual(Vector4(1.0f, 2.0f, 3.0f, 1.0f), m[3]);

    const Transform t(Vector3(1.0f, 2.0f, 3.0f), Normalize(Quat(0.2f, -0.5f, 0.1f, 0.8f)), Vector3(0.25f, 3.0f, 7.0f));
    // RemoveScale writes through the pointer and returns the scale it took out, so it needs a
    // matrix of its own.
    Matrix4 rotated = tnTransform::ToMatrix4(t);
    ExpectNear(t.GetScale(), RemoveScale(&rotated), 1e-5f);
    // Both sides are rebuilt with a zero translation, which leaves the upper 3x3 as the part that
    // is really compared.
    ExpectNear(Matrix4(Matrix3(t.GetRotation()), Vector3(0.0f)), Matrix4(rotated.getUpper3x3(), Vector3(0.0f)), 1e-5f);
}

// A column of length zero cannot be divided by its length. One such column is enough to leave the
// other two unscaled as well, and the returned scale is then (1, 1, 1).
TEST(Transform, RemoveScaleWithAZeroColumnChangesNothing)
{
    for (int zero_column = 0; zero_column < 3; ++zero_column)
    {
        SCOPED_TRACE(zero_column);
        Matrix4 m = tnTransform::ToMatrix4(Transform(Vector3(1.0f, 2.0f, 3.0f), RotZ90(), Vector3(2.0f, 3.0f, 4.0f)));
        m.setCol(zero_column, Vector4(0.0f));
        // The copy has to be taken after the column is cleared and before RemoveScale gets the
        // matrix.
        const Matrix4 before = m;
        ExpectNear(Vector3(1.0f), RemoveScale(&m), 0.0f);
        ExpectBitEqual(before, m);
    }
}

TEST(Transform, FromMatrix4InvertsToMatrix4)
{
    // These scales are all positive, because a matrix does not say how signs were shared out:
    // scale (-1, -1, 1) without rotation gives the same matrix as a half turn about z.
    const Transform cases[] = {
        Transform(),
        Transform(Vector3(5.0f, 6.0f, 7.0f), RotZ90(), Vector3(2.0f, 3.0f, 4.0f)),
        Transform(Vector3(-1.0f, 0.0f, 0.5f), Quat(1.0f, 0.0f, 0.0f, 0.0f), Vector3(1.0f, 2.0f, 3.0f)),
        Transform(Vector3(0.0f, 100.0f, -3.0f), Normalize(Quat(0.3f, -0.2f, 0.6f, 0.7f)), Vector3(0.5f, 0.5f, 9.0f)),
        Transform(Vector3(2.0f), Normalize(Quat(-0.6f, 0.5f, 0.4f, -0.1f)), Vector3(1.0f)),
        Transform(Vector3(0.0f), Normalize(Quat(0.0f, 0.9f, 0.1f, 0.05f)), Vector3(3.0f, 1.0f, 0.1f)),
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(cases[i], tnTransform::FromMatrix4(tnTransform::ToMatrix4(cases[i])), 1e-5f);
    }
}

TEST(Transform, MultiplyWithoutZScaleKeepsChildTranslationAlongParentZ)
{
    struct Case
    {
        const char* name;
        Transform   parent;
        Vector3     child_position;
        // Translation when the parent's z axis counts with unit length.
        Vector3     expected_without;
        // Translation from the ordinary matrix product, kept beside the other to show where the
        // two part.
        Vector3     expected_full;
    };
    // In the last row the parent turns z to -y, so the child's offset of 1 along z lands at -1 in
    // y, or at -5 once the scale of 5 applies. The parent's own position of 10 in x is added in
    // both.
    const Case cases[] = {
        {"parent scaled (1, 1, 5)",
         Transform(Vector3(0.0f), Quat::identity(), Vector3(1.0f, 1.0f, 5.0f)),
         Vector3(0.0f, 0.0f, 1.0f), Vector3(0.0f, 0.0f, 1.0f), Vector3(0.0f, 0.0f, 5.0f)},
        {"x and y scale still apply",
         Transform(Vector3(0.0f), Quat::identity(), Vector3(2.0f, 3.0f, 5.0f)),
         Vector3(1.0f, 1.0f, 1.0f), Vector3(2.0f, 3.0f, 1.0f), Vector3(2.0f, 3.0f, 5.0f)},
        {"parent rotated 90 about x and moved",
         Transform(Vector3(10.0f, 0.0f, 0.0f), Quat(SQRT_HALF, 0.0f, 0.0f, SQRT_HALF), Vector3(1.0f, 1.0f, 5.0f)),
         Vector3(0.0f, 0.0f, 1.0f), Vector3(10.0f, -1.0f, 0.0f), Vector3(10.0f, -5.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Matrix4 parent = tnTransform::ToMatrix4(c.parent);
        const Matrix4 child = Matrix4::translation(c.child_position);
        ExpectNear(c.expected_without, tnTransform::MultiplyWithoutZScale(parent, child).getTranslation());
        ExpectNear(c.expected_full, (parent * child).getTranslation());
    }
}

// Leaving out the z scale concerns the translation column. The first three columns must match the
// full product to the bit.
TEST(Transform, MultiplyWithoutZScaleStillScalesChildColumns)
{
    const Matrix4 parent = tnTransform::ToMatrix4(Transform(Vector3(1.0f, 2.0f, 3.0f), RotZ90(), Vector3(1.0f, 1.0f, 5.0f)));
    const Matrix4 child = tnTransform::ToMatrix4(
        Transform(Vector3(0.0f, 0.0f, 1.0f), Normalize(Quat(0.2f, 0.3f, -0.1f, 0.9f)), Vector3(1.0f, 1.0f, 2.0f)));
    const Matrix4 full = parent * child;
    const Matrix4 without = tnTransform::MultiplyWithoutZScale(parent, child);
    for (int c = 0; c < 3; ++c)
    {
        SCOPED_TRACE(c);
        ExpectBitEqual(full[c], without[c]);
    }
    const Matrix4 aligned_child = tnTransform::ToMatrix4(Transform(Vector3(0.0f), Quat::identity(), Vector3(1.0f, 1.0f, 2.0f)));
    // The parent's z scale of 5 still reaches the child's axes: 5 times the child's 2 gives a z
    // column of length 10.
    EXPECT_FLOAT_EQ(10.0f, Length(tnTransform::MultiplyWithoutZScale(parent, aligned_child)[2]));
}

// A z column of length zero has no direction to keep, so the result has to fall back to the plain
// product instead of dividing by zero.
TEST(Transform, MultiplyWithoutZScaleUnderAFlatParentIsTheFullProduct)
{
    const Matrix4 parent(Vector4(2.0f, 0.0f, 0.0f, 0.0f), Vector4(0.0f, 3.0f, 0.0f, 0.0f),
                         Vector4(0.0f), Vector4(1.0f, 1.0f, 1.0f, 1.0f));
    const Matrix4 child = Matrix4::translation(Vector3(4.0f, 5.0f, 6.0f));
    const Matrix4 without = tnTransform::MultiplyWithoutZScale(parent, child);
    ExpectBitEqual(parent * child, without);
    // Worked through: 2 * 4 + 1 = 9, 3 * 5 + 1 = 16, and 0 * 6 + 1 = 1.
    ExpectNear(Vector3(9.0f, 16.0f, 1.0f), without.getTranslation(), 0.0f);
}

TEST(Transform, EulerToQuatUsesTheCosineTable)
{
    struct Case
    {
        Vector3 euler;
        Quat    expected;
    };
    const Case cases[] = {
        {Vector3(0.0f, 0.0f, 0.0f), Quat(0.0f, 0.0f, 0.0f, 1.0f)},
        {Vector3(-0.0f, 0.0f, -0.0f), Quat(0.0f, 0.0f, 0.0f, 1.0f)},
        // 90 degrees falls on table entry 16 exactly.
        {Vector3(0.0f, 90.0f, 0.0f), Quat(0.0f, SQRT_HALF, 0.0f, SQRT_HALF)},
        {Vector3(90.0f, 0.0f, 0.0f), Quat(SQRT_HALF, 0.0f, 0.0f, SQRT_HALF)},
        {Vector3(0.0f, 0.0f, 90.0f), Quat(0.0f, 0.0f, SQRT_HALF, SQRT_HALF)},
        {Vector3(0.0f, 0.0f, -90.0f), Quat(0.0f, 0.0f, -SQRT_HALF, SQRT_HALF)},
        {Vector3(0.0f, 360.0f, 0.0f), Quat(0.0f, 0.0f, 0.0f, -1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.euler[0] << ", " << c.euler[1] << ", " << c.euler[2]);
        // Components are compared directly, without the sign flip of ExpectSameRotation. For 360
        // degrees the half angle is 180, so w must be -1 and identity would fail.
        ExpectNear(c.expected, EulerToQuat(c.euler), 1e-7f);
    }

    // Interpolated between entries 5 and 6, not the exact (0.2588190, 0.9659258).
    const Quat q30 = EulerToQuat(Vector3(0.0f, 30.0f, 0.0f));
    // Since 90 degrees is entry 16, 30 degrees falls at 16 / 3 = 5.33. A straight line between two
    // points of a cosine arch runs below the curve, so both components come out slightly small.
    EXPECT_FLOAT_EQ(0.9656847f, q30.getW());
    EXPECT_FLOAT_EQ(0.2587791f, q30.getY());
    EXPECT_EQ(0.0f, q30.getX());
    EXPECT_EQ(0.0f, q30.getZ());
    // Makes the test fail if exact trigonometry replaces the table; the gap is about 0.00024.
    EXPECT_GT(fabsf(0.9659258f - q30.getW()), 1e-4f);
}

TEST(Transform, EulerToQuatSingleAxisStaysCloseToTrigonometry)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        for (float degrees = -720.0f; degrees <= 720.0f; degrees += 7.3f)
        {
            if (degrees == 0.0f)
                continue;
            SCOPED_TRACE(testing::Message() << "axis " << axis << " degrees " << degrees);
            Vector3 euler(0.0f);
            euler[axis] = degrees;
            // Half the angle in radians, hence 360 and not 180: 90 degrees gives pi / 4.
            const double half = degrees * PI_D / 360.0;
            Quat expected(0.0f, 0.0f, 0.0f, (float)cos(half));
            expected[axis] = (float)sin(half);
            // Table entries lie 45 / 16 = 2.8125 degrees of half angle apart. Linear interpolation
            // over such a step can be off by about its square over 8, which is 3e-4 in radians.
            ExpectNear(expected, EulerToQuat(euler), 4e-4f);
        }
    }
}

TEST(Transform, EulerToQuatAppliesXThenZThenY)
{
    const Vector3 cases[] = {
        Vector3(10.0f, 30.0f, 20.0f),
        Vector3(-45.0f, 120.0f, 60.0f),
        Vector3(90.0f, 90.0f, 0.0f),
        Vector3(0.0f, -170.0f, 5.0f),
        Vector3(200.0f, 0.0f, -80.0f),
    };
    for (const Vector3& e : cases)
    {
        SCOPED_TRACE(testing::Message() << e[0] << ", " << e[1] << ", " << e[2]);
        // Wider than for a single axis, because the errors of several table lookups multiply into
        // each component.
        ExpectNear(ReferenceEuler(e[0], e[1], e[2]), EulerToQuat(e), 1e-3f);
    }
}

// One NaN or infinite angle is enough to spoil the result, whatever the other two are. There is no
// fallback to identity, so a caller that may hold such angles has to test them first.
TEST(Transform, EulerToQuatOfNonFiniteAnglesIsNotANumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Vector3 cases[] = {Vector3(nan, 0.0f, 0.0f), Vector3(0.0f, inf, 0.0f), Vector3(10.0f, 0.0f, -inf)};
    for (const Vector3& e : cases)
    {
        SCOPED_TRACE(testing::Message() << e[0] << ", " << e[1] << ", " << e[2]);
        EXPECT_TRUE(IsNaN(EulerToQuat(e).getW()));
    }
}

TEST(Transform, EulerToQuatOfHugeAnglesStaysFinite)
{
    // Past float precision the sine lookup lands on the cosine; only finiteness is promised.
    const Quat q = EulerToQuat(Vector3(0.0f, 1e30f, 0.0f));
    EXPECT_TRUE(isfinite(q.getW()));
    EXPECT_TRUE(isfinite(q.getY()));
}

TEST(Transform, QuatToEulerTable)
{
    struct Case
    {
        const char* name;
        Quat        q;
        Vector3     expected;
    };
    // With rotation about one axis the full turn is kept: half angle 135 gives 270, not -90. At
    // the poles z is 90 or -90, and x and y then turn about the same line, so y takes the whole
    // turn and x is reported as 0.
    const Case cases[] = {
        {"identity", Quat::identity(), Vector3(0.0f, 0.0f, 0.0f)},
        {"y 90", Quat(0.0f, SQRT_HALF, 0.0f, SQRT_HALF), Vector3(0.0f, 90.0f, 0.0f)},
        {"x -90", Quat(-SQRT_HALF, 0.0f, 0.0f, SQRT_HALF), Vector3(-90.0f, 0.0f, 0.0f)},
        {"single axis past 180", Quat(0.0f, 0.0f, SQRT_HALF, -SQRT_HALF), Vector3(0.0f, 0.0f, 270.0f)},
        {"north pole", Quat(0.5f, 0.5f, 0.5f, 0.5f), Vector3(0.0f, 90.0f, 90.0f)},
        {"south pole", Quat(-0.5f, 0.5f, -0.5f, 0.5f), Vector3(0.0f, 90.0f, -90.0f)},
        {"x 10, z 20, y 30", ReferenceEuler(10.0f, 30.0f, 20.0f), Vector3(10.0f, 30.0f, 20.0f)},
        {"x -100, z -40, y 150", ReferenceEuler(-100.0f, 150.0f, -40.0f), Vector3(-100.0f, 150.0f, -40.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectNear(c.expected, QuatToEuler(c.q), 1e-3f);
    }

    const Vector3 pole = QuatToEuler(Quat(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(90.0f, pole.getZ());
    // Exact, unlike the table above, which would accept a small leftover in x.
    EXPECT_EQ(0.0f, pole.getX());
}

TEST(Transform, EulerRoundTripsWithinTheirRanges)
{
    // The table's error grows towards z = +-90, where x and y become
    // ill-conditioned (about 0.15 degrees at 68, 0.6 at 85).
    int checked = 0;
    for (float x = -170.0f; x <= 170.0f; x += 17.0f)
        for (float y = -170.0f; y <= 170.0f; y += 17.0f)
            for (float z = -51.0f; z <= 51.0f; z += 17.0f)
            {
                const Vector3 euler(x, y, z);
                const Quat q = EulerToQuat(euler);
                const Vector3 back = QuatToEuler(q);
                // The 0.1 degree tolerance depends on z stopping at 51; a wider z range would need
                // a looser one.
                for (int i = 0; i < 3; ++i)
                    ASSERT_NEAR(euler[i], back[i], 0.1f) << x << ", " << y << ", " << z << " component " << i;
                // The interpolated cosines are slightly short, so the quaternion is close to unit
                // length but not normalised.
                ASSERT_NEAR(1.0f, Length(q), 1e-3f);
                ++checked;
            }
    // Guards against loops that silently stop running: 21 * 21 * 7 = 3087 combinations are
    // expected.
    EXPECT_GT(checked, 1000);

    // Turns about a single axis survive well past 180 degrees, which the mixed angles above do not
    // attempt.
    for (int axis = 0; axis < 3; ++axis)
        for (float degrees = -355.0f; degrees <= 355.0f; degrees += 5.0f)
        {
            Vector3 euler(0.0f);
            euler[axis] = degrees;
            const Vector3 back = QuatToEuler(EulerToQuat(euler));
            for (int i = 0; i < 3; ++i)
                ASSERT_NEAR(euler[i], back[i], 0.02f) << "axis " << axis << " degrees " << degrees;
        }
}
