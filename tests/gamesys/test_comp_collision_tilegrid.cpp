// Collision objects over a tile map: the resource's grid shapes, the cells
// filled when the object is added to the update, set_grid_shape_hull and
// enable_grid_shape_layer with their checks, set_tile through the tile map
// component, the debug-mode rebuild of the objects whose tile map reloads, in
// one collection and in two, the grid shapes of an object made after such a
// reload, and a tile source reloaded under a map and its object.
#include "gamesys/physics_test_util.h"

#include <dirent.h>
#include <sys/stat.h>

#include "common/log_capture.h"
#include "common/temp_folder.h"
#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/resources/res_tilegrid.h"
#include "gamesys/tile_tdf.h"
#include "physics/physics_2d_private.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnTest::Received;

    const uint32_t EMPTY = tnPhysics::GRID_EMPTY_CELL;

    class TileGridCollisionTest : public tnTest::PhysicsComponentTest
    {
    protected:
        // The grid of layer shape of the object, as the back end keeps it.
        static const tnPhysics::GridShape2D& Grid(tnPhysics::CollisionObject2D* object, uint32_t layer)
        {
            return object->m_Shapes[layer].m_Shape->m_Grid;
        }

        static uint32_t Cell(tnPhysics::CollisionObject2D* object, uint32_t layer, uint32_t row, uint32_t column)
        {
            const tnPhysics::GridShape2D& grid = Grid(object, layer);
            return grid.m_Cells[row * grid.m_ColumnCount + column];
        }

        static const b2Filter& Filter(tnPhysics::CollisionObject2D* object, uint32_t layer, uint32_t row, uint32_t column)
        {
            const tnPhysics::GridShape2D& grid = Grid(object, layer);
            return object->m_Shapes[layer].m_CellFilters[row * grid.m_ColumnCount + column];
        }

        uint16_t Bit(const char* group) { return GetGroupBitIndex(Collisions(), tnHashString64(group)); }

        tnGameSystemTDF::SetGridShapeHull Hull(uint32_t shape, uint32_t row, uint32_t column, uint32_t hull, uint32_t flip_h = 0,
                                               uint32_t flip_v = 0)
        {
            tnGameSystemTDF::SetGridShapeHull message = {shape, row, column, hull, flip_h, flip_v};
            return message;
        }

        // Where a ray straight down at x first hits, and the hit's group; -1000 for none.
        float HitHeight(float x, tnHash64* group = 0)
        {
            tnArray<tnPhysics::RayCastResponse> results;
            tnPhysics::RayCastRequest request;
            request.m_From = tnVMath::Point3(x, 200.0f, 0.0f);
            request.m_To = tnVMath::Point3(x, -200.0f, 0.0f);
            RayCast(Collisions(), request, results);
            if (results.Empty())
                return -1000.0f;
            if (group)
                *group = GetLSBGroupHash(Collisions(), results[0].m_Group);
            return results[0].m_Position.getY();
        }

        // The map at scale 8: cells of 32 units from the origin.
        HInstance SpawnMap(const char* prototype = "/phys_map.goc")
        {
            return Spawn(prototype, "map", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(8, 8, 1));
        }
    };

    // The factory reads a copy of the compiled test files, so that a test can
    // change one on disk and reload it as hot reload does.
    class TileGridFileReloadTest : public TileGridCollisionTest
    {
    protected:
        void SetUp() override
        {
            // The base fixture is set up either way, so that its tear-down finds it.
            DIR* dir = opendir(TN_GAMESYS_FIXTURE_DIR);
            EXPECT_NE(nullptr, dir);
            while (const dirent* entry = dir ? readdir(dir) : 0)
            {
                struct stat info;
                if (stat(tnTest::FixturePath(entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                    continue;
                const std::vector<uint8_t> bytes = tnTest::ReadFixture(entry->d_name);
                EXPECT_TRUE(m_Files.Write(entry->d_name, std::string(bytes.begin(), bytes.end()))) << entry->d_name;
            }
            if (dir)
                closedir(dir);
            m_Folder = m_Files.Path();
            TileGridCollisionTest::SetUp();
        }

        // The file of the resource path takes the bytes of another compiled test file.
        void Replace(const char* path, const char* file)
        {
            const std::vector<uint8_t> bytes = tnTest::ReadFixture(file);
            ASSERT_TRUE(m_Files.Write(path + 1, std::string(bytes.begin(), bytes.end())));
        }

        tnResource::Result Reload(const char* path) { return tnResource::Reload(m_Factory, path, 0); }

        tnTest::TempFolder m_Files{"tn_tile_reload"};
    };

    class TileGridCollision3DTest : public TileGridCollisionTest
    {
    protected:
        tnTest::PhysicsOptions Options() override
        {
            tnTest::PhysicsOptions options;
            options.m_3D = true;
            return options;
        }
    };
}

TEST_F(TileGridCollisionTest, AnObjectOfATileMapAloneSharesItsGridShapesAndReleasesIt)
{
    CollisionObjectResource* resource = Get<CollisionObjectResource>("/co_map.collisionobjectc");
    ASSERT_NE(nullptr, resource);
    TileGridResource* tile_grid = resource->m_TileGridResource;
    ASSERT_NE(nullptr, tile_grid);
    EXPECT_EQ(1u, resource->m_TileGrid);
    ASSERT_EQ(3u, tile_grid->m_GridShapes.Size());
    EXPECT_EQ(3u, resource->m_ShapeCount);
    EXPECT_EQ(3u, resource->m_TileGridShapeCount);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(tile_grid->m_GridShapes[i], resource->m_Shapes2D[i]) << i;
    EXPECT_EQ(1u, RefCount("/hulls.tilemapc"));

    // The tile map outlives the object: its grid shapes are its own.
    TileGridResource* held = Get<TileGridResource>("/hulls.tilemapc");
    tnPhysics::CollisionShape2D* first = held->m_GridShapes[0];
    Release(resource);
    EXPECT_EQ(1u, RefCount("/hulls.tilemapc"));
    EXPECT_EQ(first, held->m_GridShapes[0]);
    EXPECT_EQ(4u, first->m_Grid.m_ColumnCount);
    Release(held);
    EXPECT_EQ(0u, RefCount("/hulls.tilemapc"));
}

TEST_F(TileGridCollisionTest, ACreateThatFailsPartWayLeavesEveryReferenceAsItWas)
{
    TileGridResource* held = Get<TileGridResource>("/hulls.tilemapc");
    const struct
    {
        const char* m_Path;
        const char* m_Line;
    } cases[] = {
        {"/co_map_capsule.collisionobjectc", "ERROR:GAMESYS: Capsules are not supported in 2D."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet(c.m_Path));
        EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
        EXPECT_EQ(1u, RefCount("/hulls.tilemapc"));
        EXPECT_EQ(0u, RefCount(c.m_Path));
    }
    Release(held);
}

TEST_F(TileGridCollisionTest, AddedToUpdateTheCellsShowTheMapsHulls)
{
    HInstance map = SpawnMap();
    ASSERT_NE(nullptr, map);
    tnPhysics::CollisionObject2D* object = Object2D(map);
    // Made with every cell empty; filled once added to the update.
    EXPECT_EQ(EMPTY, Cell(object, 0, 0, 0));
    ASSERT_TRUE(Frame());
    EXPECT_EQ(0u, Cell(object, 0, 0, 0));
    EXPECT_EQ(0u, Cell(object, 0, 0, 1));
    EXPECT_EQ(EMPTY, Cell(object, 0, 0, 2)) << "a hull without vertices";
    EXPECT_EQ(EMPTY, Cell(object, 0, 0, 3)) << "a tile past the hulls";
    EXPECT_EQ(EMPTY, Cell(object, 0, 1, 0)) << "a cell the layer does not list";
    EXPECT_EQ(2u, Cell(object, 1, 1, 0));
    EXPECT_EQ(0u, Grid(object, 1).m_CellFlags[4]) << "the tile's flip is not applied";
    EXPECT_TRUE(Grid(object, 0).m_Enabled);
    EXPECT_FALSE(Grid(object, 2).m_Enabled) << "an invisible layer";

    // Hull groups give the categories, the object's mask the masks.
    const uint16_t box = Bit("box");
    EXPECT_EQ(Bit("wall"), Filter(object, 0, 0, 0).categoryBits);
    EXPECT_EQ(box, Filter(object, 0, 0, 0).maskBits);
    EXPECT_EQ(Bit("water"), Filter(object, 1, 1, 0).categoryBits);
    EXPECT_EQ(box, Filter(object, 1, 1, 0).maskBits);

    // Rays meet the walls and the water, never the hidden wall above cell 1.
    tnHash64 group = 0;
    EXPECT_GT(HitHeight(16.0f, &group), 32.0f);
    EXPECT_EQ(tnHashString64("water"), group);
    EXPECT_NEAR(32.0f, HitHeight(48.0f, &group), 0.01f);
    EXPECT_EQ(tnHashString64("wall"), group);
    EXPECT_EQ(-1000.0f, HitHeight(80.0f));
    EXPECT_EQ(-1000.0f, HitHeight(112.0f));
}

TEST_F(TileGridCollisionTest, SetGridShapeHullRefusesWhatIsOutsideTheMap)
{
    HInstance map = SpawnMap();
    HInstance wall = Spawn("/phys_wall.goc", "wall", tnVMath::Point3(300, 0, 0));
    ASSERT_NE(nullptr, map);
    ASSERT_TRUE(Frame());
    tnPhysics::CollisionObject2D* object = Object2D(map);
    const uint32_t hull_count = CollisionOf(map)->m_Resource->m_TileGridResource->m_TextureSet->m_HullCollisionGroups.Size();
    const struct
    {
        const char*                       m_Name;
        HInstance                         m_Target;
        tnGameSystemTDF::SetGridShapeHull m_Message;
        const char*                       m_Line;
    } cases[] = {
        {"row at the row count", map, Hull(0, 2, 0, 0), "ERROR:GAMESYS: SetGridShapeHull: <row,column> out of bounds"},
        {"column at the column count", map, Hull(0, 0, 4, 0), "ERROR:GAMESYS: SetGridShapeHull: <row,column> out of bounds"},
        {"hull at the group count", map, Hull(0, 0, 0, hull_count), "ERROR:GAMESYS: SetGridShapHull: specified hull index is out of bounds."},
        {"shape at the layer count", map, Hull(3, 0, 0, 0),
         "ERROR:GAMESYS: SetGridShapeHull: shape index 3 is out of bounds, the tile map has 3 layers."},
        {"a box", wall, Hull(0, 0, 0, 0), "ERROR:GAMESYS: Hulls can only be set for collision objects with tile grids as shape."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture log;
        EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, Send(c.m_Target, &c.m_Message));
        EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
        EXPECT_EQ(0u, Cell(object, 0, 0, 0));
        EXPECT_EQ(EMPTY, Cell(object, 0, 1, 3));
    }

    // The empty hull clears the cell and its filter; a hull with flips sets both.
    tnGameSystemTDF::SetGridShapeHull clear = Hull(0, 0, 0, EMPTY);
    EXPECT_EQ(UPDATE_RESULT_OK, Send(map, &clear));
    EXPECT_EQ(EMPTY, Cell(object, 0, 0, 0));
    EXPECT_EQ(0u, Filter(object, 0, 0, 0).categoryBits);
    EXPECT_EQ(0u, Filter(object, 0, 0, 0).maskBits);
    tnGameSystemTDF::SetGridShapeHull water = Hull(0, 1, 3, 2, 1, 1);
    EXPECT_EQ(UPDATE_RESULT_OK, Send(map, &water));
    EXPECT_EQ(2u, Cell(object, 0, 1, 3));
    EXPECT_EQ(3u, Grid(object, 0).m_CellFlags[7]);
    EXPECT_EQ(Bit("water"), Filter(object, 0, 1, 3).categoryBits);
    EXPECT_EQ(Bit("box"), Filter(object, 0, 1, 3).maskBits);
}

TEST_F(TileGridCollisionTest, SetGridShapeHullSetsTheFilterOfACellPastSixteenBitsOfIndex)
{
    HInstance map = Spawn("/phys_big_map.goc", "map");
    ASSERT_NE(nullptr, map);
    ASSERT_TRUE(Frame());
    tnPhysics::CollisionObject2D* object = Object2D(map);
    ASSERT_EQ(300u, Grid(object, 0).m_ColumnCount);
    // Row 100, column 0: index 30000, which cut to 16 bits is itself; row 299,
    // column 200: index 89900, cut to 16 bits 24364 (row 81, column 64).
    const b2Filter before = Filter(object, 0, 81, 64);
    tnGameSystemTDF::SetGridShapeHull far = Hull(0, 299, 200, 0);
    EXPECT_EQ(UPDATE_RESULT_OK, Send(map, &far));
    EXPECT_EQ(Bit("wall"), Filter(object, 0, 299, 200).categoryBits);
    EXPECT_EQ(before.categoryBits, Filter(object, 0, 81, 64).categoryBits);
    EXPECT_EQ(before.maskBits, Filter(object, 0, 81, 64).maskBits);
}

TEST_F(TileGridCollision3DTest, GridShapeMessagesAreRefusedIn3D)
{
    HInstance box = Spawn("/phys_wall.goc", "wall");
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(Frame());
    tnTest::LogCapture log;
    tnGameSystemTDF::SetGridShapeHull hull = Hull(0, 0, 0, 0);
    EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, Send(box, &hull));
    tnGameSystemTDF::EnableGridShapeLayer layer = {0, 0};
    EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, Send(box, &layer));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Grid shape hulls can only be set for 2D physics.")) << log.All();
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Layer visibility can only be set on tile grids")) << log.All();
}

TEST_F(TileGridCollisionTest, DisablingALayerDropsARestingBodysContactInTheSameStep)
{
    HInstance map = SpawnMap();
    HInstance wall = Spawn("/phys_wall.goc", "wall", tnVMath::Point3(300, 0, 0));
    HInstance box = Spawn("/phys_body.goc", "box", tnVMath::Point3(48.0f, 60.0f, 0.0f));
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(Frame());
    const auto touching = [&](const std::vector<Received>& messages) {
        for (const Received& r : OfKind(messages, tnGameSystemTDF::CollisionResponse::m_TDFDescriptor))
            if (r.m_Header.m_Receiver.m_Path == GetId(box) && r.As<tnGameSystemTDF::CollisionResponse>()->m_OtherId == GetId(map))
                return true;
        return false;
    };
    bool resting = false;
    for (int i = 0; i < 120 && !resting; ++i)
        resting = touching(Step());
    ASSERT_TRUE(resting);

    {
        tnTest::LogCapture log;
        tnGameSystemTDF::EnableGridShapeLayer beyond = {3, 0};
        EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, Send(map, &beyond));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: EnableGridShapeLayer: shape index 3 is out of bounds, the tile map has 3 layers."))
            << log.All();
        EXPECT_EQ(UPDATE_RESULT_UNKNOWN_ERROR, Send(wall, &beyond));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Layer visibility can only be set on tile grids")) << log.All();
    }
    tnGameSystemTDF::EnableGridShapeLayer off = {0, 0};
    EXPECT_EQ(UPDATE_RESULT_OK, Send(map, &off));
    EXPECT_FALSE(Grid(Object2D(map), 0).m_Enabled);
    EXPECT_FALSE(touching(Step()));
    tnGameSystemTDF::EnableGridShapeLayer on = {0, 1};
    EXPECT_EQ(UPDATE_RESULT_OK, Send(map, &on));
    EXPECT_TRUE(Grid(Object2D(map), 0).m_Enabled);
}

TEST_F(TileGridCollisionTest, SetTileOnTheTileMapReachesTheGridShape)
{
    HInstance map = SpawnMap("/phys_map_tiles.goc");
    ASSERT_NE(nullptr, map);
    ASSERT_TRUE(Frame());
    ASSERT_EQ(0u, Cell(Object2D(map), 0, 0, 1));
    tnGameSystemTDF::SetTile set_tile;
    memset((void*)&set_tile, 0, sizeof(set_tile));
    set_tile.m_LayerId = tnHashString64("walls");
    set_tile.m_Position = {48.0f, 16.0f, 0.0f, 0.0f};
    set_tile.m_Tile = 0;
    Post(map, "tilemap", set_tile);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(EMPTY, Cell(Object2D(map), 0, 0, 1));
    EXPECT_EQ(0u, Filter(Object2D(map), 0, 0, 1).categoryBits);
    set_tile.m_Tile = 3; // tile 2, the water
    Post(map, "tilemap", set_tile);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(2u, Cell(Object2D(map), 0, 0, 1));
}

TEST_F(TileGridCollisionTest, InDebugModeAReloadedTileMapRebuildsTheObject)
{
    tnTest::LogCapture log; // debug mode on
    HInstance map = SpawnMap();
    HInstance box = Spawn("/phys_body.goc", "box", tnVMath::Point3(300, 0, 0));
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(Frame());
    CollisionWorld* world = Collisions();
    ASSERT_EQ(JointResult::RESULT_OK, CreateJoint(world, CollisionOf(box), tnHashString64("rope"), tnVMath::Point3(), CollisionOf(map),
                                                  tnVMath::Point3(), tnPhysics::JOINT_TYPE_SPRING, tnPhysics::ConnectJointParams()));
    void* before = CollisionOf(map)->m_Object;

    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/hulls.tilemapc", "hulls2.tilemapc"));
    TileGridResource* tile_grid = CollisionOf(map)->m_Resource->m_TileGridResource;
    EXPECT_TRUE(tile_grid->m_Dirty);
    Step();
    EXPECT_FALSE(tile_grid->m_Dirty);
    EXPECT_NE(before, CollisionOf(map)->m_Object);
    tnPhysics::CollisionObject2D* object = Object2D(map);
    EXPECT_EQ(1u, object->m_ShapeCount);
    EXPECT_EQ(0u, Cell(object, 0, 0, 0));
    EXPECT_EQ(EMPTY, Cell(object, 0, 0, 1));
    EXPECT_EQ(0u, Cell(object, 0, 0, 3));
    // The joint went with the old body: its owner still knows it, not connected.
    tnPhysics::ConnectJointParams params;
    tnPhysics::JointType type;
    EXPECT_EQ(JointResult::RESULT_NOT_CONNECTED, GetJointParams(world, CollisionOf(box), tnHashString64("rope"), &type, &params));

    // A map without layers makes no object: the old one stays.
    before = CollisionOf(map)->m_Object;
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/hulls.tilemapc", "hulls_empty.tilemapc"));
    Step();
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not recreate the collision object of a reloaded tile map, the old one stays."))
        << log.All();
    EXPECT_EQ(before, CollisionOf(map)->m_Object);
    EXPECT_FALSE(tile_grid->m_Dirty);
}

TEST_F(TileGridCollisionTest, InDebugModeAReloadedTileMapRebuildsItsObjectsInEveryCollection)
{
    tnTest::LogCapture log; // debug mode on
    const HCollection collections[2] = {DefaultCollection(), AddCollection("other")};
    HInstance maps[2];
    void* before[2];
    for (int i = 0; i < 2; ++i)
    {
        maps[i] = Spawn("/phys_map.goc", "map", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(8, 8, 1),
                        collections[i]);
        ASSERT_NE(nullptr, maps[i]);
        ASSERT_TRUE(Frame(1.0f / 60.0f, collections[i]));
        before[i] = CollisionOf(maps[i])->m_Object;
    }
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/hulls.tilemapc", "hulls2.tilemapc"));
    TileGridResource* tile_grid = CollisionOf(maps[0])->m_Resource->m_TileGridResource;
    ASSERT_EQ(tile_grid, CollisionOf(maps[1])->m_Resource->m_TileGridResource);

    // Whichever collection updates first rebuilds the objects of both.
    Step(1.0f / 60.0f, collections[1]);
    EXPECT_FALSE(tile_grid->m_Dirty);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NE(before[i], CollisionOf(maps[i])->m_Object);
        tnPhysics::CollisionObject2D* object = Object2D(maps[i]);
        EXPECT_EQ(1u, object->m_ShapeCount);
        EXPECT_EQ(0u, Cell(object, 0, 0, 0));
        EXPECT_EQ(EMPTY, Cell(object, 0, 0, 1));
        EXPECT_EQ(0u, Cell(object, 0, 0, 3));
    }
    // The other collection's update then keeps what was rebuilt.
    void* rebuilt = CollisionOf(maps[0])->m_Object;
    Step(1.0f / 60.0f, collections[0]);
    EXPECT_EQ(rebuilt, CollisionOf(maps[0])->m_Object);
}

TEST_F(TileGridCollisionTest, AnObjectMadeAfterItsTileMapReloadedTakesTheMapsNewGridShapes)
{
    // The resource was built over the map's first grid shapes, which the
    // reload deleted.
    HInstance first = SpawnMap();
    ASSERT_NE(nullptr, first);
    ASSERT_TRUE(Frame());
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/hulls.tilemapc", "hulls2.tilemapc"));
    HInstance second = Spawn("/phys_map.goc", "second", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(8, 8, 1));
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(Frame());
    tnPhysics::CollisionObject2D* object = Object2D(second);
    EXPECT_EQ(1u, object->m_ShapeCount);
    EXPECT_EQ(0u, Cell(object, 0, 0, 0));
    EXPECT_EQ(EMPTY, Cell(object, 0, 0, 1));
    EXPECT_EQ(0u, Cell(object, 0, 0, 3));
}

TEST_F(TileGridFileReloadTest, AReloadedTileSourceLeavesTheMapOnItsOldHullsUntilTheMapRebuilds)
{
    tnTest::LogCapture log; // debug mode on
    HInstance map = SpawnMap();
    ASSERT_NE(nullptr, map);
    ASSERT_TRUE(Frame());
    struct Hit
    {
        float       m_X;
        float       m_Height; // -1000 for no hit
        const char* m_Group;
    };
    const auto expect_hits = [&](const Hit* hits, size_t count) {
        for (size_t i = 0; i < count; ++i)
        {
            SCOPED_TRACE(hits[i].m_X);
            tnHash64 group = 0;
            EXPECT_NEAR(hits[i].m_Height, HitHeight(hits[i].m_X, &group), 0.05f);
            if (hits[i].m_Group)
            {
                EXPECT_EQ(tnHashString64(hits[i].m_Group), group);
            }
        }
    };
    // The water's slope crosses the middle of its cell at 48.
    const Hit old_hulls[] = {{16.0f, 48.0f, "water"}, {48.0f, 32.0f, "wall"}, {80.0f, -1000.0f, 0}};
    expect_hits(old_hulls, 3);

    // Tile 0 becomes a ledge of its own group, tile 2 loses its hull.
    Replace("/tiles.texturesetc", "tiles_ledges.texturesetc");
    ASSERT_EQ(tnResource::RESULT_OK, Reload("/tiles.texturesetc"));
    const TileGridResource* tile_grid = CollisionOf(map)->m_Resource->m_TileGridResource;
    ASSERT_EQ(4u, tile_grid->m_TextureSet->m_HullCollisionGroups.Size());
    EXPECT_EQ(tnHashString64("ledge"), tile_grid->m_TextureSet->m_HullCollisionGroups[0]);
    EXPECT_FALSE(tile_grid->m_Dirty);

    // The map's grid shapes and the object's copies keep the hulls they were
    // made over: the step, the rays and a layer made anew from its cells read them.
    Step();
    expect_hits(old_hulls, 3);
    tnGameSystemTDF::EnableGridShapeLayer off = {0, 0};
    tnGameSystemTDF::EnableGridShapeLayer on = {0, 1};
    EXPECT_EQ(UPDATE_RESULT_OK, Send(map, &off));
    EXPECT_EQ(UPDATE_RESULT_OK, Send(map, &on));
    Step();
    expect_hits(old_hulls, 3);

    // The map's rebuild takes the new hulls, and so does the object rebuilt over it.
    ASSERT_EQ(tnResource::RESULT_OK, Reload("/hulls.tilemapc"));
    Step();
    EXPECT_FALSE(tile_grid->m_Dirty);
    const float ledge = 32.0f / 3.0f;
    const Hit new_hulls[] = {{16.0f, ledge, "ledge"}, {48.0f, ledge, "ledge"}, {80.0f, -1000.0f, 0}};
    expect_hits(new_hulls, 3);
}
