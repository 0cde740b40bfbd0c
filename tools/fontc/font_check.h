// Checks of a TrueType file against its own size before the TrueType reader
// sees it: the reader trusts every offset, count and length it meets. What is
// checked is what the font compiler makes it read: the table directory, the
// head, maxp, hhea, hmtx, loca and cmap tables, the character map the reader
// picks, and the outline of each glyph that is drawn, with its components.
#ifndef TN_TOOLS_FONTC_FONT_CHECK_H
#define TN_TOOLS_FONTC_FONT_CHECK_H

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace tnFontCheck
{
    // Where the checked tables lie, as byte offsets into the file.
    struct Tables
    {
        uint32_t m_Glyf;
        uint32_t m_GlyfLength;
        uint32_t m_Loca;
        uint32_t m_GlyphCount;
        uint32_t m_LongLocaOffsets; // indexToLocFormat
    };

    // The whole file: false with the reason when the reader would read past
    // it or meet a structure it cannot take.
    bool CheckFont(const uint8_t* data, size_t size, Tables* tables, std::string* error);

    // One glyph's outline and, recursively, its components: false with the
    // reason when the reader would read past the glyph's data, recurse
    // without end or build more than a bounded number of points.
    bool CheckGlyph(const uint8_t* data, const Tables& tables, uint32_t glyph, std::string* error);
}

#endif
