// Text: font maps with their glyph cache texture, text layout and metrics,
// and the text renderer that queues texts during a frame and draws them
// through the render list.
#ifndef TN_RENDER_FONT_RENDERER_H
#define TN_RENDER_FONT_RENDERER_H

#include <float.h>
#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include "graphics/graphics.h"
#include "render/render.h"
#include "tlib/math/vmath.h"

namespace tnRender
{
    enum { MAX_FONT_RENDER_CONSTANTS = 16 };

    // A font map's copy of one glyph record.
    struct Glyph
    {
        uint32_t m_Character;
        uint32_t m_Width; // image width without padding
        float    m_Advance;
        float    m_LeftBearing;
        uint32_t m_Ascent;
        uint32_t m_Descent;
        // Pixel position of the glyph's cell in the cache texture while cached.
        int32_t  m_X;
        int32_t  m_Y;
        uint8_t  m_InCache;
        uint64_t m_GlyphDataOffset;
        uint64_t m_GlyphDataSize;
        // Text frame of the last use.
        uint32_t m_Frame;
    };

    struct FontMapParams
    {
        // Sdf spread 1, glyph channels 1, layer mask 1, everything else zero.
        FontMapParams();

        tnArray<Glyph> m_Glyphs;
        float          m_ShadowX;
        float          m_ShadowY;
        float          m_MaxAscent;
        float          m_MaxDescent;
        float          m_SdfSpread;
        float          m_SdfOffset;
        float          m_SdfOutline;
        float          m_SdfShadow;
        float          m_Alpha;
        float          m_OutlineAlpha;
        float          m_ShadowAlpha;
        uint32_t       m_CacheWidth;
        uint32_t       m_CacheHeight;
        uint8_t        m_GlyphChannels;
        // malloc'ed; the font map takes it over, also when it refuses the params.
        void*          m_GlyphData;
        uint32_t       m_GlyphDataSize;
        uint32_t       m_CacheCellWidth;
        uint32_t       m_CacheCellHeight;
        uint32_t       m_CacheCellMaxAscent;
        uint8_t        m_GlyphPadding;
        uint8_t        m_LayerMask; // bit 0 face, bit 1 outline, bit 2 shadow
        uint32_t       m_ImageFormat; // tnRenderTDF::FontTextureFormat
    };

    // Null when the params are refused (logged).
    FontMap*          NewFontMap(tnGraphics::HContext graphics_context, const FontMapParams& params);
    // Replaces glyphs, metrics, glyph data and cache in place. False (logged)
    // leaves the font map as it was.
    bool              SetFontMap(FontMap* font_map, const FontMapParams& params);
    void              DeleteFontMap(FontMap* font_map);
    void              SetFontMapMaterial(FontMap* font_map, Material* material);
    Material*         GetFontMapMaterial(FontMap* font_map);
    uint32_t          GetFontMapResourceSize(FontMap* font_map);
    // The glyph, else the '~' glyph, else null (logged).
    Glyph*            GetGlyph(FontMap* font_map, uint32_t character);

    struct TextMetrics
    {
        float m_Width;  // widest recorded line
        float m_Height;
        float m_MaxAscent;
        float m_MaxDescent;
    };

    // width is the box width; FLT_MAX is used when line_break is false.
    // tracking is a fraction of the line height.
    void GetTextMetrics(FontMap* font_map, const char* text, float width, bool line_break, float leading, float tracking, TextMetrics* metrics);

    struct DrawTextParams
    {
        DrawTextParams();

        tnVMath::Matrix4  m_WorldTransform;
        tnVMath::Vector4  m_FaceColor;
        tnVMath::Vector4  m_OutlineColor;
        tnVMath::Vector4  m_ShadowColor;
        const char*       m_Text; // UTF-8, copied by DrawText
        Constant          m_RenderConstants[MAX_FONT_RENDER_CONSTANTS];
        uint8_t           m_NumRenderConstants;
        uint32_t          m_SourceBlendFactor;
        uint32_t          m_DestinationBlendFactor;
        uint16_t          m_RenderOrder; // enters the batch key only
        float             m_Width;
        float             m_Height;
        float             m_Leading;
        float             m_Tracking;
        bool              m_LineBreak;
        uint32_t          m_Align;  // 0 left, 1 centre, 2 right
        uint32_t          m_VAlign; // 0 top, 1 middle, 2 bottom
        StencilTestParams m_StencilTestParams;
        bool              m_StencilTestParamsSet;
    };

    // Queues one text for the frame; without material the font map's, with
    // batch key 0 one made from font, order, stencil and material.
    void DrawText(RenderContext* render_context, FontMap* font_map, Material* material, uint64_t batch_key, const DrawTextParams& params);
    // Turns the texts queued since the last flush into render-list entries under one dispatch.
    void FlushTexts(RenderContext* render_context, uint32_t major_order, uint32_t render_order);
}

#endif
