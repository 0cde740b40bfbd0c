// The texture-set compiler: frames, texture coordinates and sizes, trimmed
// geometry and tile hulls of the compiled test sets, and refused descriptions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string.h>
#include <string>
#include <vector>

#include "common/spawn_wait.h"
#include "common/temp_dir.h"
#include "gamesys/texture_set_tdf.h"
#include "tdf/tdf.h"

namespace
{
    using tnGameSystemTDF::TextureSet;

    // Checks the texture-set compiler in two ways. The first three tests load already compiled
    // sets through this holder, which frees the set at the end of the test, and compare their
    // arrays with values worked out by hand. The last test runs the compiler as a child process on
    // small descriptions and checks its exit code and what it wrote to stderr.
    struct Loaded
    {
        explicit Loaded(const char* name)
        {
            const std::string path = std::string(TN_GAMESYS_FIXTURE_DIR) + "/" + name;
            // A constructor cannot use the fatal ASSERT macros, which return, so a failed load
            // leaves m_Set null and each test asserts on the pointer before using it.
            EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessageFromFile(path.c_str(), TextureSet::m_TDFDescriptor, (void**)&m_Set)) << path;
        }
        ~Loaded() { tnTDF::FreeLoadedMessage(m_Set); }

        TextureSet* m_Set = 0;
    };

    // The floats are stored as raw bytes; copying them avoids any demand on the alignment of the
    // byte array.
    std::vector<float> Floats(const tnTDF::RepeatedField<uint8_t>& bytes)
    {
        std::vector<float> out(bytes.m_ArrayCount / 4);
        memcpy(out.data(), bytes.m_Data, out.size() * 4);
        return out;
    }

    // Compares as many floats as expected holds, so the array behind actual must have at least
    // that many.
    void ExpectFloats(const std::vector<float>& expected, const float* actual)
    {
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_FLOAT_EQ(expected[i], actual[i]) << "float " << i;
    }

    TEST(TextureSetCompilerTest, FramesRunRowByRowWithBottomLeftFirstCorners)
    {
        Loaded loaded("frames.texturesetc");
        const TextureSet* set = loaded.m_Set;
        ASSERT_NE(nullptr, set);
        EXPECT_STREQ("/frames.texturec", set->m_Texture);
        EXPECT_EQ(4u, set->m_TileWidth);
        EXPECT_EQ(4u, set->m_TileHeight);
        // A 16 x 8 image cut into 4 x 4 tiles gives 4 columns and 2 rows, so 8 frames.
        EXPECT_EQ(8u, set->m_TileCount);
        EXPECT_EQ(0u, set->m_UseGeometries);
        EXPECT_EQ(0u, set->m_ConvexHulls.m_ArrayCount);

        const std::vector<float> uv = Floats(set->m_TexCoords);
        // Eight frames with four corners of two floats each.
        ASSERT_EQ(8u * 8u, uv.size());
        // Frame 0 is the image's top-left 4 x 4 of 16 x 8; v grows downwards in the image.
        ExpectFloats({0.0f, 0.5f, 0.0f, 0.0f, 0.25f, 0.0f, 0.25f, 0.5f}, &uv[0]);
        // Frame 5: second row, second column.
        ExpectFloats({0.25f, 1.0f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f}, &uv[8 * 5]);
        const std::vector<float> dims = Floats(set->m_TexDims);
        ASSERT_EQ(16u, dims.size());
        // Two floats per frame, so 14 and 15 are the width and height of frame 7, the last one.
        EXPECT_FLOAT_EQ(4.0f, dims[14]);
        EXPECT_FLOAT_EQ(4.0f, dims[15]);

        ASSERT_EQ(7u, set->m_Animations.m_ArrayCount);
        const tnGameSystemTDF::TextureSetAnimation& loop = set->m_Animations[1];
        EXPECT_STREQ("loop4", loop.m_Id);
        EXPECT_EQ(0u, loop.m_Start);
        // The end is exclusive: 0 to 4 covers frames 0, 1, 2 and 3.
        EXPECT_EQ(4u, loop.m_End);
        EXPECT_EQ(8u, loop.m_Fps);
        EXPECT_EQ(tnGameSystemTDF::PLAYBACK_LOOP_FORWARD, loop.m_Playback);
        EXPECT_EQ(4u, loop.m_Width);
        EXPECT_EQ(1u, set->m_Animations[6].m_FlipHorizontal);
        EXPECT_EQ(0u, set->m_Animations[6].m_FlipVertical);
        EXPECT_EQ(tnGameSystemTDF::PLAYBACK_NONE, set->m_Animations[0].m_Playback);
    }

    TEST(TextureSetCompilerTest, TrimmedGeometryIsTheRectangleOfVisiblePixels)
    {
        Loaded loaded("trimmed.texturesetc");
        const TextureSet* set = loaded.m_Set;
        ASSERT_NE(nullptr, set);
        EXPECT_EQ(1u, set->m_UseGeometries);
        ASSERT_EQ(8u, set->m_Geometries.m_ArrayCount);
        ASSERT_EQ(8u, set->m_FrameIndices.m_ArrayCount);
        EXPECT_EQ(7u, set->m_FrameIndices[7]);

        const tnGameSystemTDF::SpriteGeometry& whole = set->m_Geometries[0];
        ASSERT_EQ(8u, whole.m_Vertices.m_ArrayCount);
        // Positions are fractions of the frame measured from its centre, with y upwards, in the
        // same corner order as the texture coordinates. A frame without trimming spans -0.5 to
        // 0.5.
        ExpectFloats({-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f}, whole.m_Vertices.m_Data);
        // Two triangles that share the diagonal between corners 0 and 2.
        const uint32_t indices[] = {0, 1, 2, 2, 3, 0};
        ASSERT_EQ(6u, whole.m_Indices.m_ArrayCount);
        EXPECT_EQ(0, memcmp(indices, whole.m_Indices.m_Data, sizeof(indices)));

        // Frame 7 at image pixels (12..16, 4..8) shows only its middle 2 x 2.
        const tnGameSystemTDF::SpriteGeometry& middle = set->m_Geometries[7];
        // Two of four pixels are visible around the centre, so the rectangle reaches 1/4 of the
        // frame to each side.
        ExpectFloats({-0.25f, -0.25f, -0.25f, 0.25f, 0.25f, 0.25f, 0.25f, -0.25f}, middle.m_Vertices.m_Data);
        // The visible pixels are x 13 to 15 of 16 and y 5 to 7 of 8. The bottom edge, 7/8, comes
        // first because v grows downwards.
        ExpectFloats({13.0f / 16, 7.0f / 8, 13.0f / 16, 5.0f / 8, 15.0f / 16, 5.0f / 8, 15.0f / 16, 7.0f / 8}, middle.m_Uvs.m_Data);
        // The width stays that of the whole frame, not of the trimmed part.
        EXPECT_EQ(4u, middle.m_Width);
    }

    TEST(TextureSetCompilerTest, HullsGiveEveryTileAnEntryAndKeepTheirPoints)
    {
        Loaded loaded("tiles.texturesetc");
        const TextureSet* set = loaded.m_Set;
        ASSERT_NE(nullptr, set);
        EXPECT_EQ(4u, set->m_TileCount);
        ASSERT_EQ(4u, set->m_ConvexHulls.m_ArrayCount);
        struct Case { uint32_t index; uint32_t count; const char* group; };
        // The index counts points, not floats. Tile 0 takes points 0 to 3 and tile 2 takes points
        // 4 to 6. A tile without a hull has count 0, an empty group and the index where the next
        // hull would begin.
        const Case cases[] = {{0, 4, "wall"}, {4, 0, ""}, {4, 3, "water"}, {7, 0, ""}};
        for (uint32_t t = 0; t < 4; ++t)
        {
            SCOPED_TRACE(t);
            EXPECT_EQ(cases[t].index, set->m_ConvexHulls[t].m_Index);
            EXPECT_EQ(cases[t].count, set->m_ConvexHulls[t].m_Count);
            EXPECT_STREQ(cases[t].group, set->m_ConvexHulls[t].m_CollisionGroup);
        }
        // 4 + 3 = 7 points of two floats each; the first eight floats belong to the wall, the last
        // six to the water.
        ASSERT_EQ(14u, set->m_CollisionHullPoints.m_ArrayCount);
        ExpectFloats({0, 0, 3, 0, 3, 3, 0, 3, 0, 0, 3, 0, 0, 3}, set->m_CollisionHullPoints.m_Data);
        ASSERT_EQ(2u, set->m_CollisionGroups.m_ArrayCount);
        EXPECT_STREQ("wall", set->m_CollisionGroups[0]);
        EXPECT_STREQ("water", set->m_CollisionGroups[1]);
    }

    // Each refused description exits 1 with its reason on stderr (and, in the
    // sanitizer builds, without a leak, which would change the exit code).
    TEST(TextureSetCompilerTest, RefusesBrokenDescriptions)
    {
        tnTest::TempDir dir("tn_texturesetc");
        const std::string image = std::string(TN_GAMESYS_FIXTURE_DIR) + "/frames.png";
        // The shared opening lines of most cases. The valid case proves that they are accepted, so
        // a refusal comes from what a case adds or leaves out.
        const std::string head = "image " + image + "\ntexture /frames.texturec\n";
        // A null reason marks a description that must compile: exit code 0 and nothing on stderr.
        struct Case { const char* what; std::string text; const char* reason; };
        const Case cases[] = {
            {"valid", head + "tile 4 4\nanimation a 0 2 fps 12\nanimation b 2 4\n", nullptr},
            {"no tile", head, "image, texture and tile are required"},
            {"zero tile", head + "tile 0 4\n", "tile wants two positive sizes"},
            {"tile beyond the image", head + "tile 32 32\n", "the image is smaller than one tile"},
            {"animation past the frames", head + "tile 4 4\nanimation a 0 9\n", "animation a ends beyond the 8 frames"},
            {"empty animation", head + "tile 4 4\nanimation a 2 2\n", "animation wants start < end"},
            {"unknown playback", head + "tile 4 4\nanimation a 0 1 playback sideways\n", "unknown playback sideways"},
            {"fps 0", head + "tile 4 4\nanimation a 0 1 fps 0\n", "fps wants a whole number above 0, got 0"},
            {"an id twice", head + "tile 4 4\nanimation a 0 1\nanimation a 1 2\n", "animation a is named twice"},
            {"relative texture", "image " + image + "\ntexture frames.texturec\ntile 4 4\n",
             "texture wants a resource path from the root (\"/...\"), got frames.texturec"},
            {"hull of two points", head + "tile 4 4\nhull 0 g 0 0 1 1\n", "a hull wants at least three points"},
            {"hull past the tiles", head + "tile 4 4\nhull 8 g 0 0 1 0 1 1\n", "hull of tile 8 beyond the 8 tiles"},
            {"unknown line", head + "tile 4 4\nsparkle\n", "cannot read the line"},
            {"missing image", "image /nowhere.png\ntexture /t.texturec\ntile 4 4\n", "cannot read the image /nowhere.png"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            dir.Write("set.atlas", c.text);
            const std::string errors = dir.File("stderr.txt");
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // Sends the child's descriptor 2 to a file. O_TRUNC empties it for each case, so text
            // from the case before cannot satisfy the search.
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int status = tnTest::SpawnAndWait({TN_TEXTURESETC, dir.File("set.atlas"), dir.File("set.texturesetc")}, &actions);
            posix_spawn_file_actions_destroy(&actions);
            EXPECT_EQ(c.reason ? 1 : 0, status);
            std::ifstream in(errors);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (c.reason)
            {
                // The complaint must also name the program and the description it was reading.
                EXPECT_NE(std::string::npos, text.find(std::string("texturesetc: ") + dir.File("set.atlas"))) << text;
                EXPECT_NE(std::string::npos, text.find(c.reason)) << text;
            }
            else
            {
                EXPECT_EQ("", text);
            }
        }
    }
}
