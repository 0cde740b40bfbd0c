// The tile map component: cells and regions from the resource, layers,
// set_tile through the inverse transform with its grid-shape message, the
// module operations, constants and properties, the world's limit and the
// drawing of regions, flips and the tile budget.
#include "gamesys/visual_test_util.h"

#include <math.h>

#include "common/log_capture.h"
#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/physics_tdf.h"
#include "gamesys/tile_tdf.h"
#include "render/render_private.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnTest::Rgba;

    // Tests reach a map in three ways: SetTile calls the message handler directly and gets its
    // result, Post queues a message that the next Frame handles, and the CompTileGrid functions
    // change cells at once. Regions touched by a change stay dirty until a Frame works out again
    // which of them are occupied.
    class TileGridTest : public tnTest::VisualComponentTest
    {
    protected:
        TileGridWorld* Grids() { return World<TileGridWorld>("tilemapc"); }

        // Searches the world's components for the first one belonging to the instance and returns
        // 0 when there is none, so an object with two tile maps would only give the first.
        TileGridComponent* Grid(HInstance instance)
        {
            TileGridWorld* world = Grids();
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
                if (world->m_Components[i]->m_Instance == instance)
                    return world->m_Components[i];
            return 0;
        }

        // Hands a set_tile straight to the component, received on the test
        // socket so that its set_grid_shape_hull comes back to the test.
        UpdateResult SetTile(HInstance instance, const char* layer, const tnVMath::Point3& position, uint32_t tile, int32_t dx = 0,
                             int32_t dy = 0)
        {
            // Header and payload sit in one block because a message's data follows directly after
            // its header. The assertion below fails the build if alignment ever puts a gap between
            // them.
            struct alignas(16) Buffer
            {
                tnMessage::Message        m_Header;
                tnGameSystemTDF::SetTile  m_Data;
            } buffer;
            // Clears the header fields that are not set below, so that the handler does not read
            // leftover stack contents.
            memset(&buffer, 0, sizeof(buffer));
            buffer.m_Header.m_Id = tnGameSystemTDF::SetTile::m_TDFDescriptor->m_NameHash;
            buffer.m_Header.m_Descriptor = (uintptr_t)tnGameSystemTDF::SetTile::m_TDFDescriptor;
            buffer.m_Header.m_Receiver = TestUrl(GetId(instance), "tilemap");
            buffer.m_Header.m_DataSize = sizeof(buffer.m_Data);
            buffer.m_Data.m_LayerId = tnHashString64(layer);
            buffer.m_Data.m_Position.m_X = position.getX();
            buffer.m_Data.m_Position.m_Y = position.getY();
            buffer.m_Data.m_Position.m_Z = position.getZ();
            buffer.m_Data.m_Tile = tile;
            // The fields are unsigned, so an offset of -1 travels as 0xFFFFFFFF, the same bits as
            // the signed value.
            buffer.m_Data.m_Dx = (uint32_t)dx;
            buffer.m_Data.m_Dy = (uint32_t)dy;
            static_assert(offsetof(Buffer, m_Data) == sizeof(tnMessage::Message), "the payload follows the header");
            // The user data holds the component's address as an integer. The params take a pointer
            // to this local, which is enough because the handler runs before the function returns.
            ComponentUserData user_data = (uintptr_t)Grid(instance);
            ComponentOnMessageParams params;
            params.m_Instance = instance;
            params.m_World = Grids();
            params.m_Context = &m_TileGridContext;
            params.m_UserData = &user_data;
            params.m_Message = &buffer.m_Header;
            return CompTileGridOnMessage(&params);
        }

        // The world position of the centre of an absolute cell of a map with 4 x 4 pixel tiles.
        tnVMath::Point3 CellCentre(HInstance instance, int32_t x, int32_t y)
        {
            const tnTransform::Transform t = GetWorldTransform(instance);
            // Half a tile is added so that rounding in the inverse transform cannot tip the point
            // into a neighbouring cell. Cell (-2, 1) has its centre at (-6, 6) in the map, which
            // is (4, 26) for an unrotated map at (10, 20).
            return tnTransform::Apply(t, tnVMath::Point3(x * 4.0f + 2.0f, y * 4.0f + 2.0f, 0.0f));
        }

        // Every cell of the layer set to the tile.
        void Fill(TileGridComponent* grid, uint32_t layer, uint16_t tile, uint32_t count = ~0u)
        {
            // Cells are written row by row from row 0, and the default count sets no limit. Once
            // the count is reached the remaining rows do nothing. The tile is the stored,
            // zero-based number, one less than CompTileGridGetTile returns.
            uint32_t written = 0;
            for (uint32_t y = 0; y < grid->m_Resource->m_RowCount; ++y)
                for (uint32_t x = 0; x < grid->m_Resource->m_ColumnCount && written < count; ++x, ++written)
                    CompTileGridSetTile(grid, layer, x, y, tile, false, false);
        }
    };

    TEST_F(TileGridTest, CellsAndRegionsComeFromTheResource)
    {
        HInstance map = Spawn("/map_wide.goc", "/map");
        ASSERT_NE(nullptr, map);
        TileGridComponent* grid = Grid(map);
        ASSERT_NE(nullptr, grid);
        EXPECT_TRUE(grid->m_Enabled);
        EXPECT_FALSE(grid->m_AddedToUpdate);
        // Regions are 32 cells wide and high: 40 columns need two of them and 10 rows need one.
        EXPECT_EQ(2u, grid->m_RegionsPerRow);
        EXPECT_EQ(1u, grid->m_RegionRows);
        EXPECT_EQ(2u, grid->m_OccupiedRegions);
        ASSERT_EQ(2u, grid->m_LayerFlags.Size());
        // The flag is 1 for a visible layer and 0 for a hidden one.
        EXPECT_EQ(1u, grid->m_LayerFlags[0]);
        EXPECT_EQ(0u, grid->m_LayerFlags[1]);

        // 0 for an empty cell, the stored tile + 1 otherwise.
        EXPECT_EQ(0u, CompTileGridGetTile(grid, 0, 1, 0));
        // The cell stores tile 4. Hidden layers can be read as well, as the next line shows with
        // layer 1.
        EXPECT_EQ(5u, CompTileGridGetTile(grid, 0, 0, 0));
        EXPECT_EQ(3u, CompTileGridGetTile(grid, 1, 35, 3));
        EXPECT_EQ(1u, CompTileGridGetLayerIndex(grid, tnHashString64("hidden")));
        // An unknown layer gives all bits set, since 0 is a valid index.
        EXPECT_EQ(0xFFFFFFFFu, CompTileGridGetLayerIndex(grid, tnHashString64("sky")));
        EXPECT_EQ(8u, CompTileGridGetTileCount(grid));
        int32_t min_x, min_y, columns, rows, cx, cy;
        CompTileGridGetBounds(grid, &min_x, &min_y, &columns, &rows);
        EXPECT_EQ(0, min_x);
        EXPECT_EQ(40, columns);
        EXPECT_EQ(10, rows);

        // Writing cell (35, 3) marks region 1 alone.
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_TRUE(grid->m_AddedToUpdate);
        // The frame has dealt with every region and cleared its dirty flag, so a flag seen after
        // the write can only come from the write.
        EXPECT_EQ(0u, grid->m_Regions[0] & TILE_GRID_REGION_DIRTY);
        // Column 35 / 32 is region 1. The two last arguments are the horizontal and the vertical
        // flip.
        CompTileGridSetTile(grid, 0, 35, 3, 6, true, false);
        EXPECT_EQ(0u, grid->m_Regions[0] & TILE_GRID_REGION_DIRTY);
        EXPECT_NE(0u, grid->m_Regions[1] & TILE_GRID_REGION_DIRTY);
        // Cells are stored row by row, so column 35 of row 3 in the first layer is 35 + 3 x 40 =
        // 155.
        EXPECT_EQ(TILE_GRID_CELL_FLIP_H, grid->m_CellFlags[35 + 3 * 40]);

        HInstance offset = Spawn("/map_offset.goc", "/offset");
        CompTileGridGetCellCoord(Grid(offset), 3, 4, &cx, &cy);
        // The map's minimum cell is (-2, 1), so absolute cell (3, 4) becomes 3 + 2 = 5 and 4 - 1 =
        // 3.
        EXPECT_EQ(5, cx);
        EXPECT_EQ(3, cy);
    }

    // The only cell lies at INT32_MAX on both axes. One past it does not fit a signed 32-bit
    // number, so bounds have to be worked out without forming that sum in 32 bits.
    TEST_F(TileGridTest, AMapAtTheLargestCoordinatesHoldsItsOneCell)
    {
        HInstance corner = Spawn("/map_corner.goc", "/corner");
        ASSERT_NE(nullptr, corner);
        TileGridComponent* grid = Grid(corner);
        ASSERT_NE(nullptr, grid);
        EXPECT_EQ(1u, grid->m_RegionsPerRow);
        EXPECT_EQ(1u, grid->m_RegionRows);
        EXPECT_EQ(1u, grid->m_OccupiedRegions);
        int32_t cx, cy;
        CompTileGridGetCellCoord(grid, INT32_MAX, INT32_MAX, &cx, &cy);
        EXPECT_EQ(0, cx);
        EXPECT_EQ(0, cy);
        EXPECT_EQ(3u, CompTileGridGetTile(grid, 0, 0, 0));
        ASSERT_TRUE(Frame(0.0f));

        // The prototype of a map whose resource is refused does not load.
        tnTest::LogCapture log;
        void* prototype = 0;
        // The refusal of the tile map passes up to the prototype that uses it, and the log names
        // the map and its extent once.
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Get(m_Factory, "/map_far.goc", &prototype));
        EXPECT_EQ(1u, log.Count("Tile map '/far.tilemapc' extends over 100001 columns and 100001 rows")) << log.All();
    }

    TEST_F(TileGridTest, AHiddenLayerDoesNotOccupyARegionUntilItIsShown)
    {
        HInstance map = Spawn("/map_wide.goc", "/map");
        TileGridComponent* grid = Grid(map);
        ASSERT_TRUE(Frame(0.0f));
        // Region 1 holds ground tile (39, 9) and the hidden tile (35, 3); clearing the first leaves it empty.
        CompTileGridSetTile(grid, 0, 39, 9, TILE_GRID_EMPTY_CELL, false, false);
        ASSERT_TRUE(Frame(0.0f));
        // Occupancy counts visible layers only, so the hidden tile does not keep region 1
        // occupied.
        EXPECT_EQ(1u, grid->m_OccupiedRegions);
        EXPECT_EQ(0u, grid->m_Regions[1] & TILE_GRID_REGION_OCCUPIED);

        CompTileGridSetLayerVisible(grid, 1, true);
        // Showing a layer marks every region of this map dirty, not only the one where the layer
        // has a tile, because a layer spans them all.
        EXPECT_NE(0u, grid->m_Regions[0] & TILE_GRID_REGION_DIRTY);
        EXPECT_NE(0u, grid->m_Regions[1] & TILE_GRID_REGION_DIRTY);
        ASSERT_TRUE(Frame(0.0f));
        // Region 1 is occupied again through the tile at (35, 3), which now belongs to a visible
        // layer.
        EXPECT_EQ(2u, grid->m_OccupiedRegions);
    }

    TEST_F(TileGridTest, SetTileFindsTheCellThroughTheInverseTransform)
    {
        struct Case { const char* what; tnVMath::Quat rotation; tnVMath::Vector3 scale; };
        // The second rotation is a quarter turn. The last case mixes a rotation with unequal
        // scales, where undoing the two in the wrong order would find another cell.
        const Case cases[] = {
            {"plain", tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1)},
            {"rotated", tnVMath::Quat::rotationZ(1.5707964f), tnVMath::Vector3(1, 1, 1)},
            {"rotated and stretched", tnVMath::Quat::rotationZ(0.7f), tnVMath::Vector3(2, 3, 1)},
        };
        int n = 0;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            const std::string id = "/map" + std::to_string(n++);
            HInstance map = Spawn("/map_offset.goc", id.c_str(), tnVMath::Point3(10, 20, 0), c.rotation, c.scale);
            ASSERT_TRUE(Frame(0.0f));
            TileGridComponent* grid = Grid(map);
            // The minimum cell (-2, 1) with dx 1 is relative cell (1, 0).
            ASSERT_EQ(UPDATE_RESULT_OK, SetTile(map, "ground", CellCentre(map, -2, 1), 4, 1));
            // The tile in the message counts from one, like the value read back, so 4 goes in and
            // 4 comes out.
            EXPECT_EQ(4u, CompTileGridGetTile(grid, 0, 1, 0));
            // The cell under the position keeps its tile; only the one moved by dx is written.
            EXPECT_EQ(2u, CompTileGridGetTile(grid, 0, 0, 0));
            std::vector<tnTest::Received> received = TakeReceived();
            ASSERT_EQ(1u, received.size());
            const tnGameSystemTDF::SetGridShapeHull* hull = received[0].As<tnGameSystemTDF::SetGridShapeHull>();
            EXPECT_EQ(tnHashString64("set_grid_shape_hull"), received[0].m_Header.m_Id);
            EXPECT_EQ(0u, hull->m_Shape);
            EXPECT_EQ(0u, hull->m_Row);
            EXPECT_EQ(1u, hull->m_Column);
            // The hull is the zero-based tile: 4 - 1 = 3.
            EXPECT_EQ(3u, hull->m_Hull);
            // There is no fragment, so the message is addressed to the game object as a whole and
            // not to one of its components.
            EXPECT_EQ(0u, received[0].m_Header.m_Receiver.m_Fragment);
            EXPECT_EQ(GetId(map), received[0].m_Header.m_Receiver.m_Path);
            EXPECT_EQ(tnHashString64("tilemap"), received[0].m_Header.m_Sender.m_Fragment);
        }
    }

    TEST_F(TileGridTest, TileZeroEmptiesTheCellAndPostsNoHull)
    {
        HInstance map = Spawn("/map_offset.goc", "/map");
        ASSERT_TRUE(Frame(0.0f));
        TileGridComponent* grid = Grid(map);
        // Set by hand to show that emptying a cell clears its flip flags too.
        grid->m_CellFlags[0] = TILE_GRID_CELL_FLIP_V;
        ASSERT_EQ(UPDATE_RESULT_OK, SetTile(map, "ground", CellCentre(map, -2, 1), 0));
        EXPECT_EQ(0u, CompTileGridGetTile(grid, 0, 0, 0));
        EXPECT_EQ(0u, grid->m_CellFlags[0]);
        std::vector<tnTest::Received> received = TakeReceived();
        ASSERT_EQ(1u, received.size());
        // A message is still sent, but with no hull in it: 0 - 1 wraps to 0xFFFFFFFF.
        EXPECT_EQ(0xFFFFFFFFu, received[0].As<tnGameSystemTDF::SetGridShapeHull>()->m_Hull);
    }

    // Each refused call must return an error, log exactly one line, post nothing and leave the
    // cells alone.
    TEST_F(TileGridTest, RefusedSetTilesChangeNothing)
    {
        HInstance map = Spawn("/map_offset.goc", "/map");
        ASSERT_TRUE(Frame(0.0f));
        TileGridComponent* grid = Grid(map);
        const char* const range = "ERROR:GAMESYS: Could not set the tile since the supplied tile was out of range.";
        struct Case { const char* layer; tnVMath::Point3 position; uint32_t tile; int32_t dx; int32_t dy; const char* line; };
        // Counted from the minimum cell (-2, 1), the four position cases reach column -1, column
        // 6, row -1 and row 4. The first case fails earlier, on the layer's name.
        const Case cases[] = {
            {"sky", CellCentre(map, -2, 1), 1, 0, 0, "ERROR:GAMESYS: Could not find layer sky when handling message set_tile."},
            {"ground", CellCentre(map, -3, 1), 1, 0, 0, range},
            {"ground", CellCentre(map, -2, 1), 1, 6, 0, range},
            {"ground", CellCentre(map, -2, 1), 1, 0, -1, range},
            {"ground", CellCentre(map, 3, 4), 1, 0, 1, range},
            // frames.texturesetc has eight tiles: tile 9 has no texture coordinates.
            {"ground", CellCentre(map, -2, 1), 9, 0, 0, range},
            {"ground", CellCentre(map, -2, 1), 100000, 0, 0, range},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.line);
            tnTest::LogCapture log;
            EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, SetTile(map, c.layer, c.position, c.tile, c.dx, c.dy));
            EXPECT_EQ(1u, log.CountLine(c.line)) << log.All();
        }
        EXPECT_TRUE(TakeReceived().empty());
        EXPECT_EQ(2u, CompTileGridGetTile(grid, 0, 0, 0));
        // Tile 8 is the last of the eight and is accepted, so the upper limit is inclusive for a
        // number that counts from one.
        EXPECT_EQ(UPDATE_RESULT_OK, SetTile(map, "ground", CellCentre(map, -2, 1), 8));
        EXPECT_EQ(8u, CompTileGridGetTile(grid, 0, 0, 0));

        // A game object of no width has no inverse.
        HInstance flat = Spawn("/map_offset.goc", "/flat", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(0, 1, 1));
        ASSERT_TRUE(Frame(0.0f));
        tnTest::LogCapture log;
        // With an x scale of 0 every column falls on x = 0, so no cell can be told from the
        // position. The failure is reported with the same line as a tile out of range.
        EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, SetTile(flat, "ground", tnVMath::Point3(0, 6, 0), 1));
        EXPECT_EQ(1u, log.CountLine(range));
    }

    TEST_F(TileGridTest, ConstantsAndPropertiesRehashAtOnce)
    {
        HInstance map = Spawn("/map_offset.goc", "/map");
        ASSERT_TRUE(Frame(0.0f));
        TileGridComponent* grid = Grid(map);
        // The key before any constant is set, used below to see both that a constant changes it
        // and that a reset restores it.
        const uint32_t key = grid->m_BatchKey;

        tnGameSystemTDF::SetConstantTileMap set;
        set.m_NameHash = tnHashString64("tint");
        set.m_Value.m_X = 0.25f;
        set.m_Value.m_Y = set.m_Value.m_Z = set.m_Value.m_W = 1.0f;
        Post(map, "tilemap", set);
        ASSERT_TRUE(Frame(0.0f));
        ASSERT_NE(nullptr, grid->m_Constants);
        // Only a Frame has run since the message, with no Draw, so the key was computed again
        // without waiting for rendering.
        EXPECT_NE(key, grid->m_BatchKey);
        PropertyInfo info;
        ASSERT_EQ(PROPERTY_RESULT_OK, tnGameObject::GetProperty(map, tnHashString64("tilemap"), tnHashString64("tint.x"), &info));
        // 0.25 has an exact binary form, so going from float to double loses nothing and an exact
        // comparison holds.
        EXPECT_DOUBLE_EQ(0.25, info.m_Value.m_Number);
        tnRender::Constant* tint = 0;
        ASSERT_TRUE(GetRenderConstant(grid->m_Constants, tnHashString64("tint"), &tint));
        // The property hands out the address of the stored component itself, so a write through
        // the pointer changes the constant and not a copy.
        EXPECT_EQ(&tint->m_Value[0], info.m_ValuePtr);

        tnGameSystemTDF::ResetConstantTileMap reset;
        reset.m_NameHash = tnHashString64("tint");
        Post(map, "tilemap", reset);
        ASSERT_TRUE(Frame(0.0f));
        // A constant that was set and then reset leaves no trace in the hash.
        EXPECT_EQ(key, grid->m_BatchKey);

        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(map, "tilemap", "tile_source", &value));
        EXPECT_EQ(tnHashString64("/frames.texturesetc"), value.m_Hash);
        // The test takes its own reference, so the texture set outlives the collection and its
        // count can be checked at the end.
        void* tiles = Get<void>("/tiles.texturesetc");
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(map, "tilemap", "tile_source", PropertyValue(tnHashString64("/tiles.texturesetc"))));
        EXPECT_EQ(tiles, GetTextureSet(grid));
        EXPECT_NE(key, grid->m_BatchKey);
        // The count follows the tile source set on the component: four tiles now instead of the
        // resource's eight.
        EXPECT_EQ(4u, CompTileGridGetTileCount(grid));
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(map, "tilemap", "tint", PropertyValue(tnVMath::Vector4(1, 0, 0, 1))));
        EXPECT_EQ(1u, GetRenderConstantCount(grid->m_Constants));

        PostId(map, "tilemap", "disable");
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_FALSE(grid->m_Enabled);
        DeleteCollection(m_Collections[0]);
        // The collection is already deleted, so the fixture's list must not keep its handle.
        m_Collections.clear();
        // Only the test's own reference is left, so the component gave back the one it took for
        // the property.
        EXPECT_EQ(1u, RefCount("/tiles.texturesetc"));
        Release(tiles);
    }

    TEST_F(TileGridTest, ATileSourceWithFewerTilesLeavesTheMissingTilesUndrawn)
    {
        // Cell (0, 0) holds tile 4; the four-tile source has no coordinates for it.
        HInstance map = Spawn("/map_wide.goc", "/map");
        ASSERT_TRUE(Frame(0.0f));
        Draw();
        ASSERT_EQ(1u, Grids()->m_RenderObjects.Size());
        // Two visible tiles at 6 vertices each, in cells (0, 0) and (39, 9). The tile at (35, 3)
        // is on the hidden layer and is not drawn.
        EXPECT_EQ(12u, Grids()->m_RenderObjects[0].m_VertexCount);
        void* tiles = Get<void>("/tiles.texturesetc");
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(map, "tilemap", "tile_source", PropertyValue(tnHashString64("/tiles.texturesetc"))));
        Draw();
        ASSERT_EQ(1u, Grids()->m_RenderObjects.Size());
        // The four-tile source covers stored tiles 0 to 3, so the cell holding tile 4 is skipped
        // and one tile remains.
        EXPECT_EQ(6u, Grids()->m_RenderObjects[0].m_VertexCount);
        DeleteCollection(m_Collections[0]);
        m_Collections.clear();
        Release(tiles);
    }

    TEST_F(TileGridTest, AFullWorldAndAMapWithoutLayersAreRefused)
    {
        // One map fills the world, so the second spawn must fail and name the limit in the log.
        m_TileGridContext.m_MaxTileGridCount = 1;
        ASSERT_NE(nullptr, Spawn("/map_offset.goc", "/a"));
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, Spawn("/map_offset.goc", "/b"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Tilemap could not be created since the tilemap buffer is full (1). You can change "
                                    "this with the config setting tilemap.max_count"))
            << log.All();
        // The higher limit and a separate collection make sure that the next refusal comes from
        // the missing layers and not from a full buffer.
        m_TileGridContext.m_MaxTileGridCount = 4;
        HCollection other = AddCollection("other");
        EXPECT_EQ(nullptr, Spawn("/map_no_layers.goc", "/c", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1), other));
    }

    TEST_F(TileGridTest, OnReloadRebuildsEveryCellFromTheResource)
    {
        HInstance map = Spawn("/map_offset.goc", "/map");
        ASSERT_TRUE(Frame(0.0f));
        TileGridComponent* grid = Grid(map);
        // Cell (2, 2) is empty in the resource, so its tile exists only at runtime.
        CompTileGridSetTile(grid, 0, 2, 2, 5, false, false);
        ASSERT_TRUE(Frame(0.0f));
        ComponentUserData user_data = (uintptr_t)grid;
        ComponentOnReloadParams params;
        params.m_Instance = map;
        // The same resource is passed again: the reload drops the runtime change even though the
        // data has not changed.
        params.m_Resource = grid->m_Resource;
        params.m_World = Grids();
        params.m_Context = &m_TileGridContext;
        params.m_UserData = &user_data;
        CompTileGridOnReload(&params);
        EXPECT_EQ(0u, CompTileGridGetTile(grid, 0, 2, 2));
        EXPECT_EQ(2u, CompTileGridGetTile(grid, 0, 0, 0));
    }

    // 64 cells make two regions on each axis, so four regions, and each occupied region gets one
    // entry per layer: 4 x 2 = 8.
    TEST_F(TileGridTest, ASixtyFourSquareMapOfTwoLayersReservesEightEntries)
    {
        HInstance map = Spawn("/map_big.goc", "/map");
        TileGridComponent* grid = Grid(map);
        // Stored tile 0 is a real tile and not an empty cell, so this fills the whole second
        // layer.
        Fill(grid, 1, 0);
        ASSERT_TRUE(Frame(0.0f));
        EXPECT_EQ(4u, grid->m_OccupiedRegions);
        // Begins the list and renders by hand instead of using Draw, so the entries can be read as
        // the component wrote them.
        tnRender::RenderListBegin(m_Render);
        ASSERT_TRUE(tnGameObject::Render(DefaultCollection()));
        EXPECT_EQ(8u, m_Render->m_RenderList.Size());
        EXPECT_EQ(8u, m_Render->m_RenderListSortIndices.Size());
        const tnRender::RenderListEntry& last = m_Render->m_RenderList[7];
        // The last entry is for layer 1 and the region at column 1, row 1, so each of these three
        // 16-bit fields holds 1.
        EXPECT_EQ(1u, (uint32_t)(last.m_UserData >> 16) & 0xFFFF);
        EXPECT_EQ(1u, (uint32_t)(last.m_UserData >> 32) & 0xFFFF);
        EXPECT_EQ(1u, (uint32_t)(last.m_UserData >> 48) & 0xFFFF);
        // The region's index times one tile, through the world transform, at the layer's z.
        EXPECT_FLOAT_EQ(4.0f, last.m_WorldPosition.getX());
        EXPECT_FLOAT_EQ(0.1f, last.m_WorldPosition.getZ());
    }

    // The budget covers the whole draw and is not renewed for each run, and a run that goes over
    // it logs one line however many tiles it loses.
    TEST_F(TileGridTest, TilesBeyondTheBudgetAreDroppedOncePerRun)
    {
        m_TileGridContext.m_MaxTilesPerLayerCount = 2048;
        // Two runs of over 3000 tiles each: the first draws 2048, the second nothing.
        HInstance a = Spawn("/map_big1.goc", "/a");
        HInstance b = Spawn("/map_big1.goc", "/b", tnVMath::Point3(100, 0, 0));
        Fill(Grid(a), 0, 1, 3000);
        Fill(Grid(b), 0, 1, 3000);
        ASSERT_TRUE(Frame(0.0f));
        // Gives the second map a batch key of its own; with equal keys both would be drawn as a
        // single run.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(b, "tilemap", "tint", PropertyValue(tnVMath::Vector4(1, 0, 0, 1))));
        tnTest::LogCapture log;
        Draw();
        const std::string line = "ERROR:GAMESYS: Out of tiles to render (2048). You can change this with the game.project setting "
                                 "tilemap.max_tile_count";
        EXPECT_EQ(2u, log.CountLine(line)) << log.All();
        // The second run still makes a render object, although no tiles are left for it.
        ASSERT_EQ(2u, Grids()->m_RenderObjects.Size());
        uint32_t vertices = 0;
        for (uint32_t i = 0; i < 2; ++i)
            vertices += Grids()->m_RenderObjects[i].m_VertexCount;
        // Six vertices for each of the 2048 tiles, summed over both runs.
        EXPECT_EQ(2048u * 6u, vertices);
    }

    TEST_F(TileGridTest, FlippedTilesUseTheirCornerRowOnScreen)
    {
        // Scale 8 makes a tile 32 pixels wide, so the two cells cover 64 x 32 pixels from the
        // window's lower left corner.
        ASSERT_NE(nullptr, Spawn("/map_flip.goc", "/map", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(8, 8, 1)));
        ASSERT_TRUE(Frame(0.0f));
        Draw();
        const Rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255}, white = {255, 255, 255, 255};
        struct Case { int x; int y; Rgba expected; };
        // Cell (0, 0) flipped both ways, then cell (1, 0) as stored.
        const Case cases[] = {
            {4, 28, white}, {28, 28, blue}, {4, 4, green}, {28, 4, red},
            {36, 28, red}, {60, 28, green}, {36, 4, blue}, {60, 4, white},
        };
        for (const Case& c : cases)
            EXPECT_EQ(tnTest::ToString(c.expected), tnTest::ToString(tnTest::ReadPixel(c.x, c.y))) << c.x << "," << c.y;
        // The map ends at y = 32, so this pixel keeps the clear colour.
        EXPECT_EQ(tnTest::ToString(tnTest::BLACK), tnTest::ToString(tnTest::ReadPixel(10, 40)));
        // Frame 0 at the top left of the 16 x 8 image: corner 2 (top right) is (0.25, 0).
        const TileGridVertex& first = Grids()->m_VertexData[0];
        // The frame is 4 of the image's 16 pixels wide: 4 / 16 = 0.25. Flipping both ways moves
        // each corner to the one diagonally opposite, so the first vertex takes the top right of
        // the frame.
        EXPECT_FLOAT_EQ(0.25f, first.u);
        EXPECT_FLOAT_EQ(0.0f, first.v);
        ASSERT_EQ(1u, Grids()->m_RenderObjects.Size());
        EXPECT_EQ(12u, Grids()->m_RenderObjects[0].m_VertexCount);
        // Tiles are drawn without an index buffer, so the 12 above are real vertices, six for each
        // tile, unlike the sprites' counts, which are indices.
        EXPECT_EQ(0u, Grids()->m_RenderObjects[0].m_IndexBuffer);
    }
}
