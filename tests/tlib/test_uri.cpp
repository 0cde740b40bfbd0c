/*
 * Checks splitting a URI into fixed-size fields and percent-encoding and decoding of C strings.
 * Parse is driven by a table of inputs and then by parts too long for their fields. Encode is
 * exercised both as a size query with a null destination and as a bounded write, and its output is
 * fed to Decode to show that the two are inverses. The death test covers the argument rules that
 * Encode asserts.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include "tlib/net/uri.h"

namespace
{
    // Calls Encode twice, first with a null destination to learn the size and then to write. The
    // size includes the terminator, so the buffer holds at least one byte even for empty text, and
    // the last byte is dropped before returning.
    std::string EncodeToString(const std::string& text)
    {
        uint32_t size = 0;
        EXPECT_EQ(tnURI::RESULT_OK, tnURI::Encode(text.c_str(), 0, 0, &size));
        std::string out(size, '?');
        uint32_t written = 0;
        EXPECT_EQ(tnURI::RESULT_OK, tnURI::Encode(text.c_str(), &out[0], size, &written));
        EXPECT_EQ(size, written);
        EXPECT_EQ(0, out[size - 1]);
        out.resize(size - 1);
        return out;
    }
}

TEST(Uri, PartsLayout)
{
    // The fields add up without padding: 8 for the scheme, 64 each for location and hostname, 4
    // for the port and 2048 for the path. The character arrays include their terminators, which is
    // why the cuts below come at 7, 63 and 2047.
    EXPECT_EQ(2188u, sizeof(tnURI::Parts));
}

TEST(Uri, Parse)
{
    struct Case
    {
        const char* uri;
        const char* scheme;
        const char* location;
        const char* hostname;
        int port;
        const char* path;
    };
    // With no port given, http and ws get 80, https and wss get 443, and others get -1; the match
    // is case-sensitive, so HTTP gets -1. After a colon the leading digits count: none gives 0,
    // "12ab" gives 12, and too large a number stops at the int maximum. Text without a usable
    // scheme becomes a file path as a whole.
    const Case kCases[] = {
        {"http://server/a/b?c=1#d", "http", "server", "server", 80, "/a/b?c=1#d"},
        {"https://host:8443", "https", "host:8443", "host", 8443, ""},
        {"HTTP://host/", "HTTP", "host", "host", -1, "/"},
        {"ws://h/s", "ws", "h", "h", 80, "/s"},
        {"wss://h", "wss", "h", "h", 443, ""},
        {"https://h:1/x", "https", "h:1", "h", 1, "/x"},
        {"http://h:/x", "http", "h:", "h", 0, "/x"},
        {"http://h:12ab/x", "http", "h:12ab", "h", 12, "/x"},
        {"http://h:99999999999999999999/", "http", "h:99999999999999999999", "h", 2147483647, "/"},
        // No brackets: an IPv6 literal splits at its first colon.
        {"http://[::1]:8080/", "http", "[::1]:8080", "[", 0, "/"},
        {"http:///abs", "http", "", "", 80, "/abs"},
        {"file:///tmp/game.projectc", "file", "", "", -1, "/tmp/game.projectc"},
        {"file:game.projectc", "file", "", "", -1, "game.projectc"},
        {"game.projectc", "file", "", "", -1, "game.projectc"},
        {"build/default/game.projectc", "file", "", "", -1, "build/default/game.projectc"},
        {"/abs/game.projectc", "file", "", "", -1, "/abs/game.projectc"},
        {"my-scheme://x", "file", "", "", -1, "my-scheme://x"},
        {"a/b:c", "file", "", "", -1, "a/b:c"},
        {"abcdefghi://h/p", "abcdefg", "h", "h", -1, "/p"},
        {"data:abc", "data", "", "", -1, "abc"},
        {"host:x//y/z", "host", "y", "y", -1, "/z"},
        {"C:/nope.projectc", "C", "", "", -1, "/nope.projectc"},
        {"", "file", "", "", -1, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.uri);
        tnURI::Parts parts;
        // A non-zero fill exposes any field or terminator that Parse leaves unwritten.
        memset(&parts, 0x55, sizeof(parts));
        ASSERT_EQ(tnURI::RESULT_OK, tnURI::Parse(c.uri, &parts));
        EXPECT_STREQ(c.scheme, parts.m_Scheme);
        EXPECT_STREQ(c.location, parts.m_Location);
        EXPECT_STREQ(c.hostname, parts.m_Hostname);
        EXPECT_EQ(c.port, parts.m_Port);
        EXPECT_STREQ(c.path, parts.m_Path);
    }
}

TEST(Uri, ParseCutsLongParts)
{
    const std::string host(100, 'h');
    const std::string path = "/" + std::string(3000, 'p');
    tnURI::Parts parts;

    tnURI::Parse(("http://" + host + ":81" + path).c_str(), &parts);
    // The field keeps 63 characters and a terminator, so the hostname loses its tail without an
    // error being reported.
    EXPECT_EQ(host.substr(0, 63), parts.m_Location);
    EXPECT_EQ(host.substr(0, 63), parts.m_Hostname);
    // The port was cut away with the location.
    EXPECT_EQ(80, parts.m_Port);
    EXPECT_EQ(path.substr(0, 2047), parts.m_Path);

    tnURI::Parse(("http://" + host).c_str(), &parts);
    EXPECT_EQ(host.substr(0, 63), parts.m_Location);
    EXPECT_STREQ("", parts.m_Path);

    tnURI::Parse(path.c_str(), &parts);
    EXPECT_STREQ("file", parts.m_Scheme);
    EXPECT_EQ(path.substr(0, 2047), parts.m_Path);

    tnURI::Parse(("data:" + path).c_str(), &parts);
    EXPECT_EQ(path.substr(0, 2047), parts.m_Path);
}

TEST(Uri, Encode)
{
    struct Case
    {
        const char* src;
        uint32_t dst_len;
        tnURI::Result result;
        const char* dst;
        uint32_t out_len; // checked on RESULT_OK only
    };
    // "a b/c" encodes to 7 characters, so 8 bytes are needed. With 7 the last character is
    // dropped. With 4 the text stops at "a", because "%20" and the terminator no longer fit and an
    // escape is not split.
    const Case kCases[] = {
        {"a b/c", 16, tnURI::RESULT_OK, "a%20b/c", 8},
        {"a b/c", 8, tnURI::RESULT_OK, "a%20b/c", 8},
        {"a b/c", 7, tnURI::RESULT_DESTINATION_TOO_SMALL, "a%20b/", 0},
        {"a b/c", 4, tnURI::RESULT_DESTINATION_TOO_SMALL, "a", 0},
        {"abc", 3, tnURI::RESULT_DESTINATION_TOO_SMALL, "ab", 0},
        {"abc", 4, tnURI::RESULT_OK, "abc", 4},
        {"a", 1, tnURI::RESULT_DESTINATION_TOO_SMALL, "", 0},
        {"", 1, tnURI::RESULT_OK, "", 1},
        {"AZaz09-./_~", 64, tnURI::RESULT_OK, "AZaz09-./_~", 12},
        {"%+?&=#:@", 64, tnURI::RESULT_OK, "%25%2B%3F%26%3D%23%3A%40", 25},
        {"\xC3\xA9", 64, tnURI::RESULT_OK, "%C3%A9", 7},
        {"\x01\x7F\xFF", 64, tnURI::RESULT_OK, "%01%7F%FF", 10},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(std::string(c.src) + " into " + std::to_string(c.dst_len));
        // Bytes past dst_len must stay untouched.
        char buffer[80];
        memset(buffer, '#', sizeof(buffer));
        // An arbitrary marker: on failure the length must be left as it was.
        uint32_t out_len = 12345;
        EXPECT_EQ(c.result, tnURI::Encode(c.src, buffer, c.dst_len, &out_len));
        EXPECT_STREQ(c.dst, buffer);
        for (uint32_t i = c.dst_len; i < sizeof(buffer); ++i)
            ASSERT_EQ('#', buffer[i]) << "at " << i;
        if (c.result == tnURI::RESULT_OK)
        {
            EXPECT_EQ(c.out_len, out_len);
        }
        else
        {
            EXPECT_EQ(12345u, out_len);
        }

        uint32_t needed = 0;
        EXPECT_EQ(tnURI::RESULT_OK, tnURI::Encode(c.src, 0, 0, &needed));
        if (c.result == tnURI::RESULT_OK)
        {
            EXPECT_EQ(c.out_len, needed);
        }
        else
        {
            // The size query must agree with the failure by asking for more than was offered.
            EXPECT_GT(needed, c.dst_len);
        }
    }

    uint32_t size = 0;
    EXPECT_EQ(tnURI::RESULT_OK, tnURI::Encode("a b/c", 0, 0, &size));
    EXPECT_EQ(8u, size);
    char out[8];
    // The pointer for the written length is optional.
    EXPECT_EQ(tnURI::RESULT_OK, tnURI::Encode("x", out, sizeof(out), 0));
    EXPECT_STREQ("x", out);
}

TEST(Uri, Decode)
{
    struct Case
    {
        const char* src;
        const char* dst;
    };
    // A '%' without two hex digits after it is copied as it stands. In "%%41" the first '%' is
    // therefore kept and "%41" still decodes to 'A'. A '+' becomes a space, so a real plus sign
    // has to arrive as "%2B".
    const Case kCases[] = {
        {"a+b%2Fc%zz%4", "a b/c%zz%4"},
        {"", ""},
        {"%41%62c%7e", "Abc~"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%4g1", "%4g1"},
        {"+++", "   "},
        {"%2B", "+"},
        {"%C3%A9", "\xC3\xA9"},
        {"plain/path", "plain/path"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.src);
        char out[64];
        memset(out, '#', sizeof(out));
        tnURI::Decode(c.src, out);
        EXPECT_STREQ(c.dst, out);

        // Decoding in place works because the output is at most as long as the input.
        char in_place[64];
        strcpy(in_place, c.src);
        tnURI::Decode(in_place, in_place);
        EXPECT_STREQ(c.dst, in_place);
    }
}

TEST(Uri, RoundTrip)
{
    std::string every_byte;
    // Starts at 1, since a zero byte would end the C string early.
    for (int c = 1; c < 256; ++c)
        every_byte += (char)c;
    const std::string kTexts[] = {"", "a b/c", "/my game/level 1.collectionc?x=1&y=2#top", "\xC3\xA9t\xC3\xA9", "100%+", every_byte};
    for (const std::string& text : kTexts)
    {
        SCOPED_TRACE(text);
        std::string encoded = EncodeToString(text);
        // 62 letters and digits and the five marks - . / _ ~ pass unchanged; '%' appears as the
        // start of an escape.
        EXPECT_EQ(std::string::npos, encoded.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./_~%"));
        std::string decoded(encoded.size() + 1, '?');
        tnURI::Decode(encoded.c_str(), &decoded[0]);
        EXPECT_EQ(text, decoded.c_str());
    }
    // 67 bytes pass unchanged, the other 188 take three characters each.
    EXPECT_EQ(67u + 188u * 3, EncodeToString(every_byte).size());
}

TEST(UriDeathTest, EncodeAssertions)
{
    char buffer[16] = "abc";
    // The text is a regular expression, so the parentheses and the star are escaped. In-place
    // encoding is ruled out because output that grows would overwrite input not yet read.
    EXPECT_DEATH(tnURI::Encode(buffer, buffer, sizeof(buffer), 0), "Assertion failed: src != \\(const char\\*\\) dst,");
    EXPECT_DEATH(tnURI::Encode("abc", buffer, 0, 0), "Assertion failed: dst == 0 \\|\\| dst_len > 0,");
}
