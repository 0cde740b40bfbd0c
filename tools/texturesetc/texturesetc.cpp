// texturesetc: compiles a text description of a texture set (a PNG cut into
// equal frames or tiles, flip-book animations, optional trimmed geometry and
// tile collision hulls) into a `texture_set` message (.texturesetc).
//
//   texturesetc <description> <out.texturesetc>
//
// Description lines ("#" starts a comment; paths are relative to the file):
//   image <file.png>                   the picture; frames run row by row from the top left
//   texture <resource path>            the compiled texture the set names, from the root ("/...")
//   tile <width> <height>              frame size in pixels
//   animation <id> <start> <end> [fps N] [playback MODE] [flip_horizontal] [flip_vertical]
//                                      frames start up to but not including end; ids are
//                                      unique, N is above 0 (30); MODE is none,
//                                      once_forward, once_backward, loop_forward, loop_backward,
//                                      loop_pingpong or once_pingpong
//   trim                               each frame also gets the rectangle around its
//                                      non-transparent pixels as trimmed geometry
//   hull <tile> <group> <x y>...       collision hull of a tile, pixels from its bottom left
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gamesys/texture_set_tdf.h"
#include "tdf/tdf.h"
#include "tlib/codec/image.h"

namespace
{
    struct Animation
    {
        std::string m_Id;
        uint32_t    m_Start = 0;
        uint32_t    m_End = 0;
        uint32_t    m_Fps = 30;
        uint32_t    m_Playback = tnGameSystemTDF::PLAYBACK_ONCE_FORWARD;
        bool        m_FlipHorizontal = false;
        bool        m_FlipVertical = false;
    };

    struct Hull
    {
        uint32_t           m_Tile = 0;
        std::string        m_Group;
        std::vector<float> m_Points;
    };

    struct Description
    {
        std::string            m_Image;
        std::string            m_Texture;
        uint32_t               m_TileWidth = 0;
        uint32_t               m_TileHeight = 0;
        bool                   m_Trim = false;
        std::vector<Animation> m_Animations;
        std::vector<Hull>      m_Hulls;
    };

    const char* const PLAYBACK_NAMES[] = {"none", "once_forward", "once_backward", "loop_forward",
                                          "loop_backward", "loop_pingpong", "once_pingpong"};

    std::string g_Where;

    int Fail(const std::string& what)
    {
        fprintf(stderr, "texturesetc: %s%s\n", g_Where.c_str(), what.c_str());
        return 1;
    }

    bool ParseUInt(const std::string& text, uint32_t* out)
    {
        char* end = 0;
        unsigned long value = strtoul(text.c_str(), &end, 10);
        if (text.empty() || *end != 0 || value > 0xFFFFFFFFul || text[0] == '-')
            return false;
        *out = (uint32_t)value;
        return true;
    }

    bool ParseFloat(const std::string& text, float* out)
    {
        char* end = 0;
        *out = strtof(text.c_str(), &end);
        return !text.empty() && *end == 0 && isfinite(*out);
    }

    std::string Folder(const std::string& path)
    {
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

    bool ReadFile(const std::string& path, std::string* out)
    {
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            out->append(chunk, n);
        bool ok = !ferror(f);
        fclose(f);
        return ok;
    }

    // 0 on success, else the exit code after the message.
    int ParseLine(const std::vector<std::string>& words, const std::string& folder, Description* d)
    {
        const std::string& key = words[0];
        if (key == "image" && words.size() == 2)
            d->m_Image = words[1][0] == '/' ? words[1] : folder + words[1];
        else if (key == "texture" && words.size() == 2)
        {
            // The engine acquires resources by absolute path only.
            if (words[1][0] != '/')
                return Fail("texture wants a resource path from the root (\"/...\"), got " + words[1]);
            d->m_Texture = words[1];
        }
        else if (key == "tile" && words.size() == 3)
        {
            if (!ParseUInt(words[1], &d->m_TileWidth) || !ParseUInt(words[2], &d->m_TileHeight) || !d->m_TileWidth || !d->m_TileHeight)
                return Fail("tile wants two positive sizes");
        }
        else if (key == "trim" && words.size() == 1)
            d->m_Trim = true;
        else if (key == "animation" && words.size() >= 4)
        {
            Animation a;
            a.m_Id = words[1];
            if (!ParseUInt(words[2], &a.m_Start) || !ParseUInt(words[3], &a.m_End) || a.m_End <= a.m_Start)
                return Fail("animation wants start < end");
            for (size_t i = 4; i < words.size(); ++i)
            {
                if (words[i] == "fps" && i + 1 < words.size())
                {
                    if (!ParseUInt(words[++i], &a.m_Fps) || a.m_Fps == 0)
                        return Fail("fps wants a whole number above 0, got " + words[i]);
                }
                else if (words[i] == "playback" && i + 1 < words.size())
                {
                    const std::string& mode = words[++i];
                    uint32_t m = 0;
                    while (m < 7 && mode != PLAYBACK_NAMES[m])
                        ++m;
                    if (m == 7)
                        return Fail("unknown playback " + mode);
                    a.m_Playback = m;
                }
                else if (words[i] == "flip_horizontal")
                    a.m_FlipHorizontal = true;
                else if (words[i] == "flip_vertical")
                    a.m_FlipVertical = true;
                else
                    return Fail("unknown animation option " + words[i]);
            }
            // The set finds animations by id: a second one of an id is never played.
            for (const Animation& other : d->m_Animations)
            {
                if (other.m_Id == a.m_Id)
                    return Fail("animation " + a.m_Id + " is named twice");
            }
            d->m_Animations.push_back(a);
        }
        else if (key == "hull" && words.size() >= 3 && words.size() % 2 == 1)
        {
            Hull h;
            if (!ParseUInt(words[1], &h.m_Tile))
                return Fail("bad hull tile");
            h.m_Group = words[2];
            for (size_t i = 3; i < words.size(); ++i)
            {
                float v;
                if (!ParseFloat(words[i], &v))
                    return Fail("bad hull point " + words[i]);
                h.m_Points.push_back(v);
            }
            if (h.m_Points.size() < 6)
                return Fail("a hull wants at least three points");
            d->m_Hulls.push_back(h);
        }
        else
            return Fail("cannot read the line");
        return 0;
    }

    void AppendFloats(std::vector<uint8_t>& bytes, std::initializer_list<float> values)
    {
        for (float v : values)
        {
            uint8_t b[4];
            memcpy(b, &v, 4);
            bytes.insert(bytes.end(), b, b + 4);
        }
    }

    // A decoded image, freed on every way out.
    struct LoadedImage
    {
        ~LoadedImage() { tnImage::Free(&m_Image); }
        tnImage::Image m_Image;
    };

    // The alpha of pixel (x, y), rows from the top.
    uint8_t Alpha(const tnImage::Image& image, uint32_t x, uint32_t y)
    {
        if (image.m_Type != tnImage::TYPE_RGBA)
            return 255;
        return ((const uint8_t*)image.m_Buffer)[((size_t)y * image.m_Width + x) * 4 + 3];
    }
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: texturesetc <description> <out.texturesetc>\n");
        return 2;
    }
    const std::string desc_path = argv[1];
    std::string text;
    if (!ReadFile(desc_path, &text))
        return Fail("cannot read " + desc_path);

    Description d;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
    {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty())
            continue;
        g_Where = desc_path + ":" + std::to_string(number) + ": ";
        if (int r = ParseLine(words, Folder(desc_path), &d))
            return r;
    }
    g_Where = desc_path + ": ";
    if (d.m_Image.empty() || d.m_Texture.empty() || !d.m_TileWidth)
        return Fail("image, texture and tile are required");

    std::string file;
    LoadedImage loaded;
    tnImage::Image& image = loaded.m_Image;
    if (!ReadFile(d.m_Image, &file) || file.empty() || tnImage::Load(file.data(), (uint32_t)file.size(), false, &image) != tnImage::RESULT_OK)
        return Fail("cannot read the image " + d.m_Image);
    const uint32_t columns = image.m_Width / d.m_TileWidth;
    const uint32_t rows = image.m_Height / d.m_TileHeight;
    const uint32_t frame_count = columns * rows;
    if (frame_count == 0)
        return Fail("the image is smaller than one tile");
    for (const Animation& a : d.m_Animations)
        if (a.m_End > frame_count)
            return Fail("animation " + a.m_Id + " ends beyond the " + std::to_string(frame_count) + " frames");

    const float inv_w = 1.0f / image.m_Width;
    const float inv_h = 1.0f / image.m_Height;
    const float tw = (float)d.m_TileWidth, th = (float)d.m_TileHeight;
    std::vector<uint8_t> tex_coords, tex_dims;
    std::vector<tnGameSystemTDF::SpriteGeometry> geometries(d.m_Trim ? frame_count : 0);
    std::vector<std::vector<float>> geometry_floats(frame_count * 2);
    std::vector<uint32_t> frame_indices;
    static uint32_t quad_indices[] = {0, 1, 2, 2, 3, 0};
    for (uint32_t f = 0; f < frame_count; ++f)
    {
        const uint32_t px = (f % columns) * d.m_TileWidth;
        const uint32_t py = (f / columns) * d.m_TileHeight; // from the top
        // Texture rows run from the top, so the frame's bottom has the larger v.
        const float u0 = px * inv_w, u1 = (px + tw) * inv_w;
        const float v_top = py * inv_h, v_bottom = (py + th) * inv_h;
        AppendFloats(tex_coords, {u0, v_bottom, u0, v_top, u1, v_top, u1, v_bottom});
        AppendFloats(tex_dims, {tw, th});
        if (!d.m_Trim)
            continue;

        // The rectangle around the frame's visible pixels, the whole frame when it has none.
        uint32_t x0 = d.m_TileWidth, y0 = d.m_TileHeight, x1 = 0, y1 = 0;
        for (uint32_t y = 0; y < d.m_TileHeight; ++y)
            for (uint32_t x = 0; x < d.m_TileWidth; ++x)
                if (Alpha(image, px + x, py + y) != 0)
                {
                    x0 = x < x0 ? x : x0;
                    y0 = y < y0 ? y : y0;
                    x1 = x + 1 > x1 ? x + 1 : x1;
                    y1 = y + 1 > y1 ? y + 1 : y1;
                }
        if (x1 == 0)
        {
            x0 = y0 = 0;
            x1 = d.m_TileWidth;
            y1 = d.m_TileHeight;
        }
        const float left = x0 / tw - 0.5f, right = x1 / tw - 0.5f;
        const float bottom = 0.5f - y1 / th, top = 0.5f - y0 / th;
        const float ul = (px + x0) * inv_w, ur = (px + x1) * inv_w;
        const float vb = (py + y1) * inv_h, vt = (py + y0) * inv_h;
        std::vector<float>& vertices = geometry_floats[2 * f];
        std::vector<float>& uvs = geometry_floats[2 * f + 1];
        vertices = {left, bottom, left, top, right, top, right, bottom};
        uvs = {ul, vb, ul, vt, ur, vt, ur, vb};
        tnGameSystemTDF::SpriteGeometry& g = geometries[f];
        memset((void*)&g, 0, sizeof(g));
        g.m_Width = d.m_TileWidth;
        g.m_Height = d.m_TileHeight;
        g.m_Vertices.m_Data = vertices.data();
        g.m_Vertices.m_ArrayCount = (uint32_t)vertices.size();
        g.m_Uvs.m_Data = uvs.data();
        g.m_Uvs.m_ArrayCount = (uint32_t)uvs.size();
        g.m_Indices.m_Data = quad_indices;
        g.m_Indices.m_ArrayCount = 6;
        frame_indices.push_back(f);
    }

    std::vector<tnGameSystemTDF::TextureSetAnimation> animations(d.m_Animations.size());
    for (size_t i = 0; i < animations.size(); ++i)
    {
        const Animation& a = d.m_Animations[i];
        tnGameSystemTDF::TextureSetAnimation& out = animations[i];
        memset((void*)&out, 0, sizeof(out));
        out.m_Id = a.m_Id.c_str();
        out.m_Width = d.m_TileWidth;
        out.m_Height = d.m_TileHeight;
        out.m_Start = a.m_Start;
        out.m_End = a.m_End;
        out.m_Fps = a.m_Fps;
        out.m_Playback = (tnGameSystemTDF::Playback)a.m_Playback;
        out.m_FlipHorizontal = a.m_FlipHorizontal;
        out.m_FlipVertical = a.m_FlipVertical;
        out.m_IsAnimation = 1;
    }

    // With hulls, one entry per tile; tiles without a hull have none of its points.
    std::vector<tnGameSystemTDF::ConvexHull> hulls;
    std::vector<float> hull_points;
    std::vector<std::string> groups;
    if (!d.m_Hulls.empty())
    {
        std::map<uint32_t, const Hull*> by_tile;
        for (const Hull& h : d.m_Hulls)
        {
            if (h.m_Tile >= frame_count)
                return Fail("hull of tile " + std::to_string(h.m_Tile) + " beyond the " + std::to_string(frame_count) + " tiles");
            by_tile[h.m_Tile] = &h;
        }
        hulls.resize(frame_count);
        for (uint32_t t = 0; t < frame_count; ++t)
        {
            tnGameSystemTDF::ConvexHull& out = hulls[t];
            out.m_Index = (uint32_t)hull_points.size() / 2;
            out.m_Count = 0;
            out.m_CollisionGroup = "";
            auto it = by_tile.find(t);
            if (it == by_tile.end())
                continue;
            const Hull& h = *it->second;
            hull_points.insert(hull_points.end(), h.m_Points.begin(), h.m_Points.end());
            out.m_Count = (uint32_t)h.m_Points.size() / 2;
            out.m_CollisionGroup = h.m_Group.c_str();
            bool known = false;
            for (const std::string& g : groups)
                known = known || g == h.m_Group;
            if (!known)
                groups.push_back(h.m_Group);
        }
    }
    std::vector<const char*> group_names;
    for (const std::string& g : groups)
        group_names.push_back(g.c_str());

    tnGameSystemTDF::TextureSet set;
    memset((void*)&set, 0, sizeof(set));
    set.m_Texture = d.m_Texture.c_str();
    set.m_Animations.m_Data = animations.data();
    set.m_Animations.m_ArrayCount = (uint32_t)animations.size();
    set.m_ConvexHulls.m_Data = hulls.data();
    set.m_ConvexHulls.m_ArrayCount = (uint32_t)hulls.size();
    set.m_TileWidth = d.m_TileWidth;
    set.m_TileHeight = d.m_TileHeight;
    set.m_TileCount = frame_count;
    set.m_CollisionHullPoints.m_Data = hull_points.data();
    set.m_CollisionHullPoints.m_ArrayCount = (uint32_t)hull_points.size();
    set.m_CollisionGroups.m_Data = group_names.data();
    set.m_CollisionGroups.m_ArrayCount = (uint32_t)group_names.size();
    set.m_TexCoords.m_Data = tex_coords.data();
    set.m_TexCoords.m_ArrayCount = (uint32_t)tex_coords.size();
    set.m_TexDims.m_Data = tex_dims.data();
    set.m_TexDims.m_ArrayCount = (uint32_t)tex_dims.size();
    set.m_Geometries.m_Data = geometries.data();
    set.m_Geometries.m_ArrayCount = (uint32_t)geometries.size();
    set.m_UseGeometries = d.m_Trim ? 1 : 0;
    set.m_FrameIndices.m_Data = frame_indices.data();
    set.m_FrameIndices.m_ArrayCount = (uint32_t)frame_indices.size();

    if (tnTDF::SaveMessageToFile(&set, tnGameSystemTDF::TextureSet::m_TDFDescriptor, argv[2]) != tnTDF::RESULT_OK)
        return Fail(std::string("cannot write ") + argv[2]);
    return 0;
}
