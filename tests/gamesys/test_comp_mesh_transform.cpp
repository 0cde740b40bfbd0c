// The world-space stream transforms of meshes: points and directions, every
// value type with its truncation and low bits, the values beside the stream,
// and the streams that are refused and left as copied.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "common/log_capture.h"
#include "gamesys/components/comp_mesh.h"

namespace
{
    using namespace tnGameSystem;
    using tnVMath::Matrix4;
    using tnVMath::Vector3;

    // The name is stored as a hash, and Values() and Transformed() hash the same text again to
    // find the stream, so a test must use one spelling throughout.
    tnBuffer::StreamDesc Desc(const char* name, tnBuffer::ValueType type, uint8_t count)
    {
        tnBuffer::StreamDesc d;
        d.m_Name = tnHashString64(name);
        d.m_ValueType = type;
        d.m_ValueCount = count;
        return d;
    }

    // A fresh buffer context per test, with helpers that keep source and result apart: Make()
    // gives a zeroed buffer, Transformed() runs the transform into a copy of its bytes, and At()
    // reads the copy using offsets taken from the live buffer.
    class MeshTransformTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Needed before a test hashes its stream names. The transform is given hashes, yet the
            // expected log lines spell out names such as "rgba", which takes the reverse table.
            tnHashEnableReverseHash(true);
            tnBuffer::NewContext();
        }

        void TearDown() override
        {
            // The buffers belong to the context, so they are destroyed while it still exists.
            for (tnBuffer::BufferHandle buffer : m_Buffers)
                tnBuffer::Destroy(buffer);
            tnBuffer::DeleteContext();
        }

        tnBuffer::BufferHandle Make(uint32_t count, std::initializer_list<tnBuffer::StreamDesc> streams)
        {
            // Create() takes a pointer and a count. The count is narrowed to uint8_t, so a buffer
            // made here can have at most 255 streams.
            std::vector<tnBuffer::StreamDesc> s(streams);
            tnBuffer::BufferHandle buffer = 0;
            EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::Create(count, s.data(), (uint8_t)s.size(), &buffer));
            // Hands ownership to the fixture, so tests use the handle freely and do not destroy
            // it.
            m_Buffers.push_back(buffer);
            void* bytes = 0;
            uint32_t size = 0;
            tnBuffer::GetBytes(buffer, &bytes, &size);
            // Tests rely on this: components they do not set, such as x and y of the normals or y
            // in the byte tests, must be 0 for the expected sums to hold.
            memset(bytes, 0, size);
            return buffer;
        }

        template <typename T>
        static T* Values(tnBuffer::BufferHandle buffer, const char* name, uint32_t* stride = 0)
        {
            // The stride comes back in values of the stream's type, not in bytes, so component k
            // of element i is data[i * stride + k]. With T as void the caller gets the bare
            // pointer and casts it to the type it needs.
            void* data = 0;
            EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetStream(buffer, tnHashString64(name), &data, 0, 0, stride));
            return (T*)data;
        }

        // The buffer's bytes copied, the stream transformed in the copy.
        static std::vector<uint8_t> Transformed(tnBuffer::BufferHandle buffer, const char* name, bool is_point, const Matrix4& m,
                                                tnBuffer::ValueType recorded)
        {
            // The source stays the buffer's own memory and the destination is the copy, so the
            // whole layout comes back, including neighbouring streams that must not change. The
            // recorded type is passed on as given and may differ from the type in the buffer.
            void* bytes = 0;
            uint32_t size = 0;
            EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetBytes(buffer, &bytes, &size));
            // Copied before the call, so bytes the transform does not write equal the source. The
            // comparison for refused streams depends on it.
            std::vector<uint8_t> copy((uint8_t*)bytes, (uint8_t*)bytes + size);
            CompMeshTransformStream(buffer, is_point, m, tnHashString64(name), recorded, bytes, copy.data());
            return copy;
        }

        // Value i of type T in a copy whose stream starts at the same offset as in the buffer.
        template <typename T>
        static T At(const std::vector<uint8_t>& copy, tnBuffer::BufferHandle buffer, const char* name, uint32_t element, uint32_t k)
        {
            uint32_t stride = 0;
            const T* stream = Values<T>(buffer, name, &stride);
            void* bytes = 0;
            tnBuffer::GetBytes(buffer, &bytes, 0);
            // The copy has the buffer's layout but another address, so the stream's distance from
            // the start of the buffer is what carries over.
            const size_t offset = (const uint8_t*)stream - (const uint8_t*)bytes;
            T value;
            // The bytes are copied out because a byte vector holds no T objects to point at. With
            // floats and a stride of 3, component 1 of element 2 lies 4 * (2 * 3 + 1) = 28 bytes
            // past the stream's start.
            memcpy(&value, copy.data() + offset + sizeof(T) * ((size_t)element * stride + k), sizeof(T));
            return value;
        }

        // Handles made by Make(), destroyed in TearDown().
        std::vector<tnBuffer::BufferHandle> m_Buffers;
    };

    TEST_F(MeshTransformTest, TwoComponentPointsMoveAndTheValueAfterThemStays)
    {
        // Seven elements: one unrolled round of four and three single ones.
        tnBuffer::BufferHandle buffer = Make(7, {Desc("position", tnBuffer::VALUE_TYPE_FLOAT32, 2), Desc("after", tnBuffer::VALUE_TYPE_FLOAT32, 1)});
        uint32_t stride = 0;
        float* position = Values<float>(buffer, "position", &stride);
        float* after = Values<float>(buffer, "after");
        // x differs per element, so a skipped or repeated element shows up. The value 99 shares
        // the element with the two coordinates and would change if a third component were written
        // after y.
        for (uint32_t i = 0; i < 7; ++i)
        {
            position[i * stride] = 3.0f + i;
            position[i * stride + 1] = 4.0f;
            after[i * stride] = 99.0f;
        }
        const std::vector<uint8_t> copy =
            Transformed(buffer, "position", true, Matrix4::translation(Vector3(10, 20, 30)), tnBuffer::VALUE_TYPE_FLOAT32);
        // For element 2 x is 5 + 10 = 15 and y is 4 + 20 = 24. The 30 in z has no component to go
        // to, so the value after the point must still be 99 and not 129.
        for (uint32_t i = 0; i < 7; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(13.0f + i, At<float>(copy, buffer, "position", i, 0));
            EXPECT_EQ(24.0f, At<float>(copy, buffer, "position", i, 1));
            EXPECT_EQ(99.0f, At<float>(copy, buffer, "after", i, 0));
        }
        // The source is not written.
        EXPECT_EQ(3.0f, position[0]);
    }

    TEST_F(MeshTransformTest, DirectionsIgnoreTheTranslation)
    {
        tnBuffer::BufferHandle buffer = Make(5, {Desc("normal", tnBuffer::VALUE_TYPE_FLOAT32, 3)});
        uint32_t stride = 0;
        float* normal = Values<float>(buffer, "normal", &stride);
        // Just z is written; x and y are the zeros from Make(), which makes each normal (0, 0, 1).
        for (uint32_t i = 0; i < 5; ++i)
            normal[i * stride + 2] = 1.0f;
        // A quarter turn about x takes (0, 0, 1) to (0, -1, 0). The float angle is not exactly
        // half of pi, so z ends near 0 rather than at it, and the rotated results are compared
        // with a tolerance.
        Matrix4 m = Matrix4::rotationX(1.5707964f);
        m.setTranslation(Vector3(10, 20, 30));
        // With a pure translation the direction must come back exactly. Treated as a point it
        // would become (10, 20, 31).
        const std::vector<uint8_t> as_direction = Transformed(buffer, "normal", false, Matrix4::translation(Vector3(10, 20, 30)),
                                                              tnBuffer::VALUE_TYPE_FLOAT32);
        const std::vector<uint8_t> rotated = Transformed(buffer, "normal", false, m, tnBuffer::VALUE_TYPE_FLOAT32);
        for (uint32_t i = 0; i < 5; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(0.0f, At<float>(as_direction, buffer, "normal", i, 0));
            EXPECT_EQ(0.0f, At<float>(as_direction, buffer, "normal", i, 1));
            EXPECT_EQ(1.0f, At<float>(as_direction, buffer, "normal", i, 2));
            EXPECT_NEAR(-1.0f, At<float>(rotated, buffer, "normal", i, 1), 1e-6f);
            EXPECT_NEAR(0.0f, At<float>(rotated, buffer, "normal", i, 2), 1e-6f);
        }
    }

    // Every value type: scaled by 2, moved by 1 in x, -7 in y and 0.5 in z.
    TEST_F(MeshTransformTest, EveryValueTypeIsReadWidenedAndWrittenBackTruncated)
    {
        // Each component is doubled before the translation is added, so an x of 5 becomes 11 for
        // all types. The other components are chosen to overflow, go negative or leave a fraction.
        Matrix4 m = Matrix4::identity();
        m.setElem(0, 0, 2.0f);
        m.setElem(1, 1, 2.0f);
        m.setElem(2, 2, 2.0f);
        m.setTranslation(Vector3(1.0f, -7.0f, 0.5f));
        struct Case
        {
            // Doubles hold all 32-bit integers and the floats used here exactly, so one table
            // serves the seven types without rounding of its own.
            tnBuffer::ValueType type;
            double in[3];
            double out[3];
        };
        // C++ does not define a direct cast of an out-of-range float to a narrow integer, so these
        // results need a step through a wider one. For UINT32, 6e9 - 7 rounds to 6e9 because
        // floats of that size are 512 apart, and 6000000000 - 4294967296 = 1705032704; that step
        // needs more than 32 bits.
        const Case cases[] = {
            {tnBuffer::VALUE_TYPE_UINT8, {5, 200, 3}, {11, 137, 6}},         // 393 keeps its low 8 bits
            {tnBuffer::VALUE_TYPE_UINT16, {5, 40000, 3}, {11, 14457, 6}},    // 79993 - 65536
            {tnBuffer::VALUE_TYPE_UINT32, {5, 3000000000.0, 3}, {11, 1705032704.0, 6}}, // 6e9 - 7 as float, low 32 bits
            {tnBuffer::VALUE_TYPE_INT8, {5, -3, -1}, {11, -13, -1}},         // -1.5 truncated toward zero
            {tnBuffer::VALUE_TYPE_INT16, {5, 20000, -3}, {11, -25543, -5}},  // 39993 - 65536
            {tnBuffer::VALUE_TYPE_INT32, {5, -100000, 3}, {11, -200007, 6}},
            {tnBuffer::VALUE_TYPE_FLOAT32, {5, 0.25, 3}, {11, -6.5, 6.5}},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(tnBuffer::GetValueTypeName(c.type));
            // Five elements, all the same, behind a one-value stream.
            tnBuffer::BufferHandle buffer = Make(5, {Desc("before", tnBuffer::VALUE_TYPE_UINT8, 1), Desc("position", c.type, 3)});
            // Kept as the base address from which the final check works out where the "before"
            // byte lies in the copy.
            void* bytes = 0;
            tnBuffer::GetBytes(buffer, &bytes, 0);
            uint32_t stride = 0;
            void* stream = Values<void>(buffer, "position", &stride);
            // Writes one component in the type of the current case. The index counts values of
            // that type, as the stride does, and the default branch serves FLOAT32.
            auto store = [&](uint32_t index, double v) {
                switch (c.type)
                {
                case tnBuffer::VALUE_TYPE_UINT8: ((uint8_t*)stream)[index] = (uint8_t)v; break;
                case tnBuffer::VALUE_TYPE_UINT16: ((uint16_t*)stream)[index] = (uint16_t)v; break;
                case tnBuffer::VALUE_TYPE_UINT32: ((uint32_t*)stream)[index] = (uint32_t)v; break;
                case tnBuffer::VALUE_TYPE_INT8: ((int8_t*)stream)[index] = (int8_t)v; break;
                case tnBuffer::VALUE_TYPE_INT16: ((int16_t*)stream)[index] = (int16_t)v; break;
                case tnBuffer::VALUE_TYPE_INT32: ((int32_t*)stream)[index] = (int32_t)v; break;
                default: ((float*)stream)[index] = (float)v; break;
                }
            };
            for (uint32_t e = 0; e < 5; ++e)
                for (uint32_t k = 0; k < 3; ++k)
                    store(e * stride + k, c.in[k]);
            // Set in the first element alone. It stands in front of the coordinates and would show
            // a write that started at the buffer's beginning instead of at the stream.
            Values<uint8_t>(buffer, "before")[0] = 77;

            const std::vector<uint8_t> copy = Transformed(buffer, "position", true, m, c.type);
            for (uint32_t e = 0; e < 5; ++e)
            {
                for (uint32_t k = 0; k < 3; ++k)
                {
                    // Reading each type into a double lets one exact comparison cover them all,
                    // without a signed and unsigned mix.
                    double got = 0;
                    switch (c.type)
                    {
                    case tnBuffer::VALUE_TYPE_UINT8: got = At<uint8_t>(copy, buffer, "position", e, k); break;
                    case tnBuffer::VALUE_TYPE_UINT16: got = At<uint16_t>(copy, buffer, "position", e, k); break;
                    case tnBuffer::VALUE_TYPE_UINT32: got = At<uint32_t>(copy, buffer, "position", e, k); break;
                    case tnBuffer::VALUE_TYPE_INT8: got = At<int8_t>(copy, buffer, "position", e, k); break;
                    case tnBuffer::VALUE_TYPE_INT16: got = At<int16_t>(copy, buffer, "position", e, k); break;
                    case tnBuffer::VALUE_TYPE_INT32: got = At<int32_t>(copy, buffer, "position", e, k); break;
                    default: got = At<float>(copy, buffer, "position", e, k); break;
                    }
                    EXPECT_EQ(c.out[k], got) << "element " << e << " component " << k;
                }
            }
            EXPECT_EQ(77, copy[(const uint8_t*)Values<uint8_t>(buffer, "before") - (const uint8_t*)bytes]);
        }
    }

    TEST_F(MeshTransformTest, ByteCoordinatesKeepTheirLowBitsAndSigns)
    {
        tnBuffer::BufferHandle bytes = Make(1, {Desc("position", tnBuffer::VALUE_TYPE_UINT8, 2)});
        // x starts at 0 and becomes 300.7. The fraction is cut to 300 and the low eight bits are
        // 300 - 256 = 44; clamping would have given 255.
        std::vector<uint8_t> copy = Transformed(bytes, "position", true, Matrix4::translation(Vector3(300.7f, 0, 0)), tnBuffer::VALUE_TYPE_UINT8);
        EXPECT_EQ(44, At<uint8_t>(copy, bytes, "position", 0, 0));

        tnBuffer::BufferHandle signed_bytes = Make(1, {Desc("position", tnBuffer::VALUE_TYPE_INT8, 2)});
        // -3 doubled is -6, which fits the type, so this checks the sign on a negative value
        // without any overflow.
        Values<int8_t>(signed_bytes, "position")[0] = -3;
        Matrix4 scale = Matrix4::identity();
        scale.setElem(0, 0, 2.0f);
        copy = Transformed(signed_bytes, "position", true, scale, tnBuffer::VALUE_TYPE_INT8);
        EXPECT_EQ(-6, At<int8_t>(copy, signed_bytes, "position", 0, 0));
    }

    TEST_F(MeshTransformTest, RefusedStreamsAreLoggedAndLeftAsCopied)
    {
        // The "id" stream has two components, a count that is accepted, so its value type is what
        // gets it refused. The other two have an accepted type and fail on their count.
        tnBuffer::BufferHandle buffer = Make(3, {Desc("rgba", tnBuffer::VALUE_TYPE_FLOAT32, 4), Desc("id", tnBuffer::VALUE_TYPE_UINT64, 2),
                                                 Desc("scalar", tnBuffer::VALUE_TYPE_FLOAT32, 1)});
        void* bytes = 0;
        uint32_t size = 0;
        tnBuffer::GetBytes(buffer, &bytes, &size);
        // Neighbouring bytes differ and the pattern repeats after 256 bytes, so a stray write
        // anywhere in the buffer is likely to break the comparison with the original.
        for (uint32_t i = 0; i < size; ++i)
            ((uint8_t*)bytes)[i] = (uint8_t)(i * 7 + 1);
        const std::vector<uint8_t> original((uint8_t*)bytes, (uint8_t*)bytes + size);
        struct Case { const char* name; tnBuffer::ValueType recorded; const char* line; };
        const Case cases[] = {
            {"rgba", tnBuffer::VALUE_TYPE_FLOAT32,
             "ERROR:GAMESYS: Rendering mesh components in world space is only supported for streams with 3 or 2 components, rgba has 4 components."},
            {"scalar", tnBuffer::VALUE_TYPE_FLOAT32,
             "ERROR:GAMESYS: Rendering mesh components in world space is only supported for streams with 3 or 2 components, scalar has 1 components."},
            {"id", tnBuffer::VALUE_TYPE_UINT64, "ERROR:GAMESYS: Stream type (3) for id is not supported."},
            {"missing", tnBuffer::VALUE_TYPE_FLOAT32,
             "ERROR:GAMESYS: Could not get stream missing from buffer when rendering mesh in world space (6)."},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // Created inside the loop so that the count of one line belongs to this stream. A
            // second message for the same refusal would fail the size check.
            tnTest::LogCapture log;
            EXPECT_EQ(original, Transformed(buffer, c.name, true, Matrix4::translation(Vector3(1, 2, 3)), c.recorded));
            EXPECT_EQ(1u, log.Size()) << log.All();
            EXPECT_EQ(1u, log.CountLine(c.line)) << log.All();
        }
    }

    TEST_F(MeshTransformTest, TheBufferTypeDecidesWhenTheRecordedOneIsAnotherBuffers)
    {
        // Recorded as floats, stored as bytes: read as floats, the stride would reach past every element.
        tnBuffer::BufferHandle buffer = Make(4, {Desc("position", tnBuffer::VALUE_TYPE_UINT8, 3), Desc("after", tnBuffer::VALUE_TYPE_UINT8, 1)});
        // The stride is in bytes here, since the stream's stored type is UINT8.
        uint32_t stride = 0;
        uint8_t* position = Values<uint8_t>(buffer, "position", &stride);
        uint8_t* after = Values<uint8_t>(buffer, "after");
        for (uint32_t i = 0; i < 4; ++i)
        {
            position[i * stride] = (uint8_t)i;
            after[i * stride] = 200;
        }
        // The recorded type says FLOAT32 while the buffer says UINT8. Element 3 must still become
        // 3 + 10 = 13 as a byte, with the 200 beside it kept.
        const std::vector<uint8_t> copy =
            Transformed(buffer, "position", true, Matrix4::translation(Vector3(10, 0, 0)), tnBuffer::VALUE_TYPE_FLOAT32);
        for (uint32_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(10 + i, At<uint8_t>(copy, buffer, "position", i, 0));
            EXPECT_EQ(200, At<uint8_t>(copy, buffer, "after", i, 0));
        }
    }
}
