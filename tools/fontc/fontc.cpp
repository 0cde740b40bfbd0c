// fontc: compiles a TrueType font into a `font_map` message (.fontc): the
// metrics of every requested character and each glyph's padded image, stored
// raw or deflated with its bytes delta-coded, for the runtime's glyph cache.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "font_check.h"
#include "render/font_tdf.h"
#include "tdf/tdf.h"
#include "tlib/codec/zlib.h"

namespace
{
    const uint32_t LAYER_FACE = 1;
    const uint32_t LAYER_OUTLINE = 2;
    const uint32_t LAYER_SHADOW = 4;
    const uint32_t MAX_CACHE_SIDE = 4096;
    // Glyph images beyond a cache's side cannot be cached; sizes and spreads
    // are bounded so that every glyph of a sound font fits.
    const uint32_t MAX_GLYPH_SIDE = MAX_CACHE_SIDE;
    const uint32_t MAX_SIZE = 2048;
    const float    MAX_SPREAD = 64.0f;

    struct Options
    {
        std::string m_Font;
        std::string m_Out;
        std::string m_Material;
        std::string m_Characters;
        bool        m_CharactersGiven = false;
        uint32_t    m_Size = 16;
        uint32_t    m_Padding = 1;
        uint32_t    m_Channels = 1;
        uint32_t    m_LayerMask = LAYER_FACE;
        bool        m_DistanceField = false;
        float       m_Spread = 2.0f;
        float       m_Outline = 0.0f;
        float       m_ShadowX = 0.0f;
        float       m_ShadowY = 0.0f;
        float       m_Alpha = 1.0f;
        float       m_OutlineAlpha = 1.0f;
        float       m_ShadowAlpha = 1.0f;
        bool        m_Compress = true;
        uint32_t    m_CacheWidth = 0;
        uint32_t    m_CacheHeight = 0;
        uint32_t    m_CellWidth = 0;
        uint32_t    m_CellHeight = 0;
    };

    void Usage()
    {
        fprintf(stderr,
                "usage: fontc [options] FONT.ttf OUT.fontc\n"
                "  --material PATH      resource path of the font's material (required)\n"
                "  --size PIXELS        pixel height from the font's ascent to its descent, 1 to 2048 (16)\n"
                "  --chars TEXT         UTF-8 characters to include (printable ASCII 32-126)\n"
                "  --padding N          empty pixels around each glyph image (1)\n"
                "  --channels 1|3|4     bytes per pixel: coverage, RGB or white RGBA with alpha (1)\n"
                "  --layers LIST        comma list of face, outline, shadow (face)\n"
                "  --sdf                distance-field images instead of coverage\n"
                "  --spread PIXELS      distance covered by the field outside the edge, above 0 up to 64 (2)\n"
                "  --outline PIXELS     outline width of distance-field fonts (0)\n"
                "  --shadow X,Y         shadow offset in pixels (0,0)\n"
                "  --alpha A, --outline-alpha A, --shadow-alpha A   layer alphas (1)\n"
                "  --raw                store glyph images uncompressed\n"
                "  --compress           deflate glyph images after delta coding (default)\n"
                "  --cache WxH          cache texture size (1024 wide, high enough for every glyph)\n"
                "  --cell WxH           cache cell size (the largest padded glyph)\n");
    }

    bool ParseUInt(const char* text, uint32_t* out)
    {
        char* end = 0;
        errno = 0;
        unsigned long value = strtoul(text, &end, 10);
        if (errno != 0 || end == text || *end != 0 || value > 0xFFFFFFFFul)
            return false;
        *out = (uint32_t)value;
        return true;
    }

    bool ParseFloat(const char* text, float* out)
    {
        char* end = 0;
        *out = strtof(text, &end);
        return end != text && *end == 0 && isfinite(*out);
    }

    bool ParsePair(const char* text, char separator, std::string* a, std::string* b)
    {
        const char* sep = strchr(text, separator);
        if (!sep)
            return false;
        *a = std::string(text, sep);
        *b = std::string(sep + 1);
        return true;
    }

    bool ParseSize(const char* text, uint32_t* w, uint32_t* h)
    {
        std::string a, b;
        return ParsePair(text, 'x', &a, &b) && ParseUInt(a.c_str(), w) && ParseUInt(b.c_str(), h) && *w > 0 && *h > 0;
    }

    bool ParseLayers(const char* text, uint32_t* mask)
    {
        *mask = 0;
        std::string list(text);
        size_t start = 0;
        while (start <= list.size())
        {
            size_t end = list.find(',', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string name = list.substr(start, end - start);
            if (name == "face")
                *mask |= LAYER_FACE;
            else if (name == "outline")
                *mask |= LAYER_OUTLINE;
            else if (name == "shadow")
                *mask |= LAYER_SHADOW;
            else
                return false;
            start = end + 1;
        }
        return (*mask & LAYER_FACE) != 0;
    }

    // Code points of well-formed UTF-8 (shortest forms, no surrogates, at most
    // U+10FFFF, no zero byte); false for anything else.
    bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out)
    {
        const uint8_t* p = (const uint8_t*)text.data();
        const uint8_t* end = p + text.size();
        while (p < end)
        {
            const uint32_t lead = *p++;
            uint32_t extra, value, smallest;
            if (lead >= 0x01 && lead < 0x80)
                extra = 0, value = lead, smallest = 0;
            else if (lead >= 0xC2 && lead < 0xE0)
                extra = 1, value = lead & 0x1F, smallest = 0x80;
            else if (lead >= 0xE0 && lead < 0xF0)
                extra = 2, value = lead & 0x0F, smallest = 0x800;
            else if (lead >= 0xF0 && lead < 0xF5)
                extra = 3, value = lead & 0x07, smallest = 0x10000;
            else
                return false;
            for (uint32_t i = 0; i < extra; ++i)
            {
                if (p >= end || (*p & 0xC0) != 0x80)
                    return false;
                value = (value << 6) | (*p++ & 0x3F);
            }
            if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
                return false;
            if (out)
                out->push_back(value);
        }
        return true;
    }

    bool ParseArgs(int argc, char** argv, Options* o)
    {
        std::vector<const char*> positional;
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            auto value = [&](const char** out) {
                if (i + 1 >= argc)
                    return false;
                *out = argv[++i];
                return true;
            };
            const char* v = 0;
            bool ok = true;
            if (arg == "--material")
                ok = value(&v) && (o->m_Material = v, true);
            else if (arg == "--size")
                ok = value(&v) && ParseUInt(v, &o->m_Size) && o->m_Size > 0 && o->m_Size <= MAX_SIZE;
            else if (arg == "--chars")
            {
                ok = value(&v) && (o->m_Characters = v, o->m_CharactersGiven = true);
                if (ok && !DecodeUtf8(o->m_Characters, 0))
                {
                    fprintf(stderr, "fontc: --chars is not valid UTF-8\n");
                    return false;
                }
            }
            else if (arg == "--padding")
                ok = value(&v) && ParseUInt(v, &o->m_Padding) && o->m_Padding <= 255;
            else if (arg == "--channels")
                ok = value(&v) && ParseUInt(v, &o->m_Channels) && (o->m_Channels == 1 || o->m_Channels == 3 || o->m_Channels == 4);
            else if (arg == "--layers")
                ok = value(&v) && ParseLayers(v, &o->m_LayerMask);
            else if (arg == "--sdf")
                o->m_DistanceField = true;
            else if (arg == "--spread")
                ok = value(&v) && ParseFloat(v, &o->m_Spread) && o->m_Spread > 0.0f && o->m_Spread <= MAX_SPREAD;
            else if (arg == "--outline")
                ok = value(&v) && ParseFloat(v, &o->m_Outline) && o->m_Outline >= 0.0f;
            else if (arg == "--shadow")
            {
                std::string x, y;
                ok = value(&v) && ParsePair(v, ',', &x, &y) && ParseFloat(x.c_str(), &o->m_ShadowX) && ParseFloat(y.c_str(), &o->m_ShadowY);
            }
            else if (arg == "--alpha")
                ok = value(&v) && ParseFloat(v, &o->m_Alpha);
            else if (arg == "--outline-alpha")
                ok = value(&v) && ParseFloat(v, &o->m_OutlineAlpha);
            else if (arg == "--shadow-alpha")
                ok = value(&v) && ParseFloat(v, &o->m_ShadowAlpha);
            else if (arg == "--raw")
                o->m_Compress = false;
            else if (arg == "--compress")
                o->m_Compress = true;
            else if (arg == "--cache")
                ok = value(&v) && ParseSize(v, &o->m_CacheWidth, &o->m_CacheHeight);
            else if (arg == "--cell")
                ok = value(&v) && ParseSize(v, &o->m_CellWidth, &o->m_CellHeight);
            else if (arg.size() > 1 && arg[0] == '-')
                ok = false;
            else
                positional.push_back(argv[i]);
            if (!ok)
            {
                fprintf(stderr, "fontc: bad option %s\n", arg.c_str());
                return false;
            }
        }
        if (positional.size() != 2 || o->m_Material.empty())
            return false;
        o->m_Font = positional[0];
        o->m_Out = positional[1];
        return true;
    }

    bool ReadFile(const char* path, std::vector<uint8_t>* out)
    {
        FILE* f = fopen(path, "rb");
        if (!f)
            return false;
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            out->insert(out->end(), chunk, chunk + n);
        const bool ok = !ferror(f);
        fclose(f);
        return ok;
    }

    // Code points in order, each once.
    std::vector<uint32_t> CodePoints(const Options& o)
    {
        std::vector<uint32_t> code_points;
        if (!o.m_CharactersGiven)
        {
            for (uint32_t c = 32; c < 127; ++c)
                code_points.push_back(c);
            return code_points;
        }
        std::vector<uint32_t> decoded;
        DecodeUtf8(o.m_Characters, &decoded);
        for (uint32_t c : decoded)
        {
            if (std::find(code_points.begin(), code_points.end(), c) == code_points.end())
                code_points.push_back(c);
        }
        return code_points;
    }

    struct GlyphImage
    {
        uint32_t             m_Character;
        uint32_t             m_Width;
        uint32_t             m_Height; // ascent + descent, without padding
        uint32_t             m_Ascent;
        uint32_t             m_Descent;
        float                m_Advance;
        float                m_LeftBearing;
        std::vector<uint8_t> m_Coverage; // width x height, top row first
    };

    // One glyph's coverage (or distance field) with rows from its top down,
    // extended to reach the baseline. False when the image would be larger
    // than a cache can hold.
    bool RenderGlyph(const stbtt_fontinfo& font, const Options& o, float scale, int glyph_index, GlyphImage* image)
    {
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&font, glyph_index, &advance, &lsb);
        image->m_Advance = advance * scale;

        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&font, glyph_index, scale, scale, &x0, &y0, &x1, &y1);
        // Value 0.75 on the edge, 0.25 / spread less per pixel outside it.
        const int field_padding = o.m_DistanceField ? (int)ceilf(o.m_Spread * 3.0f) : 0;
        const int64_t box_width = (int64_t)x1 - x0 + 2 * field_padding;
        const int64_t box_height = (int64_t)y1 - y0 + 2 * field_padding;
        if (box_width > MAX_GLYPH_SIDE || box_height > MAX_GLYPH_SIDE)
        {
            fprintf(stderr, "fontc: glyph U+%04X would be %lldx%lld pixels, more than %u on a side\n", image->m_Character,
                    (long long)box_width, (long long)box_height, MAX_GLYPH_SIDE);
            return false;
        }

        int w = 0, h = 0;
        unsigned char* pixels = 0;
        if (o.m_DistanceField)
        {
            pixels = stbtt_GetGlyphSDF(&font, scale, glyph_index, field_padding, 191, 63.75f / o.m_Spread, &w, &h, &x0, &y0);
        }
        else
        {
            w = x1 - x0;
            h = y1 - y0;
            if (w > 0 && h > 0)
            {
                pixels = (unsigned char*)calloc((size_t)w * h, 1);
                stbtt_MakeGlyphBitmap(&font, pixels, w, h, w, scale, scale, glyph_index);
            }
        }
        if (!pixels || w <= 0 || h <= 0)
        {
            free(pixels);
            image->m_Width = image->m_Height = image->m_Ascent = image->m_Descent = 0;
            image->m_LeftBearing = 0.0f;
            return true;
        }

        // y grows downwards in the bitmap: rows y0 .. y0 + h - 1 relative to the baseline.
        const int top = std::min(y0, 0);
        const int bottom = std::max(y0 + h, 0);
        image->m_Width = (uint32_t)w;
        image->m_Ascent = (uint32_t)-top;
        image->m_Descent = (uint32_t)bottom;
        image->m_Height = (uint32_t)(bottom - top);
        image->m_LeftBearing = (float)x0;
        image->m_Coverage.assign((size_t)image->m_Width * image->m_Height, 0);
        for (int row = 0; row < h; ++row)
            memcpy(&image->m_Coverage[(size_t)(row + y0 - top) * w], pixels + (size_t)row * w, w);
        free(pixels);
        return true;
    }

    // The padded image in the output channels.
    std::vector<uint8_t> PaddedImage(const GlyphImage& image, uint32_t padding, uint32_t channels)
    {
        const uint32_t w = image.m_Width + 2 * padding;
        const uint32_t h = image.m_Height + 2 * padding;
        std::vector<uint8_t> out((size_t)w * h * channels, 0);
        for (uint32_t y = 0; y < image.m_Height; ++y)
        {
            for (uint32_t x = 0; x < image.m_Width; ++x)
            {
                const uint8_t v = image.m_Coverage[(size_t)y * image.m_Width + x];
                uint8_t* p = &out[(((size_t)(y + padding) * w) + x + padding) * channels];
                if (channels == 1)
                    p[0] = v;
                else if (channels == 3)
                    p[0] = p[1] = p[2] = v;
                else
                {
                    p[0] = p[1] = p[2] = 255;
                    p[3] = v;
                }
            }
        }
        return out;
    }

    bool AppendBytes(void* user_data, const void* bytes, uint32_t count)
    {
        std::vector<uint8_t>* out = (std::vector<uint8_t>*)user_data;
        out->insert(out->end(), (const uint8_t*)bytes, (const uint8_t*)bytes + count);
        return true;
    }

    // A flag byte, then the image raw (flag 0) or delta-coded and deflated (flag 1).
    bool EncodeGlyphData(const std::vector<uint8_t>& image, bool compress, std::vector<uint8_t>* out)
    {
        if (!compress)
        {
            out->push_back(0);
            out->insert(out->end(), image.begin(), image.end());
            return true;
        }
        std::vector<uint8_t> delta(image.size());
        uint8_t previous = 0;
        for (size_t i = 0; i < image.size(); ++i)
        {
            delta[i] = (uint8_t)(image[i] - previous);
            previous = image[i];
        }
        out->push_back(1);
        return tnZlib::DeflateBuffer(delta.data(), (uint32_t)delta.size(), 9, out, AppendBytes) == tnZlib::RESULT_OK;
    }

    uint32_t NextPowerOfTwo(uint32_t v)
    {
        uint32_t p = 1;
        while (p < v)
            p <<= 1;
        return p;
    }
}

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, &o))
    {
        Usage();
        return 2;
    }

    std::vector<uint8_t> ttf;
    if (!ReadFile(o.m_Font.c_str(), &ttf))
    {
        fprintf(stderr, "fontc: cannot read %s\n", o.m_Font.c_str());
        return 1;
    }
    // The reader trusts the file's offsets: they are checked first.
    tnFontCheck::Tables tables;
    std::string reason;
    if (!tnFontCheck::CheckFont(ttf.data(), ttf.size(), &tables, &reason))
    {
        fprintf(stderr, "fontc: %s is no font fontc can read: %s\n", o.m_Font.c_str(), reason.c_str());
        return 1;
    }
    stbtt_fontinfo font;
    const int offset = stbtt_GetFontOffsetForIndex(ttf.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font, ttf.data(), offset))
    {
        fprintf(stderr, "fontc: %s is no TrueType font\n", o.m_Font.c_str());
        return 1;
    }

    const float scale = stbtt_ScaleForPixelHeight(&font, (float)o.m_Size);
    int ascent = 0, descent = 0, line_gap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &line_gap);

    std::vector<GlyphImage> images;
    for (uint32_t c : CodePoints(o))
    {
        const int glyph_index = stbtt_FindGlyphIndex(&font, (int)c);
        if (glyph_index <= 0 || (uint32_t)glyph_index >= tables.m_GlyphCount)
        {
            fprintf(stderr, "fontc: %s has no glyph for U+%04X, left out\n", o.m_Font.c_str(), c);
            continue;
        }
        if (!tnFontCheck::CheckGlyph(ttf.data(), tables, (uint32_t)glyph_index, &reason))
        {
            fprintf(stderr, "fontc: %s is no font fontc can read: U+%04X: %s\n", o.m_Font.c_str(), c, reason.c_str());
            return 1;
        }
        GlyphImage image;
        image.m_Character = c;
        if (!RenderGlyph(font, o, scale, glyph_index, &image))
            return 1;
        images.push_back(image);
    }
    if (images.empty())
    {
        fprintf(stderr, "fontc: no glyphs\n");
        return 1;
    }

    // Cells hold every glyph with its baseline on one line.
    uint32_t max_width = 0, max_ascent = 0, max_descent = 0;
    for (const GlyphImage& image : images)
    {
        max_width = std::max(max_width, image.m_Width);
        max_ascent = std::max(max_ascent, image.m_Ascent);
        max_descent = std::max(max_descent, image.m_Descent);
    }
    const uint32_t cell_width = max_width + 2 * o.m_Padding;
    const uint32_t cell_height = max_ascent + max_descent + 2 * o.m_Padding;
    uint32_t cache_cell_width = cell_width, cache_cell_height = cell_height;
    if (o.m_CellWidth)
    {
        if (o.m_CellWidth < cell_width || o.m_CellHeight < cell_height)
        {
            fprintf(stderr, "fontc: cells of %ux%u cannot hold glyphs of %ux%u\n", o.m_CellWidth, o.m_CellHeight, cell_width, cell_height);
            return 1;
        }
        cache_cell_width = o.m_CellWidth;
        cache_cell_height = o.m_CellHeight;
    }

    uint32_t cache_width = o.m_CacheWidth, cache_height = o.m_CacheHeight;
    if (cache_width == 0)
    {
        cache_width = std::max(1024u, NextPowerOfTwo(cache_cell_width));
        const uint32_t columns = cache_width / cache_cell_width;
        const uint32_t rows = ((uint32_t)images.size() + columns - 1) / columns;
        cache_height = std::min(MAX_CACHE_SIDE, NextPowerOfTwo(rows * cache_cell_height));
        cache_height = std::max(cache_height, NextPowerOfTwo(cache_cell_height));
    }
    if (cache_width < cache_cell_width || cache_height < cache_cell_height || cache_width > 0xFFFF || cache_height > 0xFFFF)
    {
        fprintf(stderr, "fontc: a cache of %ux%u holds no cell of %ux%u\n", cache_width, cache_height, cache_cell_width, cache_cell_height);
        return 1;
    }

    std::vector<uint8_t> glyph_data;
    std::vector<tnRenderTDF::Glyph> glyphs(images.size());
    for (size_t i = 0; i < images.size(); ++i)
    {
        const GlyphImage& image = images[i];
        tnRenderTDF::Glyph& g = glyphs[i];
        memset(&g, 0, sizeof(g));
        g.m_Character = image.m_Character;
        g.m_Width = image.m_Width;
        g.m_Advance = image.m_Advance;
        g.m_LeftBearing = image.m_LeftBearing;
        g.m_Ascent = image.m_Ascent;
        g.m_Descent = image.m_Descent;
        if (image.m_Width == 0)
            continue; // nothing to upload
        g.m_GlyphDataOffset = glyph_data.size();
        if (!EncodeGlyphData(PaddedImage(image, o.m_Padding, o.m_Channels), o.m_Compress, &glyph_data))
        {
            fprintf(stderr, "fontc: cannot compress glyph U+%04X\n", image.m_Character);
            return 1;
        }
        g.m_GlyphDataSize = glyph_data.size() - g.m_GlyphDataOffset;
    }

    tnRenderTDF::FontMap font_map;
    memset(&font_map, 0, sizeof(font_map));
    font_map.m_Glyphs.m_Data = glyphs.data();
    font_map.m_Glyphs.m_ArrayCount = (uint32_t)glyphs.size();
    font_map.m_Material = o.m_Material.c_str();
    font_map.m_ShadowX = o.m_ShadowX;
    font_map.m_ShadowY = o.m_ShadowY;
    font_map.m_MaxAscent = ascent * scale;
    font_map.m_MaxDescent = -descent * scale;
    font_map.m_ImageFormat = o.m_DistanceField ? tnRenderTDF::TYPE_DISTANCE_FIELD : tnRenderTDF::TYPE_BITMAP;
    font_map.m_SdfSpread = o.m_DistanceField ? o.m_Spread : 1.0f;
    font_map.m_SdfOffset = 0.0f;
    // Field values: 0.75 on the edge, 0.25 / spread less per pixel outside.
    font_map.m_SdfOutline = o.m_DistanceField ? o.m_Outline * 0.25f / o.m_Spread : 0.0f;
    font_map.m_SdfShadow = 0.0f;
    font_map.m_CacheWidth = cache_width;
    font_map.m_CacheHeight = cache_height;
    font_map.m_GlyphPadding = o.m_Padding;
    font_map.m_CacheCellWidth = cache_cell_width;
    font_map.m_CacheCellHeight = cache_cell_height;
    font_map.m_GlyphChannels = o.m_Channels;
    font_map.m_GlyphData.m_Data = glyph_data.data();
    font_map.m_GlyphData.m_ArrayCount = (uint32_t)glyph_data.size();
    font_map.m_Alpha = o.m_Alpha;
    font_map.m_OutlineAlpha = o.m_OutlineAlpha;
    font_map.m_ShadowAlpha = o.m_ShadowAlpha;
    font_map.m_CacheCellMaxAscent = max_ascent;
    font_map.m_LayerMask = o.m_LayerMask;

    if (tnTDF::SaveMessageToFile(&font_map, tnRenderTDF::FontMap::m_TDFDescriptor, o.m_Out.c_str()) != tnTDF::RESULT_OK)
    {
        fprintf(stderr, "fontc: cannot write %s\n", o.m_Out.c_str());
        return 1;
    }
    return 0;
}
