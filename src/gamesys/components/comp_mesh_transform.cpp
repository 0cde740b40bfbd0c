// The world-space transform of one stream of a mesh's copied vertices, once
// per value type: each value is widened to a float, multiplied by the matrix
// and written back in its own type, truncated toward zero and never clamped.
#include "gamesys/components/comp_mesh.h"

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnVMath;

    namespace
    {
        // Float to integer truncated toward zero; values no 64-bit integer
        // holds (and non-numbers) give 0 instead of undefined behaviour.
        inline int64_t Truncate(float v)
        {
            // Both bounds lie just inside the 64-bit range, so the cast only sees values it can
            // hold: 300.7 gives 300 and -1.5 gives -1. A comparison with a NaN is false, which
            // sends it to the 0 branch as well.
            return v > -9.2233715e18f && v < 9.2233715e18f ? (int64_t)v : 0;
        }

        // The general template is declared but not defined, so using a value type without a
        // specialization below fails to compile. The narrow integer writes go through Truncate and
        // then keep only the low bits: for uint8_t, 300.7 becomes 300 and is stored as 44, and
        // -1.5 becomes -1 and is stored as 255.
        template <typename T> struct Value;
        template <> struct Value<uint8_t>  { static float Read(uint8_t v) { return (float)v; }  static uint8_t Write(float v) { return (uint8_t)Truncate(v); } };
        template <> struct Value<uint16_t> { static float Read(uint16_t v) { return (float)v; } static uint16_t Write(float v) { return (uint16_t)Truncate(v); } };
        // Going through 64 bits on the way back lets results above the int32_t range, such as
        // 4000000000, survive. A float holds 24 significant bits, so large values are rounded on
        // reading: 16777217 reads as 16777216. The same rounding applies to int32_t.
        template <> struct Value<uint32_t> { static float Read(uint32_t v) { return (float)(int64_t)v; } static uint32_t Write(float v) { return (uint32_t)Truncate(v); } };
        template <> struct Value<int8_t>   { static float Read(int8_t v) { return (float)v; }   static int8_t Write(float v) { return (int8_t)Truncate(v); } };
        template <> struct Value<int16_t>  { static float Read(int16_t v) { return (float)v; }  static int16_t Write(float v) { return (int16_t)Truncate(v); } };
        template <> struct Value<int32_t>  { static float Read(int32_t v) { return (float)v; }  static int32_t Write(float v) { return (int32_t)Truncate(v); } };
        // Floats pass straight through, with no truncation and no check, so fractions, infinities
        // and NaNs reach the copy as computed.
        template <> struct Value<float>    { static float Read(float v) { return v; }           static float Write(float v) { return v; } };

        // The three rows of the matrix that the result keeps, and w.
        struct Rows
        {
            // The first digit is the matrix column and the second the row, so m30, m31 and m32
            // hold the translation. The members are filled by position in CompMeshTransformStream,
            // so their order here and there must stay the same.
            float m00, m10, m20, m30;
            float m01, m11, m21, m31;
            float m02, m12, m22, m32;
        };

        template <typename T, uint32_t N>
        inline void TransformOne(const T* s, T* d, const Rows& m, float w)
        {
            // All inputs are read before the first write, because every output row needs the
            // original x, y and z.
            const float x = Value<T>::Read(s[0]);
            const float y = Value<T>::Read(s[1]);
            // Writing the index as N - 1 keeps it inside the element when N is 2, where the third
            // component counts as 0.
            const float z = N == 3 ? Value<T>::Read(s[N - 1]) : 0.0f;
            // With a matrix that scales x by 2 and moves it by 10, x = 3 gives 16 when w is 1 and
            // 6 when w is 0.
            d[0] = Value<T>::Write(m.m00 * x + m.m10 * y + m.m20 * z + m.m30 * w);
            d[1] = Value<T>::Write(m.m01 * x + m.m11 * y + m.m21 * z + m.m31 * w);
            if (N == 3)
                d[N - 1] = Value<T>::Write(m.m02 * x + m.m12 * y + m.m22 * z + m.m32 * w);
        }

        // Four elements per round, then the rest one by one.
        template <typename T, uint32_t N>
        void TransformElements(const T* source, T* destination, uint32_t count, uint32_t stride, const Rows& m, float w)
        {
            uint32_t i = 0;
            // With a count of 10 the rounds start at 0 and 4, and the loop below takes elements 8
            // and 9. A count below 4 goes to that loop alone, and 0 does nothing.
            for (; i + 4 <= count; i += 4)
            {
                // The index is widened before the multiplication, so on 64-bit targets the offset
                // does not wrap at 32 bits.
                const T* s = source + (size_t)i * stride;
                T* d = destination + (size_t)i * stride;
                TransformOne<T, N>(s, d, m, w);
                TransformOne<T, N>(s + stride, d + stride, m, w);
                TransformOne<T, N>(s + 2 * stride, d + 2 * stride, m, w);
                TransformOne<T, N>(s + 3 * stride, d + 3 * stride, m, w);
            }
            for (; i < count; ++i)
                TransformOne<T, N>(source + (size_t)i * stride, destination + (size_t)i * stride, m, w);
        }

        template <typename T>
        void TransformStream(const void* stream, const void* source_base, void* destination_base, uint32_t count, uint32_t components,
                             uint32_t stride, const Rows& m, float w)
        {
            // From here the stride is added to a T pointer and so counts values, not bytes: a
            // float stream with stride 5 advances 20 bytes per element.
            const T* source = (const T*)stream;
            // The same place in the copy as the stream has in the source bytes.
            T* destination = (T*)((uint8_t*)destination_base + ((const uint8_t*)stream - (const uint8_t*)source_base));
            // The component count becomes a template argument here, once per stream. The else
            // branch relies on the caller having let through nothing but 2 and 3.
            if (components == 3)
                TransformElements<T, 3>(source, destination, count, stride, m, w);
            else
                TransformElements<T, 2>(source, destination, count, stride, m, w);
        }
    }

    // The stream must lie inside the bytes starting at source_base, and destination_base must be
    // laid out the same way. The buffer is only read; in the copy just this stream's components
    // change, and a failure is logged and leaves the copy as it was.
    void CompMeshTransformStream(tnBuffer::BufferHandle buffer, bool is_point, const Matrix4& matrix, tnHash64 stream_name,
                                 uint32_t value_type, const void* source_base, void* destination_base)
    {
        void* stream = 0;
        uint32_t count = 0, components = 0, stride = 0;
        tnBuffer::Result r = tnBuffer::GetStream(buffer, stream_name, &stream, &count, &components, &stride);
        if (r != tnBuffer::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not get stream %s from buffer when rendering mesh in world space (%d).",
                         tnHashReverseSafe64(stream_name), (int)r);
            return;
        }
        if (components != 2 && components != 3)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Rendering mesh components in world space is only supported for streams with 3 or 2 components, %s has %d components.",
                         tnHashReverseSafe64(stream_name), (int)components);
            return;
        }
        // The stride counts values of the buffer's own type: a type recorded
        // for another buffer (an override, a replaced buffer) would address
        // past the elements, so the buffer's type decides.
        tnBuffer::ValueType actual_type;
        // If the type can't be read, the value_type passed by the caller stands.
        if (tnBuffer::GetStreamType(buffer, stream_name, &actual_type, 0) == tnBuffer::RESULT_OK)
            value_type = (uint32_t)actual_type;

        const Rows m = {
            matrix[0][0], matrix[1][0], matrix[2][0], matrix[3][0],
            matrix[0][1], matrix[1][1], matrix[2][1], matrix[3][1],
            matrix[0][2], matrix[1][2], matrix[2][2], matrix[3][2],
        };
        // Points take the matrix's translation; directions such as normals must not, so their w is
        // 0.
        const float w = is_point ? 1.0f : 0.0f;
        switch (value_type)
        {
            case tnBuffer::VALUE_TYPE_UINT8:   TransformStream<uint8_t>(stream, source_base, destination_base, count, components, stride, m, w); break;
            case tnBuffer::VALUE_TYPE_UINT16:  TransformStream<uint16_t>(stream, source_base, destination_base, count, components, stride, m, w); break;
            case tnBuffer::VALUE_TYPE_UINT32:  TransformStream<uint32_t>(stream, source_base, destination_base, count, components, stride, m, w); break;
            case tnBuffer::VALUE_TYPE_INT8:    TransformStream<int8_t>(stream, source_base, destination_base, count, components, stride, m, w); break;
            case tnBuffer::VALUE_TYPE_INT16:   TransformStream<int16_t>(stream, source_base, destination_base, count, components, stride, m, w); break;
            case tnBuffer::VALUE_TYPE_INT32:   TransformStream<int32_t>(stream, source_base, destination_base, count, components, stride, m, w); break;
            case tnBuffer::VALUE_TYPE_FLOAT32: TransformStream<float>(stream, source_base, destination_base, count, components, stride, m, w); break;
            default:
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Stream type (%d) for %s is not supported.", (int)value_type,
                             tnHashReverseSafe64(stream_name));
        }
    }
}
