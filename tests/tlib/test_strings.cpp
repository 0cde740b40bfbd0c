/*
 * Pins the edge behaviour of the C-string and path helpers and of the library's debug and feature
 * flags. The string tests use tiny destination buffers to fix what is written and what is returned
 * when a text does not fit. The path tests run tables of inputs with mixed, doubled and trailing
 * slashes against the expected result.
 */
#include <gtest/gtest.h>

#include <string.h>
#include "tlib/core/dstrings.h"
#include "tlib/core/path.h"
#include "tlib/tlib.h"

TEST(LibFlags, DebugAndFeatures)
{
    // Holds only if nothing earlier in the process changed the flag.
    EXPECT_TRUE(tnLib::DebugEnabled()); // starts true
    tnLib::SetDebugEnabled(false);
    EXPECT_FALSE(tnLib::DebugEnabled());
    EXPECT_FALSE(tnLib::StartupHook());
    tnLib::SetDebugEnabled(true);
    EXPECT_TRUE(tnLib::StartupHook());
    // The hooks change nothing: the flag reads the same after each.
    const bool flags[] = { false, true };
    for (bool flag : flags)
    {
        SCOPED_TRACE(flag);
        tnLib::SetDebugEnabled(flag);
        EXPECT_EQ(flag, tnLib::StartupHook());
        tnLib::ShutdownHook();
        EXPECT_EQ(flag, tnLib::DebugEnabled());
        EXPECT_EQ(flag, tnLib::StartupHook());
    }

    // Every requested bit must lie within 0x1f. 0x21 fails because of 0x20, although its lowest
    // bit is supported, and 0 asks for nothing and passes.
    EXPECT_TRUE(tnLib::FeaturesEnabled(0));
    EXPECT_TRUE(tnLib::FeaturesEnabled(4));
    EXPECT_TRUE(tnLib::FeaturesEnabled(4 | 8));
    EXPECT_TRUE(tnLib::FeaturesEnabled(0x1f));
    EXPECT_FALSE(tnLib::FeaturesEnabled(0x20));
    EXPECT_FALSE(tnLib::FeaturesEnabled(0x21));
}

TEST(Strings, FormatString)
{
    char buffer[4];
    // Four bytes hold "123" and the terminator. Cut output answers -1, where standard snprintf
    // would give the full length of 5.
    EXPECT_EQ(-1, tnFormatString(buffer, sizeof(buffer), "%d", 12345));
    EXPECT_STREQ("123", buffer);
    EXPECT_EQ(3, tnFormatString(buffer, sizeof(buffer), "%d", 123));
    EXPECT_STREQ("123", buffer);
    EXPECT_EQ(-1, tnFormatString(buffer, 0, "%d", 1));
    EXPECT_EQ(-1, tnFormatString(nullptr, 4, "%d", 1));
}

TEST(Strings, CopyAndAppend)
{
    char b3[3];
    // The result is the length of the source, so a value of at least the buffer size means the
    // copy was cut.
    EXPECT_EQ(5u, tnStrCopy(b3, "hello", sizeof(b3)));
    EXPECT_STREQ("he", b3);

    char untouched[2] = { 'q', 0 };
    // With size 0 not even a terminator is written.
    EXPECT_EQ(5u, tnStrCopy(untouched, "hello", 0));
    EXPECT_EQ('q', untouched[0]);

    char b5[5] = "abc";
    // Three characters present plus three to add make 6, the length wanted; five bytes have room
    // for "abcd".
    EXPECT_EQ(6u, tnStrAppend(b5, "def", sizeof(b5)));
    EXPECT_STREQ("abcd", b5);

    char full[3] = { 'a', 'b', 'c' }; // no terminator within size
    // With no terminator inside the buffer, its full size of 3 counts as the present length and
    // nothing is written.
    EXPECT_EQ(3u + 2u, tnStrAppend(full, "xy", sizeof(full)));
    EXPECT_EQ('c', full[2]);
}

TEST(Strings, Tokenize)
{
    char text[] = ",,a,b";
    char* state = 0;
    EXPECT_STREQ("a", tnStrTokenize(text, ",", &state));
    EXPECT_STREQ("b", tnStrTokenize(0, ",", &state));
    // The state turns null as soon as the last token is handed out, and a further call with it
    // answers null.
    EXPECT_EQ(nullptr, state);
    EXPECT_EQ(nullptr, tnStrTokenize(0, ",", &state));

    char spaces[] = "  one two  ";
    state = 0;
    EXPECT_STREQ("one", tnStrTokenize(spaces, " ", &state));
    EXPECT_STREQ("two", tnStrTokenize(0, " ", &state));
    EXPECT_EQ(nullptr, tnStrTokenize(0, " ", &state));
}

TEST(StringsDeath, TokenizeArguments)
{
    char text[] = "a";
    char* state = 0;
    EXPECT_DEATH(tnStrTokenize(text, 0, &state), "delim != NULL");
    EXPECT_DEATH(tnStrTokenize(text, ",", 0), "lasts != NULL");
}

TEST(Strings, CompareNoCase)
{
    EXPECT_EQ(0, tnStrCompareNoCase("Game.ProjectC", "game.projectc"));
    // A plain byte comparison would give the opposite sign, since 'a' is 97 and 'B' is 66.
    EXPECT_LT(tnStrCompareNoCase("a", "B"), 0);
    EXPECT_GT(tnStrCompareNoCase("c", "B"), 0);
}

TEST(Path, Normalize)
{
    struct Case { const char* in; const char* out; };
    // Backslashes become slashes, runs shrink to one, and a trailing slash goes unless it is the
    // whole path.
    const Case cases[] = {
        { "", "" },
        { "/", "/" },
        { "//", "/" },
        { "a/b/", "a/b" },
        { "a//b\\\\c", "a/b/c" },
        { "\\games\\x.projectc", "/games/x.projectc" },
        { "/logic///main.collectionc", "/logic/main.collectionc" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        char out[64];
        uint32_t n = tnPath::Normalize(c.in, out, sizeof(out));
        EXPECT_STREQ(c.out, out);
        EXPECT_EQ(strlen(c.out), n);
    }

    char small[4];
    tnPath::Normalize("abcdef", small, sizeof(small));
    EXPECT_STREQ("abc", small); // cut, never overrun
}

TEST(Path, ConcatAndDirname)
{
    char out[64];
    // Exactly one slash joins the parts, and an empty first part adds none, so "x" stays relative.
    tnPath::Concat("a\\b", "c//d/", out, sizeof(out));
    EXPECT_STREQ("a/b/c/d", out);
    tnPath::Concat("", "x", out, sizeof(out));
    EXPECT_STREQ("x", out);
    tnPath::Concat("/save/", "/file", out, sizeof(out));
    EXPECT_STREQ("/save/file", out);

    struct Case { const char* in; const char* out; };
    // A bare file name has an empty folder, while a file directly under the root keeps "/".
    const Case cases[] = {
        { "file.txt", "" },
        { "/", "/" },
        { ".", "." },
        { "a/b/c", "a/b" },
        { "C:\\games\\x.projectc", "C:/games" },
        { "/home/user/game.projectc", "/home/user" },
        { "/game.projectc", "/" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        tnPath::Dirname(c.in, out, sizeof(out));
        EXPECT_STREQ(c.out, out);
    }
}
