#include <gtest/gtest.h>

#include <string.h>
#include <ctime>
#include <string>
#include "tlib/codec/json.h"

using namespace std::string_literals;

namespace
{
    // One word per node in document order: "{n" and "[n" for containers with
    // n children, 'text' for an unescaped string, the raw text of a primitive.
    std::string Shape(const tnJson::Document& doc)
    {
        std::string out;
        for (int i = 0; i < doc.m_NodeCount; ++i)
        {
            const tnJson::Node& n = doc.m_Nodes[i];
            if (i)
                out += ' ';
            std::string text(doc.m_Json + n.m_Start, doc.m_Json + n.m_End);
            switch (n.m_Type)
            {
                case tnJson::TYPE_OBJECT:    out += "{" + std::to_string(n.m_Size); break;
                case tnJson::TYPE_ARRAY:     out += "[" + std::to_string(n.m_Size); break;
                case tnJson::TYPE_STRING:    out += "'" + text + "'"; break;
                case tnJson::TYPE_PRIMITIVE: out += text; break;
            }
        }
        return out;
    }

    tnJson::Result Parse(const std::string& text, tnJson::Document* doc)
    {
        return tnJson::Parse(text.data(), (uint32_t)text.size(), doc);
    }
}

TEST(Json, EdgeCases)
{
    struct Case
    {
        std::string    text;
        tnJson::Result result;
        std::string    shape;
    };
    const Case kCases[] = {
        // empty and blank texts
        { ""s,                        tnJson::RESULT_OK, ""s },
        { " \t\r\n "s,                tnJson::RESULT_OK, ""s },
        // separators carry no meaning
        { "[1, 2]"s,                  tnJson::RESULT_OK, "[2 1 2"s },
        { "[1 2]"s,                   tnJson::RESULT_OK, "[2 1 2"s },
        { "{\"a\": 1}"s,              tnJson::RESULT_OK, "{2 'a' 1"s },
        { "{\"a\" 1}"s,               tnJson::RESULT_OK, "{2 'a' 1"s },
        { "{\"a\"}"s,                 tnJson::RESULT_OK, "{1 'a'"s },
        // only the first top-level value
        { "1 2"s,                     tnJson::RESULT_OK, "1"s },
        { "[1]{}"s,                   tnJson::RESULT_OK, "[1 1"s },
        // primitives are not interpreted
        { "true"s,                    tnJson::RESULT_OK, "true"s },
        { "[abc, 12e3, nan, -0.5E-7, null]"s, tnJson::RESULT_OK, "[5 abc 12e3 nan -0.5E-7 null"s },
        // nesting
        { "[[], {}, [[1]]]"s,         tnJson::RESULT_OK, "[3 [0 {0 [1 [1 1"s },
        { "{\"a\":{\"b\":[1,{\"c\":\"d\"}]},\"e\":2}"s, tnJson::RESULT_OK, "{4 'a' {2 'b' [2 1 {2 'c' 'd' 'e' 2"s },
        // escapes
        { "\"a\\\"b\\\\c\\/d\""s,     tnJson::RESULT_OK, "'a\"b\\c/d'"s },
        { "\"\\b\\f\\n\\r\\t\""s,     tnJson::RESULT_OK, "'\b\f\n\r\t'"s },
        { "\"\\u00e9\""s,             tnJson::RESULT_OK, "'\xC3\xA9'"s },
        { "\"\\u0041\\u20AC!\""s,     tnJson::RESULT_OK, "'A\xE2\x82\xAC!'"s },
        { "\"\\ud83d\\ude00\""s,      tnJson::RESULT_OK, "'\xED\xA0\xBD\xED\xB8\x80'"s },
        { "\"a\\u0000b\""s,           tnJson::RESULT_OK, "'a\0b'"s },
        { "[\"x\\ty\", \"\\n\"]"s,    tnJson::RESULT_OK, "[2 'x\ty' '\n'"s },
        // values longer than 16 bytes
        { "{\"a long key of the object\" -1234567890.0987654321e+10}"s, tnJson::RESULT_OK, "{2 'a long key of the object' -1234567890.0987654321e+10"s },
        { "[\"0123456789abcdefghij\\u00e9 and \\\"more\\\" text\"]"s, tnJson::RESULT_OK, "[1 '0123456789abcdefghij\xC3\xA9 and \"more\" text'"s },
        // the text ends at its length or at the first zero byte
        { "[1]\0]]"s,                 tnJson::RESULT_OK, "[1 1"s },
        { "[1\0]"s,                   tnJson::RESULT_INCOMPLETE, ""s },
        // errors
        { "[1, 2"s,                   tnJson::RESULT_INCOMPLETE, ""s },
        { "{{"s,                      tnJson::RESULT_INCOMPLETE, ""s },
        { "\"abc"s,                   tnJson::RESULT_INCOMPLETE, ""s },
        { "\"abc\\"s,                 tnJson::RESULT_INCOMPLETE, ""s },
        { "\"\\u12"s,                 tnJson::RESULT_INCOMPLETE, ""s },
        { "[1, 2}"s,                  tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "{\"a\":[1}"s,              tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "]"s,                       tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "\"a\\xb\""s,               tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "\"\\u12\""s,               tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "\"\\u12G4\""s,             tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "[\x01]"s,                  tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "[1\x7f]"s,                 tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "[caf\xC3\xA9]"s,           tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "[abcdefghijklmnopqrstuvwxyz\x01]"s, tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "[abcdefghijklmnopqrstuvwxyz\x80]"s, tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "[\"0123456789abcdefghij\\q\"]"s, tnJson::RESULT_SYNTAX_ERROR, ""s },
        { "[\"0123456789abcdefghijklmnopqrstuvwxyz"s, tnJson::RESULT_INCOMPLETE, ""s },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.text);
        tnJson::Document doc;
        ASSERT_EQ(c.result, Parse(c.text, &doc));
        EXPECT_EQ(c.shape, Shape(doc));
        if (c.result != tnJson::RESULT_OK || c.shape.empty())
        {
            EXPECT_EQ(0, doc.m_NodeCount);
            EXPECT_EQ(nullptr, doc.m_Nodes);
            EXPECT_EQ(nullptr, doc.m_Json);
        }
        tnJson::Free(&doc);
    }
}

TEST(Json, NullTextGivesEmptyDocument)
{
    tnJson::Document doc;
    EXPECT_EQ(tnJson::RESULT_OK, tnJson::Parse(0, 10, &doc));
    EXPECT_EQ(0, doc.m_NodeCount);
    EXPECT_EQ(nullptr, doc.m_Nodes);
    tnJson::Free(&doc);
}

TEST(Json, OffsetsAndSiblings)
{
    const std::string text = "{\"a\":[1,2,{\"b\":null}],\"c\":\"d\\n\"}";
    tnJson::Document doc;
    ASSERT_EQ(tnJson::RESULT_OK, Parse(text, &doc));
    ASSERT_EQ(10, doc.m_NodeCount);

    struct Expect { tnJson::Type type; int start; int end; int size; int sibling; };
    const Expect kNodes[] = {
        { tnJson::TYPE_OBJECT,    0,  32, 4, -1 },
        { tnJson::TYPE_STRING,    2,  3,  0, 8 },  // key "a" -> key "c"
        { tnJson::TYPE_ARRAY,     5,  21, 3, -1 }, // values have no sibling
        { tnJson::TYPE_PRIMITIVE, 6,  7,  0, 4 },
        { tnJson::TYPE_PRIMITIVE, 8,  9,  0, 5 },
        { tnJson::TYPE_OBJECT,    10, 20, 2, -1 },
        { tnJson::TYPE_STRING,    12, 13, 0, -1 },
        { tnJson::TYPE_PRIMITIVE, 15, 19, 0, -1 },
        { tnJson::TYPE_STRING,    23, 24, 0, -1 },
        { tnJson::TYPE_STRING,    27, 29, 0, -1 }, // "d\n" unescaped to 2 bytes
    };
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(i);
        const tnJson::Node& n = doc.m_Nodes[i];
        EXPECT_EQ(kNodes[i].type, n.m_Type);
        EXPECT_EQ(kNodes[i].start, n.m_Start);
        EXPECT_EQ(kNodes[i].end, n.m_End);
        EXPECT_EQ(kNodes[i].size, n.m_Size);
        EXPECT_EQ(kNodes[i].sibling, n.m_Sibling);
    }
    EXPECT_EQ("d\n", std::string(doc.m_Json + 27, 2));
    // The copy is terminated after the whole text, and not after each string.
    EXPECT_EQ('\0', doc.m_Json[text.size()]);
    EXPECT_EQ('}', doc.m_Json[text.size() - 1]);
    tnJson::Free(&doc);
    EXPECT_EQ(nullptr, doc.m_Nodes);
    EXPECT_EQ(nullptr, doc.m_Json);
    EXPECT_EQ(0, doc.m_NodeCount);
}

TEST(Json, DeepNestingIsRefused)
{
    struct Case { std::string open; std::string close; uint32_t depth; tnJson::Result result; };
    const Case kCases[] = {
        { "[",      "]", tnJson::MAX_DEPTH,     tnJson::RESULT_OK },
        { "{\"k\":", "}", tnJson::MAX_DEPTH,     tnJson::RESULT_OK },
        { "[",      "]", tnJson::MAX_DEPTH + 1, tnJson::RESULT_SYNTAX_ERROR },
        { "{\"k\":", "}", tnJson::MAX_DEPTH + 1, tnJson::RESULT_SYNTAX_ERROR },
        // unterminated, far beyond the limit: refused, not reported incomplete
        { "[",      "",  1000000,               tnJson::RESULT_SYNTAX_ERROR },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.open + " x " + std::to_string(c.depth));
        std::string text;
        for (uint32_t i = 0; i < c.depth; ++i)
            text += c.open;
        text += "1";
        for (uint32_t i = 0; i < c.depth && !c.close.empty(); ++i)
            text += c.close;
        tnJson::Document doc;
        EXPECT_EQ(c.result, Parse(text, &doc));
        if (c.result == tnJson::RESULT_OK)
        {
            EXPECT_EQ(c.open == "[" ? (int)c.depth + 1 : 2 * (int)c.depth + 1, doc.m_NodeCount);
        }
        tnJson::Free(&doc);
    }
}

// A compact array needs about one node per two bytes, twice the first guess
// of one per four: the nodes grow in the middle of the scan, and every node
// made before the growth keeps its place and links.
TEST(Json, LargeInputGrowsItsNodesPastTheFirstGuess)
{
    const int count = 2 * 1024 * 1024;
    std::string text = "[";
    text.reserve(2 * count + 2);
    for (int i = 0; i < count; ++i)
        text += i ? ",0" : "0";
    text += "]";

    // Twice the first guess at the node count: the nodes grow past it.
    tnJson::Document doc;
    ASSERT_EQ(tnJson::RESULT_OK, Parse(text, &doc));

    EXPECT_EQ(count + 1, doc.m_NodeCount);
    EXPECT_EQ(count, doc.m_Nodes[0].m_Size);
    EXPECT_EQ(count, doc.m_Nodes[count - 1].m_Sibling);
    EXPECT_EQ(-1, doc.m_Nodes[count].m_Sibling);
    tnJson::Free(&doc);
}

TEST(Json, EscapesAtEveryPlaceOfLongStrings)
{
    // Text between escapes moves in 16-byte chunks: an escape at each place
    // of strings around the chunk size, and runs of escapes, unescape alike.
    const std::string escapes[][2] = { { "\\n", "\n" }, { "\\u00e9", "\xC3\xA9" }, { "\\\"", "\"" }, { "\\\\\\/", "\\/" } };
    for (const auto& escape : escapes)
    {
        for (size_t length = 14; length <= 40; ++length)
        {
            for (size_t at = 0; at <= length; at += 3)
            {
                std::string plain;
                for (size_t i = 0; i < length; ++i)
                    plain += (char)('a' + i % 26);
                std::string text = "[\"" + plain.substr(0, at) + escape[0] + plain.substr(at) + escape[0] + "\", 7]";
                std::string expected = plain.substr(0, at) + escape[1] + plain.substr(at) + escape[1];
                SCOPED_TRACE(text);
                tnJson::Document doc;
                ASSERT_EQ(tnJson::RESULT_OK, Parse(text, &doc));
                EXPECT_EQ("[2 '" + expected + "' 7", Shape(doc));
                // What follows the string is left as it was.
                EXPECT_EQ(text.substr(text.size() - 4), std::string(doc.m_Json + text.size() - 4));
                tnJson::Free(&doc);
            }
        }
    }
}

TEST(Json, AZeroByteAnywhereEndsTheText)
{
    // The scan stops at the first zero byte wherever it lies, as if the
    // text ended there; the copy still holds every byte.
    const std::string text = "{\"items\":[1,22,\"three\",{\"four\":[true,null]},\"a longer string value\"]}";
    for (size_t at = 0; at <= text.size(); ++at)
    {
        std::string zeroed = text;
        zeroed.insert(at, 1, '\0');
        zeroed += "]]"; // never read
        SCOPED_TRACE(at);
        tnJson::Document cut, whole;
        tnJson::Result expected = Parse(text.substr(0, at), &cut);
        ASSERT_EQ(expected, Parse(zeroed, &whole));
        EXPECT_EQ(Shape(cut), Shape(whole));
        if (whole.m_Json)
        {
            EXPECT_EQ(0, memcmp(whole.m_Json + at + 1, zeroed.data() + at + 1, zeroed.size() - at - 1));
        }
        tnJson::Free(&cut);
        tnJson::Free(&whole);
    }
}

TEST(Json, SiblingsAcrossGrowthAndOddObjects)
{
    // Nodes outgrow the first guess of their number; links made before the
    // growth still hold. Objects link keys by position, whatever the types.
    std::string text = "{\"first\\n\": [";
    const int count = 50000;
    for (int i = 0; i < count; ++i)
        text += i ? ",[]" : "[]";
    text += "], 5: 6, \"odd\"}";
    tnJson::Document doc;
    ASSERT_EQ(tnJson::RESULT_OK, Parse(text, &doc));
    ASSERT_EQ(count + 6, doc.m_NodeCount);
    EXPECT_EQ(5, doc.m_Nodes[0].m_Size);
    EXPECT_EQ("first\n", std::string(doc.m_Json + doc.m_Nodes[1].m_Start, doc.m_Json + doc.m_Nodes[1].m_End));
    EXPECT_EQ(count + 3, doc.m_Nodes[1].m_Sibling); // key "first\n" -> key 5
    EXPECT_EQ(-1, doc.m_Nodes[2].m_Sibling);       // the array is a value
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(i + 1 < count ? 4 + i : -1, doc.m_Nodes[3 + i].m_Sibling) << i;
    EXPECT_EQ(count + 5, doc.m_Nodes[count + 3].m_Sibling); // key 5 -> key "odd"
    EXPECT_EQ(-1, doc.m_Nodes[count + 4].m_Sibling);
    EXPECT_EQ(-1, doc.m_Nodes[count + 5].m_Sibling);
    tnJson::Free(&doc);
}
