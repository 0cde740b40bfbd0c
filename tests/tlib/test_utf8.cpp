/*
 * Checks a UTF-8 reader that moves a cursor through a C string and a writer that emits one to
 * three bytes per value. The tables fix the results for malformed input as well as for normal
 * text, and the last test runs the two against each other.
 */
#include <gtest/gtest.h>

#include <string.h>
#include "tlib/codec/utf8.h"

TEST(Utf8, NextCharDecodesAndAdvances)
{
    struct Case { const char* name; const char* bytes; uint32_t expected; int advance; };
    // Bytes are gathered six bits at a time, and a constant for the byte count is then subtracted:
    // for C3 A9, (0xC3 << 6) + 0xA9 - 0x3080 = 0xE9. In the "folded" row the subtraction goes
    // below zero and wraps as unsigned.
    const Case kCases[] =
    {
        { "empty",          "",                 0,       0 },
        { "ascii",          "A",                0x41,    1 },
        { "two bytes",      "\xC3\xA9",         0xE9,    2 },
        { "euro",           "\xE2\x82\xAC",     0x20AC,  3 },
        { "four bytes",     "\xF0\x9F\x98\x80", 0x1F600, 4 },
        { "stops at ascii", "\xC3\xA9Z",        0xE9,    2 },
        // A stray continuation byte is folded into the letter before it.
        { "folded",         "a\x80",            (0x61u << 6) + 0x80u - 0x3080u, 2 },
        // Lead length bits are not checked: a 2-byte lead takes 3 continuations.
        { "long run",       "\xC3\x80\x80\x80", (((((0xC3u << 6) + 0x80u) << 6) + 0x80u) << 6) + 0x80u - 0x03C82080u, 4 },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const char* cursor = c.bytes;
        EXPECT_EQ(c.expected, tnUtf8::NextChar(&cursor));
        EXPECT_EQ(c.advance, cursor - c.bytes);
    }
}

TEST(Utf8, NextCharWalksString)
{
    const char* text = "a\xC3\xA9\xE2\x82\xAC!";
    // Two zeros at the end, because reading at the terminator must return 0 again without moving
    // on.
    const uint32_t expected[] = { 'a', 0xE9, 0x20AC, '!', 0, 0 };
    const char* cursor = text;
    for (uint32_t code_point : expected)
        EXPECT_EQ(code_point, tnUtf8::NextChar(&cursor));
    EXPECT_EQ(text + strlen(text), cursor);
}

TEST(Utf8, EncodeWritesOneToThreeBytes)
{
    struct Case { uint32_t code_point; const char* bytes; };
    const Case kCases[] =
    {
        { 0x41,    "A" },
        { 0x7F,    "\x7F" },
        { 0x80,    "\xC2\x80" },
        { 0xE9,    "\xC3\xA9" },
        { 0x7FF,   "\xDF\xBF" },
        { 0x800,   "\xE0\xA0\x80" },
        { 0x20AC,  "\xE2\x82\xAC" },
        { 0xD800,  "\xED\xA0\x80" },  // surrogates are encoded like any value
        { 0xFFFF,  "\xEF\xBF\xBF" },
        { 0x1F600, "\xEF\x98\x80" },  // only the low 16 bits: U+F600
        { 0x10041, "A" },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.code_point);
        char out[4] = { 0x55, 0x55, 0x55, 0x55 };
        uint32_t n = tnUtf8::Encode(c.code_point, out);
        ASSERT_EQ(strlen(c.bytes), n);
        EXPECT_EQ(0, memcmp(c.bytes, out, n));
        // The byte after the output keeps its fill, so Encode adds no terminator.
        EXPECT_EQ(0x55, out[n]);
    }
}

TEST(Utf8, EncodeThenDecodeEveryBmpValue)
{
    // Zero is left out because its byte reads as the end of the string.
    for (uint32_t v = 1; v <= 0xFFFF; ++v)
    {
        // Zero-filled, so the decoder finds a terminator after at most three bytes.
        char out[4] = {};
        uint32_t n = tnUtf8::Encode(v, out);
        const char* cursor = out;
        uint32_t decoded = tnUtf8::NextChar(&cursor);
        ASSERT_EQ(v, decoded);
        ASSERT_EQ((ptrdiff_t)n, cursor - out);
    }
}
