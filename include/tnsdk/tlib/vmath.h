// Single-precision vector math: vectors, points, quaternions and column-major
// matrices. Every vector, quaternion and matrix column is 16 bytes and 16-byte
// aligned. Default constructors give all zeros; identity() gives the identity.
// Products compose right to left, (A * B) * v applies B first; angles are radians.
#ifndef TNSDK_TLIB_VMATH_H
#define TNSDK_TLIB_VMATH_H

#include <math.h>
#include <stdint.h>

#include <tnsdk/tlib/assert.h>

namespace tnVMath
{
    // Plain float vectors, points, quaternions and column-major matrices, with the free functions
    // that combine them. Class bodies declare the larger operations, and their inline definitions
    // follow further down, once the types and operators they use are complete. Larger results are
    // built from smaller ones: a matrix product transforms each column of the right operand,
    // lookAt builds a camera placement and inverts it with orthoInverse, and the Slerp overloads
    // share SlerpWeights. The math functions do not test for zero length, singular matrices or
    // missing normalisation, so those preconditions rest with the caller.
    class Point3;
    class Quat;
    class Matrix3;

    class alignas(16) Vector3
    {
    public:
        Vector3() : m_V{0.0f, 0.0f, 0.0f, 0.0f} {}
        Vector3(float x, float y, float z) : m_V{x, y, z, 0.0f} {}
        explicit Vector3(float scalar) : m_V{scalar, scalar, scalar, 0.0f} {}
        explicit Vector3(const Point3& p);

        float getX() const { return m_V[0]; }
        float getY() const { return m_V[1]; }
        float getZ() const { return m_V[2]; }
        void  setX(float x) { m_V[0] = x; }
        void  setY(float y) { m_V[1] = y; }
        void  setZ(float z) { m_V[2] = z; }
        // i in 0..2
        float  operator[](int i) const { return m_V[i]; }
        float& operator[](int i) { return m_V[i]; }

    private:
        float m_V[4]; // the fourth lane carries no data and is never read
    };

    // A position; same layout as Vector3.
    class alignas(16) Point3
    {
    public:
        Point3() : m_V{0.0f, 0.0f, 0.0f, 0.0f} {}
        Point3(float x, float y, float z) : m_V{x, y, z, 0.0f} {}
        explicit Point3(float scalar) : m_V{scalar, scalar, scalar, 0.0f} {}
        explicit Point3(const Vector3& v) : m_V{v.getX(), v.getY(), v.getZ(), 0.0f} {}

        float getX() const { return m_V[0]; }
        float getY() const { return m_V[1]; }
        float getZ() const { return m_V[2]; }
        void  setX(float x) { m_V[0] = x; }
        void  setY(float y) { m_V[1] = y; }
        void  setZ(float z) { m_V[2] = z; }
        float  operator[](int i) const { return m_V[i]; }
        float& operator[](int i) { return m_V[i]; }

    private:
        float m_V[4];
    };

    // Defined here rather than in the class because it calls Point3's getters, which need the
    // complete type.
    inline Vector3::Vector3(const Point3& p) : m_V{p.getX(), p.getY(), p.getZ(), 0.0f} {}

    class alignas(16) Vector4
    {
    public:
        Vector4() : m_V{0.0f, 0.0f, 0.0f, 0.0f} {}
        Vector4(float x, float y, float z, float w) : m_V{x, y, z, w} {}
        Vector4(const Vector3& xyz, float w) : m_V{xyz.getX(), xyz.getY(), xyz.getZ(), w} {}
        explicit Vector4(float scalar) : m_V{scalar, scalar, scalar, scalar} {}

        float   getX() const { return m_V[0]; }
        float   getY() const { return m_V[1]; }
        float   getZ() const { return m_V[2]; }
        float   getW() const { return m_V[3]; }
        Vector3 getXYZ() const { return Vector3(m_V[0], m_V[1], m_V[2]); }
        void    setX(float x) { m_V[0] = x; }
        void    setY(float y) { m_V[1] = y; }
        void    setZ(float z) { m_V[2] = z; }
        void    setW(float w) { m_V[3] = w; }
        void    setXYZ(const Vector3& v) { m_V[0] = v.getX(); m_V[1] = v.getY(); m_V[2] = v.getZ(); }
        // i in 0..3
        float  operator[](int i) const { return m_V[i]; }
        float& operator[](int i) { return m_V[i]; }

    private:
        float m_V[4];
    };

    // (x, y, z) is the vector part, w the scalar part.
    class alignas(16) Quat
    {
    public:
        Quat() : m_V{0.0f, 0.0f, 0.0f, 0.0f} {}
        Quat(float x, float y, float z, float w) : m_V{x, y, z, w} {}
        Quat(const Vector3& xyz, float w) : m_V{xyz.getX(), xyz.getY(), xyz.getZ(), w} {}
        explicit Quat(float scalar) : m_V{scalar, scalar, scalar, scalar} {}
        // Branch-free trace method; the sign of the result is whatever it yields.
        explicit Quat(const Matrix3& rotation);

        // Start from this, not from the default constructor, when no rotation is meant: Rotate
        // with an all-zero quaternion collapses every finite vector to zero.
        static Quat identity() { return Quat(0.0f, 0.0f, 0.0f, 1.0f); }
        // The axis is not normalised.
        static Quat rotation(float angle, const Vector3& axis);
        // Shortest arc from unit direction 'from' to unit direction 'to';
        // opposite directions give non-numbers.
        static Quat rotation(const Vector3& from, const Vector3& to);
        static Quat rotationX(float angle);
        static Quat rotationY(float angle);
        static Quat rotationZ(float angle);

        float   getX() const { return m_V[0]; }
        float   getY() const { return m_V[1]; }
        float   getZ() const { return m_V[2]; }
        float   getW() const { return m_V[3]; }
        Vector3 getXYZ() const { return Vector3(m_V[0], m_V[1], m_V[2]); }
        void    setX(float x) { m_V[0] = x; }
        void    setY(float y) { m_V[1] = y; }
        void    setZ(float z) { m_V[2] = z; }
        void    setW(float w) { m_V[3] = w; }
        void    setXYZ(const Vector3& v) { m_V[0] = v.getX(); m_V[1] = v.getY(); m_V[2] = v.getZ(); }
        float  operator[](int i) const { return m_V[i]; }
        float& operator[](int i) { return m_V[i]; }

        // Hamilton product: rotating by a * b applies b first.
        Quat operator*(const Quat& b) const;

    private:
        float m_V[4];
    };

    class alignas(16) Matrix3
    {
    public:
        Matrix3() {}
        Matrix3(const Vector3& col0, const Vector3& col1, const Vector3& col2) : m_Col{col0, col1, col2} {}
        // Rotation matrix of a unit quaternion.
        explicit Matrix3(const Quat& q);

        static Matrix3 identity()
        {
            return Matrix3(Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f));
        }

        // c in 0..2, r in 0..2
        Vector3 getCol(int c) const { return m_Col[c]; }
        void    setCol(int c, const Vector3& v) { m_Col[c] = v; }
        // The column comes first, so getElem(2, 0) is the top row of the third column. The same
        // order holds for m[c][r].
        float   getElem(int c, int r) const { return m_Col[c][r]; }
        void    setElem(int c, int r, float value) { m_Col[c][r] = value; }
        const Vector3& operator[](int c) const { return m_Col[c]; }
        Vector3&       operator[](int c) { return m_Col[c]; }

        // Column j of the result is this * (column j of b).
        Matrix3 operator*(const Matrix3& b) const;

    private:
        Vector3 m_Col[3];
    };

    class alignas(16) Matrix4
    {
    public:
        Matrix4() {}
        Matrix4(const Vector4& col0, const Vector4& col1, const Vector4& col2, const Vector4& col3)
        : m_Col{col0, col1, col2, col3} {}
        // Upper 3x3 from the rotation, col3 = (translation, 1), zero w row.
        Matrix4(const Matrix3& upper, const Vector3& translation)
        : m_Col{Vector4(upper[0], 0.0f), Vector4(upper[1], 0.0f), Vector4(upper[2], 0.0f), Vector4(translation, 1.0f)} {}
        // Rotation of a unit quaternion, no translation.
        explicit Matrix4(const Quat& q) : Matrix4(Matrix3(q), Vector3(0.0f, 0.0f, 0.0f)) {}

        static Matrix4 identity()
        {
            return Matrix4(Vector4(1.0f, 0.0f, 0.0f, 0.0f), Vector4(0.0f, 1.0f, 0.0f, 0.0f),
                           Vector4(0.0f, 0.0f, 1.0f, 0.0f), Vector4(0.0f, 0.0f, 0.0f, 1.0f));
        }
        // The axis is not normalised: a longer axis scales as well.
        static Matrix4 rotation(float angle, const Vector3& axis);
        static Matrix4 rotationX(float angle);
        static Matrix4 rotationY(float angle);
        static Matrix4 rotationZ(float angle);
        static Matrix4 translation(const Vector3& t);
        // OpenGL clip space: the depth range maps to [-1, 1].
        static Matrix4 frustum(float left, float right, float bottom, float top, float z_near, float z_far);
        // fovy is the vertical field of view.
        static Matrix4 perspective(float fovy, float aspect, float z_near, float z_far);
        static Matrix4 orthographic(float left, float right, float bottom, float top, float z_near, float z_far);
        // View matrix looking from eye towards target down its -z axis.
        static Matrix4 lookAt(const Point3& eye, const Point3& target, const Vector3& up);

        // c in 0..3, r in 0..3
        Vector4 getCol(int c) const { return m_Col[c]; }
        void    setCol(int c, const Vector4& v) { m_Col[c] = v; }
        float   getElem(int c, int r) const { return m_Col[c][r]; }
        void    setElem(int c, int r, float value) { m_Col[c][r] = value; }
        const Vector4& operator[](int c) const { return m_Col[c]; }
        Vector4&       operator[](int c) { return m_Col[c]; }

        Matrix3 getUpper3x3() const { return Matrix3(m_Col[0].getXYZ(), m_Col[1].getXYZ(), m_Col[2].getXYZ()); }
        // Only three components per column are written, so the w row and the whole translation
        // column keep their values.
        void    setUpper3x3(const Matrix3& m)
        {
            m_Col[0].setXYZ(m[0]);
            m_Col[1].setXYZ(m[1]);
            m_Col[2].setXYZ(m[2]);
        }
        Vector3 getTranslation() const { return m_Col[3].getXYZ(); }
        void    setTranslation(const Vector3& t) { m_Col[3].setXYZ(t); }

        // Column j of the result is this * (column j of b).
        Matrix4 operator*(const Matrix4& b) const;

    private:
        Vector4 m_Col[4];
    };

    // These checks stop the build when a field or alignment changes the layout. Matrix3 takes 48
    // bytes rather than 36 because each of its three columns carries an unused fourth lane, so
    // nine tightly packed floats cannot be copied over it.
    static_assert(sizeof(Vector3) == 16 && alignof(Vector3) == 16, "Vector3 layout");
    static_assert(sizeof(Point3) == 16 && alignof(Point3) == 16, "Point3 layout");
    static_assert(sizeof(Vector4) == 16 && alignof(Vector4) == 16, "Vector4 layout");
    static_assert(sizeof(Quat) == 16 && alignof(Quat) == 16, "Quat layout");
    static_assert(sizeof(Matrix3) == 48 && alignof(Matrix3) == 16, "Matrix3 layout");
    static_assert(sizeof(Matrix4) == 64 && alignof(Matrix4) == 16, "Matrix4 layout");

    // A counted float array owned by the record; its size is fixed at construction.
    struct FloatVector
    {
        // The floats are left unset; size 0 keeps a null pointer.
        explicit FloatVector(int32_t new_size)
        : m_Size(new_size)
        , m_Values(0)
        {
            TN_ASSERT(new_size >= 0);
            if (new_size > 0)
                m_Values = new float[new_size];
        }
        ~FloatVector()
        {
            // The size, not the pointer, decides whether there is an array to delete. m_Size must
            // therefore keep its construction value; setting it to 0 would leak the floats.
            if (m_Size > 0)
                delete[] m_Values;
        }
        // Copying is disabled because two records holding the same pointer would both delete it.
        FloatVector(const FloatVector&) = delete;
        FloatVector& operator=(const FloatVector&) = delete;

        int32_t m_Size;
        float*  m_Values;
    };

    // ---- Vector3

    inline Vector3 operator+(const Vector3& a, const Vector3& b) { return Vector3(a.getX() + b.getX(), a.getY() + b.getY(), a.getZ() + b.getZ()); }
    inline Vector3 operator-(const Vector3& a, const Vector3& b) { return Vector3(a.getX() - b.getX(), a.getY() - b.getY(), a.getZ() - b.getZ()); }
    inline Vector3 operator-(const Vector3& a) { return Vector3(-a.getX(), -a.getY(), -a.getZ()); }
    inline Vector3 operator*(const Vector3& a, float s) { return Vector3(a.getX() * s, a.getY() * s, a.getZ() * s); }
    inline Vector3 operator*(float s, const Vector3& a) { return a * s; }
    inline Vector3 operator/(const Vector3& a, float s) { return Vector3(a.getX() / s, a.getY() / s, a.getZ() / s); }

    inline Vector3 MulPerElem(const Vector3& a, const Vector3& b) { return Vector3(a.getX() * b.getX(), a.getY() * b.getY(), a.getZ() * b.getZ()); }
    inline float   Dot(const Vector3& a, const Vector3& b) { return a.getX() * b.getX() + a.getY() * b.getY() + a.getZ() * b.getZ(); }
    // Right-handed and order-dependent: X cross Y gives Z, while Y cross X gives -Z. Parallel
    // inputs give the zero vector, which must not be passed on to Normalize.
    inline Vector3 Cross(const Vector3& a, const Vector3& b)
    {
        return Vector3(a.getY() * b.getZ() - a.getZ() * b.getY(),
                       a.getZ() * b.getX() - a.getX() * b.getZ(),
                       a.getX() * b.getY() - a.getY() * b.getX());
    }
    inline float   LengthSqr(const Vector3& v) { return Dot(v, v); }
    inline float   Length(const Vector3& v) { return sqrtf(LengthSqr(v)); }
    // No zero test: a zero vector yields non-numbers.
    inline Vector3 Normalize(const Vector3& v) { return v * (1.0f / Length(v)); }
    // t is not clamped, so values outside 0..1 extrapolate. At t = 1 the result is a + (b - a),
    // which rounding can make slightly different from b.
    inline Vector3 Lerp(float t, const Vector3& a, const Vector3& b) { return a + (b - a) * t; }

    // ---- Point3

    inline Point3  operator+(const Point3& p, const Vector3& v) { return Point3(p.getX() + v.getX(), p.getY() + v.getY(), p.getZ() + v.getZ()); }
    inline Point3  operator-(const Point3& p, const Vector3& v) { return Point3(p.getX() - v.getX(), p.getY() - v.getY(), p.getZ() - v.getZ()); }
    // The difference of two positions is a Vector3, a displacement. This is what lets the Point3
    // Lerp scale the difference and add it back to a point.
    inline Vector3 operator-(const Point3& a, const Point3& b) { return Vector3(a.getX() - b.getX(), a.getY() - b.getY(), a.getZ() - b.getZ()); }
    inline Point3  operator-(const Point3& p) { return Point3(-p.getX(), -p.getY(), -p.getZ()); }
    inline Point3  operator*(const Point3& p, float s) { return Point3(p.getX() * s, p.getY() * s, p.getZ() * s); }
    inline Point3  operator*(float s, const Point3& p) { return p * s; }
    inline Point3  operator/(const Point3& p, float s) { return Point3(p.getX() / s, p.getY() / s, p.getZ() / s); }

    inline Point3 MulPerElem(const Point3& a, const Point3& b) { return Point3(a.getX() * b.getX(), a.getY() * b.getY(), a.getZ() * b.getZ()); }
    inline Point3 Lerp(float t, const Point3& a, const Point3& b) { return a + (b - a) * t; }

    // ---- Vector4

    inline Vector4 operator+(const Vector4& a, const Vector4& b) { return Vector4(a.getX() + b.getX(), a.getY() + b.getY(), a.getZ() + b.getZ(), a.getW() + b.getW()); }
    inline Vector4 operator-(const Vector4& a, const Vector4& b) { return Vector4(a.getX() - b.getX(), a.getY() - b.getY(), a.getZ() - b.getZ(), a.getW() - b.getW()); }
    inline Vector4 operator-(const Vector4& a) { return Vector4(-a.getX(), -a.getY(), -a.getZ(), -a.getW()); }
    inline Vector4 operator*(const Vector4& a, float s) { return Vector4(a.getX() * s, a.getY() * s, a.getZ() * s, a.getW() * s); }
    inline Vector4 operator*(float s, const Vector4& a) { return a * s; }
    inline Vector4 operator/(const Vector4& a, float s) { return Vector4(a.getX() / s, a.getY() / s, a.getZ() / s, a.getW() / s); }

    inline Vector4 MulPerElem(const Vector4& a, const Vector4& b) { return Vector4(a.getX() * b.getX(), a.getY() * b.getY(), a.getZ() * b.getZ(), a.getW() * b.getW()); }
    inline float   Dot(const Vector4& a, const Vector4& b) { return a.getX() * b.getX() + a.getY() * b.getY() + a.getZ() * b.getZ() + a.getW() * b.getW(); }
    inline float   LengthSqr(const Vector4& v) { return Dot(v, v); }
    // The w component counts here too: (3, 4, 0, 1) has length sqrt(26), not 5. Use getXYZ() first
    // when only the spatial part is meant.
    inline float   Length(const Vector4& v) { return sqrtf(LengthSqr(v)); }
    inline Vector4 Normalize(const Vector4& v) { return v * (1.0f / Length(v)); }
    inline Vector4 Lerp(float t, const Vector4& a, const Vector4& b) { return a + (b - a) * t; }

    // ---- Quat

    inline Quat operator+(const Quat& a, const Quat& b) { return Quat(a.getX() + b.getX(), a.getY() + b.getY(), a.getZ() + b.getZ(), a.getW() + b.getW()); }
    inline Quat operator-(const Quat& a, const Quat& b) { return Quat(a.getX() - b.getX(), a.getY() - b.getY(), a.getZ() - b.getZ(), a.getW() - b.getW()); }
    inline Quat operator-(const Quat& a) { return Quat(-a.getX(), -a.getY(), -a.getZ(), -a.getW()); }
    inline Quat operator*(const Quat& a, float s) { return Quat(a.getX() * s, a.getY() * s, a.getZ() * s, a.getW() * s); }
    inline Quat operator*(float s, const Quat& a) { return a * s; }
    inline Quat operator/(const Quat& a, float s) { return Quat(a.getX() / s, a.getY() / s, a.getZ() / s, a.getW() / s); }

    inline Quat  MulPerElem(const Quat& a, const Quat& b) { return Quat(a.getX() * b.getX(), a.getY() * b.getY(), a.getZ() * b.getZ(), a.getW() * b.getW()); }
    inline float Dot(const Quat& a, const Quat& b) { return a.getX() * b.getX() + a.getY() * b.getY() + a.getZ() * b.getZ() + a.getW() * b.getW(); }
    inline float LengthSqr(const Quat& q) { return Dot(q, q); }
    inline float Length(const Quat& q) { return sqrtf(LengthSqr(q)); }
    // Rotate and the matrix conversion expect unit length, so this belongs after Lerp or after a
    // long chain of products. An all-zero quaternion yields non-numbers.
    inline Quat  Normalize(const Quat& q) { return q * (1.0f / Length(q)); }
    // Not renormalised.
    inline Quat  Lerp(float t, const Quat& a, const Quat& b) { return a + (b - a) * t; }
    // This equals the inverse only for a unit quaternion; otherwise q * Conj(q) has the squared
    // length of q as its scalar part instead of 1.
    inline Quat  Conj(const Quat& q) { return Quat(-q.getX(), -q.getY(), -q.getZ(), q.getW()); }

    inline Quat Quat::operator*(const Quat& b) const
    {
        const float ax = getX(), ay = getY(), az = getZ(), aw = getW();
        const float bx = b.getX(), by = b.getY(), bz = b.getZ(), bw = b.getW();
        // The order of the operands matters through the cross-product terms: (1, 0, 0, 0) * (0, 1,
        // 0, 0) gives (0, 0, 1, 0), and swapping the two gives (0, 0, -1, 0).
        return Quat(aw * bx + ax * bw + ay * bz - az * by,
                    aw * by + ay * bw + az * bx - ax * bz,
                    aw * bz + az * bw + ax * by - ay * bx,
                    aw * bw - ax * bx - ay * by - az * bz);
    }

    // q * v * conj(q); q is not normalised first.
    inline Vector3 Rotate(const Quat& q, const Vector3& v)
    {
        // The vector travels as a quaternion with w = 0. Since q enters twice, a quaternion of
        // length 2 would also scale the vector by 4.
        return ((q * Quat(v, 0.0f)) * Conj(q)).getXYZ();
    }

    inline Quat Quat::rotation(float angle, const Vector3& axis)
    {
        // Half the angle is used because q is applied on both sides of the vector in Rotate, and
        // each side contributes half of the turn. The result has unit length only when the axis
        // does.
        const float half = angle * 0.5f;
        return Quat(axis * sinf(half), cosf(half));
    }

    inline Quat Quat::rotation(const Vector3& from, const Vector3& to)
    {
        // For unit inputs, 2 * (dot + 1) is the square of twice the cosine of the half angle, so s
        // supplies both parts without any trigonometry. From X to Y the dot product is 0 and s is
        // 1.414, giving (0, 0, 0.707, 0.707), a quarter turn about Z. At opposite directions s is
        // 0 and the division breaks down.
        const float s = sqrtf(2.0f * (Dot(from, to) + 1.0f));
        return Quat(Cross(from, to) / s, s * 0.5f);
    }

    inline Quat Quat::rotationX(float angle)
    {
        const float half = angle * 0.5f;
        // This is the general axis form with the unit X axis filled in, so the length is 1 up to
        // rounding. The Y and Z versions follow the same pattern.
        return Quat(sinf(half), 0.0f, 0.0f, cosf(half));
    }

    inline Quat Quat::rotationY(float angle)
    {
        const float half = angle * 0.5f;
        return Quat(0.0f, sinf(half), 0.0f, cosf(half));
    }

    inline Quat Quat::rotationZ(float angle)
    {
        const float half = angle * 0.5f;
        return Quat(0.0f, 0.0f, sinf(half), cosf(half));
    }

    // ---- Slerp: linear weights once the inputs are within acos precision of each other

    namespace detail
    {
        // c is the cosine of the angle between the inputs, and t is the fraction of the way from a
        // to b. The weights are set to the linear ones first and replaced only when the angle is
        // large enough.
        inline void SlerpWeights(float t, float c, float* wa, float* wb)
        {
            *wa = 1.0f - t;
            *wb = t;
            // The limit, an angle of about 2.6 degrees, keeps sinf(theta) well away from 0 in the
            // division below. It also catches a cosine that rounding has pushed slightly above 1,
            // for which acosf would give a non-number.
            if (c < 0.999f)
            {
                // At right angles with t = 0.5, theta is 1.5708 and k is 1, so both weights are
                // 0.7071 and the result keeps unit length. Linear weights of 0.5 would shrink it
                // to 0.7071.
                const float theta = acosf(c);
                const float k = 1.0f / sinf(theta);
                *wa = sinf((1.0f - t) * theta) * k;
                *wb = sinf(t * theta) * k;
            }
        }
    }

    // Takes the shorter arc (a is negated when the dot product is negative); not renormalised.
    inline Quat Slerp(float t, const Quat& a, const Quat& b)
    {
        // A copy is needed because a is const and may have to change sign.
        Quat start = a;
        float c = Dot(a, b);
        if (c < 0.0f)
        {
            // q and -q describe the same rotation, so flipping one input changes the path but not
            // the end orientations. Without it the blend could turn the long way round. At t = 0
            // the result is then -a, which differs from a component by component but rotates
            // alike.
            start = -a;
            // The cosine has to change sign together with the start, or the weights would belong
            // to the old, wider angle.
            c = -c;
        }
        float wa, wb;
        detail::SlerpWeights(t, c, &wa, &wb);
        return start * wa + b * wb;
    }

    // Vectors are never negated: opposite directions divide by sin(pi).
    inline Vector3 Slerp(float t, const Vector3& a, const Vector3& b)
    {
        // The dot product stands in for the cosine, so both vectors must have unit length. Two
        // vectors of length 2 at 60 degrees have a dot product of 2 and would silently get the
        // linear weights.
        float wa, wb;
        detail::SlerpWeights(t, Dot(a, b), &wa, &wb);
        return a * wa + b * wb;
    }

    // The angle is measured in four dimensions: w takes part in the dot product and is blended
    // like the other components.
    inline Vector4 Slerp(float t, const Vector4& a, const Vector4& b)
    {
        float wa, wb;
        detail::SlerpWeights(t, Dot(a, b), &wa, &wb);
        return a * wa + b * wb;
    }

    // ---- Matrix3

    inline Vector3 operator*(const Matrix3& m, const Vector3& v)
    {
        // The result is a sum of columns weighted by the vector's components, so each column is
        // the image of one basis axis. With v = (0, 1, 0) the result is column 1.
        return m[0] * v.getX() + m[1] * v.getY() + m[2] * v.getZ();
    }

    inline Matrix3 Matrix3::operator*(const Matrix3& b) const
    {
        return Matrix3(*this * b[0], *this * b[1], *this * b[2]);
    }

    // For a pure rotation this is also the inverse, which orthoInverse relies on.
    inline Matrix3 Transpose(const Matrix3& m)
    {
        return Matrix3(Vector3(m[0].getX(), m[1].getX(), m[2].getX()),
                       Vector3(m[0].getY(), m[1].getY(), m[2].getY()),
                       Vector3(m[0].getZ(), m[1].getZ(), m[2].getZ()));
    }

    inline Matrix3::Matrix3(const Quat& q)
    {
        const float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        // Each column is where the rotation sends one axis. A quarter turn about Z has z = w =
        // 0.7071, which makes the first column (0, 1, 0), so X goes to Y. The leading 1 in the
        // diagonal terms presumes unit length. Every other term is a product of two components, so
        // q and -q give the same matrix.
        m_Col[0] = Vector3(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * z * w, 2.0f * x * z - 2.0f * y * w);
        m_Col[1] = Vector3(2.0f * x * y - 2.0f * z * w, 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z + 2.0f * x * w);
        m_Col[2] = Vector3(2.0f * x * z + 2.0f * y * w, 2.0f * y * z - 2.0f * x * w, 1.0f - 2.0f * x * x - 2.0f * y * y);
    }

    inline Quat::Quat(const Matrix3& m)
    {
        // Names are row then column: yx is row y of column x.
        float xx = m[0].getX(), yx = m[0].getY(), zx = m[0].getZ();
        float xy = m[1].getX(), yy = m[1].getY(), zy = m[1].getZ();
        float xz = m[2].getX(), yz = m[2].getY(), zz = m[2].getZ();

        // For a rotation the trace is 4 * w * w - 1, so a trace of 0 or more means |w| is at least
        // 0.5 and can serve as the divisor. Below that, one of x, y and z is larger, and the
        // largest diagonal element tells which.
        const float trace = xx + yy + zz;
        const bool neg_trace = trace < 0.0f;
        // With a negative trace exactly two of these three flags are set, and together they name
        // the largest diagonal element: the first and third mean x, the first and second y, the
        // second and third z. The mix of strict and negated comparisons keeps this true for ties.
        // With a trace of 0 or more all three are false and no sign or component is changed.
        const bool largest_x_or_y = neg_trace && !(zz > xx && zz > yy);
        const bool largest_y_or_z = neg_trace && (yy > xx || zz > xx);
        const bool largest_z_or_x = neg_trace && (zz > yy || !(yy > xx));

        // The sign changes turn the formulas for a large w into those for the chosen component.
        // When x is largest, zz and yy flip, so r becomes 1 + xx - yy - zz, and the flipped xy and
        // zx turn two of the differences below into sums.
        if (largest_x_or_y)
        {
            zz = -zz;
            xy = -xy;
        }
        if (largest_y_or_z)
        {
            xx = -xx;
            yz = -yz;
        }
        if (largest_z_or_x)
        {
            yy = -yy;
            zx = -zx;
        }

        // r is four times the square of the chosen component. For a rotation matrix it is at least
        // 1 up to rounding, so the square root and the division stay well conditioned.
        const float r = xx + yy + zz + 1.0f;
        const float s = 0.5f / sqrtf(r);
        float qx = (zy - yz) * s;
        float qy = (xz - zx) * s;
        float qz = (yx - xy) * s;
        // This equals sqrt(r) / 2, the size of the chosen component, so that component always
        // comes out non-negative. The swaps below move it from the w position to where it belongs.
        float qw = r * s;

        // The swaps undo the relabelling caused by the sign changes. A half turn about Z has the
        // diagonal (-1, -1, 1): the second and third flags are set, r is 4 and qw is 1, and the
        // second swap moves that 1 into z, giving (0, 0, 1, 0).
        if (largest_x_or_y)
        {
            const float t0 = qx, t1 = qy;
            qx = qw;
            qy = qz;
            qz = t1;
            qw = t0;
        }
        // When y is largest both swaps run, and this one works on the already swapped values, so
        // the two blocks must stay in this order.
        if (largest_y_or_z)
        {
            const float t0 = qx, t2 = qz;
            qx = qy;
            qy = t0;
            qz = qw;
            qw = t2;
        }
        m_V[0] = qx;
        m_V[1] = qy;
        m_V[2] = qz;
        m_V[3] = qw;
    }

    // ---- Matrix4

    inline Vector4 operator*(const Matrix4& m, const Vector4& v)
    {
        // The fourth column is weighted by w, so translation moves a position given with w = 1 and
        // leaves a direction with w = 0 alone.
        return m[0] * v.getX() + m[1] * v.getY() + m[2] * v.getZ() + m[3] * v.getW();
    }

    inline Matrix4 Matrix4::operator*(const Matrix4& b) const
    {
        return Matrix4(*this * b[0], *this * b[1], *this * b[2], *this * b[3]);
    }

    // All sixteen elements are scaled, the w row included. This is not a scaling transform;
    // AppendScale is.
    inline Matrix4 operator*(const Matrix4& m, float s) { return Matrix4(m[0] * s, m[1] * s, m[2] * s, m[3] * s); }
    inline Matrix4 operator*(float s, const Matrix4& m) { return m * s; }

    // m times a scale matrix: the scale applies before m.
    inline Matrix4 AppendScale(const Matrix4& m, const Vector3& s)
    {
        // The fourth column is passed through unchanged, so the object grows about its own origin
        // and stays where it is. Scaling from the other side would also scale the translation.
        return Matrix4(m[0] * s.getX(), m[1] * s.getY(), m[2] * s.getZ(), m[3]);
    }

    inline Matrix4 Matrix4::rotation(float angle, const Vector3& axis)
    {
        const float x = axis.getX(), y = axis.getY(), z = axis.getZ();
        const float c = cosf(angle);
        const float s = sinf(angle);
        // Each element combines the part along the axis, weighted by t, with the turning part
        // weighted by c and s. For the axis (0, 0, 1) the first column becomes (c, s, 0), the same
        // as rotationZ.
        const float t = 1.0f - c;
        return Matrix4(Vector4(x * x * t + c, x * y * t + z * s, x * z * t - y * s, 0.0f),
                       Vector4(x * y * t - z * s, y * y * t + c, y * z * t + x * s, 0.0f),
                       Vector4(x * z * t + y * s, y * z * t - x * s, z * z * t + c, 0.0f),
                       Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    }

    inline Matrix4 Matrix4::rotationX(float angle)
    {
        const float c = cosf(angle);
        const float s = sinf(angle);
        // A positive angle turns Y towards Z: the image of Y is (0, c, s).
        return Matrix4(Vector4(1.0f, 0.0f, 0.0f, 0.0f), Vector4(0.0f, c, s, 0.0f),
                       Vector4(0.0f, -s, c, 0.0f), Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    }

    inline Matrix4 Matrix4::rotationY(float angle)
    {
        const float c = cosf(angle);
        const float s = sinf(angle);
        // A positive angle turns Z towards X, which is why the negative sine sits in the first
        // column here but in the later column for the X and Z rotations.
        return Matrix4(Vector4(c, 0.0f, -s, 0.0f), Vector4(0.0f, 1.0f, 0.0f, 0.0f),
                       Vector4(s, 0.0f, c, 0.0f), Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    }

    inline Matrix4 Matrix4::rotationZ(float angle)
    {
        const float c = cosf(angle);
        const float s = sinf(angle);
        // A positive angle turns X towards Y: at a quarter turn the first column is (0, 1, 0) up
        // to rounding.
        return Matrix4(Vector4(c, s, 0.0f, 0.0f), Vector4(-s, c, 0.0f, 0.0f),
                       Vector4(0.0f, 0.0f, 1.0f, 0.0f), Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    }

    inline Matrix4 Matrix4::translation(const Vector3& t)
    {
        return Matrix4(Vector4(1.0f, 0.0f, 0.0f, 0.0f), Vector4(0.0f, 1.0f, 0.0f, 0.0f),
                       Vector4(0.0f, 0.0f, 1.0f, 0.0f), Vector4(t, 1.0f));
    }

    // Adjugate over the determinant; a singular matrix yields infinities or non-numbers.
    inline Matrix4 Inverse(const Matrix4& m)
    {
        // aRC is row R of column C.
        const float a00 = m[0].getX(), a10 = m[0].getY(), a20 = m[0].getZ(), a30 = m[0].getW();
        const float a01 = m[1].getX(), a11 = m[1].getY(), a21 = m[1].getZ(), a31 = m[1].getW();
        const float a02 = m[2].getX(), a12 = m[2].getY(), a22 = m[2].getZ(), a32 = m[2].getW();
        const float a03 = m[3].getX(), a13 = m[3].getY(), a23 = m[3].getZ(), a33 = m[3].getW();

        // 2x2 minors of rows 0-1 (s) and rows 2-3 (c)
        const float s0 = a00 * a11 - a10 * a01;
        const float s1 = a00 * a12 - a10 * a02;
        const float s2 = a00 * a13 - a10 * a03;
        const float s3 = a01 * a12 - a11 * a02;
        const float s4 = a01 * a13 - a11 * a03;
        const float s5 = a02 * a13 - a12 * a03;
        const float c0 = a20 * a31 - a30 * a21;
        const float c1 = a20 * a32 - a30 * a22;
        const float c2 = a20 * a33 - a30 * a23;
        const float c3 = a21 * a32 - a31 * a22;
        const float c4 = a21 * a33 - a31 * a23;
        const float c5 = a22 * a33 - a32 * a23;

        // The determinant pairs each minor of the upper two rows with the minor of the lower two
        // rows that uses the other two columns, as s0 (columns 0 and 1) with c5 (columns 2 and 3).
        // The signs follow from the column order. The same twelve minors serve all sixteen
        // cofactors below.
        const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
        // A uniform scale by 2 gives s0 = 4, c5 = 2 and a determinant of 8, so the first element
        // below is 2 * 2 / 8 = 0.5.
        const float inv = 1.0f / det;

        // bRC of the inverse, stored column by column
        return Matrix4(Vector4(( a11 * c5 - a12 * c4 + a13 * c3) * inv,
                               (-a10 * c5 + a12 * c2 - a13 * c1) * inv,
                               ( a10 * c4 - a11 * c2 + a13 * c0) * inv,
                               (-a10 * c3 + a11 * c1 - a12 * c0) * inv),
                       Vector4((-a01 * c5 + a02 * c4 - a03 * c3) * inv,
                               ( a00 * c5 - a02 * c2 + a03 * c1) * inv,
                               (-a00 * c4 + a01 * c2 - a03 * c0) * inv,
                               ( a00 * c3 - a01 * c1 + a02 * c0) * inv),
                       Vector4(( a31 * s5 - a32 * s4 + a33 * s3) * inv,
                               (-a30 * s5 + a32 * s2 - a33 * s1) * inv,
                               ( a30 * s4 - a31 * s2 + a33 * s0) * inv,
                               (-a30 * s3 + a31 * s1 - a32 * s0) * inv),
                       Vector4((-a21 * s5 + a22 * s4 - a23 * s3) * inv,
                               ( a20 * s5 - a22 * s2 + a23 * s1) * inv,
                               (-a20 * s4 + a21 * s2 - a23 * s0) * inv,
                               ( a20 * s3 - a21 * s1 + a22 * s0) * inv));
    }

    // Inverse of a rigid transform [R | t]: [R^T | -R^T t]. The input is not checked.
    inline Matrix4 orthoInverse(const Matrix4& m)
    {
        // The transpose undoes the rotation only when the columns are perpendicular and of unit
        // length; columns of length 2 would leave a scale of 4 after multiplying back. The bottom
        // row of m is not read, and the result has (0, 0, 0, 1) there. Use Inverse for scaled or
        // projective matrices.
        const Matrix3 rt = Transpose(m.getUpper3x3());
        return Matrix4(rt, -(rt * m.getTranslation()));
    }

    inline Matrix4 Matrix4::frustum(float left, float right, float bottom, float top, float z_near, float z_far)
    {
        // The -1 in the third column copies -z into w, so the later division by w shrinks distant
        // points. With near 1 and far 3 the depth terms are -2 and -3: z = -1 gives -1 / 1 = -1
        // and z = -3 gives 3 / 3 = 1. Opposite planes must differ, or a division by zero follows.
        return Matrix4(Vector4(2.0f * z_near / (right - left), 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, 2.0f * z_near / (top - bottom), 0.0f, 0.0f),
                       Vector4((right + left) / (right - left), (top + bottom) / (top - bottom), (z_far + z_near) / (z_near - z_far), -1.0f),
                       Vector4(0.0f, 0.0f, 2.0f * z_near * z_far / (z_near - z_far), 0.0f));
    }

    inline Matrix4 Matrix4::perspective(float fovy, float aspect, float z_near, float z_far)
    {
        const float half_pi = 1.5707964f;
        // The tangent of the complement is the cotangent of half the field of view. For 90 degrees
        // k is 1, so a point as far off the axis as it is deep lands on the edge of the view. A
        // narrower angle gives a larger k and magnifies.
        const float k = tanf(half_pi - fovy * 0.5f);
        // Dividing by the aspect ratio, width over height, makes horizontal and vertical units
        // equal on a viewport of that shape.
        return Matrix4(Vector4(k / aspect, 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, k, 0.0f, 0.0f),
                       Vector4(0.0f, 0.0f, (z_far + z_near) / (z_near - z_far), -1.0f),
                       Vector4(0.0f, 0.0f, 2.0f * z_far * z_near / (z_near - z_far), 0.0f));
    }

    inline Matrix4 Matrix4::orthographic(float left, float right, float bottom, float top, float z_near, float z_far)
    {
        // The w row stays (0, 0, 0, 1), so size does not depend on depth. With near 1 and far 3
        // the depth terms are -1 and -2, which send z = -1 to -1 and z = -3 to 1.
        return Matrix4(Vector4(2.0f / (right - left), 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, 2.0f / (top - bottom), 0.0f, 0.0f),
                       Vector4(0.0f, 0.0f, 2.0f / (z_near - z_far), 0.0f),
                       Vector4(-(right + left) / (right - left), -(top + bottom) / (top - bottom), (z_far + z_near) / (z_near - z_far), 1.0f));
    }

    inline Matrix4 Matrix4::lookAt(const Point3& eye, const Point3& target, const Vector3& up)
    {
        // This points from the target back to the eye, because the camera looks down its negative
        // z axis. An eye equal to the target gives non-numbers.
        const Vector3 z = Normalize(eye - target);
        // up only has to be roughly upward, since the cross product removes its part along z. If
        // it is parallel to the view direction the product is zero and normalising it gives
        // non-numbers.
        const Vector3 x = Normalize(Cross(Normalize(up), z));
        // z and x are perpendicular unit vectors, so y needs no normalising.
        const Vector3 y = Cross(z, x);
        // This matrix places the camera in the world, and its inverse brings the world into camera
        // space. With the eye at (0, 0, 5), the target at the origin and up along Y, the axes are
        // those of the world and the inverse translates by (0, 0, -5), putting the target five
        // units ahead on the negative z axis.
        const Matrix4 camera(Vector4(x, 0.0f), Vector4(y, 0.0f), Vector4(z, 0.0f), Vector4(Vector3(eye), 1.0f));
        return orthoInverse(camera);
    }
}

#endif
