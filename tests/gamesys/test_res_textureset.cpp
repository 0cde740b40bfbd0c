// Texture-set resources: texture, animation index and hull set from the
// compiled sets, tiles larger than the texture, recreates with another
// texture, and tables that do not hold the frames the set names.
#include "gamesys/visual_test_util.h"

#include "common/log_capture.h"
#include "gamesys/resources/res_textureset.h"
#include "physics/grid_shape_2d.h"

namespace
{
    using tnGameSystem::TextureSetResource;

    using TextureSetTest = tnTest::GameSysPhysicsTest;

    // Get yields a pointer to the stored index, or null for an unknown id. Absence is reported as
    // ~0u rather than 0, because 0 is a valid index: "once" in /twice_ids.texturesetc has it.
    uint32_t AnimationIndex(TextureSetResource* set, const char* id)
    {
        uint32_t* index = set->m_AnimationIds.Get(tnHashString64(id));
        return index ? *index : ~0u;
    }

    TEST_F(TextureSetTest, AnAtlasHoldsItsTextureAndIndexesItsAnimations)
    {
        TextureSetResource* set = Get<TextureSetResource>("/frames.texturesetc");
        ASSERT_NE(nullptr, set);
        // This Get takes a second reference to the texture, so the count is 2 until the Release
        // below. Without that Release the check for a count of 1 would fail and the texture would
        // outlive the set.
        EXPECT_EQ(Get<void>("/frames.texturec"), (void*)set->m_Texture);
        Release(set->m_Texture);
        EXPECT_EQ(tnHashString64("/frames.texturec"), set->m_TexturePath);
        EXPECT_EQ(1u, RefCount("/frames.texturec"));
        EXPECT_EQ(1u, AnimationIndex(set, "loop4"));
        EXPECT_EQ(~0u, AnimationIndex(set, "absent"));

        // Without hulls: no collision groups and a hull set of no hulls.
        EXPECT_EQ(0u, set->m_HullCollisionGroups.Size());
        ASSERT_NE(nullptr, set->m_HullSet);
        EXPECT_EQ(0u, set->m_HullSet->m_HullCount);
        EXPECT_EQ(0u, set->m_HullSet->m_VertexCount);

        const uint32_t file_size = Descriptor("/frames.texturesetc").m_FileSize;
        // The size is exact: 0 + 84 + 120 makes 204 bytes on top of the file's own size, so a
        // change in what the loader counts must be followed here.
        EXPECT_EQ(8 * 0 + 12 * 7 + file_size + 120, Descriptor("/frames.texturesetc").m_ResourceSize);
        Release(set);
        EXPECT_EQ(0u, RefCount("/frames.texturec"));
    }

    TEST_F(TextureSetTest, OfTwoAnimationsWithOneIdTheLaterOneIsFound)
    {
        TextureSetResource* set = Get<TextureSetResource>("/twice_ids.texturesetc");
        ASSERT_NE(nullptr, set);
        // The stored value is a position in the set's animation list, and a later entry replaces
        // an earlier one with the same id.
        EXPECT_EQ(0u, AnimationIndex(set, "once"));
        EXPECT_EQ(2u, AnimationIndex(set, "twice"));
        Release(set);
    }

    TEST_F(TextureSetTest, HullPointsSpanATileFromMinusToPlusAHalf)
    {
        TextureSetResource* set = Get<TextureSetResource>("/tiles.texturesetc");
        ASSERT_NE(nullptr, set);
        ASSERT_EQ(4u, set->m_HullCollisionGroups.Size());
        EXPECT_EQ(tnHashString64("wall"), set->m_HullCollisionGroups[0]);
        EXPECT_EQ(tnHashString64("water"), set->m_HullCollisionGroups[2]);
        const tnPhysics::HullSet2D* hulls = set->m_HullSet;
        ASSERT_NE(nullptr, hulls);
        ASSERT_EQ(4u, hulls->m_HullCount);
        // m_Index counts points, not floats: hull 2 starts at point 4 and has 3, so its
        // coordinates are m_Vertices[8] to m_Vertices[13], the triangle that ends the expected
        // list. The 7 points are x, y pairs, hence 14 floats.
        EXPECT_EQ(4, hulls->m_Hulls[2].m_Index);
        EXPECT_EQ(3, hulls->m_Hulls[2].m_Count);
        ASSERT_EQ(7u, hulls->m_VertexCount);
        const float expected[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f};
        for (uint32_t i = 0; i < 14; ++i)
            EXPECT_FLOAT_EQ(expected[i], hulls->m_Vertices[i]) << i;
        Release(set);
    }

    TEST_F(TextureSetTest, A3DGameKeepsTheGroupsWithoutAHullSet)
    {
        // The flag has to be set before the load, since that is when a hull set is built or left
        // out.
        m_CollisionObjectContext.m_3D = true;
        TextureSetResource* set = Get<TextureSetResource>("/tiles.texturesetc");
        ASSERT_NE(nullptr, set);
        EXPECT_EQ(4u, set->m_HullCollisionGroups.Size());
        EXPECT_EQ(nullptr, set->m_HullSet);
        Release(set);
    }

    TEST_F(TextureSetTest, TilesLargerThanTheTextureAreRefusedAndTheTextureGivenBack)
    {
        EXPECT_EQ(tnResource::RESULT_INVALID_DATA, TryGet("/big_tiles.texturesetc"));
        EXPECT_EQ(0u, RefCount("/square32.texturec"));
        EXPECT_EQ(0u, RefCount("/big_tiles.texturesetc"));
    }

    TEST_F(TextureSetTest, TablesShortOfTheFramesTheSetNamesAreRefused)
    {
        const char* const cases[] = {
            "/bad_short_coords.texturesetc", "/bad_short_dims.texturesetc", "/bad_frame_index.texturesetc",
            "/bad_geometry_vertices.texturesetc", "/bad_geometry_indices.texturesetc", "/bad_geometry_index.texturesetc",
            "/bad_hull_tile_1.texturesetc", "/bad_hull_tile_0.texturesetc", "/bad_empty_animation.texturesetc",
        };
        // One capture spans the whole loop, so the count at the end is a total: nine paths, one
        // message each.
        tnTest::LogCapture log;
        for (const char* path : cases)
        {
            SCOPED_TRACE(path);
            EXPECT_EQ(tnResource::RESULT_INVALID_DATA, TryGet(path));
            EXPECT_EQ(0u, RefCount("/frames.texturec"));
        }
        EXPECT_EQ(9u, log.Count("ERROR:GAMESYS: Invalid texture set: "));
    }

    TEST_F(TextureSetTest, ARecreateMovesTheNewStateIntoTheSameRecord)
    {
        TextureSetResource* set = Get<TextureSetResource>("/frames.texturesetc");
        ASSERT_NE(nullptr, set);
        // SetContent loads the second file's content under the first path. Holders of the old
        // pointer go on using it, so the same record must be filled, the texture reference must
        // move from frames to tiles, and the old animation ids must be dropped rather than merged.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/frames.texturesetc", "tiles.texturesetc"));
        EXPECT_EQ(set, Descriptor("/frames.texturesetc").m_Resource);
        EXPECT_EQ(tnHashString64("/tiles.texturec"), set->m_TexturePath);
        EXPECT_EQ(0u, RefCount("/frames.texturec"));
        EXPECT_EQ(1u, RefCount("/tiles.texturec"));
        EXPECT_EQ(4u, set->m_HullCollisionGroups.Size());
        EXPECT_EQ(0u, set->m_AnimationIds.Size());
        ASSERT_NE(nullptr, set->m_HullSet);
        EXPECT_EQ(4u, set->m_HullSet->m_HullCount);

        // A refused recreate keeps the state.
        EXPECT_EQ(tnResource::RESULT_INVALID_DATA, SetContent("/frames.texturesetc", "bad_short_coords.texturesetc"));
        EXPECT_EQ(tnHashString64("/tiles.texturec"), set->m_TexturePath);
        EXPECT_EQ(1u, RefCount("/tiles.texturec"));
        EXPECT_EQ(0u, RefCount("/frames.texturec"));
        // Five 0xff bytes do not parse and give FORMAT_ERROR, while content that parses but has
        // unusable tables gives INVALID_DATA.
        std::vector<uint8_t> junk(5, 0xff);
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64("/frames.texturesetc"), junk.data(), 5));
        Release(set);
        EXPECT_EQ(0u, RefCount("/tiles.texturec"));
    }
}
