// Rotation, translation and per-axis scale as one value, its composition with
// and without the parent's Z scale, matrix decomposition, and the Euler-angle
// conversions of game-object rotations.
#ifndef TNSDK_TLIB_TRANSFORM_H
#define TNSDK_TLIB_TRANSFORM_H

#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/vmath.h>

namespace tnTransform
{
    class Transform
    {
    public:
        // The identity: no rotation, no translation, scale (1, 1, 1).
        Transform()
        : m_Rotation(0.0f, 0.0f, 0.0f, 1.0f)
        , m_Translation(0.0f, 0.0f, 0.0f)
        , m_Scale(1.0f, 1.0f, 1.0f)
        {
        }

        Transform(const tnVMath::Vector3& translation, const tnVMath::Quat& rotation, const tnVMath::Vector3& scale)
        : m_Rotation(rotation)
        , m_Translation(translation)
        , m_Scale(scale)
        {
        }

        const tnVMath::Quat&    GetRotation() const { return m_Rotation; }
        const tnVMath::Vector3& GetTranslation() const { return m_Translation; }
        const tnVMath::Vector3& GetScale() const { return m_Scale; }
        void SetRotation(const tnVMath::Quat& rotation) { m_Rotation = rotation; }
        void SetTranslation(const tnVMath::Vector3& translation) { m_Translation = translation; }
        void SetScale(const tnVMath::Vector3& scale) { m_Scale = scale; }

    private:
        tnVMath::Quat    m_Rotation;
        tnVMath::Vector3 m_Translation;
        tnVMath::Vector3 m_Scale;
    };

    // Parent a, child b. The scale stays per axis, so a non-uniform parent
    // scale never shears a rotated child (unlike the matrix product).
    inline Transform Multiply(const Transform& a, const Transform& b)
    {
        const tnVMath::Quat rotation = a.GetRotation() * b.GetRotation();
        const tnVMath::Vector3 translation =
            a.GetTranslation() + tnVMath::Rotate(a.GetRotation(), tnVMath::MulPerElem(a.GetScale(), b.GetTranslation()));
        const tnVMath::Vector3 scale = tnVMath::MulPerElem(a.GetScale(), b.GetScale());
        return Transform(translation, rotation, scale);
    }

    // Scale first, then rotation, then translation.
    inline tnVMath::Point3 Apply(const Transform& t, const tnVMath::Point3& p)
    {
        const tnVMath::Vector3 scaled = tnVMath::MulPerElem(t.GetScale(), tnVMath::Vector3(p));
        return tnVMath::Point3(t.GetTranslation() + tnVMath::Rotate(t.GetRotation(), scaled));
    }

    inline tnVMath::Matrix4 ToMatrix4(const Transform& t)
    {
        const tnVMath::Matrix3 r(t.GetRotation());
        const tnVMath::Vector3& s = t.GetScale();
        return tnVMath::Matrix4(tnVMath::Vector4(r[0] * s.getX(), 0.0f),
                                tnVMath::Vector4(r[1] * s.getY(), 0.0f),
                                tnVMath::Vector4(r[2] * s.getZ(), 0.0f),
                                tnVMath::Vector4(t.GetTranslation(), 1.0f));
    }

    // Scale removed with tnVMath::RemoveScale; the rotation is taken from the
    // remaining upper 3x3 as is, so its sign is that of tnVMath::Quat(Matrix3).
    TN_EXPORT Transform FromMatrix4(const tnVMath::Matrix4& m);

    // parent * child, except that the child's translation along the parent's
    // Z axis is not scaled by the parent's Z scale. The child's rotation and
    // scale columns still are.
    inline tnVMath::Matrix4 MultiplyWithoutZScale(const tnVMath::Matrix4& parent, const tnVMath::Matrix4& child)
    {
        tnVMath::Vector4 z_axis = parent[2];
        const float z_length = tnVMath::Length(z_axis);
        if (z_length != 0.0f)
            z_axis = z_axis / z_length;
        const tnVMath::Vector4& t = child[3];
        return tnVMath::Matrix4(parent * child[0], parent * child[1], parent * child[2],
                                parent[0] * t.getX() + parent[1] * t.getY() + z_axis * t.getZ() + parent[3] * t.getW());
    }
}

namespace tnVMath
{
    // Divides columns 0-2 (all four components) by their lengths and answers the
    // lengths. When any of them is 0 the matrix is left as it is and (1, 1, 1)
    // is answered.
    TN_EXPORT Vector3 RemoveScale(Matrix4* m);

    // Degrees (x, y, z) to a rotation about X by x, then Z by z, then Y by y.
    // Sine and cosine come from a 128-entry interpolated table, so results differ
    // from library trigonometry by up to about 3e-4. Non-finite angles give non-numbers.
    TN_EXPORT Quat EulerToQuat(const Vector3& euler_degrees);

    // Degrees (x, y, z). A rotation about one axis answers that axis in
    // [-360, 360]; otherwise x and y are in [-180, 180] and z in [-90, 90].
    TN_EXPORT Vector3 QuatToEuler(const Quat& q);
}

#endif
