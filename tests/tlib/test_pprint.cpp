/*
 * Checks a printer that appends formatted text to a caller's buffer and puts blanks before each
 * new line. Init binds the buffer, Indent changes the depth by a relative amount, and Printf
 * writes at the cursor, keeping the text terminated and cut to the buffer size.
 */
#include <gtest/gtest.h>

#include <string.h>
#include "tlib/codec/pprint.h"

TEST(PPrint, IndentsEachLineStartedByFormatText)
{
    char buf[64];
    tnPPrint::Printer p;
    tnPPrint::Init(&p, buf, sizeof(buf));
    tnPPrint::Indent(&p, 2);
    // Printf returns the buffer size, not the number of characters written.
    EXPECT_EQ(sizeof(buf), tnPPrint::Printf(&p, "a\n"));
    tnPPrint::Printf(&p, "b");
    EXPECT_STREQ("  a\n  b", buf);
    EXPECT_EQ(strlen(buf), p.m_Cursor);
}

TEST(PPrint, LineFeedInArgumentDoesNotStartLine)
{
    char buf[64];
    tnPPrint::Printer p;
    tnPPrint::Init(&p, buf, sizeof(buf));
    tnPPrint::Indent(&p, 2);
    tnPPrint::Printf(&p, "%s", "a\n");
    // The line feed came from an argument, so this text counts as the same line and gets no
    // blanks.
    tnPPrint::Printf(&p, "b");
    EXPECT_STREQ("  a\nb", buf);
}

TEST(PPrint, NestedTableDump)
{
    char buf[128];
    tnPPrint::Printer p;
    tnPPrint::Init(&p, buf, sizeof(buf));
    tnPPrint::Printf(&p, "{\n");
    tnPPrint::Indent(&p, 2);
    tnPPrint::Printf(&p, "%s = %d,\n", "x", 1);
    tnPPrint::Printf(&p, "y = {\n");
    tnPPrint::Indent(&p, 2);
    tnPPrint::Printf(&p, "%d", 2);
    tnPPrint::Printf(&p, ",\n");
    // The depth drops before the brace is printed, so the brace lines up with the line that opened
    // it.
    tnPPrint::Indent(&p, -2);
    tnPPrint::Printf(&p, "}\n");
    tnPPrint::Indent(&p, -2);
    tnPPrint::Printf(&p, "}");
    EXPECT_STREQ("{\n  x = 1,\n  y = {\n    2,\n  }\n}", buf);
}

TEST(PPrint, IndentClampsAtZero)
{
    char buf[16];
    tnPPrint::Printer p;
    tnPPrint::Init(&p, buf, sizeof(buf));
    tnPPrint::Indent(&p, 2);
    tnPPrint::Indent(&p, -5);
    // 2 - 5 stops at 0, so the next +1 gives one blank.
    EXPECT_EQ(0, p.m_Indent);
    tnPPrint::Indent(&p, 1);
    tnPPrint::Printf(&p, "a");
    EXPECT_STREQ(" a", buf);
}

TEST(PPrint, TruncatesToBuffer)
{
    // One byte is kept for the terminator: size 6 with indent 3 leaves "   ab".
    struct Case { const char* name; uint32_t size; int indent; const char* first; const char* second; const char* expected; };
    const Case kCases[] =
    {
        { "text cut",            8, 0,  "abcdefghij", "",   "abcdefg" },
        { "full buffer stays",   8, 0,  "abcdefg\n",  "xy", "abcdefg" },
        { "blanks cut",          4, 10, "a",          "b",  "   " },
        { "blanks then text cut", 6, 3, "abcdef",     "",   "   ab" },
        { "one byte",            1, 2,  "abc\n",      "d",  "" },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        char buf[16];
        memset(buf, 'x', sizeof(buf));
        tnPPrint::Printer p;
        tnPPrint::Init(&p, buf, c.size);
        tnPPrint::Indent(&p, c.indent);
        // The result is the same when text was cut, so it cannot reveal truncation.
        EXPECT_EQ(c.size, tnPPrint::Printf(&p, "%s", c.first));
        EXPECT_EQ(c.size, tnPPrint::Printf(&p, "%s", c.second));
        EXPECT_STREQ(c.expected, buf);
        EXPECT_EQ(strlen(c.expected), p.m_Cursor);
        // The buffer was filled with 'x', so a write past the given size would show here.
        EXPECT_EQ('x', buf[c.size]);
    }
}

TEST(PPrintDeathTest, InitRefusesEmptyBuffer)
{
    char buf[1];
    tnPPrint::Printer p;
    // Even empty text needs a byte for its terminator, so size 0 is refused by assertion.
    EXPECT_DEATH(tnPPrint::Init(&p, buf, 0), "buf_size > 0");
}
