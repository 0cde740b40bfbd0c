// Text layout in font pixels: breaking into lines that fit a width, line
// widths, text metrics and the placement of lines in a box.
#include <float.h>
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "tlib/codec/utf8.h"
#include "tlib/math/float_int.h"

namespace tnRender
{
    namespace
    {
        const uint32_t ZERO_WIDTH_SPACE = 0x200B;

        int32_t Truncate(float value)
        {
            return tnFloatInt::ToInt32(value);
        }
    }

    // A newline counts as a break as well, so that a word ends there. Layout tells it from a space
    // by testing the code point itself.
    bool IsBreakCharacter(uint32_t c)
    {
        return c == '\n' || c == ' ' || c == ZERO_WIDTH_SPACE;
    }

    // Measures the first n code points, with tracking in pixels. A 0 in the text ends the count
    // early, and a character for which GetGlyph finds nothing adds no width.
    float GetLineTextMetrics(FontMap* font_map, float tracking, const char* text, int32_t n, bool line_break)
    {
        if (n <= 0)
            return 0.0f;
        float width = 0.0f;
        const Glyph* last = 0;
        const char* cursor = text;
        for (int32_t i = 0; i < n; ++i)
        {
            const uint32_t c = tnUtf8::NextChar(&cursor);
            if (c == 0)
                break;
            const Glyph* glyph = GetGlyph(font_map, c);
            if (glyph == 0)
                continue;
            last = glyph;
            // Tracking is added before the conversion to a whole number, exactly as the renderer's
            // Advance moves its pen. The two must stay alike, or aligned lines would be placed by
            // a width they are not drawn with.
            width += (int16_t)Truncate(tracking + glyph->m_Advance);
        }
        if (last)
        {
            // The last glyph counts to the right edge of its image; a trailing
            // space without line breaking counts with its advance.
            float extent = (float)last->m_Width;
            if (!line_break && last->m_Character == ' ')
                extent = (float)Truncate(last->m_Advance);
            // With an advance of 10, a bearing of 1 and an image width of 7, the sum loses 10 - (7
            // + 1) = 2. Tracking goes as well, because no glyph follows that gap.
            width -= last->m_Advance - (extent + last->m_LeftBearing);
            width -= tracking;
        }
        return width;
    }

    // Each turn of the outer loop makes one line; each turn of the inner loop adds one word and
    // measures the line again from its start. Lines past max_lines are not stored and do not count
    // in out_max_width. The result is the number of lines stored.
    uint32_t Layout(const char* text, float width, TextLine* lines, uint16_t max_lines, float* out_max_width, FontMap* font_map, float tracking,
                    bool line_break)
    {
        const char* cursor = text;
        uint32_t line_count = 0;
        float max_width = 0.0f;
        uint32_t c = 0; // the last code point read

        do
        {
            const char* line_start = cursor;
            const char* resume = line_start;
            int32_t n = 0;   // code points read on this line
            int32_t fit = 0; // code points of the longest fitting prefix
            float w = 0.0f;
            float fit_width = 0.0f;
            bool fitted = true;
            bool ended_on_break = false;
            bool have_next = false; // c is read and counted and starts the next word

            do
            {
                ended_on_break = false;
                for (;;)
                {
                    if (!have_next)
                    {
                        c = tnUtf8::NextChar(&cursor);
                        if (c == 0)
                            break;
                        ++n;
                    }
                    have_next = false;
                    if (IsBreakCharacter(c))
                    {
                        ended_on_break = true;
                        break;
                    }
                }
                // Nothing was read, so the text ended right where this line would start.
                if (n == 0)
                    break;

                // The break character that ended the word was counted in n but is not part of the
                // measured prefix.
                const int32_t k = ended_on_break ? n - 1 : n;
                w = GetLineTextMetrics(font_map, tracking, line_start, k, line_break);
                if (w <= width)
                {
                    fit = k;
                    fit_width = w;
                    resume = cursor;
                    if (line_break && c != '\n' && c != 0)
                    {
                        // Spaces after a fitting word belong to no word; the
                        // first other code point starts the next one.
                        for (;;)
                        {
                            c = tnUtf8::NextChar(&cursor);
                            if (c == 0)
                                break;
                            ++n;
                            if (c != ' ' && c != ZERO_WIDTH_SPACE)
                            {
                                // The code point is already read and counted in n, so the next
                                // turn must look at it without reading again. This also carries
                                // over a newline that follows spaces.
                                have_next = true;
                                break;
                            }
                        }
                    }
                }
                else
                {
                    fitted = false;
                    if (fit > 0)
                    {
                        cursor = resume;
                        const char* peek = cursor;
                        // c must say whether text is left after resume. If the rejected word was
                        // the last one, c is 0 here and the outer loop would stop and lose that
                        // word. For "aa bb" with room for "aa", the peek gives 'b' and a second
                        // line follows.
                        c = tnUtf8::NextChar(&peek);
                    }
                }
            } while (fitted && c != 0 && c != '\n');

            // A first word wider than the width takes the whole line.
            if (!fitted && fit == 0)
            {
                fit = ended_on_break ? n - 1 : n;
                fit_width = w;
            }

            // Empty text gives no line, and neither does the end after a final newline. An empty
            // line between two newlines is kept, since c is '\n' there and not 0.
            if (line_count < max_lines && !(c == 0 && fit == 0))
            {
                TextLine& line = lines[line_count++];
                line.m_Width = fit_width;
                // The index is in bytes but the count is in code points, so readers must step
                // through the line with NextChar.
                line.m_Index = (uint16_t)(line_start - text);
                line.m_Count = (uint16_t)fit;
                if (fit_width > max_width)
                    max_width = fit_width;
            }
        } while (c != 0);

        *out_max_width = max_width;
        return line_count;
    }

    // Lines up the same point of box and line: left by default, middle for 1, right for 2. A line
    // of 40 centred in a box of 100 gives 50 - 20 + 0.5 = 30.5 before the conversion.
    int32_t LayoutLineX(uint32_t align, float box_width, float line_width)
    {
        float box_offset = 0.0f;
        float line_offset = 0.0f;
        if (align == 1)
        {
            box_offset = box_width * 0.5f;
            line_offset = line_width * 0.5f;
        }
        else if (align == 2)
        {
            box_offset = box_width;
            line_offset = line_width;
        }
        return Truncate(box_offset - line_offset + 0.5f);
    }

    // Y grows upwards from the box's bottom. With ascent 8, descent 2, leading 1, two lines and a
    // box of 40, the baseline is 32 at the top, 10 + 20 - 8 = 22 in the middle and 10 + 2 = 12 at
    // the bottom.
    float LayoutFirstBaseline(uint32_t valign, float box_height, float max_ascent, float max_descent, float leading, uint32_t line_count)
    {
        const float h = max_ascent + max_descent;
        if (valign == 1)
            return (h * leading * line_count - (leading - 1.0f) * h) * 0.5f + box_height * 0.5f - max_ascent;
        if (valign == 2)
            return h * leading * ((float)line_count - 1.0f) + max_descent;
        return box_height - max_ascent;
    }

    int32_t LayoutLineBaseline(float first_baseline, uint32_t line, float line_advance)
    {
        return Truncate(first_baseline - line * line_advance + 0.5f);
    }

    void GetTextMetrics(FontMap* font_map, const char* text, float width, bool line_break, float leading, float tracking, TextMetrics* metrics)
    {
        metrics->m_MaxAscent = font_map->m_MaxAscent;
        metrics->m_MaxDescent = font_map->m_MaxDescent;
        const float h = font_map->m_MaxAscent + font_map->m_MaxDescent;
        TextLine lines[MAX_TEXT_LINES];
        float max_width = 0.0f;
        // Tracking comes in as a multiple of the line height, while Layout wants pixels.
        // CreateFontVertexData scales it the same way, so metrics and drawn text agree.
        const uint32_t line_count = Layout(text, line_break ? width : FLT_MAX, lines, MAX_TEXT_LINES, &max_width, font_map, tracking * h, line_break);
        metrics->m_Width = max_width;
        // The extra leading after the last line is taken off: h 10, leading 1.5 and three lines
        // give 45 - 5 = 40.
        metrics->m_Height = h * leading * line_count - (leading - 1.0f) * h;
    }
}
