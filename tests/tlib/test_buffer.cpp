/*
 * Checks the tnBuffer calls from two sides: through their results, and by reading the raw memory
 * block behind a buffer. The fixture opens a buffer context and collects log text around each of
 * its tests, Make and Bytes create a buffer and fetch its data pointer, and the tests compare
 * contents, result codes and messages. A handle carries a slot index in its low 16 bits and a
 * version in its high 16, and several tests take it apart. The layout, name and death tests do
 * without the fixture because they need no context, or need it to be absent.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>
#include "tlib/buffer.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    // Two of these words, 16 bytes, stand directly behind the element data. No byte of the word is
    // zero, so writing a single 0 over the guard is bound to alter it.
    const uint64_t GUARD_WORD = 0xff1df0d3ff1df0d3ULL;

    // The block's header as laid out in front of the stream records.
    struct Header
    {
        // On a 64-bit build the members take 29 bytes, padded to 32: two pointers (16), two
        // uint32_t (8), two uint16_t (4) and one uint8_t. The tests look for the stream records at
        // byte 32, so order and widths must match what the allocator writes.
        void*    m_Data;
        void*    m_Streams;
        uint32_t m_Stride;
        uint32_t m_Count;
        // Equals the high 16 bits of the handle given out for this block.
        uint16_t m_Version;
        // Starts at 0 and wraps after 65535, although GetContentVersion hands it out in a
        // uint32_t.
        uint16_t m_ContentVersion;
        uint8_t  m_NumStreams;
    };

    // The members fill 14 bytes and the alignment of m_Name pads them to 16. Two records take 32
    // bytes, which together with the header puts the data 64 bytes behind the start of the block.
    struct StreamRecord
    {
        uint64_t m_Name;
        // Counted in bytes from the start of an element, so element i of a stream begins at data +
        // i * m_Stride + m_Offset.
        uint32_t m_Offset;
        uint8_t  m_ValueType;
        uint8_t  m_ValueCount;
    };

    // Passes type and count through unchecked, which lets tests build descriptors with a count of
    // 0 or a type outside the enum.
    tnBuffer::StreamDesc Desc(const char* name, tnBuffer::ValueType type, uint8_t count)
    {
        tnBuffer::StreamDesc d;
        d.m_Name = tnHashString64(name);
        d.m_ValueType = type;
        d.m_ValueCount = count;
        return d;
    }

    // One element is 16 bytes: three floats at offset 0 and four bytes at offset 12. The sizes,
    // strides and offsets written as plain numbers in the fixture tests rest on this.
    const tnBuffer::StreamDesc kVertex[] = {
        Desc("position", tnBuffer::VALUE_TYPE_FLOAT32, 3),
        Desc("color", tnBuffer::VALUE_TYPE_UINT8, 4),
    };

    class BufferTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            tnLib::SetDebugEnabled(true);
            tnLog::SetCallback(&BufferTest::OnLog, this);
            tnBuffer::NewContext();
        }

        // The context goes first, while the callback still has a live fixture to write to. The
        // callback must then be removed, because gtest destroys the fixture after each test and a
        // later message would go through a dangling pointer.
        void TearDown() override
        {
            tnBuffer::DeleteContext();
            tnLog::SetCallback(0, 0);
        }

        static void OnLog(void* user_data, const char* line)
        {
            ((BufferTest*)user_data)->m_Log += line;
        }

        // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
        // function that returns one. A failed Create therefore does not stop the test. The caller
        // destroys the buffer.
        tnBuffer::BufferHandle Make(uint32_t count, const tnBuffer::StreamDesc* streams = kVertex, uint8_t stream_count = 2)
        {
            tnBuffer::BufferHandle h = 0;
            EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::Create(count, streams, stream_count, &h));
            return h;
        }

        // The size is in bytes and optional, since the null default is handed straight to
        // GetBytes.
        static uint8_t* Bytes(tnBuffer::BufferHandle h, uint32_t* size = 0)
        {
            void* data = 0;
            EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetBytes(h, &data, size));
            return (uint8_t*)data;
        }

        // Grows over the whole test, so tests that check messages clear it right before the call
        // in question.
        std::string m_Log;
    };
}

TEST(BufferLayout, CalcStructSize)
{
    using namespace tnBuffer;
    struct Case
    {
        std::vector<StreamDesc> streams;
        Result                  result;
        uint32_t                size;
        std::vector<uint32_t>   offsets;
    };
    // Each stream starts at a multiple of the widest value type in the struct, not merely of its
    // own. For uint8, uint8, float32 the widest is 4, so the second stream moves from 1 to 4, the
    // float from 5 to 8, and the end is 12. The total is rounded the same way: int8, uint64, int32
    // lie at 0, 8 and 16, end at 20 and round up to 24. Three lone bytes stay 3. No streams at
    // all, or a stream with zero values, is a size error.
    const Case kCases[] = {
        { { Desc("p", VALUE_TYPE_FLOAT32, 3), Desc("c", VALUE_TYPE_UINT8, 4) }, RESULT_OK, 16, { 0, 12 } },
        { { Desc("a", VALUE_TYPE_UINT8, 1), Desc("b", VALUE_TYPE_FLOAT32, 1) }, RESULT_OK, 8, { 0, 4 } },
        { { Desc("a", VALUE_TYPE_UINT8, 1), Desc("b", VALUE_TYPE_UINT8, 1), Desc("c", VALUE_TYPE_FLOAT32, 1) }, RESULT_OK, 12, { 0, 4, 8 } },
        { { Desc("a", VALUE_TYPE_UINT8, 3) }, RESULT_OK, 3, { 0 } },
        { { Desc("a", VALUE_TYPE_INT16, 3) }, RESULT_OK, 6, { 0 } },
        { { Desc("a", VALUE_TYPE_INT8, 1), Desc("b", VALUE_TYPE_UINT64, 1), Desc("c", VALUE_TYPE_INT32, 1) }, RESULT_OK, 24, { 0, 8, 16 } },
        { { Desc("a", VALUE_TYPE_UINT8, 255) }, RESULT_OK, 255, { 0 } },
        { { Desc("a", VALUE_TYPE_FLOAT32, 0) }, RESULT_STREAM_SIZE_ERROR, 0, {} },
        { { Desc("a", VALUE_TYPE_FLOAT32, 1), Desc("b", VALUE_TYPE_UINT8, 0) }, RESULT_STREAM_SIZE_ERROR, 0, {} },
        { {}, RESULT_STREAM_SIZE_ERROR, 0, {} },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - kCases));
        uint32_t size = 0;
        // Must hold as many entries as the longest row has streams, now three, because
        // CalcStructSize is told the stream count but not the size of this array.
        uint32_t offsets[8] = {};
        ASSERT_EQ(c.result, CalcStructSize((uint8_t)c.streams.size(), c.streams.data(), &size, offsets));
        // Size and offsets in the failing rows are only fillers and are not compared.
        if (c.result != RESULT_OK)
            continue;
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(c.offsets, std::vector<uint32_t>(offsets, offsets + c.streams.size()));
    }
}

// Walks the block from front to back: 32 header bytes, two records of 16, 10 * 16 = 160 data bytes
// and 16 guard bytes. The public calls supply just the data pointer and the size; the front is
// found by counting back from that pointer.
TEST_F(BufferTest, OneAlignedBlockWithHeaderRecordsDataAndGuard)
{
    tnBuffer::BufferHandle h = Make(10);
    // The first buffer takes slot 0, so its handle differs from 0 only through the version half.
    EXPECT_NE(0u, h);
    uint32_t size = 0;
    uint8_t* data = Bytes(h, &size);
    EXPECT_EQ(160u, size);
    EXPECT_EQ(16u, tnBuffer::GetStructSize(h));

    // header (32 bytes) and two stream records in front of the data
    uint8_t* block = data - 4 * 16;
    EXPECT_EQ(0u, (uintptr_t)block % 16);
    const Header* header = (const Header*)block;
    EXPECT_EQ(data, header->m_Data);
    EXPECT_EQ(block + 32, header->m_Streams);
    EXPECT_EQ(16u, header->m_Stride);
    EXPECT_EQ(10u, header->m_Count);
    EXPECT_EQ(h >> 16, header->m_Version);
    EXPECT_EQ(0u, header->m_ContentVersion);
    EXPECT_EQ(2u, header->m_NumStreams);
    const StreamRecord* records = (const StreamRecord*)(block + 32);
    EXPECT_EQ(tnHashString64("position"), records[0].m_Name);
    EXPECT_EQ(0u, records[0].m_Offset);
    EXPECT_EQ(tnBuffer::VALUE_TYPE_FLOAT32, records[0].m_ValueType);
    EXPECT_EQ(3u, records[0].m_ValueCount);
    EXPECT_EQ(tnHashString64("color"), records[1].m_Name);
    EXPECT_EQ(12u, records[1].m_Offset);
    EXPECT_EQ(tnBuffer::VALUE_TYPE_UINT8, records[1].m_ValueType);
    EXPECT_EQ(4u, records[1].m_ValueCount);

    const uint64_t guard[2] = { GUARD_WORD, GUARD_WORD };
    EXPECT_EQ(0, memcmp(data + size, guard, 16));
    tnBuffer::Destroy(h);
}

// With no elements GetBytes still returns a usable pointer, and the guard begins right there, 64
// bytes into the block.
TEST_F(BufferTest, ZeroElementsPutTheGuardBehindTheRecords)
{
    tnBuffer::BufferHandle h = Make(0);
    // Starts at 1 so that the 0 checked below must have been written by the call.
    uint32_t size = 1;
    uint8_t* data = Bytes(h, &size);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(data, ((const Header*)(data - 4 * 16))->m_Data);
    const uint64_t guard[2] = { GUARD_WORD, GUARD_WORD };
    EXPECT_EQ(0, memcmp(data, guard, 16));
    EXPECT_TRUE(tnBuffer::IsBufferValid(h));
    tnBuffer::Destroy(h);
}

// Fills both streams through the pointers and strides of GetStream, then reads the block back at
// fixed offsets, so a wrong stride shows up as a misplaced value. In element 2 the third position
// float is 22 at byte 40, and the last color byte is 0xA0 + 8 + 3 = 0xAB at byte 47, the final one
// of 48.
TEST_F(BufferTest, StreamsInterleave)
{
    tnBuffer::BufferHandle h = Make(3);
    uint32_t offset = 99;
    EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetStreamOffset(h, 0, &offset));
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetStreamOffset(h, 1, &offset));
    EXPECT_EQ(12u, offset);

    void* position = 0;
    void* color = 0;
    uint32_t count = 0, components = 0, stride = 0;
    ASSERT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetStream(h, tnHashString64("position"), &position, &count, &components, &stride));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(3u, components);
    EXPECT_EQ(4u, stride); // 16 bytes in floats
    float* p = (float*)position;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < components; ++k)
            p[i * stride + k] = (float)(i * 10 + k);

    // The stride counts values of the stream's own type: the same 16 bytes are 4 steps for a float
    // pointer and 16 for a uint8_t pointer.
    ASSERT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetStream(h, tnHashString64("color"), &color, &count, &components, &stride));
    EXPECT_EQ(4u, components);
    EXPECT_EQ(16u, stride);
    uint8_t* c = (uint8_t*)color;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < components; ++k)
            c[i * stride + k] = (uint8_t)(0xA0 + i * 4 + k);

    uint8_t* data = Bytes(h);
    EXPECT_EQ(data, (uint8_t*)position);
    EXPECT_EQ(data + 12, (uint8_t*)color);
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        float xyz[3];
        memcpy(xyz, data + i * 16, 12);
        EXPECT_EQ((float)(i * 10 + 2), xyz[2]);
        EXPECT_EQ(0xA0 + i * 4 + 3, data[i * 16 + 15]);
    }
    // Writing past the third element would have damaged the guard, so this also checks that the
    // strides stay in bounds.
    EXPECT_TRUE(tnBuffer::IsBufferValid(h));
    tnBuffer::Destroy(h);
}

TEST_F(BufferTest, StreamQueries)
{
    using namespace tnBuffer;
    BufferHandle h = Make(5);

    uint32_t n = 0;
    EXPECT_EQ(RESULT_OK, GetNumStreams(h, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(RESULT_OK, GetCount(h, &n));
    EXPECT_EQ(5u, n);
    tnHash64 name = 0;
    EXPECT_EQ(RESULT_OK, GetStreamName(h, 1, &name));
    EXPECT_EQ(tnHashString64("color"), name);
    // Index 2 equals the stream count and is the first one out of range.
    EXPECT_EQ(RESULT_STREAM_MISSING, GetStreamName(h, 2, &name));
    EXPECT_EQ(RESULT_STREAM_MISSING, GetStreamOffset(h, 2, &n));
    ValueType type = VALUE_TYPE_UINT8;
    EXPECT_EQ(RESULT_OK, GetStreamType(h, tnHashString64("position"), &type, &n));
    EXPECT_EQ(VALUE_TYPE_FLOAT32, type);
    EXPECT_EQ(3u, n);
    EXPECT_EQ(RESULT_STREAM_MISSING, GetStreamType(h, tnHashString64("normal"), &type, &n));
    EXPECT_EQ(RESULT_STREAM_MISSING, GetStream(h, tnHashString64("normal"), 0, 0, 0, 0));

    struct Case { const char* name; ValueType type; uint32_t count; Result result; };
    // Each mismatch row is wrong in one respect, so it pins one result code. A row with both type
    // and count wrong would depend on the order of the checks.
    const Case kCases[] = {
        { "position", VALUE_TYPE_FLOAT32, 3, RESULT_OK },
        { "color",    VALUE_TYPE_UINT8,   4, RESULT_OK },
        { "normal",   VALUE_TYPE_FLOAT32, 3, RESULT_STREAM_MISSING },
        { "position", VALUE_TYPE_INT32,   3, RESULT_STREAM_TYPE_MISMATCH },
        { "color",    VALUE_TYPE_UINT8,   3, RESULT_STREAM_COUNT_MISMATCH },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, CheckStream(h, tnHashString64(c.name), c.type, c.count));
    }
    Destroy(h);
}

// One update and 0xffff more make 65536, which brings the 16-bit counter back to 0. Callers can
// therefore test versions for a difference, not for a larger number.
TEST_F(BufferTest, ContentVersionWraps)
{
    tnBuffer::BufferHandle h = Make(1);
    uint32_t version = 99;
    EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetContentVersion(h, &version));
    EXPECT_EQ(0u, version);
    EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::UpdateContentVersion(h));
    EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetContentVersion(h, &version));
    EXPECT_EQ(1u, version);
    for (int i = 0; i < 0xffff; ++i)
        tnBuffer::UpdateContentVersion(h);
    EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetContentVersion(h, &version));
    EXPECT_EQ(0u, version);
    tnBuffer::Destroy(h);
}

// The handle must still be 0 at the end, so no refused call may write to it. Of the two oversized
// counts, 0x10000000 is the telling one: times 16 bytes it is exactly 2^32, which 32-bit
// arithmetic would cut to 0.
TEST_F(BufferTest, CreateErrors)
{
    using namespace tnBuffer;
    const StreamDesc zero_count[] = { Desc("a", VALUE_TYPE_FLOAT32, 0) };
    BufferHandle h = 0;
    EXPECT_EQ(RESULT_ALLOCATION_ERROR, Create(1, 0, 1, &h));
    EXPECT_EQ(RESULT_ALLOCATION_ERROR, Create(1, kVertex, 2, 0));
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, Create(1, kVertex, 0, &h));
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, Create(1, zero_count, 1, &h));
    // 64 header bytes + 16 guard bytes leave room for (2^32 - 80) / 16 elements
    EXPECT_EQ(RESULT_BUFFER_SIZE_ERROR, Create(0x10000000, kVertex, 2, &h));
    EXPECT_EQ(RESULT_BUFFER_SIZE_ERROR, Create(0xffffffff, kVertex, 2, &h));
    EXPECT_EQ(0u, h);
}

// A new buffer takes the lowest empty slot, skipping the ones in use.
TEST_F(BufferTest, CreateTakesTheFirstEmptySlot)
{
    using namespace tnBuffer;
    BufferHandle h[4];
    for (uint32_t i = 0; i < 4; ++i)
    {
        h[i] = Make(1);
        ASSERT_EQ(i, h[i] & 0xffff);
    }
    // Slot 2 is freed before slot 0, yet 0 is expected back first: the lowest index decides, not
    // the order of freeing. Slots 1 and 3 stay taken, so the next two buffers go to 4 and 5.
    Destroy(h[2]);
    Destroy(h[0]);
    const uint32_t kExpectedSlots[] = { 0, 2, 4, 5 };
    BufferHandle created[4];
    for (uint32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(kExpectedSlots[i]);
        created[i] = Make(1);
        EXPECT_EQ(kExpectedSlots[i], created[i] & 0xffff);
        EXPECT_TRUE(IsBufferValid(created[i]));
    }
    EXPECT_TRUE(IsBufferValid(h[1]));
    EXPECT_TRUE(IsBufferValid(h[3]));
    // Slots 0 and 2 are occupied again, but under other versions, so the old handles stay refused.
    EXPECT_FALSE(IsBufferValid(h[0]));
    EXPECT_FALSE(IsBufferValid(h[2]));
    for (BufferHandle handle : created)
        Destroy(handle);
    Destroy(h[1]);
    Destroy(h[3]);
}

TEST_F(BufferTest, StaleHandleIsRefused)
{
    using namespace tnBuffer;
    BufferHandle old_handle = Make(4);
    Destroy(old_handle);
    BufferHandle handle = Make(4);
    ASSERT_EQ(old_handle & 0xffff, handle & 0xffff); // same slot
    ASSERT_NE(old_handle, handle);

    // Four kinds of bad handle: one whose slot has been reused, the null handle, the live handle
    // with its lowest version bit flipped, and the live version paired with slot index 0xfff0,
    // which holds no buffer in this test.
    const BufferHandle kInvalid[] = { old_handle, 0, handle ^ 0x10000, (handle & 0xffff0000) | 0xfff0 };
    for (BufferHandle h : kInvalid)
    {
        SCOPED_TRACE(h);
        void* data = 0;
        uint32_t u = 0;
        tnHash64 name = 0;
        ValueType type;
        EXPECT_FALSE(IsBufferValid(h));
        EXPECT_EQ(RESULT_BUFFER_INVALID, ValidateBuffer(h));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetBytes(h, &data, &u));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetStream(h, tnHashString64("position"), &data, &u, &u, &u));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetStreamType(h, tnHashString64("position"), &type, &u));
        EXPECT_EQ(RESULT_BUFFER_INVALID, CheckStream(h, tnHashString64("position"), VALUE_TYPE_FLOAT32, 3));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetNumStreams(h, &u));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetStreamName(h, 0, &name));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetStreamOffset(h, 0, &u));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetCount(h, &u));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetContentVersion(h, &u));
        EXPECT_EQ(RESULT_BUFFER_INVALID, UpdateContentVersion(h));
        // Copy checks both of its handles, so the bad one is tried on either side.
        EXPECT_EQ(RESULT_BUFFER_INVALID, Copy(h, handle));
        EXPECT_EQ(RESULT_BUFFER_INVALID, Copy(handle, h));
        // Returns the size itself instead of a result code, so 0 has to stand for an invalid
        // handle.
        EXPECT_EQ(0u, GetStructSize(h));
    }

    m_Log.clear();
    // Freeing through a stale handle is logged and must leave the slot's present buffer alone,
    // while Destroy(0) is accepted silently.
    Destroy(old_handle);
    EXPECT_NE(std::string::npos, m_Log.find("Stale buffer handle when freeing buffer")) << m_Log;
    EXPECT_TRUE(IsBufferValid(handle));
    m_Log.clear();
    Destroy(0);
    EXPECT_EQ("", m_Log);
    Destroy(handle);
}

TEST_F(BufferTest, CorruptedGuardIsReported)
{
    using namespace tnBuffer;
    BufferHandle h = Make(2);
    BufferHandle other = Make(2);
    uint32_t size = 0;
    uint8_t* data = Bytes(h, &size);
    // Two elements of 16 bytes make this data[32], the first guard byte. It is kept so that the
    // guard is whole again before Destroy.
    uint8_t saved = data[size];
    data[size] = 0; // one byte past the data

    void* p = 0;
    EXPECT_FALSE(IsBufferValid(h));
    EXPECT_EQ(RESULT_GUARD_INVALID, ValidateBuffer(h));
    // size is handed to this failing call and later indexes the byte to restore, so the restore
    // reaches the guard only while the call leaves 32 in it.
    EXPECT_EQ(RESULT_GUARD_INVALID, GetBytes(h, &p, &size));
    EXPECT_EQ(RESULT_GUARD_INVALID, GetStream(h, tnHashString64("color"), &p, 0, 0, 0));
    // An unknown name is reported as missing although the guard is damaged too, so the name lookup
    // takes precedence.
    EXPECT_EQ(RESULT_STREAM_MISSING, GetStream(h, tnHashString64("normal"), &p, 0, 0, 0));
    EXPECT_EQ(RESULT_GUARD_INVALID, Copy(other, h));
    EXPECT_EQ(RESULT_GUARD_INVALID, Copy(h, other));

    data[size] = saved;
    EXPECT_TRUE(IsBufferValid(h));
    Destroy(h);
    Destroy(other);
}

TEST_F(BufferTest, CopyBetweenLayouts)
{
    using namespace tnBuffer;
    // A stream record keeps only a hash, but the expected messages show names as text, so reverse
    // hashing is switched on before the names below are hashed.
    tnHashEnableReverseHash(true);
    // Row 0 equals kVertex. Each other row departs from it in one respect: value count, value
    // type, name, then order.
    const StreamDesc kOther[][2] = {
        { Desc("position", VALUE_TYPE_FLOAT32, 3), Desc("color", VALUE_TYPE_UINT8, 4) },
        { Desc("position", VALUE_TYPE_FLOAT32, 4), Desc("color", VALUE_TYPE_UINT8, 4) },
        { Desc("position", VALUE_TYPE_FLOAT32, 3), Desc("color", VALUE_TYPE_INT8, 4) },
        { Desc("position", VALUE_TYPE_FLOAT32, 3), Desc("tint", VALUE_TYPE_UINT8, 4) },
        { Desc("color", VALUE_TYPE_UINT8, 4), Desc("position", VALUE_TYPE_FLOAT32, 3) },
    };
    struct Case
    {
        const char* what;
        int         dst_layout;
        uint8_t     dst_streams;
        uint32_t    dst_count;
        uint32_t    src_count;
        // An int because some rows expect 9, a number for which GetResultName has no name.
        int         result;
        const char* log;
    };
    // Streams are paired by position, not by name: with the order swapped, position meets color
    // and the copy fails although both names exist on each side. Only such a pairwise mismatch is
    // logged; a wrong length or stream count gives just its result code.
    const Case kCases[] = {
        { "same layout and length", 0, 2, 4, 4, RESULT_OK, "" },
        { "longer destination",     0, 2, 6, 4, RESULT_OK, "" },
        { "shorter destination",    0, 2, 3, 4, RESULT_BUFFER_SIZE_ERROR, "" },
        { "fewer streams",          0, 1, 4, 4, RESULT_STREAM_COUNT_MISMATCH, "" },
        { "value count differs",    1, 2, 4, 4, 9,
          "Stream mismatch: src(name: position, offset: 0, type: VALUE_TYPE_FLOAT32, count: 3) != "
          "dst(name: position, offset: 0, type: VALUE_TYPE_FLOAT32, count: 4)" },
        { "value type differs",     2, 2, 4, 4, 9,
          "Stream mismatch: src(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 4) != "
          "dst(name: color, offset: 12, type: VALUE_TYPE_INT8, count: 4)" },
        { "name differs",           3, 2, 4, 4, 9,
          "Stream mismatch: src(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 4) != "
          "dst(name: tint, offset: 12, type: VALUE_TYPE_UINT8, count: 4)" },
        { "order differs",          4, 2, 4, 4, 9,
          "Stream mismatch: src(name: position, offset: 0, type: VALUE_TYPE_FLOAT32, count: 3) != "
          "dst(name: color, offset: 0, type: VALUE_TYPE_UINT8, count: 4)" },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.what);
        BufferHandle src = Make(c.src_count);
        BufferHandle dst = Make(c.dst_count, kOther[c.dst_layout], c.dst_streams);
        uint32_t src_size = 0, dst_size = 0;
        uint8_t* s = Bytes(src, &src_size);
        uint8_t* d = Bytes(dst, &dst_size);
        // The 64 source bytes run from 1 to 64 and never equal the 0xEE fill, so a destination
        // byte still at 0xEE was not copied to. With 6 elements against 4, bytes 0 to 63 must
        // match and 64 to 95 keep the fill.
        for (uint32_t i = 0; i < src_size; ++i)
            s[i] = (uint8_t)(i + 1);
        memset(d, 0xEE, dst_size);

        m_Log.clear();
        EXPECT_EQ(c.result, (int)Copy(dst, src));
        if (*c.log)
        {
            EXPECT_NE(std::string::npos, m_Log.find(c.log)) << m_Log;
        }
        else
        {
            EXPECT_EQ("", m_Log);
        }
        if (c.result == RESULT_OK)
        {
            EXPECT_EQ(0, memcmp(d, s, src_size));
            for (uint32_t i = src_size; i < dst_size; ++i)
                ASSERT_EQ(0xEE, d[i]) << i; // a longer destination keeps its tail
        }
        else
        {
            EXPECT_EQ(0xEE, d[0]);
        }
        EXPECT_TRUE(IsBufferValid(dst));
        Destroy(src);
        Destroy(dst);
    }
    tnHashEnableReverseHash(false);
}

// Fills one context to its limit and checks the index of each handle, so growing the table must
// neither reorder slots nor spoil handles already given out.
TEST_F(BufferTest, SlotTableGrowsUpToTheHandleLimit)
{
    using namespace tnBuffer;
    std::vector<BufferHandle> handles;
    handles.reserve(MAX_SLOT_COUNT);
    for (uint32_t i = 0; i < MAX_SLOT_COUNT; ++i)
    {
        BufferHandle h = 0;
        ASSERT_EQ(RESULT_OK, Create(1, kVertex, 2, &h)) << i;
        // slots are taken in order; the 129th buffer lands in the first grown slot
        ASSERT_EQ(i, h & 0xffff);
        handles.push_back(h);
    }
    EXPECT_TRUE(IsBufferValid(handles[128]));

    // Another slot would not fit the handle's 16 index bits.
    m_Log.clear();
    BufferHandle h = 0;
    // A full table is an ordinary failure: a result code and a message, the handle left at 0, and
    // the live buffers undisturbed.
    EXPECT_EQ(RESULT_ALLOCATION_ERROR, Create(1, kVertex, 2, &h));
    EXPECT_EQ(0u, h);
    EXPECT_NE(std::string::npos, m_Log.find("buffer slots are in use")) << m_Log;
    for (BufferHandle live : { handles[0], handles[1000], handles.back() })
        EXPECT_TRUE(IsBufferValid(live));

    // A freed slot is the first one taken again.
    Destroy(handles[1000]);
    EXPECT_EQ(RESULT_OK, Create(1, kVertex, 2, &h));
    EXPECT_EQ(1000u, h & 0xffff);
    EXPECT_FALSE(IsBufferValid(handles[1000]));
    // Replaces the stale handle so that the loop below frees the buffer now living in slot 1000.
    handles[1000] = h;

    for (BufferHandle live : handles)
        Destroy(live);
}

TEST(BufferNames, ResultAndValueTypeNames)
{
    using namespace tnBuffer;
    // Held as int so that the table can list numbers outside the enum; these must still give a
    // printable text.
    struct ResultCase { int result; const char* name; };
    const ResultCase kResults[] = {
        { RESULT_OK, "RESULT_OK" },
        { RESULT_GUARD_INVALID, "RESULT_GUARD_INVALID" },
        { RESULT_ALLOCATION_ERROR, "RESULT_ALLOCATION_ERROR" },
        { RESULT_BUFFER_INVALID, "RESULT_BUFFER_INVALID" },
        { RESULT_BUFFER_SIZE_ERROR, "RESULT_BUFFER_SIZE_ERROR" },
        { RESULT_STREAM_SIZE_ERROR, "RESULT_STREAM_SIZE_ERROR" },
        { RESULT_STREAM_MISSING, "RESULT_STREAM_MISSING" },
        { RESULT_STREAM_TYPE_MISMATCH, "RESULT_STREAM_TYPE_MISMATCH" },
        { RESULT_STREAM_COUNT_MISMATCH, "RESULT_STREAM_COUNT_MISMATCH" },
        { 9, "buffer: Unknown result" },
        { 15, "buffer: Unknown result" },
    };
    for (const ResultCase& c : kResults)
        EXPECT_STREQ(c.name, GetResultName((Result)c.result));

    struct TypeCase { int type; const char* name; };
    const TypeCase kTypes[] = {
        { VALUE_TYPE_UINT8, "VALUE_TYPE_UINT8" },
        { VALUE_TYPE_UINT16, "VALUE_TYPE_UINT16" },
        { VALUE_TYPE_UINT32, "VALUE_TYPE_UINT32" },
        { VALUE_TYPE_UINT64, "VALUE_TYPE_UINT64" },
        { VALUE_TYPE_INT8, "VALUE_TYPE_INT8" },
        { VALUE_TYPE_INT16, "VALUE_TYPE_INT16" },
        { VALUE_TYPE_INT32, "VALUE_TYPE_INT32" },
        { VALUE_TYPE_INT64, "VALUE_TYPE_INT64" },
        { VALUE_TYPE_FLOAT32, "VALUE_TYPE_FLOAT32" },
        { 9, "buffer: Unknown value type" },
    };
    for (const TypeCase& c : kTypes)
        EXPECT_STREQ(c.name, GetValueTypeName((ValueType)c.type));
}

// EXPECT_DEATH runs its statement in a child process, so a context created there does not exist
// here afterwards. The fixture is avoided because its SetUp would create the very context that the
// first check needs to be missing.
TEST(BufferDeathTest, Assertions)
{
    tnBuffer::BufferHandle h = 0;
    // The patterns contain the text of the asserted conditions, so renaming ctx or g_BufferContext
    // in those asserts makes the checks fail.
    EXPECT_DEATH(tnBuffer::Create(1, kVertex, 2, &h), "ctx && \"Buffer context not initialized\"");
    EXPECT_DEATH({ tnBuffer::NewContext(); tnBuffer::NewContext(); }, "g_BufferContext == 0 && \"Buffer context should be null\"");

    // A zero value count returns a result code, but a type outside the enum ends the program.
    const tnBuffer::StreamDesc unknown[] = { Desc("a", (tnBuffer::ValueType)9, 1) };
    uint32_t size = 0;
    EXPECT_DEATH(tnBuffer::CalcStructSize(1, unknown, &size, 0), "0 && \"Unknown value type!\"");
}
