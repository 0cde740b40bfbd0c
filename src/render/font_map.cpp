// Font maps: the glyph table with its '~' fallback, and the cache texture cut
// into equal cells that glyphs are copied into on first use in a frame.
#include <stdlib.h>
#include <string.h>
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "render/font_tdf.h"
#include "render/render_private.h"
#include "tlib/codec/zlib.h"
#include "tlib/diag/log.h"

namespace tnRender
{
    namespace
    {
        const uint32_t FALLBACK_CHARACTER = '~';
        const char* OUT_OF_CELLS = "Out of available cache cells! Consider increasing cache_width or cache_height for the font.";

        // Bytes of a glyph's padded image.
        uint64_t GlyphImageSize(const Glyph& glyph, uint32_t padding, uint32_t channels)
        {
            // Padding lies on both sides of the image. A glyph of width 10, ascent 8 and descent 2
            // with padding 1 takes 12 x 12 = 144 bytes in one channel.
            const uint64_t w = (uint64_t)glyph.m_Width + 2 * padding;
            const uint64_t h = (uint64_t)glyph.m_Ascent + glyph.m_Descent + 2 * padding;
            return w * h * channels;
        }

        // A glyph that can be uploaded must fit its cell below the cell's
        // baseline offset, and its data must lie inside the glyph data.
        bool GlyphFits(const FontMapParams& params, const Glyph& glyph)
        {
            if (glyph.m_Width == 0)
                return true; // never cached
            const uint64_t padding = params.m_GlyphPadding;
            const uint64_t w = (uint64_t)glyph.m_Width + 2 * padding;
            const uint64_t h = (uint64_t)glyph.m_Ascent + glyph.m_Descent + 2 * padding;
            // The ascent is tested first so that the unsigned subtraction after it cannot wrap.
            // The image starts (max ascent - ascent) rows down its cell: with max ascent 12,
            // ascent 9 and an image 14 high, it ends at row 3 + 14 = 17 and needs a cell at least
            // that high.
            if (glyph.m_Ascent > params.m_CacheCellMaxAscent || w > params.m_CacheCellWidth ||
                (params.m_CacheCellMaxAscent - glyph.m_Ascent) + h > params.m_CacheCellHeight)
                return false;
            // The size is compared with what is left after the offset, because adding the two
            // could overflow. At least one byte must be there, since the first byte tells how the
            // image is stored.
            if (glyph.m_GlyphDataSize < 1 || glyph.m_GlyphDataOffset > params.m_GlyphDataSize ||
                glyph.m_GlyphDataSize > params.m_GlyphDataSize - glyph.m_GlyphDataOffset)
                return false;
            const uint8_t* data = (const uint8_t*)params.m_GlyphData + glyph.m_GlyphDataOffset;
            // A first byte of 0 means plain pixels follow, and AddGlyphToCache uploads them
            // straight from here, so the whole image must be present. For a compressed glyph the
            // size is only known after inflating and is checked there.
            if (data[0] == 0 && glyph.m_GlyphDataSize - 1 < GlyphImageSize(glyph, params.m_GlyphPadding, params.m_GlyphChannels))
                return false;
            return true;
        }

        // Bytes of the cache texture's image; 64 bits, as 65535 x 65535 x 4 passes 32.
        uint64_t CacheImageSize(const FontMapParams& params)
        {
            return (uint64_t)params.m_CacheWidth * params.m_CacheHeight * params.m_GlyphChannels;
        }

        // Stops at the first failed check and logs it. Later code leans on the results: nonzero
        // cell sizes for divisions, at least one cell in the cache, and sizes that fit 32 bits.
        // The glyph data is not freed here; that stays with the callers.
        bool ValidateFontMapParams(const FontMapParams& params, uint32_t max_cache_side)
        {
            const uint32_t channels = params.m_GlyphChannels;
            if (channels != 1 && channels != 3 && channels != 4)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid channel count for glyph data!");
                return false;
            }
            // Four bytes per pixel are reckoned whatever the channel count, as SetFontMapGlyphs
            // sizes the decode buffer this way. The product is taken in 64 bits so that the test
            // itself cannot overflow.
            const uint64_t decode_size = (uint64_t)params.m_CacheCellWidth * params.m_CacheCellHeight * 4;
            if (params.m_CacheCellWidth == 0 || params.m_CacheCellHeight == 0 || decode_size > 0xFFFFFFFFu)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid font cache cell size %ux%u.", params.m_CacheCellWidth,
                             params.m_CacheCellHeight);
                return false;
            }
            // Width and height are later cast to 16 bits for the texture calls. A cache at least
            // one cell wide and high gives one column and one row or more, so the cell count used
            // as a divisor is not 0.
            if (params.m_CacheWidth > 0xFFFF || params.m_CacheHeight > 0xFFFF || params.m_CacheWidth < params.m_CacheCellWidth ||
                params.m_CacheHeight < params.m_CacheCellHeight)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid font cache size %ux%u for cells of %ux%u.", params.m_CacheWidth,
                             params.m_CacheHeight, params.m_CacheCellWidth, params.m_CacheCellHeight);
                return false;
            }
            if (params.m_CacheWidth > max_cache_side || params.m_CacheHeight > max_cache_side)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Font cache size %ux%u exceeds the maximum texture size (%ux%u).",
                             params.m_CacheWidth, params.m_CacheHeight, max_cache_side, max_cache_side);
                return false;
            }
            // An upload carries its size in 32 bits.
            if (CacheImageSize(params) > 0xFFFFFFFFu)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Font cache of %ux%u in %u channels passes 4 GiB.", params.m_CacheWidth,
                             params.m_CacheHeight, channels);
                return false;
            }
            const uint32_t glyph_count = params.m_Glyphs.Size();
            if (glyph_count == 0)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The font has no glyphs.");
                return false;
            }
            for (uint32_t i = 0; i < glyph_count; ++i)
            {
                const Glyph& glyph = params.m_Glyphs[i];
                if (!GlyphFits(params, glyph))
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Glyph %x does not fit the font's cache cell or glyph data.", glyph.m_Character);
                    return false;
                }
            }
            return true;
        }

        tnGraphics::TextureFormat FormatOfChannels(uint32_t channels)
        {
            if (channels == 4)
                return tnGraphics::TEXTURE_FORMAT_RGBA;
            if (channels == 3)
                return tnGraphics::TEXTURE_FORMAT_RGB;
            // One channel ends up here, as validation has refused counts other than 1, 3 and 4.
            return tnGraphics::TEXTURE_FORMAT_LUMINANCE;
        }

        // The zero image of the cache texture, or null (logged) when there
        // is no memory for it.
        void* NewCacheImage(const FontMapParams& params)
        {
            const uint64_t size = CacheImageSize(params);
            // calloc may return null for a size of 0, which would look like a lack of memory,
            // hence the minimum of 1. The 32-bit test comes before the cast, as size_t may be
            // narrower than 64 bits.
            void* zeros = size <= 0xFFFFFFFFu ? calloc((size_t)(size ? size : 1), 1) : 0;
            if (!zeros)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Out of memory for a font cache of %ux%u.", params.m_CacheWidth,
                             params.m_CacheHeight);
            return zeros;
        }

        // Uploads the zero image of the cache size in the font's format and frees it.
        void ClearCacheTexture(FontMap* font_map, tnGraphics::TextureParams& params, void* zeros)
        {
            // The product cannot overflow, because ValidateFontMapParams has refused larger
            // caches. The caller gives up the image: it is freed below even when the font has no
            // texture.
            const uint32_t size = font_map->m_CacheWidth * font_map->m_CacheHeight * font_map->m_GlyphChannels;
            params.m_Format = (tnGraphics::TextureFormat)font_map->m_TextureFormat;
            params.m_Data = zeros;
            params.m_DataSize = size;
            params.m_Width = (uint16_t)font_map->m_CacheWidth;
            params.m_Height = (uint16_t)font_map->m_CacheHeight;
            if (font_map->m_Texture)
                tnGraphics::SetTexture(font_map->m_Texture, params);
            free(zeros);
        }

        // The state WriteDecoded carries from one call to the next. m_Size counts the bytes
        // written so far and stays at or below m_Capacity.
        struct DecodeSink
        {
            uint8_t* m_Buffer;
            uint32_t m_Capacity;
            uint32_t m_Size;
        };

        // Refuses output past the decode buffer's end.
        bool WriteDecoded(void* user_data, const void* bytes, uint32_t count)
        {
            DecodeSink* sink = (DecodeSink*)user_data;
            // Comparing with the room left avoids a sum that could wrap. The subtraction itself
            // cannot, since m_Size grows only after this test has passed.
            if (count > sink->m_Capacity - sink->m_Size)
                return false;
            memcpy(sink->m_Buffer + sink->m_Size, bytes, count);
            sink->m_Size += count;
            return true;
        }
    }

    // With these defaults the cell and cache sizes are 0, so validation refuses the parameters
    // until they are filled in. The layer mask of 1 means a face without outline or shadow.
    FontMapParams::FontMapParams()
    : m_ShadowX(0.0f), m_ShadowY(0.0f), m_MaxAscent(0.0f), m_MaxDescent(0.0f), m_SdfSpread(1.0f), m_SdfOffset(0.0f), m_SdfOutline(0.0f),
      m_SdfShadow(0.0f), m_Alpha(0.0f), m_OutlineAlpha(0.0f), m_ShadowAlpha(0.0f), m_CacheWidth(0), m_CacheHeight(0), m_GlyphChannels(1),
      m_GlyphData(0), m_GlyphDataSize(0), m_CacheCellWidth(0), m_CacheCellHeight(0), m_CacheCellMaxAscent(0), m_GlyphPadding(0), m_LayerMask(1),
      m_ImageFormat(0)
    {
    }

    // Takes over params.m_GlyphData whatever the outcome: on success the font keeps it, on failure
    // it is freed here. Callers must not free it after this call. All checks and the two
    // allocations come before the first write to the font, so a false result leaves the font as it
    // was.
    bool SetFontMapGlyphs(FontMap* font_map, const FontMapParams& params, uint32_t max_cache_side)
    {
        if (!ValidateFontMapParams(params, max_cache_side))
        {
            free(params.m_GlyphData);
            return false;
        }

        const uint32_t glyph_count = params.m_Glyphs.Size();
        const uint32_t columns = params.m_CacheWidth / params.m_CacheCellWidth;
        const uint32_t rows = params.m_CacheHeight / params.m_CacheCellHeight;
        const uint64_t cells = (uint64_t)columns * rows;
        // No more cells are made than the glyphs can use, plus one spare. A 512 x 512 cache with
        // 32 x 32 cells has 256, but a font of 100 glyphs gets 101. With a single cell the cursor
        // would be back at its start after each step, which AddGlyphToCache reports as a full
        // cache; the spare keeps a one-glyph font from that when the texture has room.
        const uint32_t cell_count = cells < glyph_count + 1ull ? (uint32_t)cells : glyph_count + 1;
        // Below the cache image's 32 bits: the cell is part of the cache.
        const uint32_t decode_size = params.m_CacheCellWidth * params.m_CacheCellHeight * 4;
        uint8_t* decode_buffer = (uint8_t*)malloc(decode_size);
        Glyph** cache_cells = (Glyph**)calloc(cell_count, sizeof(Glyph*));
        if (!decode_buffer || !cache_cells)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Out of memory for the cells of a font cache of %ux%u.", params.m_CacheWidth,
                         params.m_CacheHeight);
            // Either allocation may have succeeded alone; free accepts the null one.
            free(decode_buffer);
            free(cache_cells);
            free(params.m_GlyphData);
            return false;
        }

        if (font_map->m_Glyphs.Capacity() < glyph_count)
            font_map->m_Glyphs.SetCapacity((glyph_count * 3) / 2, glyph_count);
        // Pointers from GetGlyph and those held in the old cells refer to this table, so they must
        // not be used past this point. The cell array is replaced below for the same reason.
        font_map->m_Glyphs.Clear();
        // A later glyph of the same character replaces the earlier one.
        for (uint32_t i = 0; i < glyph_count; ++i)
            font_map->m_Glyphs.Put(params.m_Glyphs[i].m_Character, params.m_Glyphs[i]);

        font_map->m_ShadowX = params.m_ShadowX;
        font_map->m_ShadowY = params.m_ShadowY;
        font_map->m_MaxAscent = params.m_MaxAscent;
        font_map->m_MaxDescent = params.m_MaxDescent;
        font_map->m_SdfSpread = params.m_SdfSpread;
        font_map->m_SdfOffset = params.m_SdfOffset;
        font_map->m_SdfOutline = params.m_SdfOutline;
        font_map->m_SdfShadow = params.m_SdfShadow;
        font_map->m_Alpha = params.m_Alpha;
        font_map->m_OutlineAlpha = params.m_OutlineAlpha;
        font_map->m_ShadowAlpha = params.m_ShadowAlpha;
        font_map->m_CacheWidth = params.m_CacheWidth;
        font_map->m_CacheHeight = params.m_CacheHeight;
        font_map->m_CacheCellWidth = params.m_CacheCellWidth;
        font_map->m_CacheCellHeight = params.m_CacheCellHeight;
        font_map->m_CacheCellMaxAscent = params.m_CacheCellMaxAscent;
        font_map->m_GlyphPadding = params.m_GlyphPadding;
        font_map->m_GlyphChannels = params.m_GlyphChannels;
        font_map->m_LayerMask = params.m_LayerMask;

        free(font_map->m_GlyphData);
        font_map->m_GlyphData = (uint8_t*)params.m_GlyphData;
        font_map->m_GlyphDataSize = params.m_GlyphDataSize;

        font_map->m_CacheColumns = columns;
        font_map->m_CacheRows = rows;
        font_map->m_CacheCellCount = cell_count;
        free(font_map->m_DecodeBuffer);
        font_map->m_DecodeBufferSize = decode_size;
        font_map->m_DecodeBuffer = decode_buffer;
        free(font_map->m_CacheCells);
        // The array comes zeroed from calloc, so each cell starts empty and glyphs are uploaded
        // again on their next use.
        font_map->m_CacheCells = cache_cells;
        // A reload may leave fewer cells than the cursor's position.
        font_map->m_CacheCursor %= cell_count;

        font_map->m_TextureFormat = FormatOfChannels(params.m_GlyphChannels);
        return true;
    }

    // Returns null when the font is refused or memory runs out, and the glyph data is freed in
    // that case too. The checks run before the zero image is made, because its size is only sound
    // for valid parameters.
    FontMap* NewFontMap(tnGraphics::HContext graphics_context, const FontMapParams& params)
    {
        const uint32_t max_side = tnGraphics::GetMaxTextureSize(graphics_context);
        void* zeros = 0;
        FontMap* font_map = new FontMap();
        if (!ValidateFontMapParams(params, max_side) || !(zeros = NewCacheImage(params)) || !SetFontMapGlyphs(font_map, params, max_side))
        {
            // Without the zero image SetFontMapGlyphs was not reached, so the glyph data is still
            // to be freed. With it, that function was the one to fail and has already freed the
            // data; doing so again would be a double free.
            if (!zeros)
                free(params.m_GlyphData);
            free(zeros);
            delete font_map;
            return 0;
        }
        font_map->m_GraphicsContext = graphics_context;

        // Bitmap fonts follow the context's default filters; the other formats are sampled
        // linearly whatever the defaults are.
        if (params.m_ImageFormat != tnRenderTDF::TYPE_BITMAP)
        {
            font_map->m_MinFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
            font_map->m_MagFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
        }
        else
        {
            // The cache texture has no mipmaps.
            tnGraphics::TextureFilter min_filter, mag_filter;
            tnGraphics::GetDefaultTextureFilters(graphics_context, min_filter, mag_filter);
            if (min_filter == tnGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST)
                min_filter = tnGraphics::TEXTURE_FILTER_NEAREST;
            else if (min_filter == tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
                min_filter = tnGraphics::TEXTURE_FILTER_LINEAR;
            font_map->m_MinFilter = min_filter;
            font_map->m_MagFilter = mag_filter;
        }

        tnGraphics::TextureCreationParams creation_params;
        creation_params.m_Type = tnGraphics::TEXTURE_TYPE_2D;
        creation_params.m_Width = (uint16_t)font_map->m_CacheWidth;
        creation_params.m_Height = (uint16_t)font_map->m_CacheHeight;
        creation_params.m_MipMapCount = 1;
        font_map->m_Texture = tnGraphics::NewTexture(graphics_context, creation_params);

        tnGraphics::TextureParams texture_params;
        texture_params.m_MinFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
        texture_params.m_MagFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
        texture_params.m_UWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        texture_params.m_VWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        // Glyphs are later uploaded as updates of a part of the texture, which needs the full
        // image to exist first. Zeros also keep the space around the glyphs empty. The linear
        // filters set above hold until the first glyph upload, which brings the font's own.
        ClearCacheTexture(font_map, texture_params, zeros);
        return font_map;
    }

    // Reloads a font in place: the pointer, texture, material, filters and context stay, so users
    // of the font need not be told. On failure the font is unchanged, but the new glyph data is
    // gone.
    bool SetFontMap(FontMap* font_map, const FontMapParams& params)
    {
        // Without a context the limit is the 16-bit one that validation applies anyway.
        const uint32_t max_side = font_map->m_GraphicsContext ? tnGraphics::GetMaxTextureSize(font_map->m_GraphicsContext) : 0xFFFF;
        void* zeros = 0;
        // Everything that can refuse the font runs before it changes.
        if (!ValidateFontMapParams(params, max_side) || !(zeros = NewCacheImage(params)) || !SetFontMapGlyphs(font_map, params, max_side))
        {
            // The same split as in NewFontMap: the data is freed here only if SetFontMapGlyphs did
            // not run.
            if (!zeros)
                free(params.m_GlyphData);
            free(zeros);
            return false;
        }
        tnGraphics::TextureParams texture_params;
        // The old glyph images no longer match any cell, and the cache size or format may differ,
        // so the whole image is replaced.
        ClearCacheTexture(font_map, texture_params, zeros);
        return true;
    }

    // Accepts null. The material is only referenced by the font and is not deleted with it.
    void DeleteFontMap(FontMap* font_map)
    {
        if (font_map == 0)
            return;
        if (font_map->m_Texture)
            tnGraphics::DeleteTexture(font_map->m_Texture);
        free(font_map->m_GlyphData);
        free(font_map->m_CacheCells);
        free(font_map->m_DecodeBuffer);
        delete font_map;
    }

    void SetFontMapMaterial(FontMap* font_map, Material* material)
    {
        font_map->m_Material = material;
    }

    Material* GetFontMapMaterial(FontMap* font_map)
    {
        return font_map->m_Material;
    }

    uint32_t GetFontMapResourceSize(FontMap* font_map)
    {
        // The glyph table is counted by its capacity and not by the glyphs it holds: 100 slots add
        // 6800 + 192 bytes to the texture's size.
        return tnGraphics::GetTextureResourceSize(font_map->m_Texture) + 68 * font_map->m_Glyphs.Capacity() + 192;
    }

    // Returns the character's glyph, else the one for '~', else null with a warning, so callers
    // must test the result. Layout and drawing both look glyphs up here, which makes a replaced
    // character measure the same as it is drawn. The pointer leads into the font's table, and the
    // cache state is kept in that glyph.
    Glyph* GetGlyph(FontMap* font_map, uint32_t character)
    {
        Glyph* glyph = 0;
        if (font_map->m_Glyphs.Capacity() != 0)
        {
            glyph = font_map->m_Glyphs.Get(character);
            if (glyph == 0)
                glyph = font_map->m_Glyphs.Get(FALLBACK_CHARACTER);
        }
        if (glyph == 0)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Character code %x not supported by font, nor is fallback '~'", character);
        return glyph;
    }

    // Expects a glyph with a nonzero width that is not in the cache. Callers must look at
    // m_InCache afterwards: it stays 0 when each cell is taken by a glyph of this frame. Starting
    // at the cursor, a cell is used if it is empty or if its glyph was last used in another frame.
    // With four cells, the cursor at 2, cell 2 used now and cell 3 used earlier, cell 3 is taken
    // and the cursor ends at 0.
    void AddGlyphToCache(FontMap* font_map, uint32_t frame, Glyph* glyph, int16_t vertical_offset)
    {
        const uint32_t cell_count = font_map->m_CacheCellCount;
        const uint32_t start = font_map->m_CacheCursor;
        font_map->m_CacheCursor = (font_map->m_CacheCursor + 1) % cell_count;
        uint32_t cell = start;

        // Cells used in this frame are skipped; the first one used earlier is taken.
        while (font_map->m_CacheCells[cell])
        {
            Glyph* cached = font_map->m_CacheCells[cell];
            if (cached->m_Frame != frame)
            {
                // The evicted glyph must be uploaded again before its next use; otherwise its
                // quads would show the new glyph's image.
                cached->m_InCache = 0;
                break;
            }
            // The cursor runs one ahead of the tested cell, so when it meets start, that last cell
            // has been tested as well and the round is complete.
            if (font_map->m_CacheCursor == start)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", OUT_OF_CELLS);
                return;
            }
            cell = font_map->m_CacheCursor;
            font_map->m_CacheCursor = (font_map->m_CacheCursor + 1) % cell_count;
        }

        font_map->m_CacheCells[cell] = glyph;
        // Cells are numbered row by row. With 8 columns of 32 x 32 cells, cell 10 lies at x = 2 *
        // 32 = 64 and y = 1 * 32 = 32.
        glyph->m_X = (int32_t)((cell % font_map->m_CacheColumns) * font_map->m_CacheCellWidth);
        glyph->m_Y = (int32_t)((cell / font_map->m_CacheColumns) * font_map->m_CacheCellHeight);
        glyph->m_Frame = frame;
        glyph->m_InCache = 1;

        const uint32_t padding = font_map->m_GlyphPadding;
        // The cast loses nothing, as GlyphFits has made sure that the padded image is no larger
        // than a cell.
        const uint32_t image_size = (uint32_t)GlyphImageSize(*glyph, padding, font_map->m_GlyphChannels);
        const uint8_t* data = font_map->m_GlyphData + glyph->m_GlyphDataOffset;
        const void* pixels = data + 1;
        if (data[0] != 0)
        {
            DecodeSink sink = {font_map->m_DecodeBuffer, font_map->m_DecodeBufferSize, 0};
            tnZlib::Result r = tnZlib::InflateBuffer(data + 1, (uint32_t)(glyph->m_GlyphDataSize - 1), &sink, WriteDecoded);
            // The upload below reads image_size bytes, so an image that came out shorter must not
            // go on, even if inflating reported no error.
            if (r != tnZlib::RESULT_OK || sink.m_Size != image_size)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to decompress glyph (%c)", (int)glyph->m_Character);
                return;
            }
            // Each inflated byte is the difference from the one before, modulo 256. The running
            // sum restores the pixels in place: 5, 3, 255 become 5, 8, 7.
            uint8_t sum = 0;
            for (uint32_t i = 0; i < sink.m_Size; ++i)
            {
                sum = (uint8_t)(sum + sink.m_Buffer[i]);
                sink.m_Buffer[i] = sum;
            }
            pixels = sink.m_Buffer;
        }

        tnGraphics::TextureParams params;
        params.m_Format = (tnGraphics::TextureFormat)font_map->m_TextureFormat;
        params.m_MinFilter = (tnGraphics::TextureFilter)font_map->m_MinFilter;
        params.m_MagFilter = (tnGraphics::TextureFilter)font_map->m_MagFilter;
        params.m_UWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_Data = pixels;
        params.m_DataSize = image_size;
        params.m_Width = (uint16_t)(glyph->m_Width + 2 * padding);
        params.m_Height = (uint16_t)(glyph->m_Ascent + glyph->m_Descent + 2 * padding);
        params.m_SubUpdate = true;
        params.m_X = (uint32_t)glyph->m_X;
        // The offset moves the image down so that the baselines of glyphs in a row of cells line
        // up. CreateFontVertexData adds the same offset to its texture coordinates; the two must
        // match.
        params.m_Y = (uint32_t)(glyph->m_Y + vertical_offset);
        tnGraphics::SetTexture(font_map->m_Texture, params);

        // This glyph did get its cell, but the search came full circle: the cells before it are
        // all in use this frame, so the next new glyph will find none.
        if (font_map->m_CacheCursor == start)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", OUT_OF_CELLS);
    }
}
