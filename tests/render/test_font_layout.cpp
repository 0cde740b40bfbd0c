/*
 * Checks line breaking, line widths, text metrics and placement with a font map that has no
 * texture, so no graphics context is set up. Layout splits a text into lines, GetLineTextMetrics
 * measures a stretch of text, and GetTextMetrics gives the width and height of the whole. The
 * FontPlacement tests need no font at all: they pass plain numbers to the functions that put lines
 * into a box. The other expected numbers follow from the test font's advances and its line height
 * of 10.
 */
#include <gtest/gtest.h>

#include <float.h>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "render/font_test_util.h"

namespace
{
    struct Line
    {
        float    m_Width;
        // The index counts bytes while the count counts characters: in the zero-width space case
        // the second line starts at 5, two letters plus 3 bytes of UTF-8, and holds 2.
        uint16_t m_Index;
        uint16_t m_Count;
    };

    class FontLayoutTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_FontMap = tnTest::NewTestFontMapWithoutTexture();
            ASSERT_NE(nullptr, m_FontMap);
        }
        void TearDown() override { tnRender::DeleteFontMap(m_FontMap); }

        // Runs Layout and copies the lines out of the fixed array. For each text it also checks
        // that max_width equals the widest line; the start value of -1 shows whether Layout sets
        // it to 0 for an empty text.
        std::vector<Line> Lay(const char* text, float width, bool line_break = true, float tracking = 0.0f)
        {
            tnRender::TextLine lines[tnRender::MAX_TEXT_LINES];
            float max_width = -1.0f;
            uint32_t count = tnRender::Layout(text, width, lines, tnRender::MAX_TEXT_LINES, &max_width, m_FontMap, tracking, line_break);
            std::vector<Line> out;
            float widest = 0.0f;
            for (uint32_t i = 0; i < count; ++i)
            {
                out.push_back({lines[i].m_Width, lines[i].m_Index, lines[i].m_Count});
                widest = std::max(widest, lines[i].m_Width);
            }
            EXPECT_EQ(widest, max_width);
            return out;
        }

        tnRender::FontMap* m_FontMap = 0;
    };
}

// Letters advance 10 and end 9 pixels after the pen, a space advances 4:
// "ab" measures 19, "ab cd" 43.
TEST_F(FontLayoutTest, BreaksIntoLines)
{
    struct Case
    {
        const char*       m_Name;
        const char*       m_Text;
        float             m_Width;
        std::vector<Line> m_Lines;
    };
    // "ab cd" needs 43, so at 30 it breaks at the space, which belongs to neither line. A second
    // space does count: 4 + 10 + 9 = 23 for three characters. At a width of 43 the text fits
    // exactly and stays whole. A word wider than the box is not cut: eight letters take 7 * 10 + 9
    // = 79.
    const Case kCases[] = {
        {"wraps after the fitting word", "ab cd", 30.0f, {{19, 0, 2}, {19, 3, 2}}},
        {"one of two spaces starts the next line", "ab  cd", 30.0f, {{19, 0, 2}, {23, 3, 3}}},
        {"empty line between newlines", "abc\n\ndef", FLT_MAX, {{29, 0, 3}, {0, 4, 0}, {29, 5, 3}}},
        {"trailing newline adds no line", "abc\n", FLT_MAX, {{29, 0, 3}}},
        {"wide word is a line of its own", "ab abcdefgh cd", 30.0f, {{19, 0, 2}, {79, 3, 8}, {19, 12, 2}}},
        {"single wide word", "abcdefgh", 30.0f, {{79, 0, 8}}},
        {"everything fits", "ab cd", 43.0f, {{43, 0, 5}}},
        {"empty text", "", 30.0f, {}},
        {"zero-width space breaks", "ab\xE2\x80\x8B" "cd", 30.0f, {{19, 0, 2}, {19, 5, 2}}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        std::vector<Line> lines = Lay(c.m_Text, c.m_Width);
        ASSERT_EQ(c.m_Lines.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(c.m_Lines[i].m_Width, lines[i].m_Width);
            EXPECT_EQ(c.m_Lines[i].m_Index, lines[i].m_Index);
            EXPECT_EQ(c.m_Lines[i].m_Count, lines[i].m_Count);
        }
    }
}

TEST_F(FontLayoutTest, WithoutLineBreakingOnlyNewlinesBreak)
{
    std::vector<Line> lines = Lay("ab cd ef\ngh", FLT_MAX, false);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(8, lines[0].m_Count);
    EXPECT_EQ(9, lines[1].m_Index);
}

TEST_F(FontLayoutTest, LineWidthCountsTheLastImageAndDropsTrailingTracking)
{
    struct Case
    {
        const char* m_Name;
        const char* m_Text;
        int32_t     m_Count;
        float       m_Tracking;
        bool        m_LineBreak;
        float       m_Width;
    };
    // With tracking 2, "ab" is 10 + 2 + 9 = 21. With 0.5 the advance of 10.5 is cut to 10, yet 0.5
    // is still taken off for the last letter, which leaves 18.5. "a?" is 10 plus the 5 wide '~'.
    const Case kCases[] = {
        {"nothing", "ab", 0, 0.0f, true, 0.0f},
        {"two letters", "ab", 2, 0.0f, true, 19.0f},
        {"tracking between letters only", "ab", 2, 2.0f, true, 21.0f},
        {"tracking is truncated with the advance", "ab", 2, 0.5f, true, 19.0f - 0.5f},
        // A trailing space counts its image width (0) with line breaking on,
        // its advance without.
        {"trailing space with breaking", "ab ", 3, 0.0f, true, 20.0f},
        {"trailing space without breaking", "ab ", 3, 0.0f, false, 24.0f},
        {"missing character measures as '~'", "a?", 2, 0.0f, true, 15.0f},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_FLOAT_EQ(c.m_Width, tnRender::GetLineTextMetrics(m_FontMap, c.m_Tracking, c.m_Text, c.m_Count, c.m_LineBreak));
    }
}

TEST_F(FontLayoutTest, MissingCharacterWithoutFallbackAddsNothing)
{
    // A second map, deleted by the test itself because TearDown releases only m_FontMap.
    tnRender::FontMap* font_map = tnTest::NewTestFontMapWithoutTexture(false);
    ASSERT_NE(nullptr, font_map);
    tnTest::LogCapture log;
    // The unknown character does not move the pen, so 'b' starts at 10 as it does in "ab".
    EXPECT_FLOAT_EQ(19.0f, tnRender::GetLineTextMetrics(font_map, 0.0f, "a?b", 3, true));
    EXPECT_EQ(1u, log.CountLine("WARNING:RENDER: Character code 3f not supported by font, nor is fallback '~'"));
    tnRender::DeleteFontMap(font_map);
}

TEST_F(FontLayoutTest, MetricsCountRecordedLinesWithLeading)
{
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += "a\n";
    struct Case
    {
        const char* m_Name;
        std::string m_Text;
        float       m_Leading;
        float       m_Width;
        float       m_Height;
    };
    // The first line adds 10 and each further one 10 times the leading: three lines at leading 2
    // give 10 + 2 * 20 = 50. Lines beyond the 128 that are recorded do not count, hence 1280 and
    // not 2000.
    const Case kCases[] = {
        {"one line", "ab", 1.0f, 19.0f, 10.0f},
        {"three lines single spaced", "a\nb\nabc", 1.0f, 29.0f, 30.0f},
        {"three lines leading 2", "a\nb\nc", 2.0f, 9.0f, 50.0f},
        {"only the first 128 of 200 lines", many, 1.0f, 9.0f, 1280.0f},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        tnRender::TextMetrics metrics;
        // The width of 0 has no effect here because line breaking is off.
        tnRender::GetTextMetrics(m_FontMap, c.m_Text.c_str(), 0.0f, false, c.m_Leading, 0.0f, &metrics);
        EXPECT_FLOAT_EQ(c.m_Width, metrics.m_Width);
        EXPECT_FLOAT_EQ(c.m_Height, metrics.m_Height);
        EXPECT_FLOAT_EQ(tnTest::TEST_FONT_ASCENT, metrics.m_MaxAscent);
        EXPECT_FLOAT_EQ(tnTest::TEST_FONT_DESCENT, metrics.m_MaxDescent);
    }
    EXPECT_EQ(128u, Lay(many.c_str(), FLT_MAX).size());
}

TEST_F(FontLayoutTest, MetricsWrapAtTheWidthOnlyWithLineBreak)
{
    tnRender::TextMetrics metrics;
    tnRender::GetTextMetrics(m_FontMap, "ab cd", 30.0f, true, 1.0f, 0.0f, &metrics);
    EXPECT_FLOAT_EQ(19.0f, metrics.m_Width);
    EXPECT_FLOAT_EQ(20.0f, metrics.m_Height);
    tnRender::GetTextMetrics(m_FontMap, "ab cd", 30.0f, false, 1.0f, 0.0f, &metrics);
    EXPECT_FLOAT_EQ(43.0f, metrics.m_Width);
    EXPECT_FLOAT_EQ(10.0f, metrics.m_Height);
    // Tracking is a fraction of the line height (10): 0.1 adds one pixel between letters.
    tnRender::GetTextMetrics(m_FontMap, "ab", 0.0f, false, 1.0f, 0.1f, &metrics);
    EXPECT_FLOAT_EQ(20.0f, metrics.m_Width);
}

TEST(FontPlacement, LinesAreAlignedInTheBox)
{
    // Centred lines start at half the spare width, (100 - 40) / 2 = 30, and right-aligned ones at
    // all of it, 60.
    struct Case { uint32_t m_Align; float m_BoxWidth; float m_LineWidth; int32_t m_X; };
    const Case kCases[] = {
        {0, 100.0f, 40.0f, 0},
        {1, 100.0f, 40.0f, 30},
        {1, 100.0f, 41.0f, 30}, // 29.5 + 0.5 truncated
        {2, 100.0f, 40.0f, 60},
        {3, 100.0f, 40.0f, 0},  // acts as left
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Align);
        EXPECT_EQ(c.m_X, tnRender::LayoutLineX(c.m_Align, c.m_BoxWidth, c.m_LineWidth));
    }
}

TEST(FontPlacement, FirstBaselineFollowsTheVerticalAlignment)
{
    // Ascent 7, descent 3, box height 50, three lines.
    struct Case { uint32_t m_VAlign; float m_Leading; float m_Baseline; };
    // Three lines are 30 high at leading 1 and 50 at leading 2. Top gives 50 - 7 = 43. Middle puts
    // the block's centre at 25, so its top is at 40 and the baseline at 33. Bottom rests the block
    // on 0, so 30 - 7 = 23.
    const Case kCases[] = {
        {0, 1.0f, 43.0f},
        {1, 1.0f, 15.0f + 25.0f - 7.0f},
        {1, 2.0f, 25.0f + 25.0f - 7.0f},
        {2, 1.0f, 23.0f},
        {2, 2.0f, 43.0f},
        {3, 1.0f, 43.0f}, // acts as top
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_VAlign);
        EXPECT_FLOAT_EQ(c.m_Baseline, tnRender::LayoutFirstBaseline(c.m_VAlign, 50.0f, 7.0f, 3.0f, c.m_Leading, 3));
    }
    // Later lines lie lower, rounded to whole pixels.
    EXPECT_EQ(43, tnRender::LayoutLineBaseline(43.0f, 0, 10.0f));
    EXPECT_EQ(23, tnRender::LayoutLineBaseline(43.0f, 2, 10.0f));
    // 42.6 - 15 = 27.6 is rounded to 28; truncation would give 27.
    EXPECT_EQ(28, tnRender::LayoutLineBaseline(42.6f, 1, 15.0f));
}
