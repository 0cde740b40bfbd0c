// Sprite, tile map and label resources: dependencies and their references,
// the world-space rule, default animations, tile map bounds and grid shapes,
// blend modes and recreates.
#include "gamesys/visual_test_util.h"

#include "common/log_capture.h"
#include "gamesys/resources/res_label.h"
#include "gamesys/resources/res_sprite.h"
#include "gamesys/resources/res_tilegrid.h"
#include "physics/physics_2d_private.h"

namespace
{
    using namespace tnGameSystem;

    using VisualResourceTest = tnTest::GameSysPhysicsTest;

    TEST_F(VisualResourceTest, ASpriteHoldsItsTextureSetMaterialAndDefaultAnimation)
    {
        SpriteResource* sprite = Get<SpriteResource>("/hero.spritec");
        ASSERT_NE(nullptr, sprite);
        EXPECT_EQ(tnHashString64("loop4"), sprite->m_DefaultAnimation);
        // Descriptor looks at the loaded resource without taking a reference, which is why the
        // count below is still 1: the sprite's own. The pointers match because the factory shares
        // one resource per path.
        EXPECT_EQ(Descriptor("/frames.texturesetc").m_Resource, sprite->m_TextureSet);
        EXPECT_EQ(Descriptor("/sprite.materialc").m_Resource, sprite->m_Material);
        EXPECT_EQ(tnGameSystemTDF::BLEND_MODE_ALPHA, sprite->m_Desc->m_BlendMode);
        EXPECT_EQ(1u, RefCount("/frames.texturesetc"));
        Release(sprite);
        EXPECT_EQ(0u, RefCount("/frames.texturesetc"));
        EXPECT_EQ(0u, RefCount("/sprite.materialc"));

        sprite = Get<SpriteResource>("/hero_add_alpha.spritec");
        ASSERT_NE(nullptr, sprite);
        // Although the path speaks of add_alpha, the loaded descriptor must hold plain
        // BLEND_MODE_ADD. The recreate test below expects the same of this file.
        EXPECT_EQ(tnGameSystemTDF::BLEND_MODE_ADD, sprite->m_Desc->m_BlendMode);
        Release(sprite);
    }

    TEST_F(VisualResourceTest, RefusedSpritesGiveBackWhatTheyAcquired)
    {
        // Each case pairs the result with the full log line, because two of the refusals share
        // RESULT_FORMAT_ERROR and differ only in their message.
        struct Case { const char* path; tnResource::Result result; const char* line; };
        const Case cases[] = {
            {"/no_default.spritec", tnResource::RESULT_FORMAT_ERROR, "ERROR:GAMESYS: No default animation specified"},
            {"/unknown_default.spritec", tnResource::RESULT_FORMAT_ERROR, "ERROR:GAMESYS: Default animation 'nope' not found"},
            {"/local.spritec", tnResource::RESULT_NOT_SUPPORTED,
             "ERROR:GAMESYS: Failed to create Sprite component. This component only supports materials with the Vertex Space "
             "property set to 'vertex-space-world'"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            // A fresh capture for each path keeps messages of earlier cases out of the count, so 1
            // means that this load logged its line exactly once.
            tnTest::LogCapture log;
            EXPECT_EQ(c.result, TryGet(c.path));
            EXPECT_EQ(1u, log.CountLine(c.line)) << log.All();
            EXPECT_EQ(0u, RefCount("/frames.texturesetc"));
            EXPECT_EQ(0u, RefCount("/sprite.materialc"));
            EXPECT_EQ(0u, RefCount("/local.materialc"));
        }
    }

    TEST_F(VisualResourceTest, ASpriteRecreateKeepsTheRecordAndRefusesAMissingDefault)
    {
        SpriteResource* sprite = Get<SpriteResource>("/hero.spritec");
        ASSERT_NE(nullptr, sprite);
        {
            tnTest::LogCapture log;
            // The new content asks for 'loop4' in the tiles texture set, which has no animation
            // ids. The new set must already be loaded for this to be noticed, so the refusal has
            // to release it again and leave the frames set with its one reference.
            EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, SetContent("/hero.spritec", "hero_tiles.spritec"));
            EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Default animation 'loop4' not found"));
        }
        EXPECT_EQ(tnHashString64("loop4"), sprite->m_DefaultAnimation);
        EXPECT_EQ(0u, RefCount("/tiles.texturesetc"));
        EXPECT_EQ(1u, RefCount("/frames.texturesetc"));

        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/hero.spritec", "hero_add_alpha.spritec"));
        EXPECT_EQ(sprite, Descriptor("/hero.spritec").m_Resource);
        EXPECT_EQ(tnHashString64("still"), sprite->m_DefaultAnimation);
        EXPECT_EQ(tnGameSystemTDF::BLEND_MODE_ADD, sprite->m_Desc->m_BlendMode);
        // The new content names the same texture set and material as the old. Each is acquired for
        // the new state and released for the old, so the counts end at 1; 2 would be a leak, and 0
        // would leave the sprite with a dangling pointer.
        EXPECT_EQ(1u, RefCount("/frames.texturesetc"));
        EXPECT_EQ(1u, RefCount("/sprite.materialc"));
        Release(sprite);
        EXPECT_EQ(0u, RefCount("/frames.texturesetc"));
    }

    TEST_F(VisualResourceTest, ATileMapKnowsItsBoundsAndMakesOneGridShapePerLayer)
    {
        TileGridResource* grid = Get<TileGridResource>("/bounds.tilemapc");
        ASSERT_NE(nullptr, grid);
        // Both ends of the cell range count: x runs from -3 to 4, so 4 - (-3) + 1 = 8 columns, and
        // y from 0 to 9 gives 10 rows. In pixels the x range is -12 to 20, whose middle is the 4
        // expected of the shapes below.
        EXPECT_EQ(-3, grid->m_MinCellX);
        EXPECT_EQ(0, grid->m_MinCellY);
        EXPECT_EQ(8u, grid->m_ColumnCount);
        EXPECT_EQ(10u, (uint32_t)grid->m_RowCount);
        EXPECT_EQ(0u, (uint32_t)grid->m_Dirty);
        EXPECT_EQ(tnGameSystemTDF::BLEND_MODE_ADD, grid->m_TileGrid->m_BlendMode);
        EXPECT_EQ(tnHashString64("walls"), grid->m_TileGrid->m_Layers[1].m_IdHash);

        ASSERT_EQ(3u, grid->m_GridShapes.Size());
        for (uint32_t i = 0; i < 3; ++i)
        {
            SCOPED_TRACE(i);
            const tnPhysics::GridShape2D& shape = grid->m_GridShapes[i]->m_Grid;
            // The shapes point at the texture set's hull set instead of copying it, so the texture
            // set must stay loaded for as long as they exist.
            EXPECT_EQ(grid->m_TextureSet->m_HullSet, shape.m_HullSet);
            // Cells -3 ... 4 and 0 ... 9 of 4 x 4 pixels: centred at (4, 20).
            EXPECT_FLOAT_EQ(4.0f, shape.m_Position.x);
            EXPECT_FLOAT_EQ(20.0f, shape.m_Position.y);
            EXPECT_FLOAT_EQ(4.0f, shape.m_CellWidth);
            EXPECT_FLOAT_EQ(4.0f, shape.m_CellHeight);
            EXPECT_EQ(10u, shape.m_RowCount);
            EXPECT_EQ(8u, shape.m_ColumnCount);
        }
        const tnResource::ResourceDescriptor d = Descriptor("/bounds.tilemapc");
        // On top of the file size come 8 bytes for each of the three grid shapes and 72 more, 96
        // bytes in all.
        EXPECT_EQ(d.m_FileSize + 8 * 3 + 72, d.m_ResourceSize);
        Release(grid);
        EXPECT_EQ(0u, RefCount("/tiles.texturesetc"));
        EXPECT_EQ(0u, RefCount("/sprite.materialc"));
    }

    TEST_F(VisualResourceTest, WithoutA2DPhysicsContextATileMapHasNoGridShapes)
    {
        // The context is cleared before the load, since the shapes are made while the map is
        // created. Their absence is not an error: the map still loads and can be released.
        m_CollisionObjectContext.m_Context = 0;
        TileGridResource* grid = Get<TileGridResource>("/bounds.tilemapc");
        ASSERT_NE(nullptr, grid);
        EXPECT_EQ(0u, grid->m_GridShapes.Size());
        Release(grid);

        // A map without cells has no smallest or largest coordinate to measure, so it must load
        // with zero columns and rows instead of being refused.
        grid = Get<TileGridResource>("/empty.tilemapc");
        ASSERT_NE(nullptr, grid);
        EXPECT_EQ(0u, grid->m_ColumnCount);
        EXPECT_EQ(0u, (uint32_t)grid->m_RowCount);
        Release(grid);
    }

    TEST_F(VisualResourceTest, ATileMapFarFromTheOriginIsRefusedBeforeAnythingIsMade)
    {
        struct Case { const char* path; const char* line; };
        // The cases break different limits. In far the sides are allowed, but 100001 x 100001 is
        // over ten billion cells. In edge the column count, 2147483648, is one more than an
        // int32_t holds, and in span 4294967296 is one more than a uint32_t holds, so the extent
        // needs 64-bit arithmetic. In deep one layer of 4096 x 4096 is exactly the permitted
        // 16777216 cells and the second layer doubles it. In long the cell total is exactly at the
        // limit and the side alone is too long.
        const Case cases[] = {
            {"/far.tilemapc",
             "ERROR:GAMESYS: Tile map '/far.tilemapc' extends over 100001 columns and 100001 rows (cells x 0 to 100000, y 0 to 100000) "
             "in 1 layers; a tile map holds at most 16777216 cells over its layers and 1048576 along a side."},
            {"/edge.tilemapc",
             "ERROR:GAMESYS: Tile map '/edge.tilemapc' extends over 2147483648 columns and 1 rows (cells x 0 to 2147483647, y 0 to 0) "
             "in 1 layers; a tile map holds at most 16777216 cells over its layers and 1048576 along a side."},
            {"/span.tilemapc",
             "ERROR:GAMESYS: Tile map '/span.tilemapc' extends over 4294967296 columns and 4294967296 rows (cells x -2147483648 to "
             "2147483647, y -2147483648 to 2147483647) in 1 layers; a tile map holds at most 16777216 cells over its layers and "
             "1048576 along a side."},
            {"/deep.tilemapc",
             "ERROR:GAMESYS: Tile map '/deep.tilemapc' extends over 4096 columns and 4096 rows (cells x 0 to 4095, y 0 to 4095) "
             "in 2 layers; a tile map holds at most 16777216 cells over its layers and 1048576 along a side."},
            {"/long.tilemapc",
             "ERROR:GAMESYS: Tile map '/long.tilemapc' extends over 16777216 columns and 1 rows (cells x 0 to 16777215, y 0 to 0) "
             "in 1 layers; a tile map holds at most 16777216 cells over its layers and 1048576 along a side."},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            tnTest::LogCapture log;
            EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet(c.path));
            EXPECT_EQ(1u, log.CountLine(c.line)) << log.All();
            EXPECT_EQ(0u, RefCount("/tiles.texturesetc"));
            EXPECT_EQ(0u, RefCount("/sprite.materialc"));
        }

        // Refused on a recreate as well: the record keeps its content.
        TileGridResource* grid = Get<TileGridResource>("/bounds.tilemapc");
        ASSERT_NE(nullptr, grid);
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, SetContent("/bounds.tilemapc", "far.tilemapc"));
        EXPECT_EQ(8u, grid->m_ColumnCount);
        EXPECT_EQ(3u, grid->m_GridShapes.Size());
        Release(grid);

        // One cell at the largest coordinates is a map of one cell.
        tnTest::LogCapture log;
        grid = Get<TileGridResource>("/corner.tilemapc");
        // An unplaceable collision grid is logged as an error, yet the load succeeds: the map is
        // kept without its shapes.
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: The tile map '/corner.tilemapc' has no collision grid: its layer 0 could not be placed."))
            << log.All();
        ASSERT_NE(nullptr, grid);
        // The minimum plus the column count is 2147483648 here, which does not fit an int32_t.
        // Code that needs the end of the range must widen before it adds.
        EXPECT_EQ(INT32_MAX, grid->m_MinCellX);
        EXPECT_EQ(INT32_MAX, grid->m_MinCellY);
        EXPECT_EQ(1u, grid->m_ColumnCount);
        EXPECT_EQ(1u, (uint32_t)grid->m_RowCount);
        // Its collision grid would lie past what the physics world can place.
        EXPECT_EQ(0u, grid->m_GridShapes.Size());
        Release(grid);
    }

    TEST_F(VisualResourceTest, ATileMapRecreateSetsTheChangedFlagAndTheNewLayerCount)
    {
        TileGridResource* grid = Get<TileGridResource>("/bounds.tilemapc");
        ASSERT_NE(nullptr, grid);
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/bounds.tilemapc", "bounds2.tilemapc"));
        EXPECT_EQ(grid, Descriptor("/bounds.tilemapc").m_Resource);
        // A first load leaves this flag at 0; the recreate sets it, so a user holding the
        // unchanged pointer can tell that the content behind it is new.
        EXPECT_EQ(1u, (uint32_t)grid->m_Dirty);
        EXPECT_EQ(2u, grid->m_GridShapes.Size());
        EXPECT_EQ(2u, grid->m_ColumnCount);
        EXPECT_EQ(1u, (uint32_t)grid->m_RowCount);
        EXPECT_EQ(1u, RefCount("/tiles.texturesetc"));

        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_NOT_SUPPORTED, SetContent("/bounds.tilemapc", "local.tilemapc"));
        EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: Failed AcquireResources, result: -15")) << log.All();
        EXPECT_EQ(2u, grid->m_GridShapes.Size());
        EXPECT_EQ(0u, RefCount("/local.materialc"));
        // The refused content is turned down for its material, so whatever it acquired on the way
        // must be given back. The count of 1 is the reference of the state that stays in place.
        EXPECT_EQ(1u, RefCount("/tiles.texturesetc"));
        Release(grid);
        EXPECT_EQ(0u, RefCount("/tiles.texturesetc"));
    }

    TEST_F(VisualResourceTest, LabelsAndTileMapsRefuseLocalSpaceMaterials)
    {
        // The released path names a dependency that the refused resource would hold, and its count
        // must be 0 after the failure.
        struct Case { const char* path; const char* line; const char* released; };
        const Case cases[] = {
            {"/local.tilemapc",
             "ERROR:GAMESYS: Failed to create Tile Grid component. This component only supports materials with the Vertex Space "
             "property set to 'vertex-space-world'",
             "/tiles.texturesetc"},
            {"/local.labelc",
             "ERROR:GAMESYS: Failed to create Label component. This component only supports materials with the Vertex Space "
             "property set to 'vertex-space-world'",
             "/font_local.materialc"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            tnTest::LogCapture log;
            EXPECT_EQ(tnResource::RESULT_NOT_SUPPORTED, TryGet(c.path));
            EXPECT_EQ(1u, log.CountLine(c.line)) << log.All();
            EXPECT_EQ(0u, RefCount(c.released));
        }
    }

    TEST_F(VisualResourceTest, ALabelHoldsItsMaterialAndFont)
    {
        LabelResource* label = Get<LabelResource>("/hello.labelc");
        ASSERT_NE(nullptr, label);
        EXPECT_EQ(Descriptor("/font.materialc").m_Resource, label->m_Material);
        EXPECT_EQ(Descriptor("/sans.fontc").m_Resource, label->m_FontMap);
        EXPECT_STREQ("AB", label->m_Desc->m_Text);
        EXPECT_EQ(tnGameSystemTDF::PIVOT_NE, label->m_Desc->m_Pivot);

        // The label and its font hold the font material; a missing font gives the label's back.
        EXPECT_EQ(2u, RefCount("/font.materialc"));
        // The material is acquired before the font turns out to be absent. Were it not released,
        // the count would rise from 2 to 3.
        EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, TryGet("/no_font.labelc"));
        EXPECT_EQ(2u, RefCount("/font.materialc"));

        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/hello.labelc", "hello2.labelc"));
        EXPECT_EQ(label, Descriptor("/hello.labelc").m_Resource);
        EXPECT_STREQ("BA", label->m_Desc->m_Text);
        EXPECT_EQ(Descriptor("/font2.materialc").m_Resource, label->m_Material);
        // The label has moved to the other material, and the reference that remains belongs to the
        // font, which the new content still uses.
        EXPECT_EQ(1u, RefCount("/font.materialc"));

        EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/hello.labelc", "no_font.labelc"));
        // The failed recreate must leave the label's pointers as they were. The zero counts after
        // the Release then show that it left no extra reference either.
        EXPECT_EQ(Descriptor("/font2.materialc").m_Resource, label->m_Material);
        Release(label);
        EXPECT_EQ(0u, RefCount("/font2.materialc"));
        EXPECT_EQ(0u, RefCount("/sans.fontc"));
    }
}
