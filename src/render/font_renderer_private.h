// Records and steps of the text renderer that only the render subsystem (and
// white-box tests) see: the font map, the text context inside the render
// context, queued text entries, the text vertex and the layout steps.
#ifndef TN_RENDER_FONT_RENDERER_PRIVATE_H
#define TN_RENDER_FONT_RENDERER_PRIVATE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "render/font_renderer.h"

namespace tnRender
{
    struct FontMap
    {
        tnGraphics::HTexture  m_Texture; // the cache texture
        Material*             m_Material;
        tnHashTable32<Glyph>  m_Glyphs;
        float                 m_ShadowX;
        float                 m_ShadowY;
        float                 m_MaxAscent;
        float                 m_MaxDescent;
        float                 m_SdfSpread;
        float                 m_SdfOffset;
        float                 m_SdfOutline;
        float                 m_SdfShadow;
        float                 m_Alpha;
        float                 m_OutlineAlpha;
        float                 m_ShadowAlpha;
        uint32_t              m_CacheWidth;
        uint32_t              m_CacheHeight;
        uint8_t*              m_GlyphData;
        uint32_t              m_GlyphDataSize;
        // One glyph per cell, null = free; columns x rows entries.
        Glyph**               m_CacheCells;
        uint32_t              m_CacheCursor; // the next cell to try
        uint32_t              m_TextureFormat; // tnGraphics::TextureFormat
        uint32_t              m_MinFilter;
        uint32_t              m_MagFilter;
        uint32_t              m_CacheColumns;
        uint32_t              m_CacheRows;
        // Inflated glyph images: cell width x cell height x 4 bytes.
        uint8_t*              m_DecodeBuffer;
        uint32_t              m_DecodeBufferSize;
        uint32_t              m_CacheCellWidth;
        uint32_t              m_CacheCellHeight;
        uint32_t              m_CacheCellMaxAscent;
        uint8_t               m_GlyphPadding;
        uint8_t               m_GlyphChannels;
        uint8_t               m_LayerMask;
    };

    // Validates the params and takes over glyphs, metrics, glyph data and a new
    // cell table, leaving the cache texture alone. On refusal (logged) the
    // font map is unchanged and the params' glyph data is freed.
    bool SetFontMapGlyphs(FontMap* font_map, const FontMapParams& params);

    // Places the glyph in a cell of the cache and uploads its image, its
    // baseline vertical_offset rows below the cell's top. Cells of glyphs
    // last used in the text frame are kept.
    void AddGlyphToCache(FontMap* font_map, uint32_t frame, Glyph* glyph, int16_t vertical_offset);

    // ---- layout

    enum { MAX_TEXT_LINES = 128 };

    struct TextLine
    {
        float    m_Width;
        uint16_t m_Index; // byte offset of the line's first byte in the text
        uint16_t m_Count; // code points
    };

    // Break characters: newline, space and zero-width space.
    bool IsBreakCharacter(uint32_t c);

    // Width of the first n code points at text; tracking in pixels. The last
    // glyph counts to its image's right edge, without trailing tracking.
    float GetLineTextMetrics(FontMap* font_map, float tracking, const char* text, int32_t n, bool line_break);

    // Cuts the text into lines no wider than width (where words allow);
    // records at most max_lines and returns their number.
    uint32_t Layout(const char* text, float width, TextLine* lines, uint16_t max_lines, float* out_max_width, FontMap* font_map, float tracking,
                    bool line_break);

    // Placement of laid-out lines in a box (y grows upward).
    int32_t LayoutLineX(uint32_t align, float box_width, float line_width);
    float   LayoutFirstBaseline(uint32_t valign, float box_height, float max_ascent, float max_descent, float leading, uint32_t line_count);
    int32_t LayoutLineBaseline(float first_baseline, uint32_t line, float line_advance);
}

#endif
