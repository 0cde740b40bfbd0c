// Matrix decomposition and the Euler-angle conversions. Euler angles turn into
// quaternions through an interpolated cosine table, not library trigonometry.
#include <tnsdk/tlib/transform.h>

#include <math.h>
#include <stdint.h>

#include <limits>

#include "tlib/math/float_int.h"

namespace
{
    // Must stay a power of two for the mask to wrap an index. The shift by 9 and the mask 511 in
    // TableCos also depend on it, as 65536 / 128 = 512.
    const int      COS_TABLE_SIZE = 128;
    const uint32_t COS_TABLE_MASK = COS_TABLE_SIZE - 1;
    // A turn is 65536 steps, 512 steps per table entry.
    const double   STEPS_PER_RADIAN = 10430.378350470453;
    const float    HALF_PI = 1.5707964f;
    const float    HALF_DEGREES_TO_RADIANS = 0.008726646f;
    const float    RADIANS_TO_DEGREES = 57.29578f;

    struct CosTable
    {
        CosTable()
        {
            const double pi = 3.14159265358979323846;
            for (int i = 0; i < COS_TABLE_SIZE; ++i)
                m_Values[i] = (float)cos(2.0 * pi * i / COS_TABLE_SIZE);
        }
        float m_Values[COS_TABLE_SIZE];
    };

    const float* GetCosTable()
    {
        static const CosTable table;
        return table.m_Values;
    }

    // Interpolates between neighbouring entries. For 0.1 radians the step is 1043, which is entry
    // 2 plus 19 / 512 of the way to entry 3.
    float TableCos(float radians)
    {
        const double steps = (double)radians * STEPS_PER_RADIAN;
        // Converting a non-finite value to an integer is undefined.
        if (!isfinite(steps))
            return std::numeric_limits<float>::quiet_NaN();
        // Keeping 16 bits drops whole turns and brings negative angles into range: -16384, a
        // quarter turn back, becomes 49152 and selects entry 96.
        const uint16_t step = tnFloatInt::ToUint16Wrapped(steps);
        const uint32_t i = step >> 9;
        const float f = (float)(step & 511) * (1.0f / 512.0f);
        const float* table = GetCosTable();
        // The mask makes entry 0 the neighbour of entry 127, closing the circle.
        return (1.0f - f) * table[i] + f * table[(i + 1) & COS_TABLE_MASK];
    }

    // Uses sin(a) = cos(a - pi / 2). The result for 0 is a residue near 1e-16 and not an exact
    // zero, which matters to callers that test components against zero.
    float TableSin(float radians)
    {
        return TableCos(radians - HALF_PI);
    }

    // Bit 0 for x, 1 for y, 2 for z; a NaN counts as non-zero.
    uint32_t NonZeroAxes(float x, float y, float z)
    {
        return (x != 0.0f ? 1u : 0u) | (y != 0.0f ? 2u : 0u) | (z != 0.0f ? 4u : 0u);
    }

    // Axis index of a single-bit mask, -1 when zero or several bits are set.
    int SingleAxis(uint32_t axes)
    {
        switch (axes)
        {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        default: return -1;
        }
    }
}

namespace tnTransform
{
    Transform FromMatrix4(const tnVMath::Matrix4& m)
    {
        // RemoveScale works in place, so it gets a copy and the caller's matrix stays as it was.
        tnVMath::Matrix4 unscaled = m;
        const tnVMath::Vector3 scale = tnVMath::RemoveScale(&unscaled);
        const tnVMath::Quat rotation(unscaled.getUpper3x3());
        return Transform(m.getTranslation(), rotation, scale);
    }
}

namespace tnVMath
{
    // Divides the three axis vectors by their lengths and returns the lengths. These are not
    // negative, so a mirroring stays in the matrix and does not show in the scale.
    Vector3 RemoveScale(Matrix4* m)
    {
        Matrix4& matrix = *m;
        const float l0 = Length(matrix[0]);
        const float l1 = Length(matrix[1]);
        const float l2 = Length(matrix[2]);
        // One axis of zero length leaves the whole matrix unchanged and reports a scale of 1,
        // which avoids dividing by zero.
        if (l0 == 0.0f || l1 == 0.0f || l2 == 0.0f)
            return Vector3(1.0f, 1.0f, 1.0f);
        matrix[0] = matrix[0] / l0;
        matrix[1] = matrix[1] / l1;
        matrix[2] = matrix[2] / l2;
        return Vector3(l0, l1, l2);
    }

    Quat EulerToQuat(const Vector3& euler_degrees)
    {
        const float x = euler_degrees.getX();
        const float y = euler_degrees.getY();
        const float z = euler_degrees.getZ();
        const uint32_t axes = NonZeroAxes(x, y, z);
        if (axes == 0)
            return Quat::identity();

        const int axis = SingleAxis(axes);
        if (axis >= 0)
        {
            // Two of the angles are zero, so the sum is the remaining one. For (0, 90, 0) half is
            // about 0.785 and the result about (0, 0.707, 0, 0.707), with the other components
            // exactly zero, so that QuatToEuler takes its single-axis path too.
            const float half = (x + y + z) * HALF_DEGREES_TO_RADIANS;
            Quat q(0.0f, 0.0f, 0.0f, TableCos(half));
            q[axis] = TableSin(half);
            return q;
        }

        const float hx = x * HALF_DEGREES_TO_RADIANS;
        const float hy = y * HALF_DEGREES_TO_RADIANS;
        const float hz = z * HALF_DEGREES_TO_RADIANS;
        const float cx = TableCos(hx), sx = TableSin(hx);
        const float cy = TableCos(hy), sy = TableSin(hy);
        const float cz = TableCos(hz), sz = TableSin(hz);
        // The product qy * qz * qx written out: the x rotation applies first, then z, then y.
        // QuatToEuler inverts exactly this order, so the two must change together.
        return Quat(sz * sy * cx + cz * cy * sx,
                    cz * sy * cx + sx * sz * cy,
                    sz * cy * cx - sx * sy * cz,
                    cz * cy * cx - sx * sz * sy);
    }

    // Expects a unit quaternion, as the general formulas below assume length 1.
    Vector3 QuatToEuler(const Quat& q)
    {
        const float x = q.getX();
        const float y = q.getY();
        const float z = q.getZ();
        const float w = q.getW();
        const uint32_t axes = NonZeroAxes(x, y, z);
        if (axes == 0)
            return Vector3(0.0f, 0.0f, 0.0f);

        const int axis = SingleAxis(axes);
        if (axis >= 0)
        {
            Vector3 euler(0.0f, 0.0f, 0.0f);
            // The doubled atan2 can reach a full turn either way, so (0, 0.707, 0, -0.707) gives
            // 270 degrees and not -90.
            euler[axis] = 2.0f * atan2f(x + y + z, w) * RADIANS_TO_DEGREES;
            return euler;
        }

        // Near the poles the x and y angles are not separable: all of it goes into y.
        const float test = x * y + z * w;
        // test is half the sine of the z angle, so this catches z above about 88.9 degrees and
        // returns 90. Here 2 * atan2(x, w) is the sum of the x and y angles; at the opposite pole
        // the negated form gives y minus x.
        if (test > 0.4999f)
            return Vector3(0.0f, 2.0f * atan2f(x, w) * RADIANS_TO_DEGREES, HALF_PI * RADIANS_TO_DEGREES);
        if (test < -0.4999f)
            return Vector3(0.0f, -2.0f * atan2f(x, w) * RADIANS_TO_DEGREES, -HALF_PI * RADIANS_TO_DEGREES);

        const float ry = atan2f(2.0f * y * w - 2.0f * x * z, 1.0f - 2.0f * y * y - 2.0f * z * z);
        // The pole checks have limited the argument to 0.9998 either way, inside the domain of
        // asinf, even when rounding makes the quaternion slightly too long.
        const float rz = asinf(2.0f * test);
        const float rx = atan2f(2.0f * x * w - 2.0f * y * z, 1.0f - 2.0f * x * x - 2.0f * z * z);
        return Vector3(rx * RADIANS_TO_DEGREES, ry * RADIANS_TO_DEGREES, rz * RADIANS_TO_DEGREES);
    }
}
