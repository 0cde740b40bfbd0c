/*
 * Checks the 32-bit and 64-bit string hashes and the reverse table that maps a hash back to its
 * text. Hash values are compared with fixed constants, with a separate reference loop, and between
 * the one-shot and the streaming calls, where a state goes through init, any number of updates,
 * and then final or release. The reverse table is one process-wide switch shared by the tests, so
 * a test that turns it on also turns it off again. While it is on, one-shot calls and streams
 * opened with the reverse flag record their text, each such stream holding a slot until it is
 * finished or released.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <unordered_map>
#include "tlib/core/hash.h"

namespace
{
    // Reference loop of the 64-bit algorithm, written independently of the library.
    uint64_t Reference64(const std::string& s)
    {
        const uint64_t m = 0xc6a4a7935bd1e995ULL;
        // With a zero start, empty input stays 0 through all the multiplications, shifts and xors
        // below, which agrees with the value expected for the empty text.
        uint64_t h = 0;
        size_t i = 0;
        // Scrambles one word, then folds it into the running hash. The multiplication of h makes
        // the order of the words matter.
        auto mix = [&](uint64_t k) { k *= m; k ^= k >> 47; k *= m; h = (h * m) ^ k; };
        for (; i + 8 <= s.size(); i += 8)
        {
            // The word is put together byte by byte, lowest first, so the result does not depend
            // on the machine's byte order or on alignment. The cast to uint8_t stops a byte such
            // as 0xff from being sign-extended over the higher bits.
            uint64_t k = 0;
            for (int b = 0; b < 8; ++b)
                k |= (uint64_t)(uint8_t)s[i + b] << (8 * b);
            mix(k);
        }
        // Collects the 0 to 7 bytes left over. It is mixed in even when nothing is left, so an
        // 8-byte text mixes its one word, a zero word and then its length.
        uint64_t t = 0;
        for (size_t b = 0; i + b < s.size(); ++b)
            t |= (uint64_t)(uint8_t)s[i + b] << (8 * b);
        mix(t);
        // The length separates texts whose tails differ only in trailing zero bytes.
        mix((uint64_t)s.size());
        h ^= h >> 47; h *= m; h ^= h >> 47;
        return h;
    }

    // Turns recording on for one test. The destructor also runs when a failed ASSERT returns
    // early; recording left on would break the tests that expect it to be off.
    struct ReverseHashScope
    {
        ReverseHashScope() { tnHashEnableReverseHash(true); }
        ~ReverseHashScope() { tnHashEnableReverseHash(false); }
    };
}

TEST(Hash, ReferenceValues)
{
    EXPECT_EQ(0u, tnHashString32(""));
    EXPECT_EQ(0u, tnHashString64(""));
    EXPECT_EQ(0x11589f67u, tnHashBuffer32("abc", 3));
    EXPECT_EQ(0xa6a0c9c608477507ull, tnHashString64("abc"));
    EXPECT_EQ(0xe0cef6bf86ae6850ull, tnHashString64("run_script"));
    EXPECT_EQ(0x5a5a92a6e0c3665cull, tnHashString64("reload"));
}

TEST(Hash, MatchesReferenceLoopAndHighBytes)
{
    // The lengths 7, 8 and 9 lie on either side of the 8-byte word boundary, and the last text has
    // bytes above 0x7f, which a signed char would turn negative.
    const char* texts[] = { "a", "abcdefg", "abcdefgh", "abcdefghi", "/logic/main.collectionc", "\xff\xfe\x80\x7f" };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Reference64(text), tnHashString64(text));
        EXPECT_EQ(tnHashString64(text), tnHashBufferNoReverse64(text, (uint32_t)strlen(text)));
        EXPECT_EQ(tnHashString32(text), tnHashBufferNoReverse32(text, (uint32_t)strlen(text)));
    }
}

TEST(Hash, StreamingEqualsOneShotForEverySplit)
{
    const char* texts[] = { "", "abc", "run_script", "0123456789abcdef0123", "/a/rather/long/resource/path.goc" };
    for (const char* text : texts)
    {
        uint32_t n = (uint32_t)strlen(text);
        // a and b cut the text into three pieces, any of which may be empty. A text of 20
        // characters gives 21 x 22 / 2 = 231 splits, so word boundaries fall at every position
        // inside a piece.
        for (uint32_t a = 0; a <= n; ++a)
        {
            for (uint32_t b = a; b <= n; ++b)
            {
                SCOPED_TRACE(testing::Message() << text << " split " << a << "," << b);
                tnHashState32 s32;
                tnHashState64 s64;
                tnHashInit32(&s32, false);
                tnHashInit64(&s64, false);
                tnHashUpdateBuffer32(&s32, text, a);
                tnHashUpdateBuffer64(&s64, text, a);
                tnHashUpdateBuffer32(&s32, text + a, b - a);
                tnHashUpdateBuffer64(&s64, text + a, b - a);
                tnHashUpdateBuffer32(&s32, text + b, n - b);
                tnHashUpdateBuffer64(&s64, text + b, n - b);
                ASSERT_EQ(tnHashBuffer32(text, n), tnHashFinal32(&s32));
                ASSERT_EQ(tnHashBuffer64(text, n), tnHashFinal64(&s64));
                // Final also leaves the finished hash in the state.
                EXPECT_EQ(s64.m_Hash, tnHashBuffer64(text, n));
            }
        }
    }
}

TEST(Hash, UnalignedBuffers)
{
    char buffer[64];
    const char* text = "an unaligned identifier text";
    // Offsets 0 to 7 cover every position relative to an 8-byte word. The 28 characters are copied
    // without a terminator, so the length argument alone marks the end.
    for (int offset = 0; offset < 8; ++offset)
    {
        memcpy(buffer + offset, text, strlen(text));
        EXPECT_EQ(tnHashString64(text), tnHashBuffer64(buffer + offset, (uint32_t)strlen(text)));
    }
}

TEST(ReverseHash, OffByDefault)
{
    uint64_t h = tnHashString64("never recorded while off");
    // The two lookups report a missing text differently: the Safe one returns a printable
    // placeholder, the plain one null. The plain one also accepts null for the length.
    EXPECT_STREQ("<unknown>", tnHashReverseSafe64(h));
    EXPECT_EQ(nullptr, tnHashReverse64(h, 0));
    EXPECT_EQ(nullptr, tnHashReverse32(tnHashString32("x"), 0));
}

TEST(ReverseHash, RecordsOneShotTexts)
{
    ReverseHashScope scope;
    uint64_t h64 = tnHashString64("my_object");
    uint32_t h32 = tnHashString32("my_attribute");
    uint32_t length = 0;
    EXPECT_STREQ("my_object", (const char*)tnHashReverse64(h64, &length));
    // The length does not count the terminator.
    EXPECT_EQ(9u, length);
    EXPECT_STREQ("my_attribute", (const char*)tnHashReverse32(h32, &length));
    EXPECT_EQ(12u, length);
    EXPECT_STREQ("my_object", tnHashReverseSafe64(h64));

    // NoReverse never records.
    uint64_t hidden = tnHashBufferNoReverse64("hidden", 6);
    // Recording is on at this point, so it is the choice of function that keeps the text out.
    EXPECT_STREQ("<unknown>", tnHashReverseSafe64(hidden));

    tnHashReverseErase64(h64);
    EXPECT_STREQ("<unknown>", tnHashReverseSafe64(h64));
    tnHashReverseErase64(h64); // erasing twice does nothing
    tnHashReverseErase32(h32);
    EXPECT_EQ(nullptr, tnHashReverse32(h32, 0));
}

TEST(ReverseHash, EmptyTextWithANullBuffer)
{
    ReverseHashScope scope;
    // Zero length with a null buffer is allowed and still records the empty text, which the lookup
    // of hash 0 below relies on.
    EXPECT_EQ(0u, tnHashBuffer32(nullptr, 0));
    EXPECT_EQ(0u, tnHashBuffer64(nullptr, 0));

    tnHashState64 state;
    tnHashInit64(&state, true);
    // The empty updates before and after "id" must change neither the hash nor the recorded text.
    tnHashUpdateBuffer64(&state, nullptr, 0);
    tnHashUpdateBuffer64(&state, "id", 2);
    tnHashUpdateBuffer64(&state, nullptr, 0);
    uint64_t h = tnHashFinal64(&state);
    EXPECT_EQ(tnHashBufferNoReverse64("id", 2), h);
    EXPECT_STREQ("id", tnHashReverseSafe64(h));

    // Starts at a wrong value so that the 0 written by the lookup can be seen.
    uint32_t length = 7;
    const char* empty = (const char*)tnHashReverse64(0, &length);
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty);
    EXPECT_EQ(0u, length);
}

TEST(ReverseHash, LengthLimit)
{
    ReverseHashScope scope;
    // 1024 characters is the longest text recorded; one more and the hash is still computed but
    // the text is not kept.
    std::string ok(1024, 'a');
    std::string too_long(1025, 'b');
    uint64_t h_ok = tnHashString64(ok.c_str());
    uint64_t h_long = tnHashString64(too_long.c_str());
    EXPECT_EQ(ok, tnHashReverseSafe64(h_ok));
    EXPECT_STREQ("<unknown>", tnHashReverseSafe64(h_long));

    // Streamed: 1025 bytes record nothing and the slot comes back at Final.
    tnHashState64 state;
    tnHashInit64(&state, true);
    EXPECT_NE(0u, state.m_ReverseSlot);
    std::string streamed(1025, 'c');
    // Each piece is under the limit and only their sum, 1025, exceeds it, so the limit has to be
    // applied to the whole stream.
    tnHashUpdateBuffer64(&state, streamed.data(), 1000);
    tnHashUpdateBuffer64(&state, streamed.data() + 1000, 25);
    uint64_t h = tnHashFinal64(&state);
    EXPECT_EQ(0u, state.m_ReverseSlot);
    EXPECT_STREQ("<unknown>", tnHashReverseSafe64(h));
}

TEST(ReverseHash, FirstOfCollidingTextsWins)
{
    // Find a real 32-bit collision by a birthday search.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    // Ends once a is filled, which happens when a text has the hash of an earlier one. With 32-bit
    // values that takes some tens of thousands of texts, not billions. a is the earlier text and b
    // the later one.
    for (int i = 0; a.empty(); ++i)
    {
        std::string text = "k" + std::to_string(i);
        uint32_t h = tnHashBufferNoReverse32(text.data(), (uint32_t)text.size());
        auto it = seen.find(h);
        if (it != seen.end())
        {
            a = it->second;
            b = text;
        }
        else
        {
            seen[h] = text;
        }
    }
    ASSERT_EQ(tnHashString32(a.c_str()), tnHashBufferNoReverse32(b.data(), (uint32_t)b.size()));

    ReverseHashScope scope;
    // a is hashed first while recording is on, so b, arriving with the same hash, must not replace
    // it.
    uint32_t h = tnHashString32(a.c_str());
    tnHashString32(b.c_str());
    EXPECT_EQ(a, (const char*)tnHashReverse32(h, 0));

    // Streams follow the same rule.
    tnHashState32 state;
    tnHashInit32(&state, true);
    tnHashUpdateBuffer32(&state, b.data(), (uint32_t)b.size());
    EXPECT_EQ(h, tnHashFinal32(&state));
    EXPECT_EQ(a, (const char*)tnHashReverse32(h, 0));
}

namespace
{
    // The streaming calls of one hash width, so a test can run over both.
    struct Streams32
    {
        typedef tnHashState32 State;
        typedef tnHash32 Value;
        static void Init(State* s, bool reverse) { tnHashInit32(s, reverse); }
        static void Clone(State* s, const State* from, bool reverse) { tnHashClone32(s, from, reverse); }
        static void Update(State* s, const char* text, uint32_t n) { tnHashUpdateBuffer32(s, text, n); }
        static Value Final(State* s) { return tnHashFinal32(s); }
        static void Release(State* s) { tnHashRelease32(s); }
        static Value NoReverse(const char* text, uint32_t n) { return tnHashBufferNoReverse32(text, n); }
        // The 32-bit lookup returns null for a missing text, so the placeholder is supplied here
        // to match the 64-bit version.
        static std::string Reverse(Value h)
        {
            uint32_t length = 0;
            const char* text = (const char*)tnHashReverse32(h, &length);
            return text ? std::string(text, length) : "<unknown>";
        }
    };

    struct Streams64
    {
        typedef tnHashState64 State;
        typedef tnHash64 Value;
        static void Init(State* s, bool reverse) { tnHashInit64(s, reverse); }
        static void Clone(State* s, const State* from, bool reverse) { tnHashClone64(s, from, reverse); }
        static void Update(State* s, const char* text, uint32_t n) { tnHashUpdateBuffer64(s, text, n); }
        static Value Final(State* s) { return tnHashFinal64(s); }
        static void Release(State* s) { tnHashRelease64(s); }
        static Value NoReverse(const char* text, uint32_t n) { return tnHashBufferNoReverse64(text, n); }
        static std::string Reverse(Value h) { return tnHashReverseSafe64(h); }
    };

    // Starts two streams from a shared prefix, one that records and one that does not, and checks
    // that each goes its own way.
    template <typename Streams>
    void StreamRecordsAndClone()
    {
        typename Streams::State prefix;
        Streams::Init(&prefix, true);
        Streams::Update(&prefix, "/level1/", 8);

        typename Streams::State recorded, silent;
        Streams::Clone(&recorded, &prefix, true);
        Streams::Clone(&silent, &prefix, false);
        EXPECT_NE(0u, recorded.m_ReverseSlot);
        // The clone needs a slot of its own; with a shared one, "hero" would be appended to the
        // prefix's text as well.
        EXPECT_NE(prefix.m_ReverseSlot, recorded.m_ReverseSlot);
        EXPECT_EQ(0u, silent.m_ReverseSlot);

        Streams::Update(&recorded, "hero", 4);
        Streams::Update(&silent, "enemy", 5);
        typename Streams::Value hero = Streams::Final(&recorded);
        typename Streams::Value enemy = Streams::Final(&silent);
        EXPECT_EQ(Streams::NoReverse("/level1/hero", 12), hero);
        EXPECT_EQ("/level1/hero", Streams::Reverse(hero));
        EXPECT_EQ("<unknown>", Streams::Reverse(enemy));

        // Releasing the prefix records nothing.
        typename Streams::Value prefix_hash = Streams::NoReverse("/level1/", 8);
        // A stream that will not be finished has to be released to give its slot back.
        Streams::Release(&prefix);
        EXPECT_EQ(0u, prefix.m_ReverseSlot);
        EXPECT_EQ("<unknown>", Streams::Reverse(prefix_hash));
    }
}

TEST(ReverseHash, StreamRecordsAndClone)
{
    ReverseHashScope scope;
    {
        SCOPED_TRACE("32-bit");
        StreamRecordsAndClone<Streams32>();
    }
    {
        SCOPED_TRACE("64-bit");
        StreamRecordsAndClone<Streams64>();
    }
}

TEST(ReverseHash, ManyStreamsGrowThePool)
{
    ReverseHashScope scope;
    const int N = 700; // more than the initial 512 slots
    // Static, to keep 700 states off the stack.
    static tnHashState32 states[N];
    // All streams stay open until the second loop, so no slot is freed for reuse and the pool has
    // to grow. Text gathered before the growth must still be there at Final.
    for (int i = 0; i < N; ++i)
    {
        tnHashInit32(&states[i], true);
        ASSERT_NE(0u, states[i].m_ReverseSlot);
        char text[32];
        snprintf(text, sizeof(text), "stream_%d", i);
        tnHashUpdateBuffer32(&states[i], text, (uint32_t)strlen(text));
    }
    for (int i = 0; i < N; ++i)
    {
        char text[32];
        snprintf(text, sizeof(text), "stream_%d", i);
        uint32_t h = tnHashFinal32(&states[i]);
        ASSERT_STREQ(text, (const char*)tnHashReverse32(h, 0));
    }
}

TEST(ReverseHash, SwitchingOnTwiceKeepsTextsAndOffClears)
{
    // Switched by hand because the switch itself is under test. Turning it on again must not empty
    // the table, while turning it off does.
    tnHashEnableReverseHash(true);
    uint64_t h = tnHashString64("kept");
    tnHashEnableReverseHash(true);
    EXPECT_STREQ("kept", tnHashReverseSafe64(h));
    tnHashEnableReverseHash(false);
    EXPECT_STREQ("<unknown>", tnHashReverseSafe64(h));
    tnHashEnableReverseHash(true);
    EXPECT_STREQ("<unknown>", tnHashReverseSafe64(h));
    tnHashEnableReverseHash(false);
}

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>

// Address sanitizer brings its own allocator, which mallinfo2 does not describe, so the test is
// left out of such builds.
TEST(ReverseHash, OffMeansNoAllocation)
{
    std::string text(200, 'z');
    // Taken after text has its memory, so the string is not counted. uordblks is the number of
    // bytes in use and hblks the number of blocks mapped separately.
    struct mallinfo2 before = mallinfo2();
    // The results are summed and checked so that the compiler cannot drop the hash calls.
    uint64_t sum = 0;
    for (int i = 0; i < 1000; ++i)
    {
        text[i % 200] = (char)('a' + i % 26);
        sum += tnHashString64(text.c_str());
        tnHashState64 state;
        // Asks for recording while the switch is off; the stream must then take no memory either.
        tnHashInit64(&state, true);
        tnHashUpdateBuffer64(&state, text.data(), 100);
        sum += tnHashFinal64(&state);
    }
    struct mallinfo2 after = mallinfo2();
    EXPECT_NE(0u, sum);
    EXPECT_EQ(before.uordblks, after.uordblks);
    EXPECT_EQ(before.hblks, after.hblks);
}
#endif
