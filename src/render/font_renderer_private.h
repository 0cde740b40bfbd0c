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
        tnGraphics::HContext  m_GraphicsContext; // null for a font map without texture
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
        // One glyph per cell, null = free; m_CacheCellCount entries.
        Glyph**               m_CacheCells;
        // The cells in use: columns x rows, but no more than one past the
        // glyph count, since no more glyphs can ever be cached at once.
        uint32_t              m_CacheCellCount;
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
    // font map is unchanged and the params' glyph data is freed. The cache's
    // sides may not pass max_cache_side (a device's maximum texture size).
    bool SetFontMapGlyphs(FontMap* font_map, const FontMapParams& params, uint32_t max_cache_side = 0xFFFF);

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

    // ---- text drawing

    // One text vertex; the last three floats are not written.
    struct GlyphVertex
    {
        float m_Position[4];
        float m_UV[2];
        float m_FaceColor[4];
        float m_OutlineColor[4];
        float m_ShadowColor[4];
        float m_SdfParams[4];
        float m_LayerMask[3];
        float m_Unused[3];
    };

    enum
    {
        GLYPH_VERTEX_SIZE = 112,
        TEXT_RENDER_OBJECT_COUNT = 128,
        VERTICES_PER_GLYPH = 6,
    };

    struct TextEntry
    {
        StencilTestParams m_StencilTestParams;
        tnVMath::Matrix4  m_WorldTransform;
        Constant          m_RenderConstants[MAX_FONT_RENDER_CONSTANTS];
        uint32_t          m_NumRenderConstants;
        FontMap*          m_FontMap;
        Material*         m_Material;
        uint32_t          m_SourceBlendFactor;
        uint32_t          m_DestinationBlendFactor;
        uint64_t          m_BatchKey;
        // Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
        uint32_t          m_FaceColor;
        uint32_t          m_OutlineColor;
        uint32_t          m_ShadowColor;
        uint32_t          m_StringOffset; // in the character buffer
        uint16_t          m_RenderOrder;
        bool              m_LineBreak;
        float             m_Width;
        float             m_Height;
        float             m_Leading;
        float             m_Tracking;
        uint32_t          m_Align : 2;
        uint32_t          m_VAlign : 2;
        uint32_t          m_StencilTestParamsSet : 1;
    };

    struct TextContext
    {
        tnArray<RenderObject>          m_RenderObjects;
        tnGraphics::HVertexBuffer      m_VertexBuffer;
        GlyphVertex*                   m_ClientBuffer; // 16-byte aligned, null when its allocation failed
        tnGraphics::HVertexDeclaration m_VertexDeclaration;
        uint32_t                       m_RenderObjectIndex;
        uint32_t                       m_VertexIndex;
        uint32_t                       m_MaxVertexCount;
        uint32_t                       m_VerticesFlushed;
        tnArray<char>                  m_TextBuffer;
        tnArray<TextEntry>             m_TextEntries;
        uint32_t                       m_TextEntriesFlushed;
        uint32_t                       m_Frame;
        uint32_t                       m_LastFrame; // the frame the counters belong to
    };

    void     InitializeTextContext(RenderContext* render_context, uint32_t max_characters);
    void     FinalizeTextContext(RenderContext* render_context);
    // End of frame: advances the text frame and empties texts and entries.
    void     ClearTextContext(TextContext& text_context);
    void     FontRenderListDispatch(const RenderListDispatchParams& params);
    void     CreateFontRenderBatch(RenderContext* render_context, RenderListEntry* buf, uint32_t* begin, uint32_t* end);
    uint32_t CreateFontVertexData(TextContext& text_context, FontMap* font_map, const char* text, const TextEntry& entry, float recip_w, float recip_h,
                                  GlyphVertex* vertices, uint32_t free_vertices);
}

#endif
