/*
 * Exercises a buffer codec that hands its output to a callback in chunks, with zlib itself as the
 * independent judge. Input comes from a repeatable generator. It is deflated by the engine and
 * decoded by zlib, or compressed by zlib and inflated by the engine, with the output gathered in a
 * Sink through Collect. The Sink also counts calls and can refuse one, which lets the tests pin
 * down chunk counts and show that work stops at a refusal. Bad input and bad levels are checked by
 * their result codes.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <vector>
#include <zlib.h>
#include "tlib/codec/zlib.h"

namespace
{
    typedef std::vector<uint8_t> Bytes;

    struct Sink
    {
        Bytes    m_Data;
        uint32_t m_Calls = 0;
        // The default is an index no test reaches, so a plain Sink accepts every chunk.
        uint32_t m_RefuseCall = ~0u; // index of the first call answered false
    };

    bool Collect(void* user_data, const void* bytes, uint32_t count)
    {
        Sink* sink = (Sink*)user_data;
        // The old count is compared and then raised, so a refused call is counted too: with
        // m_RefuseCall 1, call 0 is stored, call 1 is refused and m_Calls ends at 2.
        if (sink->m_Calls++ == sink->m_RefuseCall)
            return false;
        sink->m_Data.insert(sink->m_Data.end(), (const uint8_t*)bytes, (const uint8_t*)bytes + count);
        return true;
    }

    // Text-like data that compresses, with a run of pseudo-random bytes that does not.
    Bytes MakeData(size_t size)
    {
        Bytes data(size);
        uint32_t state = 12345;
        for (size_t i = 0; i < size; ++i)
        {
            state = state * 1103515245u + 12345u;
            // Blocks of 4096 bytes alternate: 0 to 4095 are text, 4096 to 8191 noise. The noise
            // takes the top byte of the state, as the low bits of such a generator repeat quickly.
            data[i] = (i / 4096) % 2 ? (uint8_t)(state >> 24) : (uint8_t)("tnengine "[i % 9]);
        }
        return data;
    }

    // Compressed independently of the engine: zlib format, or gzip with 31 window bits.
    Bytes Compress(const Bytes& data, int window_bits, const char* dictionary = 0)
    {
        z_stream strm;
        // Zeroed allocator fields make zlib use its own allocation functions.
        memset(&strm, 0, sizeof(strm));
        EXPECT_EQ(Z_OK, deflateInit2(&strm, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY));
        // The dictionary has to be set before the first deflate call. The stream header then asks
        // for it, and a decoder without it cannot go on.
        if (dictionary)
        {
            EXPECT_EQ(Z_OK, deflateSetDictionary(&strm, (const Bytef*)dictionary, (uInt)strlen(dictionary)));
        }
        // deflateBound covers the worst case, so one Z_FINISH call can end the stream.
        Bytes out(deflateBound(&strm, (uLong)data.size()) + 32);
        strm.next_in = (Bytef*)data.data();
        strm.avail_in = (uInt)data.size();
        strm.next_out = out.data();
        strm.avail_out = (uInt)out.size();
        EXPECT_EQ(Z_STREAM_END, deflate(&strm, Z_FINISH));
        out.resize(strm.total_out);
        deflateEnd(&strm);
        return out;
    }
}

TEST(Zlib, DeflateThenInflateRoundTrip)
{
    struct Case { size_t size; int level; };
    // Sizes include the empty buffer and both sides of a 16384-byte edge. Level -1 is zlib's
    // default and level 0 stores without compressing.
    const Case kCases[] =
    {
        { 0, -1 }, { 1, 0 }, { 1000, 9 }, { 16384, 1 }, { 16385, 6 }, { 200000, 0 }, { 200000, 9 },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " level " << c.level);
        Bytes data = MakeData(c.size);
        Sink deflated;
        ASSERT_EQ(tnZlib::RESULT_OK, tnZlib::DeflateBuffer(data.data(), (uint32_t)data.size(), c.level, &deflated, Collect));

        // Any zlib decoder reads it.
        uLongf size = (uLongf)c.size + 1;
        // The spare byte gives the empty case a real buffer, and lets output one byte too long
        // show up as a mismatch.
        Bytes check(size);
        ASSERT_EQ(Z_OK, uncompress(check.data(), &size, deflated.m_Data.data(), (uLong)deflated.m_Data.size()));
        check.resize(size);
        EXPECT_EQ(data, check);

        Sink inflated;
        ASSERT_EQ(tnZlib::RESULT_OK, tnZlib::InflateBuffer(deflated.m_Data.data(), (uint32_t)deflated.m_Data.size(), &inflated, Collect));
        EXPECT_EQ(data, inflated.m_Data);
    }
}

TEST(Zlib, InflateReadsZlibAndGzip)
{
    // 16384 fills exactly one chunk; the stream end is seen on the next, empty one.
    const size_t kSizes[] = { 1, 16384, 50000 };
    const int kWindowBits[] = { 15, 15 + 16 };
    for (size_t size : kSizes)
    {
        for (int window_bits : kWindowBits)
        {
            SCOPED_TRACE(testing::Message() << "size " << size << " window bits " << window_bits);
            Bytes data = MakeData(size);
            Bytes compressed = Compress(data, window_bits);
            Sink sink;
            EXPECT_EQ(tnZlib::RESULT_OK, tnZlib::InflateBuffer(compressed.data(), (uint32_t)compressed.size(), &sink, Collect));
            EXPECT_EQ(data, sink.m_Data);
            // Chunks are rounded up, plus one empty call when the size is an exact multiple: 1
            // gives 1, 16384 gives 1 + 1 = 2, 50000 gives 4.
            EXPECT_EQ((size + 16383) / 16384 + (size % 16384 == 0), sink.m_Calls);
        }
    }
}

TEST(Zlib, InflateRefusesBadInput)
{
    Bytes data = MakeData(40000);
    Bytes zlib = Compress(data, 15);
    Bytes gzip = Compress(data, 15 + 16);
    Bytes with_dictionary = Compress(data, 15, "tnengine");
    Bytes garbage(zlib);
    // The low four bits of the first byte name the method; 2 is not deflate, which is 8.
    garbage[0] = 0x12;

    struct Case { const char* name; const Bytes* bytes; size_t size; };
    // A zlib stream ends in a 4-byte checksum and a gzip stream in 8 bytes of checksum and length,
    // so those two cuts leave the compressed data whole and must still be refused.
    const Case kCases[] =
    {
        { "empty",                  &zlib,            0 },
        { "header only",            &zlib,            2 },
        { "truncated in data",      &zlib,            zlib.size() / 2 },
        { "missing checksum",       &zlib,            zlib.size() - 4 },
        { "gzip missing trailer",   &gzip,            gzip.size() - 8 },
        { "bad header",             &garbage,         garbage.size() },
        { "needs dictionary",       &with_dictionary, with_dictionary.size() },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Sink sink;
        EXPECT_EQ(tnZlib::RESULT_DATA_ERROR, tnZlib::InflateBuffer(c.bytes->data(), (uint32_t)c.size, &sink, Collect));
    }

    Sink sink;
    EXPECT_EQ(tnZlib::RESULT_DATA_ERROR, tnZlib::InflateBuffer(0, 0, &sink, Collect));
}

TEST(Zlib, WriterRefusalStops)
{
    Bytes data = MakeData(50000);
    Bytes compressed = Compress(data, 15);
    const uint32_t kRefuseCalls[] = { 0, 1 };
    for (uint32_t refuse : kRefuseCalls)
    {
        SCOPED_TRACE(refuse);
        Sink inflated;
        inflated.m_RefuseCall = refuse;
        EXPECT_EQ(tnZlib::RESULT_WRITE_REFUSED, tnZlib::InflateBuffer(compressed.data(), (uint32_t)compressed.size(), &inflated, Collect));
        // One call more than the refused index means nothing was written after the refusal.
        EXPECT_EQ(refuse + 1, inflated.m_Calls);
    }

    // Pseudo-random input deflates to more than one chunk.
    Bytes noise(40000);
    uint32_t state = 1;
    for (uint8_t& b : noise)
        b = (uint8_t)((state = state * 1103515245u + 12345u) >> 24);
    for (uint32_t refuse : kRefuseCalls)
    {
        SCOPED_TRACE(refuse);
        Sink deflated;
        deflated.m_RefuseCall = refuse;
        // Level 0 stores the noise, so the output cannot be smaller than the 40000 bytes put in.
        EXPECT_EQ(tnZlib::RESULT_WRITE_REFUSED, tnZlib::DeflateBuffer(noise.data(), (uint32_t)noise.size(), 0, &deflated, Collect));
        EXPECT_EQ(refuse + 1, deflated.m_Calls);
    }
}

TEST(Zlib, DeflateBadLevelReturnsInitCode)
{
    const char text[] = "abc";
    // The nearest values outside zlib's range of -1 to 9.
    const int kLevels[] = { 10, -2 };
    for (int level : kLevels)
    {
        SCOPED_TRACE(level);
        Sink sink;
        EXPECT_EQ(tnZlib::RESULT_STREAM_ERROR, tnZlib::DeflateBuffer(text, 3, level, &sink, Collect));
        // The level is rejected before any output reaches the callback.
        EXPECT_EQ(0u, sink.m_Calls);
    }
}
