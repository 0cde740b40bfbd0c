// Font map resources: the glyph table, metrics and glyph bitmaps of the
// message copied into font-map parameters, and the font's material.
#include <stdlib.h>
#include <string.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_font_map.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Copies everything the font map needs out of the message, because BuildFontMap frees the
    // message right after this call. The glyph bitmaps get a buffer of their own for the same
    // reason.
    static void FillFontMapParams(const tnRenderTDF::FontMap* message, tnRender::FontMapParams* params)
    {
        const uint32_t glyph_count = message->m_Glyphs.m_ArrayCount;
        // The output array is sized to the glyph count up front, since the loop writes by index
        // instead of pushing.
        params->m_Glyphs.SetCapacity(glyph_count);
        params->m_Glyphs.SetSize(glyph_count);
        for (uint32_t i = 0; i < glyph_count; ++i)
        {
            const tnRenderTDF::Glyph& in = message->m_Glyphs[i];
            tnRender::Glyph& out = params->m_Glyphs[i];
            // Zeroes the whole glyph first, so that a field the message does not supply starts at
            // zero instead of holding leftover memory.
            memset(&out, 0, sizeof(out));
            out.m_Character = in.m_Character;
            out.m_Width = in.m_Width;
            out.m_Advance = in.m_Advance;
            out.m_LeftBearing = in.m_LeftBearing;
            out.m_Ascent = in.m_Ascent;
            out.m_Descent = in.m_Descent;
            out.m_GlyphDataOffset = in.m_GlyphDataOffset;
            out.m_GlyphDataSize = in.m_GlyphDataSize;
        }
        params->m_ShadowX = message->m_ShadowX;
        params->m_ShadowY = message->m_ShadowY;
        params->m_MaxAscent = message->m_MaxAscent;
        params->m_MaxDescent = message->m_MaxDescent;
        params->m_SdfSpread = message->m_SdfSpread;
        params->m_SdfOffset = message->m_SdfOffset;
        params->m_SdfOutline = message->m_SdfOutline;
        params->m_SdfShadow = message->m_SdfShadow;
        params->m_Alpha = message->m_Alpha;
        params->m_OutlineAlpha = message->m_OutlineAlpha;
        params->m_ShadowAlpha = message->m_ShadowAlpha;
        params->m_CacheWidth = message->m_CacheWidth;
        params->m_CacheHeight = message->m_CacheHeight;
        params->m_CacheCellWidth = message->m_CacheCellWidth;
        params->m_CacheCellHeight = message->m_CacheCellHeight;
        params->m_CacheCellMaxAscent = message->m_CacheCellMaxAscent;
        params->m_ImageFormat = (uint32_t)message->m_ImageFormat;
        // These three fields are narrowed to 8 bits: 255 survives the cast, while 256 would become
        // 0.
        params->m_GlyphChannels = (uint8_t)message->m_GlyphChannels;
        params->m_GlyphPadding = (uint8_t)message->m_GlyphPadding;
        params->m_LayerMask = (uint8_t)message->m_LayerMask;
        // The font map owns its copy; one byte at least, so an empty copy is a buffer too.
        const uint32_t size = message->m_GlyphData.m_ArrayCount;
        params->m_GlyphData = malloc(size ? size : 1);
        if (size)
            memcpy(params->m_GlyphData, message->m_GlyphData.m_Data, size);
        // Records the true byte count: an empty message gives 0 here although one byte was
        // allocated.
        params->m_GlyphDataSize = size;
    }

    // Gets the material before anything else, so a missing material leaves an existing font map
    // untouched. From then on each failure path has to release that reference, and a successful
    // call hands it to the font map.
    Result BuildFontMap(HFactory factory, tnRender::RenderContext* render_context, tnRenderTDF::FontMap* message,
                        tnRender::FontMap* font_map, const char* path, tnRender::FontMap** out_font_map)
    {
        (void)path;
        void* material = 0;
        Result r = Get(factory, message->m_Material, "materialc", &material);
        if (r != RESULT_OK)
        {
            // The message belongs to this function on failure too, so callers must not free it or
            // read it after the call.
            FreeMessage(message);
            return r;
        }

        tnRender::FontMapParams params;
        FillFontMapParams(message, &params);
        // Both uses of the message, the material path and the parameters, are over by now.
        FreeMessage(message);

        if (font_map)
        {
            // When the refill is refused only the newly acquired material is released; the font
            // map still has its previous one attached with its reference.
            if (!tnRender::SetFontMap(font_map, params))
            {
                Release(factory, material);
                return RESULT_FORMAT_ERROR;
            }
            // The new material was acquired first: the same path never drops to zero references.
            Release(factory, tnRender::GetFontMapMaterial(font_map));
        }
        else
        {
            font_map = tnRender::NewFontMap(tnRender::GetGraphicsContext(render_context), params);
            if (!font_map)
            {
                Release(factory, material);
                return RESULT_FORMAT_ERROR;
            }
        }
        // The reference from Get now belongs to the font map, and ResFontMapDestroy gives it back.
        // On a refill with an unchanged material path the count goes, for example, from 1 to 2 at
        // Get, back to 1 at the release of the old material, and stays there.
        tnRender::SetFontMapMaterial(font_map, (tnRender::Material*)material);
        *out_font_map = font_map;
        return RESULT_OK;
    }

    // Decodes the message once and leaves it in m_PreloadData, where ResFontMapCreate picks it up;
    // BuildFontMap frees it there.
    Result ResFontMapPreload(const PreloadCallbackParams* params)
    {
        tnRenderTDF::FontMap* message = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        HintPreload(params->m_HintInfo, message->m_Material);
        *params->m_PreloadData = message;
        return RESULT_OK;
    }

    // Passing 0 as the existing font map makes BuildFontMap allocate a new one. The descriptor is
    // written only after success.
    Result ResFontMapCreate(const CreateCallbackParams* params)
    {
        tnRender::FontMap* font_map = 0;
        Result r = BuildFontMap(params->m_Factory, (tnRender::RenderContext*)params->m_Context, (tnRenderTDF::FontMap*)params->m_PreloadData,
                                0, params->m_Filename, &font_map);
        if (r != RESULT_OK)
            return r;
        params->m_Resource->m_Resource = font_map;
        params->m_Resource->m_ResourceSize = tnRender::GetFontMapResourceSize(font_map);
        return RESULT_OK;
    }

    Result ResFontMapDestroy(const DestroyCallbackParams* params)
    {
        tnRender::FontMap* font_map = (tnRender::FontMap*)params->m_Resource->m_Resource;
        // The material pointer is read from the font map, so this has to come before the font map
        // is deleted.
        Release(params->m_Factory, tnRender::GetFontMapMaterial(font_map));
        tnRender::DeleteFontMap(font_map);
        return RESULT_OK;
    }

    // Decodes the buffer itself instead of using preload data, then refills the existing font map.
    // The object keeps its address, so pointers to it stay valid and m_Resource needs no update.
    Result ResFontMapRecreate(const RecreateCallbackParams* params)
    {
        tnRenderTDF::FontMap* message = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        tnRender::FontMap* font_map = (tnRender::FontMap*)params->m_Resource->m_Resource;
        r = BuildFontMap(params->m_Factory, (tnRender::RenderContext*)params->m_Context, message, font_map, params->m_Filename, &font_map);
        // The size is updated only after a successful refill; a failure leaves the earlier figure
        // in place.
        if (r == RESULT_OK)
            params->m_Resource->m_ResourceSize = tnRender::GetFontMapResourceSize(font_map);
        return r;
    }
}
